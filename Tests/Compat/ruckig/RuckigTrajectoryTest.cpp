/*
 * Checks motion planning in two ways: whole motions run to their end through follow, and single
 * plans whose duration is compared with values derived by hand. In the stepping loops the output
 * of one update becomes the current state of the next input, and a plan is kept until something
 * else in that input changes. The parameterised part crosses a table of start states with three
 * synchronisation modes; the rest covers durations, retargeting, lowered limits, velocity control
 * and rejected input. The input is modified while it is followed, so tests that need the initial
 * state copy it beforehand.
 */
#include "MotionFollower.h"

#include <ruckig/ruckig.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace ruckig;
using RuckigTesting::follow;
using RuckigTesting::withLimits;

namespace
{
	constexpr std::size_t dofs = 7;
	constexpr double dt = 0.001;
	using Input = InputParameter<dofs>;

	// Limits differ per axis so that the slowest axis is not always the same one.
	Input arm()
	{
		// Every axis needs the same 0.1 s to build up full acceleration, (3 + i) / (30 + 10 i),
		// while the time to reach full speed differs: about 0.33 s on axis 0 and 0.28 s on axis 6.
		Input input;
		for (std::size_t i = 0; i < dofs; ++i)
		{
			input.max_velocity[i] = 1.0 + 0.25 * i;
			input.max_acceleration[i] = 3.0 + i;
			input.max_jerk[i] = 30.0 + 10.0 * i;
			input.current_position[i] = 0.1 * i - 0.3;
		}
		return input;
	}

	struct StartCase
	{
		std::string name;
		// Expects an input already filled by arm(), because the cases scale the limits and offset
		// the current position found in it.
		std::function<void(Input&)> setUp;
	};

	// The position in this list is the test parameter, so the order and the number of entries are
	// tied to the Range in the instantiation below.
	std::vector<StartCase> startCases()
	{
		return {
			{"AtRest", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 // Even axes go forward and odd ones back, by growing distances: +0.2 on axis
					 // 0, -0.35 on axis 1, +2.0 on axis 6.
					 in.target_position[i] = in.current_position[i] + (i % 2 == 0 ? 1.0 : -0.7) * (0.2 + 0.3 * i);
				 }
			 }},
			{"MovingTowardTarget", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 in.current_velocity[i] = 0.6 * in.max_velocity[i];
					 // The alternating sign makes even axes start while still speeding up and odd
					 // axes while already braking.
					 in.current_acceleration[i] = 0.3 * in.max_acceleration[i] * (i % 2 == 0 ? 1.0 : -1.0);
					 in.target_position[i] = in.current_position[i] + 0.5 + 0.2 * i;
				 }
			 }},
			{"MovingAwayFromTarget", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 // Velocity and acceleration both point away from the target, so each axis
					 // gets faster in the wrong direction before it can turn round.
					 in.current_velocity[i] = -0.5 * in.max_velocity[i];
					 in.current_acceleration[i] = -0.4 * in.max_acceleration[i];
					 in.target_position[i] = in.current_position[i] + 0.3 + 0.1 * i;
				 }
			 }},
			{"TooFastToStopAtTarget", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 in.current_velocity[i] = 0.9 * in.max_velocity[i];
					 // Stopping axis 0 from 0.9 with a = 3 and j = 30 takes 0.9 / 3 + 3 / 30 = 0.4
					 // s and 0.18 of travel, far more than 0.02. The axis has to overshoot and
					 // come back.
					 in.target_position[i] = in.current_position[i] + 0.02;
				 }
			 }},
			{"MovingTargetState", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 in.current_velocity[i] = 0.2 * in.max_velocity[i];
					 // The offsets run from -0.4 on axis 0 to +0.5 on axis 6, so the direction of
					 // travel changes between axes 2 and 3, independently of the signs of the
					 // target velocity and acceleration.
					 in.target_position[i] = in.current_position[i] - 0.4 + 0.15 * i;
					 in.target_velocity[i] = (i % 3 == 0 ? 0.5 : -0.3) * in.max_velocity[i];
					 in.target_acceleration[i] = (i % 2 == 0 ? 0.5 : -0.5) * in.max_acceleration[i];
				 }
			 }},
			{"SomeAxesAlreadyThere", [](Input& in) {
				 for (std::size_t i = 0; i < dofs; ++i)
				 {
					 // Axes 0 to 2 have nothing to do while the other four move by 0.4.
					 in.target_position[i] = in.current_position[i] + (i < 3 ? 0.0 : 0.4);
				 }
			 }},
			{"EverythingAlreadyThere", [](Input& in) { in.target_position = in.current_position; }},
		};
	}

	std::string syncName(Synchronization s)
	{
		switch (s)
		{
		case Synchronization::Time:
			return "Time";
		case Synchronization::Phase:
			return "Phase";
		case Synchronization::None:
			return "None";
		}
		// Reached only by a value outside the three above, none of which the suite instantiates.
		return "?";
	}

	// The first parameter is an index into startCases(), the second the synchronisation mode to
	// run that case with.
	class StartTargetTable : public ::testing::TestWithParam<std::tuple<std::size_t, Synchronization>>
	{
	};
}

