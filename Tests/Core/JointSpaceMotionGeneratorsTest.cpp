/*
 * Steps three joint-space motion generators by hand, one call per simulated millisecond, with no
 * robot or control loop behind them. A test builds a state from joint positions, passes it to init
 * and then calls the generator with cycle infos. Where a whole motion is run, each command becomes
 * the measured position of the next cycle, so the number of steps gives the duration of the
 * motion. Velocities and accelerations are recovered as differences between successive commands
 * and held against the limits. Two small models serve as robots: a seven-joint Panda arm, and a
 * two-joint arm whose last joint can turn or slide.
 */
#include "FlangeMotionGenerator.h"
#include "HoldJointPositionMotionGenerator.h"
#include "JointPositionMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();
	constexpr double kCycle = 0.001;

	// The model is loaded once and shared by all callers, while each call makes an instance of its
	// own, so tests do not share one.
	std::shared_ptr<RobotInstance> pandaInstance()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		return std::make_shared<RobotInstance>(model);
	}

	/// A two-joint arm whose wrist turns within (-2, 2); `flangeJoint` appends a fixed flange,
	/// so that the last segment of the tree carries no limits; `prismaticWrist` makes the
	/// wrist slide instead (limits in metres, so (-2000, 2000) mm).
	std::string wristUrdf(bool flangeJoint, bool prismaticWrist = false)
	{
		std::string urdf = R"(<?xml version="1.0"?>
<robot name="wrist">
  <link name="base"/><link name="upper"/><link name="hand"/>
  <joint name="shoulder" type="revolute">
    <parent link="base"/><child link="upper"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="10" velocity="1"/>
  </joint>
  <joint name="wrist" type=")";
		urdf += prismaticWrist ? "prismatic" : "revolute";
		urdf += R"(">
    <parent link="upper"/><child link="hand"/><origin xyz="0 0 0.3"/><axis xyz="0 0 1"/>
    <limit lower="-2" upper="2" effort="10" velocity="1"/>
  </joint>)";
		if (flangeJoint)
			urdf += R"(
  <link name="flange"/>
  <joint name="flange_joint" type="fixed">
    <parent link="hand"/><child link="flange"/><origin xyz="0 0 0.1"/>
  </joint>)";
		urdf += "\n</robot>\n";
		return urdf;
	}

	std::shared_ptr<RobotInstance> wristInstance(bool flangeJoint, bool prismaticWrist = false)
	{
		// The group chain must end at the last link. A fixed flange adds a segment but no movable
		// joint, so both variants take vectors of two positions: shoulder first, wrist second.
		const std::string tip = flangeJoint ? "flange" : "hand";
		const std::string srdf = R"(<?xml version="1.0"?>
<robot name="wrist"><group name="arm"><chain base_link="base" tip_link=")" + tip + R"("/></group></robot>
)";
		auto model = std::make_shared<const RobotModel>(
			RobotModel::loadFromBuffers("", wristUrdf(flangeJoint, prismaticWrist), srdf, "arm", {"base", "", tip}));
		return std::make_shared<RobotInstance>(model);
	}

	RobotState stateAt(const std::shared_ptr<RobotInstance>& instance, const Eigen::VectorXd& q)
	{
		// Only the measured positions are filled in. Commanded values, velocities and the rest
		// keep their defaults, so these tests exercise generators from measured positions alone.
		JointState joints;
		joints.position.measured = q;
		return RobotState(instance, joints);
	}

	ControlIterationInfo cycle(const RobotState& state, int iteration)
	{
		ControlIterationInfo info;
		info.state = state;
		info.iteration = iteration;
		info.elapsed = iteration / 1000.0; // whole seconds stay exact
		// Cycle 0 has no cycle before it, so its dt is 0 as well as its elapsed time.
		info.dt = iteration > 0 ? kCycle : 0.0;
		return info;
	}

	/// Runs the generator as the simulated robot does, each command becoming the next state's
	/// positions, until a step finishes or `maxCycles` have passed. All steps, in order.
	std::vector<MotionStep<Eigen::VectorXd>> runToEnd(MotionGenerator<Eigen::VectorXd>& generator,
		const std::shared_ptr<RobotInstance>& instance, Eigen::VectorXd q, int maxCycles = 20000)
	{
		// The finishing step is kept, so size() - 1 is the index of the cycle that finished and,
		// times kCycle, the duration of the motion. A generator that never finishes yields
		// maxCycles steps (20 s by default) with the last one unfinished, which is why callers
		// look at steps.back().finished or at the duration.
		std::vector<MotionStep<Eigen::VectorXd>> steps;
		for (int k = 0; k < maxCycles; ++k)
		{
			steps.push_back(generator(cycle(stateAt(instance, q), k)));
			if (steps.back().finished)
				break;
			q = steps.back().command;
		}
		return steps;
	}

	JointPositionMotionGenerator::Parameters jointMotion(const Eigen::VectorXd& target, double velocity = 1.0, double acceleration = 1.0)
	{
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = target;
		// The order is translational velocity, rotational velocity, translational acceleration,
		// rotational acceleration. The 50s apply to sliding joints (mm/s and mm/s²), the arguments
		// to turning ones (rad/s and rad/s²).
		parameters.rateLimits = {50.0, velocity, 50.0, acceleration};
		return parameters;
	}

	/// Another generator's parameters, to check the type test of every `initImpl`.
	struct ForeignParameters : MotionGeneratorParametersBase<ForeignParameters>
	{
	};
}

