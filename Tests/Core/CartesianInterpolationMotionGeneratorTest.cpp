/*
 * Checks two generators that move a robot's effector along a straight line and about one axis: one
 * commands effector poses, the other commands joint positions for the same path. A test packs a
 * target and rate limits into parameters, calls init with a start state, then calls the generator
 * cycle by cycle, feeding each command back as the next state until a step reports finished. The
 * order matters: init comes before the first cycle, and a stop is requested between two cycles.
 * Lengths are in millimetres, angles in radians, times in seconds. Expected cycle counts follow
 * from the trapezoidal speed profile, whose formulas are tested first.
 */
#include "CartesianInterpolationJointMotionGenerator.h"
#include "CartesianInterpolationMotionGenerator.h"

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
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();
	// At 1 ms per cycle, cycle k stands for k milliseconds, so cycle 1500 is 1.5 s into the
	// motion. The joint tests pass 0.01 to cycle() instead.
	constexpr double kCycle = 0.001;
	// The tests pick angles on both sides of this value: half of it counts as already reached,
	// twice of it must be carried out as a planned rotation. It therefore has to agree with the
	// threshold the generator applies.
	constexpr double kReachedAngle = 0.0017453292519943296; // 0.1°

	using Cartesian = CartesianInterpolationMotionGenerator;

	// The model is loaded on the first call and then shared as a const object. The instance around
	// it is new on each call, because some tests move its base or override its tool, and those
	// changes must not reach the next test.
	std::shared_ptr<RobotInstance> pandaInstance()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		return std::make_shared<RobotInstance>(model);
	}

	// The state carries no Cartesian frames, so an effector pose asked of it has to come from the
	// kinematics of `q`.
	RobotState jointStateAt(const std::shared_ptr<RobotInstance>& instance, const Eigen::VectorXd& q)
	{
		JointState joints;
		joints.position.measured = q;
		return RobotState(instance, joints);
	}

	/// A state that reports its effector pose relative to the base, as a Cartesian robot does.
	RobotState reportingStateAt(const std::shared_ptr<RobotInstance>& instance, const Eigen::Isometry3d& base_T_effector)
	{
		// The joints stay at kPandaReady whatever pose is reported, so the two generally disagree.
		// A generator that took its start from the kinematics here would start at the wrong place
		// and fail the path checks.
		JointState joints;
		joints.position.measured = kPandaReady;
		CartesianFrames frames;
		// A CartesianState is assigned first so that the next line has an object to write the
		// measured pose into. No commanded pose is set.
		frames.effector = CartesianState{};
		frames.effector->pose.measured = base_T_effector;
		return RobotState(instance, joints, frames, 0, 0);
	}

	// The divisor is the rounded reciprocal of `cycleTime`, which therefore has to divide one
	// second evenly. 0.01 gives 100, so iteration 150 is at 1.5 s; 0.003 would give 333, and the
	// elapsed time would drift away from the sum of the steps.
	ControlIterationInfo cycle(const RobotState& state, int iteration, double cycleTime = kCycle)
	{
		ControlIterationInfo info;
		info.state = state;
		info.iteration = iteration;
		// A division keeps whole seconds exact, so that the cycle at 3 s sees exactly 3.
		info.elapsed = iteration / std::round(1.0 / cycleTime);
		// Cycle 0 has no predecessor, so its time step is 0. Its elapsed time is 0 too, which is
		// why the first command can be compared with the start pose.
		info.dt = iteration > 0 ? cycleTime : 0.0;
		return info;
	}

	Cartesian::Parameters motionTo(const Eigen::Isometry3d& target, const RateLimits& limits)
	{
		Cartesian::Parameters parameters;
		parameters.target = target;
		parameters.rateLimits = limits;
		return parameters;
	}

	/// Translation 50 mm/s and 50 mm/s², rotation 1 rad/s and 2 rad/s².
	const RateLimits kLimits{50.0, 1.0, 50.0, 2.0};

	// The half turn about X makes the pose's Z axis point downwards. Eigen multiplies each step
	// from the right, so the translation must come before the rotation; the other way round the
	// position would become (400, -50, -300).
	const Eigen::Isometry3d kStart = [] {
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.translate(Eigen::Vector3d(400.0, 50.0, 300.0));
		pose.rotate(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()));
		return pose;
	}();

	// The angle of the relative rotation, from 0 to pi and without a sign. It does not tell about
	// which axis or in which direction the turn went, so tests that care check the axis
	// separately.
	double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) { return Eigen::AngleAxisd(a.transpose() * b).angle(); }

	/// Runs the Cartesian generator, each command becoming the next reported effector pose,
	/// until a step finishes. The steps in order.
	std::vector<MotionStep<Eigen::Isometry3d>> runToEnd(Cartesian& generator, const std::shared_ptr<RobotInstance>& instance,
		Eigen::Isometry3d world_T_effector, int maxCycles = 20000)
	{
		std::vector<MotionStep<Eigen::Isometry3d>> steps;
		for (int k = 0; k < maxCycles; ++k)
		{
			// The generator commands poses in the world, while the state takes them relative to
			// the base, so each pose is converted back before it is reported. At 1 ms a cycle the
			// default limit is 20 s; a motion that has not ended by then leaves a last step that
			// is not finished, which callers detect through that flag or the number of steps.
			steps.push_back(generator(cycle(reportingStateAt(instance, instance->world_T_base().inverse() * world_T_effector), k)));
			if (steps.back().finished)
				break;
			world_T_effector = steps.back().command;
		}
		return steps;
	}

	// A valid parameter type that is not the one the Cartesian generator works with, used to see
	// that init refuses it.
	struct ForeignParameters : MotionGeneratorParametersBase<ForeignParameters>
	{
	};
}

