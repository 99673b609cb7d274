// Properties checked on many seeded random problems. The counts keep the suite quick;
// RUCKIG_RANDOM_PROBLEMS=100000 in the environment runs the full sets by hand.

#include "MotionFollower.h"
#include "RandomProblems.h"

// White-box: the single-axis planner behind the generator.
#include "../../../Compat/ruckig/src/AxisPlanner.h"

#include <ruckig/ruckig.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace ruckig;
using RuckigTesting::ProblemSource;

namespace
{
	constexpr std::size_t dofs = 7;
	using Input = InputParameter<dofs>;

	int problemCount(int normal)
	{
		const char* text = std::getenv("RUCKIG_RANDOM_PROBLEMS");
		return text != nullptr ? std::max(1, std::atoi(text)) : normal;
	}

	// Closed form of the fastest return of a start with |v + a|a|/2j| > vMax (|a| <= aMax)
	// to a state within the velocity limit (|v| <= vMax and v + a|a|/2j >= -vMax), worked out
	// for an excess above (mirrored otherwise). Such states brake at most B = min(aMax,
	// 2 sqrt(j vMax)). Jerk down until the velocity is back at vMax if the braking is then
	// within B; otherwise jerk down to d (held at -aMax if d is beyond) and up to -B, arriving
	// at vMax: the velocity shed is (d² - a²)/2j + (d² - B²)/2j = v - vMax.
	double fastestReturn(double v, double a, double vMax, double aMax, double j)
	{
		if (v + a * std::abs(a) / (2.0 * j) < 0.0)
		{
			v = -v;
			a = -a;
		}
		const double b = std::min(aMax, 2.0 * std::sqrt(j * vMax));
		const double crossingSquare = a * a + 2.0 * j * (v - vMax);
		if (a > -b && crossingSquare <= b * b)
		{
			return (a + std::sqrt(std::max(crossingSquare, 0.0))) / j;
		}
		const double dSquare = std::max(0.5 * (crossingSquare + b * b), a < 0.0 ? a * a : 0.0);
		if (dSquare <= aMax * aMax)
		{
			const double d = std::sqrt(dSquare);
			return (a + d) / j + (d - b) / j;
		}
		return (a + aMax) / j + (dSquare - aMax * aMax) / (j * aMax) + (aMax - b) / j;
	}

	detail::AxisRequest request(const ProblemSource::Axis& a)
	{
		return {a.p0, a.v0, a.a0, a.pf, a.vf, a.af, a.vMax, a.aMax, a.jMax};
	}
}

TEST(RuckigRandomProblems, OvershootingStartsAreBackWithinTheVelocityLimitAsSoonAsTheBrakeAllows)
{
	// Every axis starts with a velocity its acceleration carries beyond the limit. Sampled
	// at 1 kHz, every axis must be within its velocity limit from its fastest return (plus
	// one sample) on.
	ProblemSource source(4711);
	const int count = problemCount(5000);
	int late = 0;
	int tooLong = 0;
	std::string first;
	for (int k = 0; k < count; ++k)
	{
		source.wide = k % 4 == 3;
		Input input = source.input<dofs>(true, k % 2 == 1, true);
		input.synchronization = k % 3 == 0 ? Synchronization::None : Synchronization::Time;
		Ruckig<dofs> generator(0.001);
		OutputParameter<dofs> output;
		const Result result = generator.update(input, output);
		if (result == ErrorTrajectoryDuration)
		{
			// Wide limits with little jerk: braking from a high acceleration can carry an
			// axis so far that the way back takes hours.
			++tooLong;
			continue;
		}
		ASSERT_GE(result, 0) << "problem " << k;
		std::array<double, dofs> deadline{};
		for (std::size_t i = 0; i < dofs; ++i)
		{
			deadline[i] = fastestReturn(input.current_velocity[i], input.current_acceleration[i], input.max_velocity[i],
							  input.max_acceleration[i], input.max_jerk[i]) +
						  0.001;
		}
		// Sampled up to a while after the last return (the validity run of the benchmark
		// follows whole trajectories).
		const double duration =
			std::min(output.trajectory.get_duration(), *std::max_element(deadline.begin(), deadline.end()) + 0.2);
		Input::Vector p;
		Input::Vector v;
		Input::Vector a;
		bool lateHere = false;
		for (int step = 1; step * 0.001 <= duration + 0.001 && !lateHere; ++step)
		{
			const double t = step * 0.001;
			output.trajectory.at_time(t, p, v, a);
			for (std::size_t i = 0; i < dofs; ++i)
			{
				if (t >= deadline[i] && std::abs(v[i]) > input.max_velocity[i] * (1.0 + 1e-9))
				{
					lateHere = true;
					if (first.empty())
					{
						first = "problem " + std::to_string(k) + " axis " + std::to_string(i) + ": |v| " +
								std::to_string(std::abs(v[i])) + " > " + std::to_string(input.max_velocity[i]) +
								" at " + std::to_string(t) + " s, fastest return " + std::to_string(deadline[i] - 0.001) +
								" s";
					}
				}
			}
		}
		late += lateHere ? 1 : 0;
	}
	EXPECT_EQ(late, 0) << "of " << count << " problems; first: " << first;
	EXPECT_LT(tooLong, count / 100 + 1);
}