// --- JointPositionMotionGenerator -------------------------------------------------------------

TEST(JointPositionMotionGenerator, TargetAtTheCurrentPositionsEndsInTheSecondCycle)
{
	const auto panda = pandaInstance();
	JointPositionMotionGenerator generator(jointMotion(kPandaReady));
	ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady)));
	EXPECT_TRUE(generator.canStart());

	// Even a move of zero length does not finish in cycle 0, where no time has elapsed; cycle 1 is
	// the first that can report the end.
	const auto first = generator(cycle(stateAt(panda, kPandaReady), 0));
	EXPECT_FALSE(first.finished);
	EXPECT_FALSE(first.error);
	const auto second = generator(cycle(stateAt(panda, kPandaReady), 1));
	EXPECT_TRUE(second.finished);
	EXPECT_FALSE(second.error);
	EXPECT_EQ(second.command, kPandaReady);
}

TEST(JointPositionMotionGenerator, JointsArriveOnTheirOwnProfilesAndTheMotionEndsWithTheLast)
{
	const auto panda = pandaInstance();
	Eigen::VectorXd target = kPandaReady;
	target[0] += 0.1; // a triangle of 2·√0.1 ≈ 0.632 s at 1 rad/s²
	target[1] += 1.0; // 1 s up, 1 s down: 2 s
	JointPositionMotionGenerator generator(jointMotion(target));
	ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady)));
	const auto steps = runToEnd(generator, panda, kPandaReady);

	ASSERT_TRUE(steps.back().finished);
	EXPECT_FALSE(steps.back().error);
	// The long joint needs 2 s. Two cycles of tolerance cover the ramps of the acceleration and
	// the rounding up to a whole cycle.
	EXPECT_NEAR(static_cast<double>(steps.size() - 1) * kCycle, 2.0, 2 * kCycle);
	EXPECT_NEAR((steps.back().command - target).norm(), 0.0, 1e-12);

	const auto& atOneSecond = steps[1000].command;
	// The joint that arrives early has to sit on its target while the other one still moves, so
	// the joints are not stretched to a common duration.
	EXPECT_DOUBLE_EQ(atOneSecond[0], target[0]) << "the short move is over after 0.632 s";
	// The Panda publishes its jerk limits: the acceleration ramps within them, which makes the
	// motion a third of a millisecond longer than the trapezoid's.
	EXPECT_NEAR(atOneSecond[1], kPandaReady[1] + 0.5, 2e-4) << "the long one is half-way";
	for (Eigen::Index i = 2; i < 7; ++i)
		EXPECT_EQ(atOneSecond[i], kPandaReady[i]);
	// At 1 rad/s a joint may advance by at most 0.001 rad per cycle. Joint 1 is the one to check,
	// as its 1 rad move just reaches that velocity at half-way.
	for (std::size_t k = 1; k < steps.size(); ++k)
		EXPECT_LE(std::abs(steps[k].command[1] - steps[k - 1].command[1]), 1.0 * kCycle + 1e-12) << "cycle " << k;
}