TEST_P(StartTargetTable, ReachesTargetWithinLimitsAndReportsFinished)
{
	// startCases() returns a temporary vector, so the case has to be copied out; a reference into
	// it would dangle after this statement.
	const StartCase c = startCases()[std::get<0>(GetParam())];
	Input input = arm();
	input.synchronization = std::get<1>(GetParam());
	c.setUp(input);
	// Taken after setUp, so that it holds the targets of the case, and before follow, which works
	// on input itself.
	const Input start = input;

	const auto run = follow(input, dt, 20000);

	ASSERT_EQ(run.last, Result::Finished) << "after " << run.steps << " steps";
	EXPECT_EQ(run.violation, "");
	// Feeding the output back as the current state must not count as a change: one plan serves the
	// whole motion.
	EXPECT_EQ(run.recalculations, 1);
	const double duration = run.output.trajectory.get_duration();
	// A duration of 0.4005 s takes 401 steps. The 1e-9 keeps a quotient such as 400.0000000001,
	// which is only rounding noise, from costing an extra step. A zero duration still needs the
	// one update that reports Finished.
	EXPECT_EQ(run.steps, std::max(1, static_cast<int>(std::ceil(duration / dt - 1e-9))));
	for (std::size_t i = 0; i < dofs; ++i)
	{
		// The last step can lie up to dt beyond the duration. With a target velocity of 0.5,
		// running on for that long could add 0.0005, so the tolerance also demands that the final
		// output stays at the target.
		EXPECT_NEAR(run.output.new_position[i], start.target_position[i], 1e-6) << i;
		EXPECT_NEAR(run.output.new_velocity[i], start.target_velocity[i], 1e-6) << i;
		EXPECT_NEAR(run.output.new_acceleration[i], start.target_acceleration[i], 1e-6) << i;

		// The state at the duration is the target, reached through the planned segments.
		const Profile& profile = run.output.trajectory.profile(i);
		double p;
		double v;
		double a;
		profile.integrated_end(p, v, a);
		EXPECT_NEAR(p, start.target_position[i], 1e-9) << i;
		EXPECT_NEAR(v, start.target_velocity[i], 1e-9) << i;
		EXPECT_NEAR(a, start.target_acceleration[i], 1e-9) << i;

		// An axis whose profile has no segments has no duration to compare, so it is exempt from
		// the check below.
		const bool moves = profile.segment_count() > 0;
		if (input.synchronization != Synchronization::None && moves)
		{
			EXPECT_NEAR(profile.duration(), duration, 1e-9) << "axis " << i << " is not synchronised";
		}
	}
}