// --- Durations ---------------------------------------------------------------------------------

TEST(CartesianInterpolationDurations, EstimatedDurationOfTrapezoidsAndTriangles)
{
	struct Case
	{
		double distance, velocity, acceleration, duration;
	};
	// With a cruise phase the duration is d/v + v/a: 100/50 + 50/50 = 3 s. Cruising needs a
	// distance of at least v²/a, here 50 mm. Below that the duration is 2·sqrt(d/a), whatever the
	// velocity limit. The rows with distances 50 and 0.5 sit exactly on the border, where both
	// formulas give the same result.
	const std::vector<Case> cases = {
		{100.0, 50.0, 50.0, 3.0},                 // 1 s up, 1 s cruise, 1 s down
		{10.0, 50.0, 50.0, 2.0 * std::sqrt(0.2)}, // a triangle: 50 mm/s is never reached
		{50.0, 50.0, 50.0, 2.0},                  // the cruise velocity is reached at half-way
		{0.0, 50.0, 50.0, 0.0},
		{0.5, 1.0, 2.0, 1.0},
	};
	for (const auto& c : cases)
		EXPECT_NEAR(Cartesian::estimatedDuration(c.distance, c.velocity, c.acceleration), c.duration, 1e-12)
			<< c.distance << ", " << c.velocity << ", " << c.acceleration;
	EXPECT_NEAR(Cartesian::estimatedDuration(10.0, 50.0, 50.0), 0.894, 5e-4);
}

TEST(CartesianInterpolationDurations, VelocityToAchieveDurationTakesTheSmallerRoot)
{
	struct Case
	{
		double distance, duration, acceleration, velocity, tolerance;
	};
	// Solving T = d/v + v/a for v gives a·(T ± sqrt(T² - 4d/a))/2. For 100 mm in 3 s at 50 mm/s²
	// the roots are 50 and 100 mm/s; ramping up to 100 mm/s and down again would alone take 200
	// mm, so the smaller root is the usable one. For 2 s the discriminant is 4 - 8, below zero,
	// and the expected answer is 0, the same as for no distance.
	const std::vector<Case> cases = {
		{100.0, 3.0, 50.0, 50.0, 1e-9},
		{100.0, 4.0, 50.0, 50.0 * (4.0 - std::sqrt(8.0)) / 2.0, 1e-9},
		// The shortest duration, a triangle: the double root, where rounding of the
		// discriminant shows through its square root.
		{100.0, 2.0 * std::sqrt(2.0), 50.0, std::sqrt(2.0) * 50.0, 1e-4},
		{100.0, 2.0, 50.0, 0.0, 0.0}, // shorter than the shortest
		{0.0, 3.0, 50.0, 0.0, 0.0},
	};
	for (const auto& c : cases)
		EXPECT_NEAR(Cartesian::velocityToAchieveDuration(c.distance, c.duration, c.acceleration), c.velocity, c.tolerance)
			<< c.distance << ", " << c.duration << ", " << c.acceleration;
	EXPECT_NEAR(Cartesian::velocityToAchieveDuration(100.0, 4.0, 50.0), 29.29, 5e-3);

	// The two functions invert each other wherever a cruise phase exists.
	for (const double duration : {2.9, 3.0, 4.0, 10.0})
	{
		// The shortest possible time for 100 mm at 50 mm/s² is 2·sqrt(2), about 2.83 s. The 2.9 s
		// case lies just above it, where the cruise phase is very short.
		const double v = Cartesian::velocityToAchieveDuration(100.0, duration, 50.0);
		EXPECT_NEAR(Cartesian::estimatedDuration(100.0, v, 50.0), duration, 1e-9) << duration;
	}
}