TEST(JointPositionMotionGenerator, InitRefusesBadTargetsAndLimitsWithTheirMessages)
{
	const auto panda = pandaInstance();
	Eigen::VectorXd aboveJoint3 = kPandaReady;
	aboveJoint3[3] = 0.0; // the Panda's fourth joint stops short of zero
	Eigen::VectorXd belowJoint0 = kPandaReady;
	belowJoint0[0] = -3.0;

	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	Eigen::VectorXd nanAt2 = kPandaReady;
	nanAt2[2] = nan;
	Eigen::VectorXd infAt5 = kPandaReady;
	infAt5[5] = -inf;
	const RateLimits usable{50.0, 1.0, 50.0, 1.0};

	struct Case
	{
		const char* name;
		Eigen::VectorXd target;
		RateLimits limits;
		std::string message;
	};
	// Each case breaks a single rule and keeps the rest usable, so its message can only come from
	// that rule. Messages count joints from 0: the Panda's fourth joint is reported as joint 3.
	const std::vector<Case> cases = {
		{"one joint short", kPandaReady.head(6), usable, "Wrong number of joints"},
		{"one joint too many", Eigen::VectorXd::Zero(8), usable, "Wrong number of joints"},
		{"negative velocity", kPandaReady, {50.0, -0.1, 50.0, 1.0}, "Requested joint velocity is negative"},
		{"above joint 3", aboveJoint3, usable, "Target position out of range for joint 3"},
		{"below joint 0", belowJoint0, usable, "Target position out of range for joint 0"},
		// Non-finite numbers pass comparisons they should fail: NaN passed the range check and
		// was published as a joint position; an infinite limit jumped to the target at once.
		{"NaN target", nanAt2, usable, "Target position out of range for joint 2"},
		{"infinite target", infAt5, usable, "Target position out of range for joint 5"},
		{"infinite velocity", kPandaReady, {50.0, inf, 50.0, 1.0}, "The rate limits must be finite numbers"},
		{"infinite acceleration", kPandaReady, {50.0, 1.0, 50.0, inf}, "The rate limits must be finite numbers"},
		{"NaN velocity", kPandaReady, {50.0, nan, 50.0, 1.0}, "The rate limits must be finite numbers"},
		{"NaN translational acceleration", kPandaReady, {50.0, 1.0, nan, 1.0}, "The rate limits must be finite numbers"},
	};
	for (const auto& c : cases)
	{
		// A new sink for each case keeps the messages of earlier cases out of the count below.
		CapturingLogSink log;
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = c.target;
		parameters.rateLimits = c.limits;
		JointPositionMotionGenerator generator(std::move(parameters));
		EXPECT_FALSE(generator.init(stateAt(panda, kPandaReady))) << c.name;
		EXPECT_FALSE(generator.canStart()) << c.name;
		const auto messages = log.messages();
		// A refused init logs exactly one message, so the first rule that fails ends the checks.
		ASSERT_EQ(messages.size(), 1u) << c.name;
		EXPECT_EQ(messages[0].message, c.message) << c.name;
		EXPECT_EQ(messages[0].level, 4) << c.name;
		EXPECT_EQ(messages[0].category, "JointPositionMotionGenerator") << c.name;
	}
}

TEST(JointPositionMotionGenerator, ParametersOfAnotherGeneratorAreRefusedSilently)
{
	// Loading the model may log notes of its own; only the refusal must stay silent.
	const auto state = stateAt(pandaInstance(), kPandaReady);
	CapturingLogSink log;
	JointPositionMotionGenerator generator(std::make_unique<ForeignParameters>());
	EXPECT_FALSE(generator.init(state));
	EXPECT_TRUE(log.messages().empty());
}