// The 7 is the number of start cases, not dofs; it has to grow with the table, and an index past
// the end would be undefined behaviour. Combined with the three modes this gives 21 tests, named
// like AtRest_Phase.
INSTANTIATE_TEST_SUITE_P(Ruckig, StartTargetTable,
	::testing::Combine(::testing::Range<std::size_t>(0, 7),
		::testing::Values(Synchronization::Time, Synchronization::Phase, Synchronization::None)),
	[](const ::testing::TestParamInfo<StartTargetTable::ParamType>& info) {
		return startCases()[std::get<0>(info.param)].name + "_" + syncName(std::get<1>(info.param));
	});

TEST(RuckigDuration, RestToRestIsTheDoubleSDuration)
{
	// Durations of the symmetric seven-segment profile, computed from its three regimes.
	struct Case
	{
		double distance;
		double vMax;
		double aMax;
		double jMax;
		double expected;
	};
	// With four equal jerk phases of length t the distance is 2 j t^3. Here t = cbrt(0.00025) =
	// 0.063 s, so the total is 0.252 s, with peaks of 1.26 in acceleration and 0.079 in velocity,
	// both below the limits.
	const double jerkOnly = 4.0 * std::cbrt(0.01 / (2.0 * 20.0));
	// Solves d = a x (x + a / j) for the time x = v / a, with a / j = 0.2: x = -0.1 + sqrt(0.01 +
	// 0.25) = 0.41. The total is 2 (x + 0.2) = 1.22 s and the peak velocity 1.64, so the limit of
	// 2 is not reached.
	const double withAccelerationPlateau = 2.0 * (0.1 + std::sqrt(0.01 + 0.25));
	const std::vector<Case> cases = {
		{10.0, 2.0, 4.0, 20.0, 10.0 / 2.0 + 0.2 + 2.0 / 4.0}, // cruise at the velocity limit
		{1.0, 2.0, 4.0, 20.0, withAccelerationPlateau},     // acceleration limit, no cruise
		{0.01, 2.0, 4.0, 20.0, jerkOnly},                   // neither limit reached
		{-10.0, 2.0, 4.0, 20.0, 5.7},                       // direction does not matter
	};
	for (const Case& c : cases)
	{
		InputParameter<1> input = withLimits<1>(c.vMax, c.aMax, c.jMax);
		// Only the target is set; the expected durations need a start at rest at position zero.
		input.target_position[0] = c.distance;
		Ruckig<1> generator(dt);
		OutputParameter<1> output;
		ASSERT_EQ(generator.update(input, output), Result::Working);
		EXPECT_NEAR(output.trajectory.get_duration(), c.expected, 1e-9) << c.distance;
	}
}

TEST(RuckigDuration, BrakingThatMustCoverMoreGroundEasesOffWithoutLettingGo)
{
	// Moving at -2 and already braking at 15 with the target further ahead than a full stop
	// reaches: easing the braking to 11 and taking it up again (jerk -j, +j, -j) arrives in
	// 0.2188 s; letting the acceleration return to zero on the way needs about 0.28 s.
	const double jMax = 100.0;
	Profile handMade;
	handMade.reset(0.0, -2.0, 15.0);
	handMade.append(0.04, -jMax); // 15 -> 11, velocity -2 -> -1.48
	// Going from 11 up to the peak and down to 0 must shed the remaining 1.48: (peak^2 - 121) /
	// 200 + peak^2 / 200 = 1.48 gives a peak of 14.44, below the limit of 16 set further down. The
	// three pieces last 0.04 + 0.034 + 0.144 s.
	const double peak = std::sqrt(jMax * 1.48 + 0.5 * 11.0 * 11.0);
	handMade.append((peak - 11.0) / jMax, jMax);
	handMade.append(peak / jMax, -jMax);
	double p;
	double v;
	double a;
	handMade.integrated_end(p, v, a);
	// Confirms the hand calculation before its end position is used as the target; otherwise the
	// durations would belong to different motions.
	ASSERT_NEAR(v, 0.0, 1e-12);
	ASSERT_NEAR(a, 0.0, 1e-12);

	InputParameter<1> input = withLimits<1>(2.1, 16.0, jMax);
	input.current_velocity[0] = -2.0;
	input.current_acceleration[0] = 15.0;
	input.target_position[0] = p;
	Ruckig<1> generator(dt);
	OutputParameter<1> output;
	ASSERT_EQ(generator.update(input, output), Result::Working);
	// The hand-made profile is an upper bound: the planner may beat it but must not be slower.
	EXPECT_LE(output.trajectory.get_duration(), handMade.duration() + 1e-9);
	// Even the quickest plain stop, rising to 16 and ramping out, takes about 0.205 s, so anything
	// at or below 0.2 s could not have obeyed the limits.
	EXPECT_GT(output.trajectory.get_duration(), 0.2);
}