// --- CartesianInterpolationMotionGenerator -----------------------------------------------------

TEST(CartesianInterpolationMotionGenerator, APureTranslationFollowsTheStraightLineAndEndsAfterItsDuration)
{
	const auto panda = pandaInstance();
	const Eigen::Vector3d displacement(60.0, -80.0, 0.0); // 100 mm
	Eigen::Isometry3d target = kStart;
	target.translation() += displacement;
	Cartesian generator(motionTo(target, kLimits));
	ASSERT_TRUE(generator.init(reportingStateAt(panda, kStart)));
	const auto steps = runToEnd(generator, panda, kStart);

	// Cycles 0 to 3001 make 3002 steps. The end is a strict comparison of elapsed time with
	// duration, so this count depends on cycle() delivering exactly 3 at cycle 3000 and not a
	// neighbouring double.
	ASSERT_EQ(steps.size(), 3002u) << "the first cycle after 3 s is cycle 3001";
	EXPECT_FALSE(steps[3000].finished) << "at exactly 3 s the motion is not over yet";
	EXPECT_TRUE(steps.back().finished);
	EXPECT_FALSE(steps.back().error);
	EXPECT_NEAR((steps.back().command.translation() - target.translation()).norm(), 0.0, 1e-9);

	for (std::size_t k = 0; k < steps.size(); k += 100)
	{
		// The cross product with the 100 mm displacement is zero on the line, but also for a move
		// in the opposite direction, which the dot product rules out.
		const Eigen::Vector3d moved = steps[k].command.translation() - kStart.translation();
		EXPECT_NEAR(moved.cross(displacement).norm(), 0.0, 1e-9) << "off the line at cycle " << k;
		EXPECT_GE(moved.dot(displacement), 0.0);
		EXPECT_TRUE(steps[k].command.linear().isApprox(kStart.linear(), 1e-12)) << "turned at cycle " << k;
	}
	// The first second of acceleration covers 25 mm, and the next half second at 50 mm/s another
	// 25 mm.
	EXPECT_NEAR((steps[1500].command.translation() - kStart.translation()).norm(), 50.0, 1e-9) << "half-way at 1.5 s";
}

TEST(CartesianInterpolationMotionGenerator, TranslationAndRotationAreSynchronised)
{
	const auto panda = pandaInstance();
	Eigen::Isometry3d target = kStart;
	target.translation() += Eigen::Vector3d(0.0, 0.0, 100.0);              // 3 s alone
	const Eigen::Vector3d axis = Eigen::Vector3d(1.0, 1.0, 0.0).normalized(); // 0.5 rad: 1 s alone
	// Multiplying the turn from the left gives its axis in world coordinates. The check further
	// down forms command times transposed start, which yields the axis in the same coordinates, so
	// the two can be compared directly.
	target.linear() = Eigen::AngleAxisd(0.5, axis).toRotationMatrix() * kStart.linear();
	Cartesian generator(motionTo(target, kLimits));
	ASSERT_TRUE(generator.init(reportingStateAt(panda, kStart)));
	const auto steps = runToEnd(generator, panda, kStart);

	ASSERT_EQ(steps.size(), 3002u) << "the slower translation sets the duration";
	const auto& late = steps[2900].command;
	EXPECT_GT((late.translation() - target.translation()).norm(), 1e-3) << "still translating at 2.9 s";
	EXPECT_GT(angleBetween(late.linear(), target.linear()), 1e-5) << "and still turning";
	// Alone, the rotation would take 0.5/1 + 1/2 = 1 s and be complete at this cycle. Stretched to
	// the 3 s of the translation, it must still have more than half of its 0.5 rad ahead.
	const auto& early = steps[1000].command;
	EXPECT_GT(angleBetween(early.linear(), target.linear()), 0.25) << "the rotation was slowed down, not done after 1 s";

	const auto& last = steps.back().command;
	EXPECT_NEAR((last.translation() - target.translation()).norm(), 0.0, 1e-9);
	EXPECT_NEAR(angleBetween(last.linear(), target.linear()), 0.0, 1e-9);
	for (std::size_t k = 0; k < steps.size(); k += 250)
	{
		// Every intermediate orientation lies on the one axis from start to target.
		const Eigen::AngleAxisd turned(steps[k].command.linear() * kStart.linear().transpose());
		// A rotation by almost nothing has no meaningful axis. Without this condition the start
		// pose at k = 0 would be compared with an arbitrary one.
		if (turned.angle() > 1e-9)
		{
			EXPECT_TRUE(turned.axis().isApprox(axis, 1e-9)) << "cycle " << k;
		}
	}
}