TEST(JointPositionMotionGenerator, UnusableRotationalLimitsGiveAFinishedErrorStepAtOnce)
{
	const auto panda = pandaInstance();
	const std::vector<std::pair<double, double>> limits = {{0.0, 1.0}, {1.0, 0.0}, {1.0, -1.0}};
	Eigen::VectorXd target = kPandaReady;
	target[0] += 0.5;
	for (const auto& [velocity, acceleration] : limits)
	{
		JointPositionMotionGenerator generator(jointMotion(target, velocity, acceleration));
		// These limits get through init, which refuses a negative velocity and non-finite numbers
		// but neither zeros nor a negative acceleration. They are only turned down when the first
		// step is asked for.
		ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady))) << velocity << ", " << acceleration;
		const auto step = generator(cycle(stateAt(panda, kPandaReady), 0));
		EXPECT_TRUE(step.finished);
		EXPECT_TRUE(step.error);
		// The error step still carries the current positions, so a caller that sends the command
		// on regardless does not move the robot.
		EXPECT_EQ(step.command, kPandaReady);
	}
}

TEST(JointPositionMotionGenerator, PrismaticJointsNeedUsableTranslationalLimits)
{
	// A slide with zero translational velocity would never move, yet its profile reports rest
	// at once: without the test the motion would report success where it stands.
	const auto slider = wristInstance(false, true);
	const Eigen::VectorXd start = Eigen::VectorXd::Zero(2);
	const Eigen::VectorXd target = (Eigen::VectorXd(2) << 0.0, 100.0).finished(); // mm

	auto parameters = jointMotion(target);
	// The rotational limits stay usable, so the error can only come from the limits that apply to
	// the sliding joint.
	parameters.rateLimits.maxTranslationalVelocity = 0.0;
	JointPositionMotionGenerator stalled(std::move(parameters));
	ASSERT_TRUE(stalled.init(stateAt(slider, start)));
	const auto step = stalled(cycle(stateAt(slider, start), 0));
	EXPECT_TRUE(step.finished);
	EXPECT_TRUE(step.error);

	// The ramps up and down take 1 s each and cover 25 mm each; the 50 mm between them take
	// another second at 50 mm/s.
	JointPositionMotionGenerator sliding(jointMotion(target)); // 50 mm/s, 50 mm/s²: 3 s
	ASSERT_TRUE(sliding.init(stateAt(slider, start)));
	const auto steps = runToEnd(sliding, slider, start);
	EXPECT_FALSE(steps.back().error);
	EXPECT_NEAR(static_cast<double>(steps.size() - 1) * kCycle, 3.0, 2 * kCycle);
	EXPECT_DOUBLE_EQ(steps.back().command[1], 100.0);
}

