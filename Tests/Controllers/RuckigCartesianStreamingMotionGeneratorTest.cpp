/*
 * Steps the streaming generator without hardware, on the Panda's model and on generated serial
 * arms. Goals are mostly made by forward kinematics from joint vectors, so they are known to be
 * reachable, and results are compared as poses because a seven-joint arm can take one pose in many
 * ways. A small loop feeds each good command back as the next measured position. One parameter set
 * reaches a goal within a single cycle and exposes queueing; the other spreads the motion over
 * many cycles and exposes braking. A generator must pass init before it is stepped, and refuses
 * goals once a stop is requested.
 */
#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "Model/RobotSegmentMap.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Generator = RuckigCartesianStreamingMotionGenerator;

namespace
{
	const char* const kCategory = "RuckigCartesianStreamingMotionGenerator";

	// The model is parsed once per process and shared; being const, it can serve several robot
	// instances. call_once keeps the first use well defined even if threads compete for it.
	std::shared_ptr<const RobotModel> pandaModel()
	{
		static std::once_flag once;
		static std::shared_ptr<const RobotModel> model;
		std::call_once(once, [] {
			const std::string root = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
			model = std::make_shared<RobotModel>(RobotModel::loadFromBuffers(root, Vantorel::Testing::pandaArmUrdf(),
				Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		});
		return model;
	}

	std::shared_ptr<RobotInstance> panda() { return std::make_shared<RobotInstance>(pandaModel()); }

	/// A serial arm of n revolute joints about alternating axes.
	std::shared_ptr<RobotInstance> serialArm(int n)
	{
		std::ostringstream urdf;
		urdf << "<?xml version=\"1.0\"?>\n<robot name=\"arm\">\n<link name=\"link_0\"/>\n";
		// Joint i links link i-1 to link i and turns about z when i is odd, about y when even.
		// With link_0 written before the loop, n = 5 gives six links and five joints.
		for (int i = 1; i <= n; ++i)
		{
			urdf << "<link name=\"link_" << i << "\"/>\n"
				 << "<joint name=\"joint_" << i << "\" type=\"revolute\"><parent link=\"link_" << i - 1 << "\"/><child link=\"link_" << i
				 << "\"/><origin xyz=\"0 0 0.1\"/><axis xyz=\"" << (i % 2 ? "0 0 1" : "0 1 0")
				 << "\"/><limit lower=\"-2\" upper=\"2\" effort=\"10\" velocity=\"1\"/></joint>\n";
		}
		urdf << "</robot>\n";
		std::ostringstream srdf;
		// The chain runs from the first link to the last, so the group has exactly n joints, the
		// number the generator checks.
		srdf << "<?xml version=\"1.0\"?>\n<robot name=\"arm\"><group name=\"arm\"><chain base_link=\"link_0\" tip_link=\"link_" << n
			 << "\"/></group></robot>\n";
		const std::string tip = "link_" + std::to_string(n);
		return std::make_shared<RobotInstance>(
			std::make_shared<RobotModel>(RobotModel::loadFromBuffers("", urdf.str(), srdf.str(), "arm", {"link_0", tip, tip})));
	}

	// Only measured positions are filled in. The size of q is not checked against the robot, which
	// lets a test hand over a state with the wrong joint count on purpose.
	RobotState stateAt(const std::shared_ptr<RobotInstance>& robot, const Eigen::VectorXd& q)
	{
		JointState joints;
		joints.position.measured = q;
		return RobotState(robot, joints, std::nullopt, 0, 0);
	}

	/// A start away from the joint limits and singularities of the Panda.
	Eigen::VectorXd pandaStart()
	{
		Eigen::VectorXd q(7);
		q << 0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8;
		return q;
	}

	// The pose is given in the world frame, the frame in which goals are passed to the generator.
	// A missing effector pose fails the expectation, and identity then stands in for it so that
	// the test can go on.
	Eigen::Isometry3d effectorPose(const RobotInstance& robot, const Eigen::VectorXd& q)
	{
		const auto cartesian = robot.forwardKinematics(q);
		EXPECT_TRUE(cartesian && cartesian->base_T_effector);
		return robot.world_T_base() * cartesian->base_T_effector.value_or(Eigen::Isometry3d::Identity());
	}

	::testing::AssertionResult posesNear(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		const double translation = (a.translation() - b.translation()).norm();
		// The angle of the relative rotation is one number for the whole orientation error,
		// whatever its axis.
		const double rotation = Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle();
		if (translation < 0.1 && rotation < 1e-3)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "apart by " << translation << " mm and " << rotation << " rad";
	}

	/// Limits so high and a period so long that every joint goal is reached within one cycle:
	/// each command is then exactly the joint goal of its cycle.
	Generator::Parameters oneCyclePerGoal()
	{
		// A move of 0.2 rad from rest to rest at jerk 2000 takes (32·0.2/2000)^(1/3), about 0.15
		// s. It peaks near 74 rad/s² and 2.7 rad/s, below both other limits, so it fits well
		// within the cycle of 1 s.
		Generator::Parameters p;
		p.maxVelocity = 20.0;
		p.maxAcceleration = 200.0;
		p.maxJerk = 2000.0;
		p.cycleTime = 1.0;
		return p;
	}

	// Building up the full acceleration of 3 at jerk 30 takes 0.1 s, which is 100 cycles, so a
	// motion has long phases in which a test can interrupt it.
	Generator::Parameters realistic()
	{
		Generator::Parameters p;
		p.maxVelocity = 1.0;
		p.maxAcceleration = 3.0;
		p.maxJerk = 30.0;
		p.cycleTime = 0.001;
		return p;
	}

	/// Steps a generator like a control loop on a robot that follows every command exactly.
	class Loop
	{
	public:
		// The generator is held by reference and must outlive the loop. q0 is what the robot
		// reports first and may differ from the position given to the generator's init.
		Loop(std::shared_ptr<RobotInstance> robot, Generator& generator, Eigen::VectorXd q0)
			: m_robot(std::move(robot))
			, m_generator(generator)
			, m_q(std::move(q0))
		{
			m_info.init();
		}

		MotionStep<Eigen::VectorXd> step()
		{
			// The clock is made up and advances 1 ms per step, so results do not depend on the
			// machine's speed. The generator advances by its own cycleTime instead: with 1 s
			// configured, a goal is still reached in one step.
			m_now += std::chrono::milliseconds(1);
			m_info.update(stateAt(m_robot, m_q), m_now);
			auto step = m_generator(m_info);
			// After an error step, or a command of the wrong size, the simulated robot stays where
			// it was.
			if (!step.error && step.command.size() == m_q.size())
				m_q = step.command;
			return step;
		}

		const Eigen::VectorXd& q() const { return m_q; }

	private:
		std::shared_ptr<RobotInstance> m_robot;
		Generator& m_generator;
		Eigen::VectorXd m_q;
		ControlIterationInfo m_info;
		std::chrono::steady_clock::time_point m_now{};
	};

	// Shares the base of the generator's parameters but is a different type, so it can be passed
	// to the constructor and must be caught later, by init.
	struct OtherParameters : MotionGeneratorParametersBase<OtherParameters>
	{
		double cycleTime = 0.001;
	};
}

TEST(RuckigCartesianStreamingMotionGenerator, RobotsWithOtherThanSixOrSevenJointsAreRefused)
{
	auto robot = serialArm(5);
	// Installed before the generator because the constructor itself reports the unsupported joint
	// count.
	CapturingLogSink log;
	Generator generator(Generator::Parameters{}, robot);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages().front().message, "This number of joints is not supported: 5");
	EXPECT_EQ(log.messages().front().level, 4);
	EXPECT_EQ(log.messages().front().category, kCategory);

	// Construction does not throw, so an unusable object exists; each of these calls has to answer
	// false on it.
	EXPECT_FALSE(generator.init(stateAt(robot, Eigen::VectorXd::Zero(5))));
	EXPECT_FALSE(generator.canStart());
	EXPECT_FALSE(generator.updateGoal(Eigen::Isometry3d::Identity()));
	EXPECT_FALSE(generator.requestStop());
}

TEST(RuckigCartesianStreamingMotionGenerator, SixAndSevenJointRobotsAreSupported)
{
	for (int joints : {6, 7})
	{
		auto robot = serialArm(joints);
		CapturingLogSink log;
		Generator generator(Generator::Parameters{}, robot);
		EXPECT_TRUE(generator.init(stateAt(robot, Eigen::VectorXd::Constant(joints, 0.3)))) << joints;
		EXPECT_EQ(log.countContaining("not supported"), 0) << joints;
	}
}

// The model has seven joints and the state six. Init compares the two before the generator can
// start.
TEST(RuckigCartesianStreamingMotionGenerator, InitRefusesAStateWithAnotherJointCount)
{
	auto robot = panda();
	Generator generator(Generator::Parameters{}, robot);
	CapturingLogSink log;
	EXPECT_FALSE(generator.init(stateAt(robot, Eigen::VectorXd::Zero(6))));
	EXPECT_FALSE(generator.canStart());
	const auto messages = log.messages();
	// Searched by category, since messages of other categories may be logged along the way.
	const auto mismatch = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.category == kCategory; });
	ASSERT_NE(mismatch, messages.end());
	EXPECT_EQ(mismatch->message, "The configured number of DOFs (7) does not agree with the number of joints of the robot (6)");
	EXPECT_EQ(mismatch->level, 4);
}

