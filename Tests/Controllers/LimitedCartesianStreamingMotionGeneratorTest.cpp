// The limited Cartesian streaming generator driven cycle by cycle on the Panda's model, goals
// handed in at 100 Hz as a master's samples: a goal that comes back within reach after a hold
// at the edge is followed, whatever route it came by, within the limits; and after its first
// cycle a control cycle allocates only the command it returns, on every path of a motion, or
// nothing at all when it writes into a command the loop prepared and keeps what it has to say
// for the loop. A stop at full speed brakes within the cycles planned ahead and the limits; on the
// Panda with hand, whose chain ends short of its tree, the edge is held and a stop ends at rest.

#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Files/PathHandler.h"
#include "Franka/FrankaModels.h"
#include "Model/ChainJointLayout.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Support/AllocationCounter.h>
#include <Support/CapturingLogSink.h>
#include <Support/Robotics/TeleoperationParameters.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	constexpr double kPi = 3.14159265358979323846;
	constexpr double kDeg = kPi / 180.0;
	constexpr double kDt = 0.001;

	LimitedCartesianStreamingMotionGenerator::Parameters teleoperationParameters() { return Vantorel::Testing::teleoperationParameters(0.2); }

	/// The generator on the Panda in its ready pose, run one control cycle at a time, with every
	/// command and set-point recorded.
	class PandaRun
	{
	public:
		PandaRun() : PandaRun(teleoperationParameters()) {}
		/// On `model` (the Panda arm unless told), any other joints (a hand's fingers) at zero.
		explicit PandaRun(const LimitedCartesianStreamingMotionGenerator::Parameters& parameters,
			std::shared_ptr<const RobotModel> model = nullptr)
		{
			IO::registerDefaultPathHandlers();
			instance = std::make_shared<RobotInstance>(model ? std::move(model) : frankaPandaArmRobotModel());
			Eigen::VectorXd arm(7);
			arm << 0.0, -kPi / 4.0, 0.0, -3.0 * kPi / 4.0, 0.0, kPi / 2.0, kPi / 4.0;
			const auto layout = instance->activeChainLayout();
			Eigen::VectorXd ready = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(layout->treeSize()));
			for (std::size_t i = 0; i < layout->treeIndices().size(); ++i)
				ready[layout->treeIndices()[i]] = arm[static_cast<Eigen::Index>(i)];
			JointState joints;
			joints.position.measured = ready;
			generator = std::make_unique<LimitedCartesianStreamingMotionGenerator>(parameters, instance);
			initialised = generator->init(RobotState(instance, joints));
			start = generator->setPoint();
			commands.push_back(ready);
			setPoints.push_back(start);
		}

		/// One cycle; the returned step's `finished`.
		bool cycle()
		{
			const auto step = (*generator)(info);
			commands.push_back(step.command);
			setPoints.push_back(generator->setPoint());
			return step.finished;
		}

		/// Holds the master at `offset` (millimetres from the start, world axes) for `seconds`:
		/// a goal every ten cycles.
		void hold(const Eigen::Vector3d& offset, double seconds)
		{
			Eigen::Isometry3d goal = start;
			goal.translation() += offset;
			for (int sample = 0; sample < static_cast<int>(seconds * 100.0); ++sample)
			{
				generator->updateGoal(goal);
				for (int k = 0; k < 10; ++k)
					cycle();
			}
		}

		Eigen::Vector3d reached() const { return setPoints.back().translation() - start.translation(); }

		/// The joint commands within every joint limit of the generator, the set-point within
		/// its speed and acceleration limits; all by differences of what was recorded.
		void expectWithinTheLimits() const
		{
			double jointSpeed = 0.0, jointAcceleration = 0.0, speed = 0.0, acceleration = 0.0;
			for (std::size_t i = 1; i < commands.size(); ++i)
			{
				jointSpeed = std::max(jointSpeed, (commands[i] - commands[i - 1]).cwiseAbs().maxCoeff() / kDt);
				speed = std::max(speed, (setPoints[i].translation() - setPoints[i - 1].translation()).norm() / kDt);
			}
			for (std::size_t i = 2; i < commands.size(); ++i)
			{
				jointAcceleration = std::max(jointAcceleration, (commands[i] - 2.0 * commands[i - 1] + commands[i - 2]).cwiseAbs().maxCoeff() / (kDt * kDt));
				acceleration = std::max(acceleration,
					(setPoints[i].translation() - 2.0 * setPoints[i - 1].translation() + setPoints[i - 2].translation()).norm() / (kDt * kDt));
			}
			EXPECT_LE(jointSpeed, 30.0 * kDeg * (1.0 + 1e-9));
			EXPECT_LE(jointAcceleration, 300.0 * kDeg * (1.0 + 1e-6));
			EXPECT_LE(speed, 50.0 * (1.0 + 1e-9));
			EXPECT_LE(acceleration, 50.0 * (1.0 + 1e-6));
		}

		std::shared_ptr<RobotInstance> instance;
		std::unique_ptr<LimitedCartesianStreamingMotionGenerator> generator;
		bool initialised = false;
		ControlIterationInfo info;
		Eigen::Isometry3d start = Eigen::Isometry3d::Identity();
		std::vector<Eigen::VectorXd> commands;
		std::vector<Eigen::Isometry3d> setPoints;
	};

	/// 1000 mm forward and 300 mm up: far beyond the arm's reach.
	const Eigen::Vector3d kBeyondReach(1000.0, 0.0, 300.0);
}