TEST(JointPositionMotionGenerator, AStopBrakesEveryJointWithinItsOwnAccelerationAndEndsWellAtRest)
{
	// Sampled every cycle: no joint's set-point velocity changes faster than the motion's
	// acceleration limit for its kind of joint, across the stop too, and the motion ends well
	// once all joints rest short of their targets.
	struct Case
	{
		const char* name;
		std::shared_ptr<RobotInstance> instance;
		Eigen::VectorXd start;
		Eigen::VectorXd target;
		RateLimits limits;
		/// Per joint: the acceleration limit that applies to it.
		Eigen::VectorXd accelerations;
		int stopCycle;
	};
	// The distances differ so that the joints are in different phases when the stop comes. After 1
	// s at up to 0.5 rad/s, joints 0 and 2 are cruising in opposite directions, while joint 3 has
	// finished its 0.05 rad (about 0.45 s). After 0.2 s all three are still accelerating.
	Eigen::VectorXd pandaTarget = kPandaReady;
	pandaTarget[0] += 1.0;
	pandaTarget[2] -= 0.6;
	pandaTarget[3] += 0.05;
	const Eigen::VectorXd pandaAccelerations = Eigen::VectorXd::Constant(7, 1.0);
	const std::vector<Case> cases = {
		// 0.5 rad/s reached after 0.5 s; the stop comes while cruising.
		{"Panda, cruising", pandaInstance(), kPandaReady, pandaTarget, {50.0, 0.5, 50.0, 1.0}, pandaAccelerations, 1000},
		{"Panda, accelerating", pandaInstance(), kPandaReady, pandaTarget, {50.0, 0.5, 50.0, 1.0}, pandaAccelerations, 200},
		// The wrist slides: it brakes at 100 mm/s², the shoulder at 1 rad/s².
		{"prismatic wrist", wristInstance(false, true), Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(0.8, 1500.0), {50.0, 0.5, 100.0, 1.0},
			Eigen::Vector2d(1.0, 100.0), 900},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = c.target;
		parameters.rateLimits = c.limits;
		JointPositionMotionGenerator generator(std::move(parameters));
		ASSERT_TRUE(generator.init(stateAt(c.instance, c.start)));
		// The start counts as the first entry, so commands[i] is the output of cycle i - 1 and the
		// first difference already shows the move out of rest.
		std::vector<Eigen::VectorXd> commands{c.start};
		bool finished = false;
		int k = 0;
		for (; k < 20000 && !finished; ++k)
		{
			if (k == c.stopCycle)
			{
				// The request arrives before this cycle's step, so the step of stopCycle is the
				// first one that can brake.
				ASSERT_TRUE(generator.requestStop());
			}
			const auto step = generator(cycle(stateAt(c.instance, commands.back()), k));
			ASSERT_FALSE(step.error);
			commands.push_back(step.command);
			finished = step.finished;
		}
		ASSERT_TRUE(finished);
		// The fastest joint needs at most velocity / acceleration = 0.5 s to come to rest.
		EXPECT_GT(k - c.stopCycle, 100) << "braking takes time";
		// Losing 0.5 rad/s at 1 rad/s² takes 500 cycles. The loop leaves k one past the finishing
		// cycle, and one more cycle allows for the end falling between two samples.
		EXPECT_LE(k - c.stopCycle, 502);
		// At rest at the end: the last cycle moves at most what one cycle of braking leaves.
		EXPECT_LE((((commands[commands.size() - 1] - commands[commands.size() - 2]) / kCycle).cwiseAbs().array() / c.accelerations.array()).maxCoeff(),
			kCycle * (1.0 + 1e-6));

		// Starting from zero velocity makes a jump in the very first cycle count as acceleration
		// too. The differences run over the whole list, so the cycles around the stop are checked
		// like the others.
		Eigen::VectorXd previousVelocity = Eigen::VectorXd::Zero(c.start.size());
		for (std::size_t i = 1; i < commands.size(); ++i)
		{
			const Eigen::VectorXd velocity = (commands[i] - commands[i - 1]) / kCycle;
			const Eigen::VectorXd acceleration = ((velocity - previousVelocity) / kCycle).cwiseAbs();
			for (Eigen::Index j = 0; j < velocity.size(); ++j)
			{
				ASSERT_LE(acceleration[j], c.accelerations[j] * (1.0 + 1e-6)) << "cycle " << i << ", joint " << j;
				// Between the start and the target, never beyond.
				const double progress = (commands[i][j] - c.start[j]) / (c.target[j] - c.start[j]);
				// Joints whose target equals their start have no distance to divide by, so their
				// progress means nothing and is not checked. For the others the signs cancel:
				// joint 2 at -0.3 of -0.6 rad gives 0.5, just as an upward move would.
				if (c.target[j] != c.start[j])
				{
					ASSERT_GE(progress, -1e-12) << "cycle " << i << ", joint " << j;
					ASSERT_LE(progress, 1.0 + 1e-12) << "cycle " << i << ", joint " << j;
				}
			}
			previousVelocity = velocity;
		}
		// Stopped short: the stop was not a finished motion in disguise.
		EXPECT_GT((c.target - commands.back()).cwiseAbs().maxCoeff(), 0.01);
	}
}

