// The Cartesian set-point limiter: its speed, acceleration and jerk bounds held as vectors,
// checked by differencing the positions it passes (not its own rates), on targets that jump,
// run away faster than the limits allow or lie behind a moving point; and rotations past half a
// turn followed the way they go. Settling on a target may pass it by a hair (the jerk bound
// lets the velocity arrive a cycle late), never by more.

#include "Controllers/CartesianSetPointLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	constexpr double kPi = 3.14159265358979323846;
	constexpr double kDt = 0.001;

	struct Peaks
	{
		double speed = 0.0;
		double acceleration = 0.0;
		double jerk = 0.0;
	};

	/// The largest speed, acceleration and jerk of the positions, by finite differences one
	/// cycle apart (the limiter integrates its velocity with the trapezoidal rule, so the
	/// differences see the average of two cycles' rates).
	Peaks peaksOf(const std::vector<Eigen::Vector3d>& p)
	{
		Peaks peaks;
		for (std::size_t i = 1; i < p.size(); ++i)
			peaks.speed = std::max(peaks.speed, (p[i] - p[i - 1]).norm() / kDt);
		for (std::size_t i = 2; i < p.size(); ++i)
			peaks.acceleration = std::max(peaks.acceleration, (p[i] - 2.0 * p[i - 1] + p[i - 2]).norm() / (kDt * kDt));
		for (std::size_t i = 3; i < p.size(); ++i)
			peaks.jerk = std::max(peaks.jerk, (p[i] - 3.0 * p[i - 1] + 3.0 * p[i - 2] - p[i - 3]).norm() / (kDt * kDt * kDt));
		return peaks;
	}
}

TEST(VectorRateLimiter, KeepsItsBoundsInAnyDirectionAndStopsOnTheTargetWithoutPassingIt)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3d startVelocity;
		Eigen::Vector3d target;
		Eigen::Vector3d targetVelocity;
	};
	// A diagonal jump from rest; a target running away at twice the speed limit; a target
	// behind a point already moving at full speed the other way.
	const Case cases[] = {
		{"diagonal jump", Eigen::Vector3d::Zero(), Eigen::Vector3d(80.0, -60.0, 40.0), Eigen::Vector3d::Zero()},
		{"runs away", Eigen::Vector3d::Zero(), Eigen::Vector3d(10.0, 10.0, 0.0), Eigen::Vector3d(70.7, 70.7, 0.0)},
		{"behind", Eigen::Vector3d(0.0, 0.0, 50.0), Eigen::Vector3d(-30.0, 0.0, -20.0), Eigen::Vector3d::Zero()},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		VectorRateLimiter limiter{50.0, 100.0, 1000.0};
		limiter.velocity = c.startVelocity;
		std::vector<Eigen::Vector3d> positions{limiter.position};
		Eigen::Vector3d target = c.target;
		const int moving = c.targetVelocity.isZero() ? 0 : 2000;
		for (int k = 0; k < 8000; ++k)
		{
			const Eigen::Vector3d velocity = k < moving ? c.targetVelocity : Eigen::Vector3d::Zero();
			limiter.step(target, velocity, false, kDt);
			target += velocity * kDt;
			positions.push_back(limiter.position);
		}
		// The first difference also holds the start's own speed, which is within the limit.
		const Peaks peaks = peaksOf(positions);
		EXPECT_LE(peaks.speed, 50.0 * (1.0 + 1e-9));
		EXPECT_LE(peaks.acceleration, 100.0 * (1.0 + 1e-6));
		EXPECT_LE(peaks.jerk, 1000.0 * (1.0 + 1e-6));
		EXPECT_TRUE(limiter.atRest());
		EXPECT_LE((limiter.position - target).norm(), 1e-6);
		// A still target, once closed in on (within 40 % of the way), is approached without
		// passing it by more than a hair while settling.
		if (moving == 0)
		{
			const double closeIn = 0.4 * (c.target - positions.front()).norm();
			double closest = closeIn, growth = 0.0;
			for (const auto& p : positions)
			{
				const double distance = (p - target).norm();
				if (distance > closeIn && closest == closeIn)
					continue;
				growth = std::max(growth, distance - closest);
				closest = std::min(closest, distance);
			}
			EXPECT_LE(growth, 0.1) << "mm";
		}
	}
}

TEST(VectorRateLimiter, BrakesToRestWithinItsBounds)
{
	VectorRateLimiter limiter{50.0, 100.0, 1000.0};
	limiter.velocity = Eigen::Vector3d(30.0, 40.0, 0.0);
	limiter.acceleration = Eigen::Vector3d(0.0, 0.0, 80.0);
	std::vector<Eigen::Vector3d> positions{limiter.position};
	int cycles = 0;
	while (!limiter.atRest() && cycles < 10000)
	{
		limiter.step(Eigen::Vector3d(1e6, 0.0, 0.0), Eigen::Vector3d::Zero(), true, kDt);
		positions.push_back(limiter.position);
		++cycles;
	}
	EXPECT_TRUE(limiter.atRest());
	const Peaks peaks = peaksOf(positions);
	EXPECT_LE(peaks.acceleration, 100.0 * (1.0 + 1e-6));
	EXPECT_LE(peaks.jerk, 1000.0 * (1.0 + 1e-6));
	// From 50 mm/s at 100 mm/s² the stop takes at least half a second.
	EXPECT_GE(cycles, 500);
}

TEST(CartesianSetPoint, FollowsARotationPastHalfATurnTheWayItGoes)
{
	// 200° about a tilted axis: the shorter way back would be 160° the other way.
	const Eigen::Vector3d axis = Eigen::Vector3d(1.0, 2.0, 2.0).normalized();
	const double total = 200.0 * kPi / 180.0;
	CartesianSetPoint setPoint;
	setPoint.translation = VectorRateLimiter{50.0, 100.0, 1000.0};
	setPoint.rotation = VectorRateLimiter{0.5, 1.0, 10.0};
	Eigen::Vector3d toGo = total * axis;
	double turned = 0.0, backwards = 0.0;
	for (int k = 0; k < 20000 && !(k > 0 && setPoint.atRest()); ++k)
	{
		const Eigen::Matrix3d before = setPoint.orientation;
		setPoint.step(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), toGo, Eigen::Vector3d::Zero(), false, kDt);
		const Eigen::AngleAxisd turn(setPoint.orientation * before.transpose());
		const double signedTurn = turn.angle() * turn.axis().dot(axis);
		backwards += std::max(0.0, -signedTurn);
		EXPECT_LE(turn.angle() / kDt, 0.5 * (1.0 + 1e-9));
		turned += signedTurn;
		toGo -= signedTurn * axis;
	}
	EXPECT_TRUE(setPoint.atRest());
	// Turning back a hair while settling on the goal is all that is allowed.
	EXPECT_LE(backwards, 0.05 * kPi / 180.0);
	EXPECT_NEAR(turned, total, 1e-6);
	EXPECT_LE(Eigen::AngleAxisd(setPoint.orientation.transpose() * Eigen::AngleAxisd(total, axis).toRotationMatrix()).angle(), 1e-6);
	EXPECT_TRUE(setPoint.translation.position.isZero(0.0));
}