TEST(CartesianInterpolationMotionGenerator, SmallRotationsAboveTheReachedThresholdAreApplied)
{
	const auto panda = pandaInstance();
	// These turns are too short to reach 1 rad/s. 0.005 rad at 2 rad/s² takes 2·sqrt(0.0025) = 0.1
	// s, about 100 cycles, whereas a target taken as already reached ends after two steps.
	for (const double angle : {0.005, 0.01, 2.0 * kReachedAngle})
	{
		Eigen::Isometry3d target = kStart;
		target.linear() = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix() * kStart.linear();
		Cartesian generator(motionTo(target, kLimits));
		ASSERT_TRUE(generator.init(reportingStateAt(panda, kStart)));
		const auto steps = runToEnd(generator, panda, kStart);
		ASSERT_TRUE(steps.back().finished);
		EXPECT_GT(steps.size(), 2u) << angle << ": the rotation takes its planned time";
		EXPECT_NEAR(angleBetween(steps.back().command.linear(), target.linear()), 0.0, 1e-12) << angle;
		// The middle step should have made about half of the turn. The wide bounds of a quarter
		// and three quarters still exclude a rotation that jumps in the first cycle or waits for
		// the last one.
		const double halfWay = angleBetween(steps[steps.size() / 2].command.linear(), kStart.linear());
		EXPECT_GT(halfWay, 0.25 * angle) << angle;
		EXPECT_LT(halfWay, 0.75 * angle) << angle;
		EXPECT_TRUE(steps.back().command.translation().isApprox(kStart.translation(), 1e-12)) << angle;
	}
}

TEST(CartesianInterpolationMotionGenerator, ATargetWithinTheToleranceEndsInTheSecondCycle)
{
	const auto panda = pandaInstance();
	Eigen::Isometry3d target = kStart;
	// Both offsets, 0.005 mm and 0.05°, have to be within tolerance, since either of them alone
	// could otherwise start a planned motion. The command then stays at the start pose and does
	// not jump to the target.
	target.translation().x() += 0.005;
	target.linear() = Eigen::AngleAxisd(0.5 * kReachedAngle, Eigen::Vector3d::UnitY()).toRotationMatrix() * kStart.linear();
	Cartesian generator(motionTo(target, kLimits));
	ASSERT_TRUE(generator.init(reportingStateAt(panda, kStart)));
	const auto steps = runToEnd(generator, panda, kStart);
	ASSERT_EQ(steps.size(), 2u);
	EXPECT_TRUE(steps.back().command.isApprox(kStart, 1e-15)) << "the robot is already there";
}