TEST(JointPositionMotionGenerator, AStopInTheFirstCycleEndsTheMotionInTheSecond)
{
	const auto panda = pandaInstance();
	Eigen::VectorXd target = kPandaReady;
	target[2] += 1.0;
	JointPositionMotionGenerator generator(jointMotion(target));
	ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady)));
	// The stop is requested after init but before any cycle, while the arm is still at rest. There
	// is nothing to brake, so the motion ends as soon as a move of zero length would, without
	// leaving the start.
	ASSERT_TRUE(generator.requestStop());

	const auto first = generator(cycle(stateAt(panda, kPandaReady), 0));
	EXPECT_FALSE(first.finished);
	EXPECT_EQ(first.command, kPandaReady);
	const auto second = generator(cycle(stateAt(panda, kPandaReady), 1));
	EXPECT_TRUE(second.finished);
	EXPECT_EQ(second.command, kPandaReady);
}

TEST(JointPositionMotionGenerator, ACopyMovesOnItsOwnParametersAfterTheSourceIsGone)
{
	const auto panda = pandaInstance();
	Eigen::VectorXd target = kPandaReady;
	target[5] -= 0.2;
	auto source = std::make_unique<JointPositionMotionGenerator>(jointMotion(target));
	ASSERT_TRUE(source->init(stateAt(panda, kPandaReady)));
	JointPositionMotionGenerator copy(*source);
	// With the source destroyed before the copy is used, parameters that were still tied to it
	// could not carry the copy to the target.
	source.reset();

	// Being initialised is not copied along with the parameters: the copy needs its own init
	// before it can start.
	EXPECT_FALSE(copy.canStart());
	ASSERT_TRUE(copy.init(stateAt(panda, kPandaReady)));
	const auto steps = runToEnd(copy, panda, kPandaReady);
	EXPECT_FALSE(steps.back().error);
	EXPECT_NEAR((steps.back().command - target).norm(), 0.0, 1e-12);
}

// --- HoldJointPositionMotionGenerator ----------------------------------------------------------

TEST(HoldJointPositionMotionGenerator, RepeatsEachCyclesPositionsUntilTheDurationHasPassed)
{
	const auto panda = pandaInstance();
	HoldJointPositionMotionGenerator::Parameters parameters;
	parameters.duration = 2.0;
	HoldJointPositionMotionGenerator generator(std::move(parameters));
	ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady)));

	// The cycle's positions differ from those given to init, which shows which of the two the
	// command follows.
	Eigen::VectorXd drifted = kPandaReady;
	drifted[6] += 0.01;
	auto info = cycle(stateAt(panda, drifted), 1);
	const auto step = generator(info);
	EXPECT_FALSE(step.finished);
	EXPECT_EQ(step.command, drifted) << "the positions of the cycle, not those at init";

	// The duration has to be exceeded, not just reached: at exactly 2.0 s the hold goes on, and
	// 2.001 s ends it.
	info.elapsed = 2.0;
	EXPECT_FALSE(generator(info).finished);
	info.elapsed = 2.001;
	const auto last = generator(info);
	EXPECT_TRUE(last.finished);
	EXPECT_FALSE(last.error);
}

TEST(HoldJointPositionMotionGenerator, WithoutADurationOnlyAStopEndsIt)
{
	const auto panda = pandaInstance();
	HoldJointPositionMotionGenerator generator(HoldJointPositionMotionGenerator::Parameters{});
	ASSERT_TRUE(generator.init(stateAt(panda, kPandaReady)));
	auto info = cycle(stateAt(panda, kPandaReady), 5);
	// A million seconds stands for any length of time: without a duration, elapsed time does not
	// end the hold.
	info.elapsed = 1e6;
	EXPECT_FALSE(generator(info).finished);
	ASSERT_TRUE(generator.requestStop());
	const auto step = generator(info);
	EXPECT_TRUE(step.finished);
	EXPECT_FALSE(step.error);
	// The finishing step repeats the positions as well, so ending the hold causes no jump.
	EXPECT_EQ(step.command, kPandaReady);
}