TEST(RuckigDuration, TrajectoriesBeyondAboutTwoHoursAreRefused)
{
	// At rest to rest with a tiny velocity limit the duration is distance / vMax plus the
	// negligible ramps; the bound lies at about 7.6e3 s.
	struct Case
	{
		double duration;
		Result expected;
	};
	const std::vector<Case> cases = {
		{7.0e3, Result::Working},
		{7.7e3, Result::ErrorTrajectoryDuration},
		{1.0e5, Result::ErrorTrajectoryDuration},
		{1.0e9, Result::ErrorTrajectoryDuration},
	};
	for (const Case& c : cases)
	{
		// Over a distance of 1 the cruise alone lasts the wanted duration. For 7.0e3 s the ramps
		// add about 2 * sqrt(1 / 7000) = 0.024 s, well inside the tolerance of 1.0 used below.
		InputParameter<1> input = withLimits<1>(1.0 / c.duration, 1.0, 1.0);
		input.target_position[0] = 1.0;
		Ruckig<1> generator(dt);
		OutputParameter<1> output;
		EXPECT_EQ(generator.update(input, output), c.expected) << c.duration;
		if (c.expected == Result::Working)
		{
			EXPECT_NEAR(output.trajectory.get_duration(), c.duration, 1.0);
			InputParameter<1>::Vector end;
			InputParameter<1>::Vector v;
			InputParameter<1>::Vector a;
			// Hours of cruising at a tiny velocity must not build up a position error, hence the
			// tight bound at the end.
			output.trajectory.at_time(output.trajectory.get_duration(), end, v, a);
			EXPECT_NEAR(end[0], 1.0, 1e-9);
		}
	}
}

TEST(RuckigResult, IsAnUnscopedEnumSoThatNegativeCodesCompareWithZero)
{
	static_assert(std::is_convertible<Result, int>::value, "callers compare results with integers");
	static_assert(Result::Error < 0 && Result::ErrorInvalidInput < 0 && Result::Working == 0 && Result::Finished > 0,
		"negative results are failures");
	// A default input has zero limits, which makes it a simple source of a negative result.
	InputParameter<1> input;
	Ruckig<1> generator(dt);
	OutputParameter<1> output;
	const Result result = generator.update(input, output);
	EXPECT_TRUE(result < 0);
	// The unqualified name compiles only because the enumerators of an unscoped enum are visible
	// in the enclosing namespace.
	EXPECT_EQ(result, ErrorInvalidInput);
}

TEST(RuckigSynchronization, PhaseKeepsAllAxesOnTheStraightLine)
{
	Input input = arm();
	input.synchronization = Synchronization::Phase;
	for (std::size_t i = 0; i < dofs; ++i)
	{
		// The offset of 2.5 keeps every distance away from zero, from -0.75 on axis 0 to 1.05 on
		// axis 6. Axis 0 in particular must move, because its distance is the divisor of progress.
		input.target_position[i] = input.current_position[i] + 0.3 * (static_cast<double>(i) - 2.5);
	}
	const Input start = input;
	Ruckig<dofs> generator(dt);
	OutputParameter<dofs> output;
	Result result = Result::Working;
	int steps = 0;
	// The step bound ends a motion that never finishes; result is then still Working and the final
	// check fails.
	while (result == Result::Working && steps++ < 10000)
	{
		result = generator.update(input, output);
		// Axis 0 serves as the reference: the fraction of its way it has covered must hold for
		// every other axis in the same step.
		const double progress =
			(output.new_position[0] - start.current_position[0]) / (start.target_position[0] - start.current_position[0]);
		for (std::size_t i = 0; i < dofs; ++i)
		{
			const double expected = start.current_position[i] +
									progress * (start.target_position[i] - start.current_position[i]);
			ASSERT_NEAR(output.new_position[i], expected, 1e-9) << "axis " << i << " step " << steps;
		}
		output.pass_to_input(input);
	}
	EXPECT_EQ(result, Result::Finished);
}