TEST(LimitedCartesianStreamingMotionGenerator, AGoalBackWithinReachAfterAHoldAtTheEdgeIsFollowedWhateverItsRoute)
{
	struct Route
	{
		const char* name;
		/// Where the master goes from beyond reach, given where the flange was held.
		std::function<std::vector<Eigen::Vector3d>(const Eigen::Vector3d& held)> waypoints;
	};
	const Route routes[] = {
		{"jumps to 100 mm forward", [](const Eigen::Vector3d&) { return std::vector<Eigen::Vector3d>{{100.0, 0.0, 0.0}}; }},
		{"jumps 82.7 mm back along the line it went",
			[](const Eigen::Vector3d& held) { return std::vector<Eigen::Vector3d>{held - 82.7 * kBeyondReach.normalized()}; }},
		{"jumps just inside, then on to 100 mm forward",
			[](const Eigen::Vector3d& held) {
				return std::vector<Eigen::Vector3d>{held - 5.0 * kBeyondReach.normalized(), {100.0, 0.0, 0.0}};
			}},
	};
	for (const Route& route : routes)
	{
		SCOPED_TRACE(route.name);
		CapturingLogSink log;
		PandaRun run;
		ASSERT_TRUE(run.initialised);
		run.hold(kBeyondReach, 8.0);
		const Eigen::Vector3d held = run.reached();
		ASSERT_GT(held.x(), 100.0) << "went towards the goal: " << held.transpose();
		ASSERT_EQ(log.count("goal out of reach"), 1);
		run.hold(kBeyondReach, 0.5);
		EXPECT_LE((run.reached() - held).norm(), 0.01) << "held at the edge";

		for (const Eigen::Vector3d& waypoint : route.waypoints(held))
		{
			run.hold(waypoint, 12.0);
			EXPECT_LE((run.reached() - waypoint).norm(), 0.2) << "reached " << run.reached().transpose() << " for " << waypoint.transpose();
		}
		EXPECT_LE(Eigen::AngleAxisd(run.setPoints.back().linear() * run.start.linear().transpose()).angle(), 0.1 * kDeg);
		EXPECT_EQ(log.countContaining("No inverse-kinematics solution"), 0);
		run.expectWithinTheLimits();
	}
}

TEST(LimitedCartesianStreamingMotionGenerator, OnThePandaWithHandTheEdgeIsHeldAndAStopEndsAtRestWithinTheLimits)
{
	CapturingLogSink log;
	// The hand's description is read through the path handlers: registered before it is loaded.
	IO::registerDefaultPathHandlers();
	const auto withHand = frankaPandaArmHandRobotModel();
	ASSERT_TRUE(withHand);
	PandaRun run(teleoperationParameters(), withHand);
	ASSERT_TRUE(run.initialised);
	ASSERT_GT(run.instance->activeChainLayout()->treeSize(), run.instance->activeChainLayout()->chainSize()) << "the fingers are not in the chain";
	run.hold(kBeyondReach, 8.0);
	const Eigen::Vector3d held = run.reached();
	EXPECT_GT(held.x(), 100.0) << "went towards the goal: " << held.transpose();
	EXPECT_EQ(log.count("goal out of reach"), 1);
	run.hold(kBeyondReach, 0.5);
	EXPECT_LE((run.reached() - held).norm(), 0.01) << "held at the edge";

	run.hold({100.0, 0.0, 0.0}, 1.0);
	ASSERT_TRUE(run.generator->requestStop());
	bool finished = false;
	for (int k = 0; k < 5000 && !finished; ++k)
		finished = run.cycle();
	EXPECT_TRUE(finished);
	EXPECT_LT((run.setPoints.back().translation() - run.setPoints[run.setPoints.size() - 2].translation()).norm(), 1e-9) << "at rest";
	EXPECT_EQ(log.countContaining("No inverse-kinematics solution"), 0);
	run.expectWithinTheLimits();
}

TEST(LimitedCartesianStreamingMotionGenerator, AStopAtFullSpeedBrakesWithinThePlansLeadAndTheLimits)
{
	PandaRun run;
	ASSERT_TRUE(run.initialised);
	run.hold({300.0, 0.0, 0.0}, 2.0);
	const auto speedAt = [&run](std::size_t i) { return (run.setPoints[i].translation() - run.setPoints[i - 1].translation()).norm() / kDt; };
	const std::size_t stoppedAt = run.setPoints.size() - 1;
	ASSERT_NEAR(speedAt(stoppedAt), 50.0, 1e-6) << "cruising at the speed limit";

	ASSERT_TRUE(run.generator->requestStop());
	bool finished = false;
	for (int k = 0; k < 5000 && !finished; ++k)
		finished = run.cycle();
	EXPECT_TRUE(finished);
	// The cycles planned before the stop are sent first: 20 at the most, then it brakes.
	std::size_t braking = stoppedAt + 1;
	while (braking < run.setPoints.size() && speedAt(braking) >= 50.0 - 1e-9)
		++braking;
	EXPECT_LE(braking - stoppedAt, 21u);
	for (std::size_t i = braking + 1; i < run.setPoints.size(); ++i)
		EXPECT_LE(speedAt(i), speedAt(i - 1) + 1e-9) << "slows down all the way, cycle " << i;
	EXPECT_LT(speedAt(run.setPoints.size() - 1), 1e-6);
	run.expectWithinTheLimits();
}