TEST(HoldJointPositionMotionGenerator, InitChecksTheJointCountAndTheParameterType)
{
	const auto panda = pandaInstance();
	HoldJointPositionMotionGenerator wrongCount(HoldJointPositionMotionGenerator::Parameters{});
	// Six positions are offered for an arm of seven joints.
	EXPECT_FALSE(wrongCount.init(stateAt(panda, kPandaReady.head(6))));
	HoldJointPositionMotionGenerator foreign(std::make_unique<ForeignParameters>());
	EXPECT_FALSE(foreign.init(stateAt(panda, kPandaReady)));
	{
		// A NaN duration never passes: the hold would only end on a stop request.
		CapturingLogSink log;
		HoldJointPositionMotionGenerator::Parameters nanDuration;
		nanDuration.duration = std::numeric_limits<double>::quiet_NaN();
		HoldJointPositionMotionGenerator hold(std::move(nanDuration));
		EXPECT_FALSE(hold.init(stateAt(panda, kPandaReady)));
		EXPECT_EQ(log.count("The hold duration is not a number"), 1);
	}

	HoldJointPositionMotionGenerator::Parameters parameters;
	parameters.duration = 1.0;
	HoldJointPositionMotionGenerator original(std::move(parameters));
	// The move is made before init, so the moved-to generator is initialised by itself and has
	// only the duration from the original; at 1.5 s of a 1 s hold it must finish.
	HoldJointPositionMotionGenerator moved(std::move(original));
	ASSERT_TRUE(moved.init(stateAt(panda, kPandaReady)));
	auto info = cycle(stateAt(panda, kPandaReady), 1);
	info.elapsed = 1.5;
	EXPECT_TRUE(moved(info).finished) << "the duration travels with the generator";
}

// --- FlangeMotionGenerator ---------------------------------------------------------------------

namespace
{
	// The velocity argument is the one requested for the move; the rotational velocity limit stays
	// at 1 rad/s whatever is passed. The acceleration argument sets the limit itself.
	std::unique_ptr<FlangeMotionGenerator> flangeMove(double distance, double velocity = 1.0, double acceleration = 2.0)
	{
		auto parameters = std::make_unique<FlangeMotionGenerator::Parameters>();
		parameters->velocity = velocity;
		parameters->distance = distance;
		parameters->rateLimits.maxRotationalVelocity = 1.0;
		parameters->rateLimits.maxRotationalAcceleration = acceleration;
		return std::make_unique<FlangeMotionGenerator>(std::move(parameters));
	}
}

TEST(FlangeMotionGenerator, TurnsTheLastJointTowardsTheOtherSideOfZeroWithinItsLimits)
{
	// The sign of the start picks the direction: from -0.5 a distance of 0.3 leads up to -0.2,
	// from 0.5 down to 0.2, and from exactly 0 down to -0.4. A distance of 5 from -0.5 would lead
	// to 4.5 and is cut to 2 - 0.1 = 1.9.
	struct Case
	{
		double start;
		double distance;
		double target;
	};
	// The wrist's limits are (-2, 2): the move stops 0.1 short of them.
	const std::vector<Case> cases = {{-0.5, 0.3, -0.2}, {-0.5, 5.0, 1.9}, {0.5, 0.3, 0.2}, {0.5, 5.0, -1.9}, {0.0, 0.4, -0.4}};
	// With the fixed flange the last segment cannot move, so the generator has to find the last
	// movable joint and its limits further up the chain. The results must be the same for both
	// arms.
	for (const bool fixedFlange : {false, true})
	{
		const auto wrist = wristInstance(fixedFlange);
		for (const auto& c : cases)
		{
			const Eigen::VectorXd start = (Eigen::VectorXd(2) << 0.25, c.start).finished();
			auto generator = flangeMove(c.distance);
			ASSERT_TRUE(generator->init(stateAt(wrist, start))) << c.start << ", " << c.distance << (fixedFlange ? ", fixed flange" : "");
			const auto steps = runToEnd(*generator, wrist, start);
			ASSERT_TRUE(steps.back().finished);
			EXPECT_FALSE(steps.back().error);
			EXPECT_NEAR(steps.back().command[1], c.target, 1e-12) << c.start << ", " << c.distance;
			EXPECT_EQ(steps.back().command[0], 0.25) << "the other joints stay where they were";
		}
	}
}