TEST(RuckigSynchronization, NoneLetsEveryAxisTakeItsOwnFastestTime)
{
	Input input = arm();
	input.synchronization = Synchronization::None;
	for (std::size_t i = 0; i < dofs; ++i)
	{
		// Velocities run from -0.225 to 0.225. Axis 0 has its target at the start position but is
		// moving, so it still needs a plan of its own.
		input.current_velocity[i] = 0.3 * (static_cast<double>(i) - 3.0) * 0.25;
		input.target_position[i] = input.current_position[i] + 0.2 * i;
	}
	Ruckig<dofs> generator(dt);
	OutputParameter<dofs> output;
	ASSERT_EQ(generator.update(input, output), Result::Working);

	double slowest = 0.0;
	for (std::size_t i = 0; i < dofs; ++i)
	{
		// Plans each axis again on its own with the same limits and state. Without
		// synchronisation, the neighbours must not influence its duration.
		InputParameter<1> single = withLimits<1>(input.max_velocity[i], input.max_acceleration[i], input.max_jerk[i]);
		single.current_position[0] = input.current_position[i];
		single.current_velocity[0] = input.current_velocity[i];
		single.target_position[0] = input.target_position[i];
		Ruckig<1> alone(dt);
		OutputParameter<1> aloneOutput;
		// Accepts Finished as well as Working, since only the plan matters here.
		ASSERT_GE(static_cast<int>(alone.update(single, aloneOutput)), 0);
		EXPECT_NEAR(output.trajectory.profile(i).duration(), aloneOutput.trajectory.get_duration(), 1e-12) << i;
		slowest = std::max(slowest, aloneOutput.trajectory.get_duration());
	}
	EXPECT_NEAR(output.trajectory.get_duration(), slowest, 1e-12);
}