namespace
{
	/// The allocations of the cycles after the first on every path of a motion: following a goal
	/// that moves and turns, braking at the edge of reach and holding there, resuming, braking
	/// for lost input, braking for a stop.
	struct PathCounts
	{
		/// Cycles that allocated more than one block, and the most any other cycle allocated.
		long beyondOne = 0;
		std::size_t most = 0;
		/// Where the first allocation of a cycle was made.
		std::string firstSite;
		long cycles = 0;
		/// How often "goal out of reach" was logged while at the edge.
		int logged = 0;
	};

	/// Runs every path of a motion; `cycle` makes one control cycle and hands over what the
	/// generator keeps to say.
	PathCounts countEveryPath(PandaRun& run, const std::function<void()>& cycle)
	{
		PathCounts counts;
		run.commands.reserve(40000);
		run.setPoints.reserve(40000);
		cycle();
		const auto counted = [&](const Eigen::Isometry3d& goal, int samples, int cyclesPerSample) {
			for (int sample = 0; sample < samples; ++sample)
			{
				if (cyclesPerSample > 0)
				{
					AllocationCounter::Excluded feeder;
					run.generator->updateGoal(goal);
				}
				for (int k = 0; k < std::max(cyclesPerSample, 10); ++k)
				{
					std::size_t allocations = 0;
					{
						AllocationCounter counter;
						cycle();
						allocations = counter.count();
						AllocationCounter::Excluded bookkeeping;
						if (allocations > 0 && counts.firstSite.empty())
							counts.firstSite = counter.firstAllocationSite();
					}
					if (allocations > 1)
						++counts.beyondOne;
					else
						counts.most = std::max(counts.most, allocations);
					++counts.cycles;
				}
			}
		};
		Eigen::Isometry3d goal = run.start;
		goal.translation() += Eigen::Vector3d(40.0, -20.0, 10.0);
		goal.linear() = goal.linear() * Eigen::AngleAxisd(20.0 * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		counted(goal, 200, 10);
		Eigen::Isometry3d beyond = run.start;
		beyond.translation() += kBeyondReach;
		{
			CapturingLogSink log;
			counted(beyond, 1000, 10);
			counts.logged = log.count("goal out of reach");
		}
		counted(goal, 600, 10);
		counted(goal, 100, 0); // no goals: braked for lost input
		counted(goal, 20, 10);
		run.generator->requestStop();
		counted(goal, 100, 0);
		return counts;
	}
}

TEST(LimitedCartesianStreamingMotionGenerator, AfterItsFirstCycleACycleAllocatesOnlyTheCommandItReturns)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	PandaRun run;
	ASSERT_TRUE(run.initialised);
	const PathCounts counts = countEveryPath(run, [&run] { (*run.generator)(run.info); });
	EXPECT_GT(counts.cycles, 10000);
	EXPECT_EQ(counts.logged, 1) << "the edge was met";
	// The command is a joint vector handed over by value: that allocation is the interface's.
	EXPECT_EQ(counts.most, 1u);
	// Saying once that the goal is out of reach (a change of state) is the only other.
	EXPECT_EQ(counts.beyondOne, 1);
}

TEST(LimitedCartesianStreamingMotionGenerator, AfterItsFirstCycleACycleIntoAPreparedCommandAllocatesNothingAndKeepsWhatItSays)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	PandaRun run;
	ASSERT_TRUE(run.initialised);
	run.generator->keepCycleMessages();
	// The loop's step, its command of the robot's size, prepared before the first cycle.
	MotionStep<Eigen::VectorXd> step;
	step.command = run.commands.front();
	int kept = 0;
	const PathCounts counts = countEveryPath(run, [&] {
		run.generator->stepInto(run.info, step);
		for (CycleMessage message; run.generator->takeCycleMessage(message);)
		{
			EXPECT_EQ(message.level, 3);
			EXPECT_STREQ(message.category, "LimitedCartesianStreamingMotionGenerator");
			EXPECT_STREQ(message.text, "goal out of reach");
			++kept;
		}
	});
	EXPECT_GT(counts.cycles, 10000);
	EXPECT_EQ(kept, 1) << "the edge was met";
	EXPECT_EQ(counts.logged, 0) << "kept for the loop, not logged on the control thread";
	EXPECT_EQ(counts.beyondOne, 0) << "first allocated at\n" << counts.firstSite;
	EXPECT_EQ(counts.most, 0u) << "first allocated at\n" << counts.firstSite;
}