TEST(FlangeMotionGenerator, AStopBrakesTheLastJointWithTheMovesAccelerationAndEndsAtRest)
{
	// Moving at 1 rad/s with 2 rad/s²: the stop takes 0.5 s, and no cycle changes the joint's
	// velocity faster than 2 rad/s².
	const auto wrist = wristInstance(true);
	const Eigen::VectorXd start = (Eigen::VectorXd(2) << 0.25, -0.5).finished();
	// The move leads from -0.5 to 1.5 and would take 2.5 s: 0.5 s up, 1.5 s cruising, 0.5 s down.
	// The stop in cycle 800 therefore falls into the cruise, near 0.05, and braking covers about
	// 0.25 more.
	auto generator = flangeMove(2.0);
	ASSERT_TRUE(generator->init(stateAt(wrist, start)));

	std::vector<double> positions{start[1]};
	Eigen::VectorXd q = start;
	bool finished = false;
	int k = 0;
	for (; k < 5000 && !finished; ++k)
	{
		if (k == 800)
		{
			ASSERT_TRUE(generator->requestStop());
		}
		const auto step = (*generator)(cycle(stateAt(wrist, q), k));
		ASSERT_FALSE(step.error);
		EXPECT_EQ(step.command[0], start[0]) << "only the last joint moves";
		q = step.command;
		positions.push_back(q[1]);
		finished = step.finished;
	}
	ASSERT_TRUE(finished);
	// Losing 1 rad/s at 2 rad/s² takes 500 cycles. The lower bound rules out a sudden halt, the
	// upper one a braking softer than the limit.
	EXPECT_GE(k - 800, 499);
	EXPECT_LE(k - 800, 502);
	EXPECT_LT(q[1], 1.5) << "stopped short of the target";
	double previousVelocity = 0.0;
	for (std::size_t i = 1; i < positions.size(); ++i)
	{
		const double velocity = (positions[i] - positions[i - 1]) / kCycle;
		ASSERT_LE(std::abs(velocity - previousVelocity) / kCycle, 2.0 * (1.0 + 1e-6)) << "cycle " << i;
		previousVelocity = velocity;
	}
}

TEST(FlangeMotionGenerator, RefusesToStepBeforeInitAndToStartWithoutUsableLimits)
{
	const auto wrist = wristInstance(false);
	const Eigen::VectorXd start = (Eigen::VectorXd(2) << 0.0, 0.5).finished();

	auto uninitialised = flangeMove(0.3);
	const auto step = (*uninitialised)(cycle(stateAt(wrist, start), 0));
	EXPECT_TRUE(step.finished);
	EXPECT_TRUE(step.error);
	// Unlike the joint position generator's error step, this one has an empty command, so a caller
	// must look at error before it reads a joint value.
	EXPECT_EQ(step.command.size(), 0);

	// Here zero limits are refused by init already, whereas the joint position generator accepts
	// them there and fails in its first step.
	EXPECT_FALSE(flangeMove(0.3, 0.0)->init(stateAt(wrist, start))) << "no velocity";
	EXPECT_FALSE(flangeMove(0.3, 1.0, 0.0)->init(stateAt(wrist, start))) << "no acceleration";
	// A NaN distance made a NaN target that the move never reached; infinite numbers likewise.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	for (const auto& [distance, velocity, acceleration] :
		{std::make_tuple(nan, 1.0, 1.0), std::make_tuple(inf, 1.0, 1.0), std::make_tuple(0.3, inf, 1.0), std::make_tuple(0.3, 1.0, inf),
			std::make_tuple(0.3, nan, 1.0)})
	{
		// The sink lives for one case only, so a count of 1 means that this very case logged the
		// refusal.
		CapturingLogSink log;
		EXPECT_FALSE(flangeMove(distance, velocity, acceleration)->init(stateAt(wrist, start))) << distance << ", " << velocity << ", " << acceleration;
		EXPECT_EQ(log.count("Velocity, distance, limits and the joint position must be finite numbers"), 1);
	}
	FlangeMotionGenerator foreign(std::make_unique<ForeignParameters>());
	EXPECT_FALSE(foreign.init(stateAt(wrist, start)));
}