TEST(RuckigRetarget, NewTargetMidMotionContinuesFromTheCurrentState)
{
	Input input = arm();
	for (std::size_t i = 0; i < dofs; ++i)
	{
		input.target_position[i] = input.current_position[i] + 1.0;
	}
	// Three retargets: ahead, behind (reversal) and beside the motion.
	const std::vector<int> retargetSteps = {150, 400, 420};
	OutputParameter<dofs> previous;
	int checkedRetargets = 0;
	auto change = [&](int step, Input& in) {
		for (std::size_t k = 0; k < retargetSteps.size(); ++k)
		{
			if (step == retargetSteps[k])
			{
				for (std::size_t i = 0; i < dofs; ++i)
				{
					// Targets are relative to where the axis is at that step: 0.5 behind for the
					// second retarget, and 0.25 (axis 0) to 1.75 (axis 6) ahead for the other two.
					in.target_position[i] = in.current_position[i] + (k == 1 ? -0.5 : 0.25 * (1.0 + i));
				}
			}
		}
	};
	// Observe the trajectory right after each retarget through a second generator that
	// sees the same inputs.
	Ruckig<dofs> observer(dt);
	auto observe = [&](int step, Input& in) {
		change(step, in);
		// Starts from the last output because update continues from the time and trajectory stored
		// there; an empty output would lose the running plan.
		OutputParameter<dofs> out = previous;
		const Result r = observer.update(in, out);
		// A fatal assertion leaves only this lambda, which is why it has to return void; the run
		// itself goes on.
		ASSERT_GE(static_cast<int>(r), 0);
		// The first calculation is skipped, as there is no earlier output to be continuous with.
		if (out.new_calculation && step > 0)
		{
			Input::Vector p;
			Input::Vector v;
			Input::Vector a;
			out.trajectory.at_time(0.0, p, v, a);
			for (std::size_t i = 0; i < dofs; ++i)
			{
				EXPECT_NEAR(p[i], previous.new_position[i], 1e-12);
				EXPECT_NEAR(v[i], previous.new_velocity[i], 1e-12);
				EXPECT_NEAR(a[i], previous.new_acceleration[i], 1e-12);
			}
			++checkedRetargets;
		}
		previous = out;
	};
	const Input original = input;
	// The second run needs its own untouched input, since the first one moves the current state
	// and the targets.
	Input replay = input;
	const auto run = follow(input, dt, 20000, std::function<void(int, Input&)>(change));
	follow(replay, dt, 20000, std::function<void(int, Input&)>(observe));

	EXPECT_EQ(checkedRetargets, 3);
	ASSERT_EQ(run.last, Result::Finished);
	EXPECT_EQ(run.violation, "");
	// One initial plan plus one for each of the three retargets.
	EXPECT_EQ(run.recalculations, 4);
	for (std::size_t i = 0; i < dofs; ++i)
	{
		EXPECT_NEAR(run.output.new_position[i], input.target_position[i], 1e-6);
		// Guards against a run in which the retargets never took effect.
		EXPECT_NE(input.target_position[i], original.target_position[i]);
	}
}

TEST(RuckigLimits, VelocityAboveALoweredLimitComesDownAsFastAsAllowed)
{
	// Moving at 1.8 when the limit drops from 2 to 1: full braking with a = 4, j = 20 sheds
	// 0.4 while the braking builds up (0.2 s) and the remaining 0.4 at -4 (0.1 s): back at
	// the limit after 0.3 s.
	InputParameter<2> input = withLimits<2>(2.0, 4.0, 20.0);
	input.current_velocity = {1.8, -1.8};
	input.target_position = {5.0, -5.0};
	auto lower = [](int step, InputParameter<2>& in) {
		if (step == 0)
		{
			in.max_velocity.fill(1.0);
		}
	};
	// Matches the starting speed, so the first comparison allows no growth either.
	double previousSpeed = 1.8;
	int stepsAbove = 0;
	bool back = false;
	auto watch = [&](int step, InputParameter<2>& in) {
		lower(step, in);
		for (std::size_t i = 0; i < 2; ++i)
		{
			const double speed = std::abs(in.current_velocity[i]);
			if (!back)
			{
				EXPECT_LE(speed, previousSpeed + 1e-12) << "speed grows while above the limit";
			}
			else
			{
				EXPECT_LE(speed, 1.0 + 1e-9) << "speed above the limit again at step " << step;
			}
		}
		// Axis 0 can stand for both because they are mirror images with equal limits. The update
		// comes after the loop so that both axes are compared with the previous step.
		previousSpeed = std::abs(in.current_velocity[0]);
		if (previousSpeed > 1.0 + 1e-9)
		{
			++stepsAbove;
		}
		else
		{
			back = true;
		}
	};
	const auto run = follow(input, dt, 20000, std::function<void(int, InputParameter<2>&)>(watch), false);
	ASSERT_EQ(run.last, Result::Finished);
	EXPECT_EQ(run.violation, "");
	// Speeds are seen only once per step, so the count may miss the exact crossing by about one
	// period.
	EXPECT_NEAR(stepsAbove * dt, 0.3, 1.5 * dt);
	EXPECT_NEAR(run.output.new_position[0], 5.0, 1e-6);
	EXPECT_NEAR(run.output.new_position[1], -5.0, 1e-6);
}