TEST(CartesianInterpolationMotionGenerator, TheStartPoseIsTheReportedEffectorElseTheKinematics)
{
	const auto panda = pandaInstance();
	// The base is both shifted and turned, so a pose left in base coordinates, or converted twice,
	// cannot match the expected world pose by chance.
	Eigen::Isometry3d world_T_base = Eigen::Isometry3d::Identity();
	world_T_base.translate(Eigen::Vector3d(1000.0, 0.0, 0.0));
	world_T_base.rotate(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
	panda->set_world_T_base(world_T_base);

	// The commanded pose is where the robot is heading; the motion continues from there.
	Eigen::Isometry3d commanded = kStart;
	commanded.translation().z() += 5.0;
	RobotState reporting = reportingStateAt(panda, kStart);
	// The joints and frames are copied out, changed and put into a new state. The measured pose
	// stays at kStart while the commanded one lies 5 mm higher, so the first command shows which
	// of the two was taken.
	JointState joints = reporting.jointState();
	CartesianFrames frames = *reporting.cartesianFrames();
	frames.effector->pose.commanded = commanded;
	const RobotState withCommand(panda, joints, frames, 0, 0);

	const RobotState kinematic = jointStateAt(panda, kPandaReady);
	const auto fromKinematics = kinematic.world_T_effector();
	ASSERT_TRUE(fromKinematics.has_value());

	struct Case
	{
		const char* name;
		const RobotState* state;
		Eigen::Isometry3d expected;
	};
	for (const Case& c : {Case{"commanded", &withCommand, world_T_base * commanded}, Case{"kinematics", &kinematic, *fromKinematics}})
	{
		// The target is 10 mm away from the expected start, so a real motion is planned. At
		// elapsed time 0 the command is still the start pose itself.
		Eigen::Isometry3d target = c.expected;
		target.translation().y() += 10.0;
		Cartesian generator(motionTo(target, kLimits));
		ASSERT_TRUE(generator.init(*c.state)) << c.name;
		const auto first = generator(cycle(*c.state, 0));
		EXPECT_TRUE(first.command.isApprox(c.expected, 1e-12)) << c.name;
	}
}

TEST(CartesianInterpolationMotionGenerator, AStopBrakesAlongThePathWithinTheMotionsAccelerationsAndEndsWell)
{
	// Every cycle's set-points: the translation's and the rotation's speed change no faster than
	// the motion's own accelerations (50 mm/s², 2 rad/s²), also across the stop; the effector
	// stays on the line and turn of the motion and comes to rest.
	const auto panda = pandaInstance();
	Eigen::Isometry3d translated = kStart;
	translated.translation().x() += 100.0;
	Eigen::Isometry3d both = translated;
	both.linear() = Eigen::AngleAxisd(0.8, Eigen::Vector3d(0.0, 0.6, 0.8)).toRotationMatrix() * kStart.linear();
	struct Case
	{
		const char* name;
		Eigen::Isometry3d target;
		int stopCycle;
	};
	// At cycle 1500 the translation cruises at 50 mm/s. At cycle 300 it has reached 15 mm/s and
	// needs 0.3 s to brake. At cycle 0 nothing moves yet, so there is nothing to brake. In the
	// combined cases the 0.8 rad turn, 1.3 s alone, shares the 3 s of the translation, and one
	// stop has to bring both to rest.
	const std::vector<Case> cases = {
		{"cruising translation", translated, 1500},
		{"accelerating translation", translated, 300},
		{"translation and rotation, cruising", both, 1500},
		{"translation and rotation, accelerating", both, 200},
		{"stop in the first cycle", translated, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Cartesian generator(motionTo(c.target, kLimits));
		ASSERT_TRUE(generator.init(reportingStateAt(panda, kStart)));
		// Element 0 is the start pose, so poses[i] is the command of cycle i - 1. After a single
		// cycle there are already two elements, which the comparison of the last two poses relies
		// on.
		std::vector<Eigen::Isometry3d> poses{kStart};
		bool finished = false;
		int k = 0;
		for (; k < 10000 && !finished; ++k)
		{
			// The request is made before the generator runs cycle `stopCycle`, so that cycle is
			// the first one that can react to it. This is why the loop is written out here and
			// runToEnd is not used.
			if (k == c.stopCycle)
			{
				ASSERT_TRUE(generator.requestStop());
			}
			const auto step = generator(cycle(reportingStateAt(panda, panda->world_T_base().inverse() * poses.back()), k));
			ASSERT_FALSE(step.error);
			poses.push_back(step.command);
			finished = step.finished;
		}
		ASSERT_TRUE(finished);
		// Braking from at most 50 mm/s at 50 mm/s² (and 1 rad/s at 2 rad/s²) takes at most 1 s.
		EXPECT_LE(k - c.stopCycle, 1002);
		EXPECT_GE(k, 2) << "never before the second cycle";
		// At rest at the end: the last cycle moves at most what one cycle of braking leaves.
		const Eigen::Isometry3d& last = poses[poses.size() - 1];
		const Eigen::Isometry3d& beforeLast = poses[poses.size() - 2];
		// One cycle of braking changes the speed by 50 · 0.001 = 0.05 mm/s, so the last cycle may
		// move at most 0.00005 mm. A motion cut off while still cruising would move 0.05 mm.
		EXPECT_LE((last.translation() - beforeLast.translation()).norm() / kCycle, kLimits.maxTranslationalAcceleration * kCycle * (1.0 + 1e-6));
		EXPECT_LE(angleBetween(beforeLast.linear(), last.linear()) / kCycle, kLimits.maxRotationalAcceleration * kCycle * (1.0 + 1e-6) + 1e-9);

		const Eigen::Vector3d line = c.target.translation() - kStart.translation();
		const double turn = angleBetween(kStart.linear(), c.target.linear());
		// Starting from zero makes the first comparison check that the motion also leaves its rest
		// within the acceleration limit.
		double previousSpeed = 0.0;
		double previousTurnRate = 0.0;
		for (std::size_t i = 1; i < poses.size(); ++i)
		{
			const Eigen::Vector3d travelled = poses[i].translation() - kStart.translation();
			// On the segment from the start towards the target, never past it.
			ASSERT_LT((travelled - travelled.dot(line.normalized()) * line.normalized()).norm(), 1e-9) << i;
			ASSERT_LE(travelled.norm(), line.norm() + 1e-9) << i;
			ASSERT_LE(angleBetween(kStart.linear(), poses[i].linear()), turn + 1e-9) << i;

			const double speed = (poses[i].translation() - poses[i - 1].translation()).norm() / kCycle;
			const double turnRate = angleBetween(poses[i - 1].linear(), poses[i].linear()) / kCycle;
			// The acceleration is a second difference of positions, so rounding errors in the
			// poses are divided by the cycle time twice, that is by 1e-6. The added 1e-3 leaves
			// room for that.
			ASSERT_LE(std::abs(speed - previousSpeed) / kCycle, kLimits.maxTranslationalAcceleration + 1e-3) << "cycle " << i;
			ASSERT_LE(std::abs(turnRate - previousTurnRate) / kCycle, kLimits.maxRotationalAcceleration + 1e-3) << "cycle " << i;
			previousSpeed = speed;
			previousTurnRate = turnRate;
		}
	}
}

TEST(CartesianInterpolationMotionGenerator, InitRefusesForeignParametersAndUnusableLimits)
{
	const auto panda = pandaInstance();
	{
		CapturingLogSink log;
		// Parameters of another type are refused without a log message, unlike the unusable limits
		// below, which are reported.
		Cartesian foreign(std::make_unique<ForeignParameters>());
		EXPECT_FALSE(foreign.init(reportingStateAt(panda, kStart)));
		EXPECT_TRUE(log.messages().empty());
	}

	Eigen::Isometry3d translated = kStart;
	translated.translation().x() += 10.0;
	Eigen::Isometry3d turned = kStart;
	turned.linear() = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix() * kStart.linear();
	struct Case
	{
		const char* name;
		Eigen::Isometry3d target;
		RateLimits limits;
		bool accepted;
	};
	// The limits are listed as translational velocity, rotational velocity, translational
	// acceleration, rotational acceleration. A limit matters just when the motion has a part that
	// uses it, so a zero is refused for the part that moves and accepted for the one that stands
	// still.
	const std::vector<Case> cases = {
		{"translation without velocity", translated, {0.0, 1.0, 50.0, 2.0}, false},
		{"translation without acceleration", translated, {50.0, 1.0, 0.0, 2.0}, false},
		{"rotation without velocity", turned, {50.0, 0.0, 50.0, 2.0}, false},
		{"translation needs no rotational limits", translated, {50.0, 0.0, 50.0, 0.0}, true},
		{"rotation needs no translational limits", turned, {0.0, 1.0, 0.0, 2.0}, true},
	};
	for (const auto& c : cases)
	{
		CapturingLogSink log;
		Cartesian generator(motionTo(c.target, c.limits));
		EXPECT_EQ(generator.init(reportingStateAt(panda, kStart)), c.accepted) << c.name;
		EXPECT_EQ(log.count("The rate limits must be positive for a motion that translates or rotates"), c.accepted ? 0 : 1) << c.name;
		if (!c.accepted)
			continue;
		const auto steps = runToEnd(generator, panda, kStart);
		ASSERT_TRUE(steps.back().finished) << c.name;
		EXPECT_TRUE(steps.back().command.isApprox(c.target, 1e-9)) << c.name;
		// In the accepted cases with zero limits, a velocity divided by its acceleration would be
		// 0/0, which is NaN. This checks that no such value reaches a command.
		for (const auto& step : steps)
			ASSERT_TRUE(step.command.matrix().allFinite()) << c.name;
	}
}

TEST(CartesianInterpolationMotionGenerator, InitRefusesNonFiniteNumbersAndOrientationsThatAreNoRotation)
{
	// Such targets and limits made the duration NaN (a motion that never ends) or ended "well"
	// without moving.
	const auto panda = pandaInstance();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	Eigen::Isometry3d translated = kStart;
	translated.translation().x() += 10.0;
	// Both helpers begin with the valid `translated` pose and replace one part, so each refused
	// target has a single defect and the expected message is unambiguous.
	const auto withTranslation = [&](double x) {
		Eigen::Isometry3d pose = translated;
		pose.translation().x() = x;
		return pose;
	};
	const auto withLinear = [&](const Eigen::Matrix3d& linear) {
		Eigen::Isometry3d pose = translated;
		pose.linear() = linear;
		return pose;
	};
	Eigen::Matrix3d nanRotation = kStart.linear();
	nanRotation(1, 2) = nan;
	Eigen::Matrix3d slightlyOff = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix() * kStart.linear();
	// The copy has to be taken before the next line scales `slightlyOff`, or it would inherit the
	// larger error.
	Eigen::Matrix3d withinTolerance = slightlyOff;
	slightlyOff *= 1.0 + 2e-6; // columns 2e-6 too long: RᵀR − I ≈ 4e-6
	withinTolerance(0, 0) += 1e-7;
	// Flipping the third column keeps the columns orthonormal, so RᵀR is still the identity, but
	// the determinant becomes -1. A check of orthonormality alone would accept this matrix.
	const Eigen::Matrix3d reflection = kStart.linear() * Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal();

	const std::string notFinite = "The target pose must consist of finite numbers";
	const std::string noRotation = "The target orientation is not a rotation matrix";
	const std::string limitsNotFinite = "The rate limits must be finite numbers";
	struct Case
	{
		const char* name;
		Eigen::Isometry3d target;
		RateLimits limits;
		std::string message; ///< empty: accepted
	};
	const std::vector<Case> cases = {
		{"NaN position", withTranslation(nan), kLimits, notFinite},
		{"infinite position", withTranslation(inf), kLimits, notFinite},
		{"NaN in the rotation", withLinear(nanRotation), kLimits, notFinite},
		{"rotation 2e-6 off orthonormal", withLinear(slightlyOff), kLimits, noRotation},
		{"reflection", withLinear(reflection), kLimits, noRotation},
		{"infinite translational velocity", translated, {inf, 1.0, 50.0, 2.0}, limitsNotFinite},
		{"infinite rotational acceleration", translated, {50.0, 1.0, 50.0, inf}, limitsNotFinite},
		{"NaN translational acceleration", translated, {50.0, 1.0, nan, 2.0}, limitsNotFinite},
		{"rotation 1e-7 off orthonormal", withLinear(withinTolerance), kLimits, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		Cartesian generator(motionTo(c.target, c.limits));
		EXPECT_EQ(generator.init(reportingStateAt(panda, kStart)), c.message.empty());
		if (!c.message.empty())
		{
			// The count is taken before the joint variant runs, because that variant is given the
			// same bad parameters while the same log sink is still alive. Its start state is
			// valid, so its refusal must come from the parameters.
			EXPECT_EQ(log.count(c.message), 1);
			CartesianInterpolationJointMotionGenerator joints(motionTo(c.target, c.limits));
			EXPECT_FALSE(joints.init(jointStateAt(panda, kPandaReady)));
			continue;
		}
		const auto steps = runToEnd(generator, panda, kStart);
		ASSERT_TRUE(steps.back().finished);
		// The accepted target's matrix is itself about 1e-7 off a rotation, so just its position
		// is compared this closely.
		EXPECT_LT((steps.back().command.translation() - c.target.translation()).norm(), 1e-9);
		for (const auto& step : steps)
			ASSERT_TRUE(step.command.matrix().allFinite());
	}
}

// --- CartesianInterpolationJointMotionGenerator ------------------------------------------------

namespace
{
	/// Runs the joint variant as the simulated robot does, at `cycleTime`. The steps in order.
	std::vector<MotionStep<Eigen::VectorXd>> runJointsToEnd(CartesianInterpolationJointMotionGenerator& generator,
		const std::shared_ptr<RobotInstance>& instance, Eigen::VectorXd q, double cycleTime, int maxCycles = 5000)
	{
		std::vector<MotionStep<Eigen::VectorXd>> steps;
		for (int k = 0; k < maxCycles; ++k)
		{
			// The commanded joints become the measured joints of the next cycle, as if the robot
			// followed perfectly. With 10 ms cycles the default limit of 5000 corresponds to 50 s.
			steps.push_back(generator(cycle(jointStateAt(instance, q), k, cycleTime)));
			if (steps.back().finished)
				break;
			q = steps.back().command;
		}
		return steps;
	}
}

TEST(CartesianInterpolationJointMotionGenerator, JointSolutionsPutTheEffectorOnTheInterpolatedPoses)
{
	const auto panda = pandaInstance();
	// A tool 100 mm beyond the flange: the effector, not the flange, must follow the line.
	Eigen::Isometry3d tool = Eigen::Isometry3d::Identity();
	tool.translate(Eigen::Vector3d(0.0, 0.0, 100.0));
	// The override is set before the first state is built, so the start pose, the target derived
	// from it and the poses checked later all refer to the tip of the tool.
	panda->set_flange_T_effector_override(tool);

	const auto start = jointStateAt(panda, kPandaReady).world_T_effector();
	ASSERT_TRUE(start.has_value());
	Eigen::Isometry3d target = *start;
	target.translation() += Eigen::Vector3d(0.0, 30.0, -40.0); // 50 mm: 2 s
	CartesianInterpolationJointMotionGenerator generator(motionTo(target, kLimits));
	ASSERT_TRUE(generator.init(jointStateAt(panda, kPandaReady)));
	const auto steps = runJointsToEnd(generator, panda, kPandaReady, 0.01);

	ASSERT_TRUE(steps.back().finished);
	ASSERT_FALSE(steps.back().error);
	// The last index times 10 ms is the time of the finishing cycle. The first cycle after 2 s is
	// at 2.01 s, within the 0.015 allowed.
	EXPECT_NEAR(static_cast<double>(steps.size() - 1) * 0.01, 2.0, 0.015);
	for (std::size_t k = 0; k < steps.size(); k += 20)
	{
		const auto effector = jointStateAt(panda, steps[k].command).world_T_effector();
		ASSERT_TRUE(effector.has_value());
		const Eigen::Vector3d moved = effector->translation() - start->translation();
		// The direction is normalised here, so the cross product is directly the distance from the
		// line: 0.05 mm, which leaves room for the solver's tolerance.
		EXPECT_NEAR(moved.cross(Eigen::Vector3d(0.0, 30.0, -40.0).normalized()).norm(), 0.0, 0.05) << "cycle " << k;
		EXPECT_NEAR(angleBetween(effector->linear(), start->linear()), 0.0, 1e-3) << "cycle " << k;
	}
	const auto end = jointStateAt(panda, steps.back().command).world_T_effector();
	EXPECT_NEAR((end->translation() - target.translation()).norm(), 0.0, 0.05);
}

TEST(CartesianInterpolationJointMotionGenerator, AnUnreachableTargetAbortsOnceWithTheCurrentJoints)
{
	const auto panda = pandaInstance();
	const auto start = jointStateAt(panda, kPandaReady).world_T_effector();
	ASSERT_TRUE(start.has_value());
	Eigen::Isometry3d target = *start;
	target.translation().x() += 3000.0; // far beyond the arm's reach
	// These high limits plan the 3000 mm in 0.1 + 1.5 = 1.6 s, so the path soon leaves the arm's
	// reach. init still succeeds, since the failure shows up when a cycle has no joint solution.
	CartesianInterpolationJointMotionGenerator generator(motionTo(target, {2000.0, 1.0, 20000.0, 2.0}));
	ASSERT_TRUE(generator.init(jointStateAt(panda, kPandaReady)));

	CapturingLogSink log;
	const auto steps = runJointsToEnd(generator, panda, kPandaReady, 0.01);
	ASSERT_TRUE(steps.back().finished);
	EXPECT_TRUE(steps.back().error);
	EXPECT_EQ(log.count("Inverse kinematics failed, aborting motion"), 1);
	// The next check reads the step before the last one, so at least one good cycle must precede
	// the failing one.
	ASSERT_GE(steps.size(), 2u);
	EXPECT_EQ(steps.back().command, steps[steps.size() - 2].command) << "the error step holds the current joints";
}

TEST(CartesianInterpolationJointMotionGenerator, AStopReachesTheInnerGeneratorAndTheJointsBrakeWithTheEffector)
{
	const auto panda = pandaInstance();
	const auto start = jointStateAt(panda, kPandaReady).world_T_effector();
	ASSERT_TRUE(start.has_value());
	Eigen::Isometry3d target = *start;
	target.translation().z() -= 100.0;
	// Run a copy: it must come with an inner generator of its own.
	const CartesianInterpolationJointMotionGenerator source(motionTo(target, kLimits));
	CartesianInterpolationJointMotionGenerator generator(source);
	ASSERT_TRUE(generator.init(jointStateAt(panda, kPandaReady)));

	// 1.5 s at 10 ms a cycle: cruising at 50 mm/s when the stop comes.
	std::vector<Eigen::Vector3d> positions{start->translation()};
	Eigen::VectorXd q = kPandaReady;
	bool finished = false;
	int k = 0;
	// The stop comes at 1.5 s and braking takes 1 s, so the motion should end near cycle 250. The
	// limit of 400 just keeps a generator that ignores the stop from looping on.
	for (; k < 400 && !finished; ++k)
	{
		if (k == 150)
		{
			ASSERT_TRUE(generator.requestStop());
		}
		const auto step = generator(cycle(jointStateAt(panda, q), k, 0.01));
		ASSERT_FALSE(step.error);
		q = step.command;
		// The position is recomputed from the commanded joints, so the speeds below are those of
		// the solved joint positions and not of the planned path.
		positions.push_back(jointStateAt(panda, q).world_T_effector()->translation());
		finished = step.finished;
	}
	ASSERT_TRUE(finished);
	// From 50 mm/s at 50 mm/s²: 1 s of braking, 100 cycles, not one.
	EXPECT_GE(k - 150, 100);
	EXPECT_LE(k - 150, 102);
	// The effector, placed by the joint solutions, slows down at the motion's acceleration (the
	// slack covers the solver's tolerance, divided by the square of the 10 ms cycle).
	double previousSpeed = 0.0;
	for (std::size_t i = 1; i < positions.size(); ++i)
	{
		const double speed = (positions[i] - positions[i - 1]).norm() / 0.01;
		ASSERT_LE(std::abs(speed - previousSpeed) / 0.01, kLimits.maxTranslationalAcceleration * 1.1) << "cycle " << i;
		previousSpeed = speed;
	}
	// At rest at the end: the last cycle moves at most what one cycle of braking leaves.
	EXPECT_LT(previousSpeed, kLimits.maxTranslationalAcceleration * 0.01 * 1.1);
}