// The constructor takes any parameters derived from the base; the concrete type is checked in
// init, which reports a mismatch by its return value alone.
TEST(RuckigCartesianStreamingMotionGenerator, InitRefusesParametersOfAnotherTypeSilently)
{
	auto robot = panda();
	Generator generator(std::make_unique<OtherParameters>(), robot);
	CapturingLogSink log;
	EXPECT_FALSE(generator.init(stateAt(robot, pandaStart())));
	EXPECT_TRUE(log.messages().empty());
}

TEST(RuckigCartesianStreamingMotionGenerator, ParametersCloneIntoAnIndependentCopy)
{
	Generator::Parameters p{};
	// Six different values, so that two swapped or forgotten fields would show in the comparison.
	p.maxVelocity = 1;
	p.maxCartesianVelocity = 2;
	p.maxAcceleration = 3;
	p.maxCartesianAcceleration = 4;
	p.maxJerk = 5;
	p.cycleTime = 6;
	auto copy = p.clone();
	// Changed after cloning: the copy must still hold 1.
	p.maxVelocity = 10;
	const auto* c = dynamic_cast<const Generator::Parameters*>(copy.get());
	ASSERT_NE(c, nullptr);
	EXPECT_EQ((std::vector<double>{c->maxVelocity, c->maxCartesianVelocity, c->maxAcceleration, c->maxCartesianAcceleration, c->maxJerk, c->cycleTime}),
		(std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(RuckigCartesianStreamingMotionGenerator, WithoutAGoalEveryCycleHoldsTheStart)
{
	auto robot = panda();
	Generator generator(realistic(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	Loop loop(robot, generator, pandaStart());
	for (int i = 0; i < 50; ++i)
	{
		const auto step = loop.step();
		EXPECT_FALSE(step.finished);
		EXPECT_FALSE(step.error);
		EXPECT_TRUE(step.command.isApprox(pandaStart(), 1e-12)) << i;
	}
}

// Goals that arrive faster than the control rate queue up; each cycle applies the oldest.
// Forty goals are more than the queue's first block holds.
TEST(RuckigCartesianStreamingMotionGenerator, GoalsWithinOnePeriodTakeEffectInConsecutiveCyclesOldestFirst)
{
	for (int count : {3, 40})
	{
		auto robot = panda();
		Generator generator(oneCyclePerGoal(), robot);
		ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
		Loop loop(robot, generator, pandaStart());

		std::vector<Eigen::Isometry3d> goals;
		for (int k = 1; k <= count; ++k)
		{
			Eigen::VectorXd q = pandaStart();
			// Neighbouring goals differ by 0.02 rad in the first joint, far more than the 1e-3 rad
			// posesNear allows, so a goal taken out of order is noticed.
			q[0] += 0.02 * k;
			q[3] += 0.01 * k;
			goals.push_back(effectorPose(*robot, q));
			ASSERT_TRUE(generator.updateGoal(goals.back()));
		}
		// Cycle k must end at goal k. If only the newest of 40 goals were kept, the first cycle
		// would already be 0.8 rad round in the first joint instead of 0.02.
		for (int k = 0; k < count; ++k)
		{
			const auto step = loop.step();
			ASSERT_FALSE(step.error);
			EXPECT_FALSE(step.finished);
			EXPECT_TRUE(posesNear(effectorPose(*robot, step.command), goals[k])) << "goal " << k << " of " << count;
		}
		// Nothing is left: the last goal is held.
		const Eigen::VectorXd last = loop.q();
		EXPECT_TRUE(loop.step().command.isApprox(last, 1e-12));
	}
}

TEST(RuckigCartesianStreamingMotionGenerator, AGoalGivenBeforeInitIsTheFirstJointGoal)
{
	auto robot = panda();
	Generator generator(oneCyclePerGoal(), robot);
	Eigen::VectorXd q = pandaStart();
	q[1] += 0.1;
	const Eigen::Isometry3d goal = effectorPose(*robot, q);
	// Accepted before the generator knows where the robot is; init must keep the queued goal
	// rather than clear it.
	EXPECT_TRUE(generator.updateGoal(goal));
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	Loop loop(robot, generator, pandaStart());
	EXPECT_TRUE(posesNear(effectorPose(*robot, loop.step().command), goal));
}

TEST(RuckigCartesianStreamingMotionGenerator, AnUnreachableGoalIsLoggedAndThePreviousJointGoalStays)
{
	auto robot = panda();
	Generator generator(oneCyclePerGoal(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	Loop loop(robot, generator, pandaStart());
	Eigen::VectorXd q = pandaStart();
	q[0] += 0.2;
	ASSERT_TRUE(generator.updateGoal(effectorPose(*robot, q)));
	// Serves as the previous joint goal: the failed goal below must leave the robot exactly here.
	const Eigen::VectorXd reached = loop.step().command;

	Eigen::Isometry3d unreachable = Eigen::Isometry3d::Identity();
	unreachable.translation() = Eigen::Vector3d(5000.0, 0.0, 0.0);
	CapturingLogSink log;
	// True although the goal lies 5 m away: the return value says that the goal was taken, not
	// that it can be reached. The failure is logged during this call, before any further cycle
	// runs.
	EXPECT_TRUE(generator.updateGoal(unreachable));
	const auto messages = log.messages();
	const std::string prefix = "Failed to compute inverse kinematics for current target pose: \n";
	// rfind from position 0 tests whether the message starts with the prefix.
	const auto failure = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.message.rfind(prefix, 0) == 0; });
	ASSERT_NE(failure, messages.end());
	EXPECT_EQ(failure->level, 4);
	EXPECT_EQ(failure->category, "");
	std::ostringstream matrix;
	matrix << unreachable.matrix();
	// Compares the matrix and the two characters after it; the rest of the message is left open.
	EXPECT_EQ(failure->message.substr(prefix.size(), matrix.str().size() + 2), matrix.str() + "\n ");

	for (int i = 0; i < 5; ++i)
		EXPECT_TRUE(loop.step().command.isApprox(reached, 1e-12));
}

TEST(RuckigCartesianStreamingMotionGenerator, RequestStopBrakesEveryJointToRestAndThenRefusesGoals)
{
	auto robot = panda();
	Generator generator(realistic(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	Loop loop(robot, generator, pandaStart());
	// Every joint moves, the outer ones included.
	Eigen::VectorXd q = pandaStart() + Eigen::VectorXd::Constant(7, 0.5);
	ASSERT_TRUE(generator.updateGoal(effectorPose(*robot, q)));
	Eigen::VectorXd previous = loop.q();
	// After 300 cycles of 1 ms the arm is in full motion, so the stop has something to brake.
	for (int i = 0; i < 300; ++i)
		previous = loop.step().command;
	// One more step, so that the difference spans exactly one cycle and gives the joint velocities
	// just before the stop.
	const Eigen::VectorXd velocityBeforeStop = (loop.step().command - previous) / 0.001;
	// The last four joints must be moving, or a brake that forgot them would pass unnoticed.
	ASSERT_GT(velocityBeforeStop.tail(4).cwiseAbs().maxCoeff(), 0.05);

	EXPECT_TRUE(generator.requestStop());
	// Stopping also sets the end-at-goal flag, which is how the braking motion comes to report
	// that it has finished.
	EXPECT_TRUE(generator.endMotionWhenGoalReached());
	{
		CapturingLogSink log;
		EXPECT_FALSE(generator.updateGoal(effectorPose(*robot, pandaStart())));
		EXPECT_EQ(log.count("Can't update goal position: stopping in progress"), 1);
		EXPECT_EQ(log.messages().front().level, 1);
	}

	MotionStep<Eigen::VectorXd> step;
	int cycles = 0;
	previous = loop.q();
	// The bound of 60000 cycles, one minute of robot time, turns a brake that never ends into a
	// failure instead of a hang.
	while (!step.finished && cycles < 60000)
	{
		previous = loop.q();
		step = loop.step();
		ASSERT_FALSE(step.error) << "cycle " << cycles;
		++cycles;
	}
	ASSERT_TRUE(step.finished);
	EXPECT_LT(((step.command - previous) / 0.001).cwiseAbs().maxCoeff(), 1e-3);
	// At rest: the position stays.
	EXPECT_TRUE(loop.step().command.isApprox(step.command, 1e-12));
}

TEST(RuckigCartesianStreamingMotionGenerator, AStopFromAnAcceleratingStateBrakesWithinTheConfiguredLimits)
{
	// Sampled every cycle from the commands alone (finite differences of exact samples are
	// means of the true values, so they obey the same bounds): after the stop no joint's jerk
	// exceeds the configured one, nor its acceleration the configured one, and its speed rises
	// at most a0²/(2·jerk) above |v0|, the least any jerk-limited brake needs. Every joint stays
	// within its position limits and the motion ends at rest.
	struct Case
	{
		const char* name;
		Generator::Parameters parameters;
		int stopCycle;
	};
	Generator::Parameters teleoperation;
	teleoperation.maxVelocity = 1000.0;
	teleoperation.maxAcceleration = 1000.0;
	teleoperation.maxJerk = 1000.0;
	teleoperation.cycleTime = 0.001;
	// Both stops fall while the acceleration is still building up: 20 cycles at jerk 1000 reach at
	// most 20 rad/s², and 60 cycles at jerk 30 at most 1.8 rad/s², each below its limit.
	const std::vector<Case> cases = {{"tele-operation limits 1000/1000/1000", teleoperation, 20}, {"limits 1/3/30", realistic(), 60}};
	const auto robot = panda();
	const auto joints = robot->robotModelRef()->mainGroup()->segments().joints(true);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const double dt = c.parameters.cycleTime;
		const double jerk = c.parameters.maxJerk;
		const double acceleration = c.parameters.maxAcceleration;
		Generator generator(Generator::Parameters(c.parameters), robot);
		ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
		Loop loop(robot, generator, pandaStart());
		Eigen::VectorXd goal = pandaStart();
		goal << 0.15, -0.3, 0.1, -1.85, 0.1, 1.7, 0.9;
		ASSERT_TRUE(generator.updateGoal(effectorPose(*robot, goal)));

		// The start counts as sample 0, so after the loop the index s below equals the stop cycle.
		std::vector<Eigen::VectorXd> commands{pandaStart()};
		for (int i = 0; i < c.stopCycle; ++i)
		{
			const auto step = loop.step();
			ASSERT_FALSE(step.error);
			commands.push_back(step.command);
		}
		const std::size_t s = commands.size() - 1;
		const Eigen::VectorXd v0 = (commands[s] - commands[s - 1]) / dt;
		// Second backward difference; it needs two samples before s, which both stop cycles leave
		// ample room for.
		const Eigen::VectorXd a0 = (commands[s] - 2.0 * commands[s - 1] + commands[s - 2]) / (dt * dt);
		// Accelerating: the speed of some joint is rising when the stop comes.
		ASSERT_GT((a0.array() * v0.array()).maxCoeff(), 0.0);
		// At least a quarter of the acceleration that can have built up by now: 5 rad/s² in the
		// first case, 0.45 in the second. A stop from near-constant speed would not test the hard
		// part.
		ASSERT_GT(a0.cwiseAbs().maxCoeff(), 0.25 * std::min(acceleration, jerk * c.stopCycle * dt));

		ASSERT_TRUE(generator.requestStop());
		MotionStep<Eigen::VectorXd> step;
		int cycles = 0;
		while (!step.finished && cycles < 20000)
		{
			step = loop.step();
			ASSERT_FALSE(step.error) << "cycle " << cycles;
			commands.push_back(step.command);
			++cycles;
		}
		ASSERT_TRUE(step.finished);

		for (Eigen::Index j = 0; j < 7; ++j)
		{
			// The estimates lag the true state by up to a cycle: widen them by what a cycle can add.
			const double a0Bound = std::min(acceleration, std::abs(a0[j]) + jerk * dt);
			// With |a0| = 1.8, jerk 30 and 1 ms, the widened acceleration is 1.83, and the speed
			// may rise by 0.0018 + 1.83²/60, about 0.058 rad/s, while that acceleration is taken
			// back to zero.
			const double speedBound = std::abs(v0[j]) + a0Bound * dt + a0Bound * a0Bound / (2.0 * jerk) + 1e-9;
			const auto [lower, upper] = joints[static_cast<std::size_t>(j)]->limits();
			// The first differences reach back to samples before the stop, so a jump at the change
			// from following to braking is caught as well.
			for (std::size_t i = s + 1; i < commands.size(); ++i)
			{
				const double v = (commands[i][j] - commands[i - 1][j]) / dt;
				const double a = (commands[i][j] - 2.0 * commands[i - 1][j] + commands[i - 2][j]) / (dt * dt);
				// Dividing by dt³ = 1e-9 magnifies the rounding of the commands, hence the looser
				// absolute tolerance of 1e-3 on the jerk.
				const double jk = (commands[i][j] - 3.0 * commands[i - 1][j] + 3.0 * commands[i - 2][j] - commands[i - 3][j]) / (dt * dt * dt);
				ASSERT_LE(std::abs(v), speedBound) << "joint " << j << ", cycle " << i - s;
				ASSERT_LE(std::abs(v), c.parameters.maxVelocity) << "joint " << j << ", cycle " << i - s;
				ASSERT_LE(std::abs(a), acceleration * (1.0 + 1e-6) + 1e-6) << "joint " << j << ", cycle " << i - s;
				ASSERT_LE(std::abs(jk), jerk * (1.0 + 1e-6) + 1e-3) << "joint " << j << ", cycle " << i - s;
				ASSERT_GE(commands[i][j], lower) << "joint " << j << ", cycle " << i - s;
				ASSERT_LE(commands[i][j], upper) << "joint " << j << ", cycle " << i - s;
			}
		}
		// At rest, and it stays there.
		const Eigen::VectorXd last = commands.back();
		EXPECT_LT(((last - commands[commands.size() - 2]) / dt).cwiseAbs().maxCoeff(), 1e-9);
		EXPECT_TRUE(loop.step().command.isApprox(last, 1e-12));
	}
}

TEST(RuckigCartesianStreamingMotionGenerator, NonFiniteLimitsAndGoalsThatAreNoPoseAreRefused)
{
	const auto robot = panda();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// Each row has one non-finite value among otherwise good ones, so the refusal can be traced to
	// that value.
	for (const auto& [velocity, acceleration, jerk, cycleTime] :
		{std::make_tuple(inf, 3.0, 30.0, 0.001), std::make_tuple(1.0, nan, 30.0, 0.001), std::make_tuple(1.0, 3.0, inf, 0.001),
			std::make_tuple(1.0, 3.0, 30.0, nan), std::make_tuple(1.0, 3.0, -inf, 0.001)})
	{
		Generator::Parameters parameters = realistic();
		parameters.maxVelocity = velocity;
		parameters.maxAcceleration = acceleration;
		parameters.maxJerk = jerk;
		parameters.cycleTime = cycleTime;
		CapturingLogSink log;
		Generator generator(std::move(parameters), robot);
		// Non-finite limits already fail here. Finite but unusable ones, such as zero, pass init
		// and fail in each cycle instead.
		EXPECT_FALSE(generator.init(stateAt(robot, pandaStart()))) << velocity << ", " << acceleration << ", " << jerk << ", " << cycleTime;
		EXPECT_EQ(log.count("The velocity, acceleration and jerk limits and the cycle time must be finite numbers"), 1);
	}

	Generator generator(realistic(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	const Eigen::Isometry3d start = effectorPose(*robot, pandaStart());
	Eigen::Isometry3d nanPosition = start;
	nanPosition.translation().y() = nan;
	Eigen::Isometry3d stretched = start;
	// Scales the rotation part by two millionths: still a rotation to the eye, but no longer
	// orthonormal within the generator's tolerance.
	stretched.linear() *= 1.0 + 2e-6;
	for (const auto& goal : {nanPosition, stretched})
	{
		CapturingLogSink log;
		// Unlike an unreachable goal, which is accepted and then logged, a goal that is no valid
		// pose is turned down by the return value.
		EXPECT_FALSE(generator.updateGoal(goal));
		EXPECT_EQ(log.count("Goal pose refused: it must consist of finite numbers and its rotation part be orthonormal"), 1);
	}
	// Nothing was queued: the robot holds its start.
	Loop loop(robot, generator, pandaStart());
	for (int i = 0; i < 5; ++i)
		EXPECT_TRUE(loop.step().command.isApprox(pandaStart(), 1e-12));
}

TEST(RuckigCartesianStreamingMotionGenerator, EndAtGoalFlagCanBeSetAndCleared)
{
	auto robot = panda();
	Generator generator(oneCyclePerGoal(), robot);
	// The flag can be read and set without init, and it starts cleared.
	EXPECT_FALSE(generator.endMotionWhenGoalReached());
	EXPECT_TRUE(generator.setEndMotionWhenGoalReached(true));
	EXPECT_TRUE(generator.endMotionWhenGoalReached());
	EXPECT_TRUE(generator.setEndMotionWhenGoalReached(false));
	EXPECT_FALSE(generator.endMotionWhenGoalReached());
}

TEST(RuckigCartesianStreamingMotionGenerator, WithEndAtGoalTheCycleThatReachesTheGoalFinishes)
{
	auto robot = panda();
	Generator generator(oneCyclePerGoal(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	generator.setEndMotionWhenGoalReached(true);
	Loop loop(robot, generator, pandaStart());
	Eigen::VectorXd q = pandaStart();
	q[2] += 0.2;
	const Eigen::Isometry3d goal = effectorPose(*robot, q);
	ASSERT_TRUE(generator.updateGoal(goal));
	const auto step = loop.step();
	// The flag comes with the very command that reaches the goal, not one cycle later.
	EXPECT_TRUE(step.finished);
	EXPECT_FALSE(step.error);
	EXPECT_TRUE(posesNear(effectorPose(*robot, step.command), goal));
}

// A planning failure of any kind holds the last good set-point (not the reported positions)
// and says so with the error flag; the motion is not declared finished.
TEST(RuckigCartesianStreamingMotionGenerator, EveryPlanningFailureIsAnErrorStepAtTheLastGoodSetPoint)
{
	struct Case
	{
		const char* name;
		double maxVelocity, maxAcceleration, maxJerk, cycleTime;
	};
	// These limits are all finite, so init accepts them and the failure shows up only when a cycle
	// plans its motion.
	const Case cases[] = {
		{"zero velocity limit", 0.0, 3.0, 30.0, 0.001},
		{"negative acceleration limit", 1.0, -3.0, 30.0, 0.001},
		{"zero jerk limit", 1.0, 3.0, 0.0, 0.001},
		{"zero cycle time", 1.0, 3.0, 30.0, 0.0},
	};
	auto robot = panda();
	for (const auto& c : cases)
	{
		Generator::Parameters p;
		p.maxVelocity = c.maxVelocity;
		p.maxAcceleration = c.maxAcceleration;
		p.maxJerk = c.maxJerk;
		p.cycleTime = c.cycleTime;
		Generator generator(std::move(p), robot);
		ASSERT_TRUE(generator.init(stateAt(robot, pandaStart()))) << c.name;
		// The robot reports positions away from the set-point.
		Loop loop(robot, generator, pandaStart() + Eigen::VectorXd::Constant(7, 0.1));
		// Error steps do not move the simulated robot, so it keeps reporting 0.1 rad off in every
		// joint. A command taken from the measured state would therefore differ from the start in
		// each of the three cycles.
		for (int i = 0; i < 3; ++i)
		{
			const auto step = loop.step();
			EXPECT_TRUE(step.error) << c.name;
			EXPECT_FALSE(step.finished) << c.name;
			EXPECT_TRUE(step.command.isApprox(pandaStart(), 1e-12)) << c.name;
		}
	}
}

// Goals from another thread at 100 Hz while the control loop runs 1000 cycles at 1 kHz; meant
// to be run under ThreadSanitizer as well.
TEST(RuckigCartesianStreamingMotionGenerator, GoalsFromAnotherThreadDuringTheControlLoop)
{
	auto robot = panda();
	Generator generator(realistic(), robot);
	ASSERT_TRUE(generator.init(stateAt(robot, pandaStart())));
	const Eigen::Isometry3d start = effectorPose(*robot, pandaStart());

	std::atomic<bool> loopDone{false};
	std::atomic<int> accepted{0};
	std::thread goals([&] {
		auto next = std::chrono::steady_clock::now();
		for (int k = 0; !loopDone.load(); ++k)
		{
			Eigen::Isometry3d goal = start;
			// A circle of 30 mm radius that passes through the start: the offset is zero at k = 0,
			// so the first goal asks for no jump. At 0.1 rad per goal, one round takes about 63
			// goals.
			goal.translation() += Eigen::Vector3d(30.0 * std::sin(0.1 * k), 30.0 * std::cos(0.1 * k) - 30.0, 0.0);
			if (generator.updateGoal(goal))
				++accepted;
			next += std::chrono::milliseconds(10);
			// Sleeping until a fixed point in time keeps the average rate at 100 Hz, however long
			// updateGoal takes.
			std::this_thread::sleep_until(next);
		}
	});

	Loop loop(robot, generator, pandaStart());
	auto next = std::chrono::steady_clock::now();
	int errors = 0;
	for (int i = 0; i < 1000; ++i)
	{
		const auto step = loop.step();
		errors += step.error ? 1 : 0;
		EXPECT_FALSE(step.finished);
		next += std::chrono::milliseconds(1);
		std::this_thread::sleep_until(next);
	}
	// Set before joining, because the goal thread runs until it sees the flag.
	loopDone = true;
	goals.join();
	EXPECT_EQ(errors, 0);
	EXPECT_GT(accepted.load(), 0);
	// The robot must have left the start; otherwise goals could have been accepted without ever
	// having an effect.
	EXPECT_FALSE(loop.q().isApprox(pandaStart(), 1e-6));

	// The goal thread has ended by now, so the stop is tested without goals arriving during it,
	// from whatever motion the last one left.
	ASSERT_TRUE(generator.requestStop());
	MotionStep<Eigen::VectorXd> step;
	for (int i = 0; i < 60000 && !step.finished; ++i)
		step = loop.step();
	EXPECT_TRUE(step.finished);
	EXPECT_FALSE(step.error);
}