TEST(RuckigLimits, AccelerationAboveALoweredLimitIsRampedDownAtFullJerk)
{
	InputParameter<1> input = withLimits<1>(3.0, 2.0, 10.0);
	input.current_acceleration[0] = 3.0;
	input.target_position[0] = 4.0;
	Ruckig<1> generator(dt);
	OutputParameter<1> output;
	double previous = 3.0;
	// One hundred steps are 0.1 s, exactly the time a jerk of 10 needs to bring the acceleration
	// from 3 down to 2, at 0.01 per step.
	for (int step = 0; step < 100; ++step)
	{
		ASSERT_GE(static_cast<int>(generator.update(input, output)), 0);
		const double a = output.new_acceleration[0];
		if (previous > 2.0)
		{
			EXPECT_NEAR(a, previous - 10.0 * dt, 1e-9) << step;
		}
		else
		{
			EXPECT_LE(std::abs(a), 2.0 + 1e-9) << step;
		}
		previous = a;
		output.pass_to_input(input);
	}
}

TEST(RuckigVelocityInterface, ReachesTheTargetVelocityWithinAccelerationAndJerk)
{
	// Per-axis jerks as for braking a stopping arm; velocity control, no synchronisation.
	InputParameter<3> input = withLimits<3>(2.0, 4.0, 20.0);
	input.max_jerk = {12.0, 10.0, 8.0};
	input.control_interface = ControlInterface::Velocity;
	input.synchronization = Synchronization::None;
	input.current_velocity = {1.0, -0.5, 0.2};
	// Axis 1 is still speeding up away from zero: ramping out -2 at jerk 10 adds 4 / 20 = 0.2, so
	// it goes from -0.5 to -0.7 before it slows down.
	input.current_acceleration = {0.0, -2.0, 1.5};
	const auto run = follow(input, dt, 20000, {}, false);
	ASSERT_EQ(run.last, Result::Finished);
	EXPECT_EQ(run.violation, "");
	for (std::size_t i = 0; i < 3; ++i)
	{
		// Compared exactly: the final state has to be the target itself, not a value integrated
		// close to it.
		EXPECT_EQ(run.output.new_velocity[i], 0.0);
		EXPECT_EQ(run.output.new_acceleration[i], 0.0);
	}
	// Axis 0 sheds 1.0, less than a^2/j = 16/12: no acceleration plateau, 2 * sqrt(1 / 12).
	EXPECT_NEAR(run.output.trajectory.profile(0).duration(), 2.0 * std::sqrt(1.0 / 12.0), 1e-12);
}

TEST(RuckigVelocityInterface, PhaseSynchronisedBrakingStopsAllAxesTogether)
{
	InputParameter<2> input = withLimits<2>(2.0, 4.0, 20.0);
	input.control_interface = ControlInterface::Velocity;
	input.synchronization = Synchronization::Phase;
	input.current_velocity = {1.0, -0.5};
	const auto run = follow(input, dt, 20000, {}, false);
	ASSERT_EQ(run.last, Result::Finished);
	EXPECT_EQ(run.violation, "");
	// Alone, axis 0 would need 1 / 4 + 4 / 20 = 0.45 s and axis 1 only 2 * sqrt(0.5 / 20) = 0.32
	// s, so the faster axis has to be slowed down to match.
	EXPECT_NEAR(run.output.trajectory.profile(0).duration(), run.output.trajectory.profile(1).duration(), 1e-12);
	EXPECT_EQ(run.output.new_velocity, (InputParameter<2>::Vector{0.0, 0.0}));
}

TEST(RuckigUpdate, UnchangedInputFollowsOnePlanAndIsDeterministic)
{
	Input input = arm();
	for (std::size_t i = 0; i < dofs; ++i)
	{
		input.current_velocity[i] = 0.1 * i;
		input.target_position[i] = 0.5 - 0.2 * i;
	}
	Input again = input;
	const auto first = follow(input, dt, 20000);
	const auto second = follow(again, dt, 20000);
	EXPECT_EQ(first.recalculations, 1);
	EXPECT_EQ(first.steps, second.steps);
	// Exact equality is intended: identical inputs must give bit-identical results.
	EXPECT_EQ(first.output.new_position, second.output.new_position);
	EXPECT_EQ(first.output.trajectory.get_duration(), second.output.trajectory.get_duration());
}