TEST(RuckigRandomProblems, StartsBeyondBothLimitsEndTheBrakeWithinThemAndStayWithin)
{
	// Velocities up to three times their limit and accelerations up to two and a half times
	// theirs (limits lowered mid-motion), in either direction: the brake's last state is the
	// state its segments integrate to, lies within every limit (with a braking that can be
	// released without passing the opposite velocity limit), and the motion after it stays
	// within the velocity and acceleration limits and ends at the target.
	ProblemSource source(90210);
	const int count = problemCount(20000);
	int failures = 0;
	std::string first;
	auto fail = [&](int k, const std::string& what) {
		if (first.empty())
			first = "problem " + std::to_string(k) + ": " + what;
		++failures;
	};
	for (int k = 0; k < count; ++k)
	{
		const double vMax = source.uniform(0.2, 5.0);
		const double aMax = source.uniform(0.5, 30.0);
		const double jMax = source.uniform(1.0, 500.0);
		const detail::AxisRequest axis{0.0, source.uniform(-3.0, 3.0) * vMax, source.uniform(-2.5, 2.5) * aMax,
			source.uniform(-3.0, 3.0), 0.0, 0.0, vMax, aMax, jMax};
		detail::Brake brake;
		const detail::AxisRequest braked = detail::brakeToLimits(axis, brake);
		double v = axis.v0;
		double a = axis.a0;
		for (std::size_t i = 0; i < brake.durations.size(); ++i)
		{
			const double t = brake.durations[i];
			v += t * (a + 0.5 * t * brake.jerks[i]);
			a += t * brake.jerks[i];
		}
		const double scale = 1.0 + std::abs(axis.v0) + aMax * aMax / jMax;
		if (std::abs(v - braked.v0) > 1e-9 * scale || std::abs(a - braked.a0) > 1e-9 * (1.0 + aMax))
		{
			fail(k, "the brake does not end where its segments lead");
			continue;
		}
		const double ramp = braked.v0 + braked.a0 * std::abs(braked.a0) / (2.0 * jMax);
		if (std::abs(braked.v0) > vMax * (1.0 + 1e-9) || std::abs(ramp) > vMax * (1.0 + 1e-9) ||
			std::abs(braked.a0) > aMax * (1.0 + 1e-9))
		{
			fail(k, "the brake ends beyond a limit");
			continue;
		}
		if (k % 10 != 0)
		{
			continue;
		}
		InputParameter<1> input;
		input.current_velocity[0] = axis.v0;
		input.current_acceleration[0] = axis.a0;
		input.target_position[0] = axis.pf;
		input.max_velocity[0] = vMax;
		input.max_acceleration[0] = aMax;
		input.max_jerk[0] = jMax;
		Ruckig<1> generator(0.001);
		OutputParameter<1> output;
		const Result result = generator.update(input, output);
		if (result == ErrorTrajectoryDuration)
		{
			// Little jerk against a high acceleration: the way back can take hours.
			continue;
		}
		if (result < 0)
		{
			fail(k, "no trajectory: " + std::to_string(static_cast<int>(result)));
			continue;
		}
		const double duration = output.trajectory.get_duration();
		InputParameter<1>::Vector p, vs, as;
		for (int step = 0; step <= 2000; ++step)
		{
			const double t = brake.duration + (duration - brake.duration) * step / 2000.0;
			output.trajectory.at_time(t, p, vs, as);
			if (std::abs(vs[0]) > vMax * (1.0 + 1e-7) || std::abs(as[0]) > aMax * (1.0 + 1e-7))
			{
				fail(k, "beyond a limit after the brake at " + std::to_string(t) + " s");
				break;
			}
		}
		if (std::abs(p[0] - axis.pf) > 1e-6)
		{
			fail(k, "misses the target");
		}
	}
	EXPECT_EQ(failures, 0) << "of " << count << " problems; first: " << first;
}

