// One axis with its acceleration ramped within a jerk limit, checked by sampling.

#include "JerkLimitedProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vantorel::Robotics;

namespace
{
	struct Peaks
	{
		double velocity = 0.0;
		double acceleration = 0.0;
		double jerk = 0.0;
	};

	/// The largest finite differences of the positions sampled every millisecond.
	Peaks sampledPeaks(const JerkLimitedProfile& profile, double from)
	{
		constexpr double dt = 0.001;
		Peaks peaks;
		double p0 = from, p1 = from, p2 = from;
		for (double t = 0.0; t <= profile.duration() + 0.01; t += dt)
		{
			const double p3 = profile.position(t);
			const double v = (p3 - p2) / dt, a = (p3 - 2 * p2 + p1) / (dt * dt), j = (p3 - 3 * p2 + 3 * p1 - p0) / (dt * dt * dt);
			peaks.velocity = std::max(peaks.velocity, std::abs(v));
			peaks.acceleration = std::max(peaks.acceleration, std::abs(a));
			peaks.jerk = std::max(peaks.jerk, std::abs(j));
			p0 = p1;
			p1 = p2;
			p2 = p3;
		}
		return peaks;
	}
}

TEST(JerkLimitedProfile, RestToRestReachesTheTargetWithinItsLimits)
{
	const auto profile = JerkLimitedProfile::restToRest(0.2, 1.4, 1.5, 6.75, 3375.0);
	ASSERT_TRUE(profile);
	EXPECT_DOUBLE_EQ(profile->position(0.0), 0.2);
	EXPECT_NEAR(profile->position(profile->duration()), 1.4, 1e-12);
	EXPECT_EQ(profile->velocity(profile->duration() + 1.0), 0.0);
	// A trapezoid at 1.5 rad/s and 6.75 rad/s² needs 1.2 / 1.5 + 1.5 / 6.75 s; the ramps add a/j.
	EXPECT_NEAR(profile->duration(), 1.2 / 1.5 + 1.5 / 6.75 + 6.75 / 3375.0, 1e-6);
	const Peaks peaks = sampledPeaks(*profile, 0.2);
	EXPECT_LE(peaks.velocity, 1.5 + 1e-9);
	EXPECT_LE(peaks.acceleration, 6.75 + 1e-6);
	EXPECT_LE(peaks.jerk, 3375.0 * (1.0 + 1e-6));
}

TEST(JerkLimitedProfile, ToRestTurnsTheAccelerationWithinTheJerkLimitAndStaysWhereItStops)
{
	struct Case
	{
		double velocity, acceleration;
	};
	// Moving on while still accelerating, at cruise, already braking, backwards.
	for (const Case& c : {Case{0.3, 0.5}, Case{1.5, 0.0}, Case{1.0, -4.0}, Case{-0.8, -2.0}, Case{0.0, 0.0}})
	{
		SCOPED_TRACE(::testing::Message() << "v " << c.velocity << ", a " << c.acceleration);
		const auto brake = JerkLimitedProfile::toRest(0.5, c.velocity, c.acceleration, 5.0, 2000.0);
		ASSERT_TRUE(brake);
		EXPECT_DOUBLE_EQ(brake->position(0.0), 0.5) << "starts where the axis is";
		EXPECT_DOUBLE_EQ(brake->velocity(0.0), c.velocity);
		EXPECT_DOUBLE_EQ(brake->acceleration(0.0), c.acceleration);
		const double end = brake->duration();
		EXPECT_EQ(brake->velocity(end), 0.0);
		EXPECT_EQ(brake->acceleration(end), 0.0);
		EXPECT_EQ(brake->position(end + 1.0), brake->position(end));
		// No harder than 5 rad/s², the acceleration changing at 2000 rad/s³ at most.
		for (double t = 0.0; t < end; t += 1e-4)
		{
			EXPECT_LE(std::abs(brake->acceleration(t)), 5.0 + 1e-9);
			EXPECT_LE(std::abs(brake->acceleration(t + 1e-4) - brake->acceleration(t)), 2000.0 * 1e-4 * (1.0 + 1e-6));
		}
	}
	EXPECT_FALSE(JerkLimitedProfile::toRest(0.0, 1.0, 0.0, std::nan(""), 100.0));
	EXPECT_FALSE(JerkLimitedProfile::restToRest(0.0, 1.0, 1.0, 1.0, std::numeric_limits<double>::infinity()));
}