TEST(RuckigUpdate, AfterFinishingTheTargetIsHeld)
{
	InputParameter<6> input = withLimits<6>(1.0, 2.0, 10.0);
	input.target_position = {0.1, -0.2, 0.3, 0.0, 0.05, -0.05};
	const auto run = follow(input, dt, 20000);
	ASSERT_EQ(run.last, Result::Finished);
	// A fresh generator has no memory of the run, so Finished has to follow from the input alone,
	// whose current state is already the target.
	Ruckig<6> generator(dt);
	OutputParameter<6> output;
	for (int step = 0; step < 5; ++step)
	{
		EXPECT_EQ(generator.update(input, output), Result::Finished);
		EXPECT_EQ(output.new_position, input.target_position);
		output.pass_to_input(input);
	}
}

TEST(RuckigUpdate, InvalidInputIsRejectedAndLeavesTheOutputAlone)
{
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		std::string name;
		std::function<void(InputParameter<2>&)> spoil;
	};
	const std::vector<Case> cases = {
		{"non-finite position", [&](InputParameter<2>& in) { in.current_position[1] = nan; }},
		{"non-finite velocity", [&](InputParameter<2>& in) { in.current_velocity[0] = inf; }},
		{"non-finite acceleration", [&](InputParameter<2>& in) { in.current_acceleration[0] = -inf; }},
		{"non-finite target", [&](InputParameter<2>& in) { in.target_position[0] = nan; }},
		{"zero jerk", [](InputParameter<2>& in) { in.max_jerk[1] = 0.0; }},
		{"negative acceleration limit", [](InputParameter<2>& in) { in.max_acceleration[0] = -1.0; }},
		{"infinite velocity limit", [&](InputParameter<2>& in) { in.max_velocity[0] = inf; }},
		{"target velocity above the limit", [](InputParameter<2>& in) { in.target_velocity[0] = 1.5; }},
		{"target acceleration above the limit", [](InputParameter<2>& in) { in.target_acceleration[1] = -2.5; }},
		{"target only reachable from above the velocity limit",
			[](InputParameter<2>& in) {
				in.target_velocity[0] = 0.9;
				in.target_acceleration[0] = -2.0; // came from 0.9 + 4 / 20 = 1.1
			}},
	};
	for (const Case& c : cases)
	{
		// Each case starts from a valid input, so exactly one thing is wrong with it after spoil.
		InputParameter<2> input = withLimits<2>(1.0, 2.0, 10.0);
		input.target_position = {0.5, 0.5};
		Ruckig<2> generator(dt);
		OutputParameter<2> output;
		// A successful update first fills the output with real values; without it, an unchanged
		// output would prove little.
		ASSERT_EQ(generator.update(input, output), Result::Working);
		const auto before = output.new_position;
		const double timeBefore = output.time;
		c.spoil(input);
		const Result r = generator.update(input, output);
		EXPECT_LT(static_cast<int>(r), 0) << c.name;
		EXPECT_EQ(r, Result::ErrorInvalidInput) << c.name;
		EXPECT_EQ(output.new_position, before) << c.name;
		EXPECT_EQ(output.time, timeBefore) << c.name;
	}
	// The limits are valid here, so the zero period is what causes the rejection.
	Ruckig<2> zeroPeriod(0.0);
	InputParameter<2> input = withLimits<2>(1.0, 2.0, 10.0);
	OutputParameter<2> output;
	EXPECT_EQ(zeroPeriod.update(input, output), Result::ErrorInvalidInput);
	InputParameter<2> defaults;
	Ruckig<2> unset(dt);
	EXPECT_EQ(unset.update(defaults, output), Result::ErrorInvalidInput) << "limits default to zero";
}