TEST(RuckigRandomProblems, MinimumDurationIsTheShortestDurationAnAxisCanTake)
{
	// A scan of durations below the reported minimum: none may be feasible, and the minimum
	// itself must be. Normal, wide and overshooting starts, resting and moving targets.
	ProblemSource source(815);
	const int count = problemCount(3000);
	int failures = 0;
	std::string first;
	for (int k = 0; k < count; ++k)
	{
		source.wide = k % 2 == 1;
		const ProblemSource::Axis axis = source.axis(k % 4 != 0, k % 3 != 0, k % 5 == 0);
		const detail::AxisPlanner planner(request(axis));
		detail::MemberPlan plan;
		double minimum = 0.0;
		ASSERT_TRUE(planner.minimumDuration(plan, minimum)) << k;
		std::string problem;
		// The edge of the feasible durations is resolved to rounding (a few parts in 1e11).
		if (!planner.planForDuration(minimum * (1.0 + 1e-9), nullptr))
		{
			problem = "infeasible at its minimum " + std::to_string(minimum);
		}
		auto tryShorter = [&](double t) {
			if (problem.empty() && planner.planForDuration(t, nullptr))
			{
				char text[120];
				std::snprintf(text, sizeof(text), "feasible at %.12g below its minimum %.12g", t, minimum);
				problem = text;
			}
		};
		for (int g = 1; g <= 200; ++g)
		{
			tryShorter(minimum * (1.0 - 1e-6) * g / 200.0);
		}
		for (double gap = 1e-2; gap > 2e-9; gap *= 0.1)
		{
			tryShorter(minimum * (1.0 - gap));
		}
		if (!problem.empty())
		{
			if (failures++ == 0)
			{
				first = "problem " + std::to_string(k) + ": " + problem;
			}
		}
	}
	EXPECT_EQ(failures, 0) << "of " << count << " problems; first: " << first;
}

TEST(RuckigRandomProblems, DurationsOfNormalStartsAreUnchanged)
{
	// Durations recorded from an earlier planner that matched independent results on starts
	// within the limits: the time-synchronised duration of 7-axis problems and the fastest
	// duration of each axis alone.
	static const double recorded[][1 + dofs] = {
#include "RecordedDurations.inc"
	};
	ProblemSource source(20261217);
	int index = 0;
	for (const auto& row : recorded)
	{
		Input input = source.input<dofs>(index % 4 != 0, index % 2 == 1);
		Ruckig<dofs> generator(0.001);
		OutputParameter<dofs> output;
		ASSERT_GE(generator.update(input, output), 0) << index;
		EXPECT_NEAR(output.trajectory.get_duration(), row[0], 1e-9 * row[0]) << "problem " << index;
		for (std::size_t i = 0; i < dofs; ++i)
		{
			const detail::AxisRequest axis = {input.current_position[i], input.current_velocity[i],
				input.current_acceleration[i], input.target_position[i], input.target_velocity[i],
				input.target_acceleration[i], input.max_velocity[i], input.max_acceleration[i], input.max_jerk[i]};
			detail::MemberPlan plan;
			double minimum = 0.0;
			ASSERT_TRUE(detail::AxisPlanner(axis).minimumDuration(plan, minimum));
			EXPECT_NEAR(minimum, row[1 + i], 1e-9 * row[1 + i]) << "problem " << index << " axis " << i;
		}
		++index;
	}
}

TEST(RuckigRandomProblems, PhaseSynchronisationIsNeverSlowerThanTimeSynchronisation)
{
	// Starts and targets along one direction, so that a straight line is possible; the
	// tightest scaled limits then often come from different axes. Where the straight line
	// would take longer, the time-synchronised motion is taken.
	ProblemSource source(1234);
	const int count = problemCount(2000);
	int straight = 0;
	for (int k = 0; k < count; ++k)
	{
		Input input = source.input<dofs>(false, false);
		std::array<double, dofs> u{};
		for (std::size_t i = 0; i < dofs; ++i)
		{
			u[i] = i == 0 ? 1.0 : source.uniform(-1.0, 1.0);
		}
		const double distance = source.uniform(-2.0, 2.0);
		// A common start velocity, small enough for every axis's limits.
		double speed = k % 2 == 1 ? source.uniform(-0.3, 0.3) : 0.0;
		for (std::size_t i = 0; i < dofs; ++i)
		{
			input.target_position[i] = input.current_position[i] + u[i] * distance;
			input.current_velocity[i] = u[i] * speed;
		}
		input.synchronization = Synchronization::Time;
		Ruckig<dofs> timed(0.001);
		OutputParameter<dofs> timedOutput;
		ASSERT_GE(timed.update(input, timedOutput), 0) << k;
		input.synchronization = Synchronization::Phase;
		Ruckig<dofs> phased(0.001);
		OutputParameter<dofs> phasedOutput;
		ASSERT_GE(phased.update(input, phasedOutput), 0) << k;
		const double timeDuration = timedOutput.trajectory.get_duration();
		const double phaseDuration = phasedOutput.trajectory.get_duration();
		ASSERT_LE(phaseDuration, timeDuration * (1.0 + 1e-9)) << "problem " << k;

		// A straight line shows as every axis having the same segment times as axis 0.
		bool line = true;
		for (std::size_t i = 1; i < dofs && line; ++i)
		{
			const Profile& first = phasedOutput.trajectory.profile(0);
			const Profile& other = phasedOutput.trajectory.profile(i);
			line = first.segment_count() == other.segment_count();
			for (std::size_t s = 0; s < first.segment_count() && line; ++s)
			{
				line = std::abs(first.segment_jerk(s) * u[i] - other.segment_jerk(s)) <= 1e-9 * std::abs(first.segment_jerk(s));
			}
		}
		straight += line ? 1 : 0;
	}
	// The straight line is still taken where it costs nothing.
	EXPECT_GT(straight, 0);
}
