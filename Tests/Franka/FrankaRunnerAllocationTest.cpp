// Whole motions of the Panda runner on a simulated arm, counted on the control thread: between
// two calls of the generator (the runner's callback and the simulated robot's own work) nothing
// is allocated, the Ruckig streaming generator allocates no more than the command it returns,
// and the limited tele-operation generator, stepping into the runner's prepared command,
// nothing at all; what it says reaches the log through the runner's monitor, also one that
// falls behind the motion.

#include "CartesianInterpolationMotionGenerator.h"
#include "ControlIterationInfo.h"
#include "ControllerConstants.h"
#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"
#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"
#include "Files/PathHandler.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaRunner.h"
#include "JointPositionMotionGenerator.h"
#include "RobotInstance.h"

#include "Support/AllocationCounter.h"
#include "Support/CapturingLogSink.h"
#include "Support/Robotics/TeleoperationParameters.h"

#include <franka/simulated_panda.h>

#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;
using franka::simulation::SimulatedPanda;

namespace
{
	struct NoParameters : MotionGeneratorParametersBase<NoParameters>
	{
	};

	/// What a `Counted` generator saw, per cycle; it outlives the generator, which the runner
	/// destroys with the motion.
	struct CycleCounts
	{
		/// Allocations on the control thread from the end of one generator call to the start of
		/// the next, and inside each call after the first.
		std::vector<std::size_t> between;
		std::vector<std::size_t> inside;
		/// Where the first counted allocation of each kind was made (inside: the first at all).
		std::string firstBetween;
		std::string firstInside;

		CycleCounts()
		{
			between.reserve(100000);
			inside.reserve(100000);
		}
	};

	/// Runs an inner generator and counts, on the control thread, what happens inside its calls
	/// and between them.
	template <typename T>
	class Counted : public MotionGenerator<T>
	{
	public:
		Counted(std::unique_ptr<MotionGenerator<T>> inner, CycleCounts& counts)
			: MotionGenerator<T>(std::make_unique<NoParameters>()), m_inner(std::move(inner)), m_counts(counts)
		{
		}
		MotionStep<T> operator()(const ControlIterationInfo& info) override
		{
			MotionStep<T> step;
			stepInto(info, step);
			return step;
		}
		/// The runner's cycle steps into its own prepared command.
		void stepInto(const ControlIterationInfo& info, MotionStep<T>& step) override
		{
			const bool first = !m_between;
			if (m_between)
			{
				const std::size_t count = m_between->count();
				AllocationCounter::Excluded bookkeeping;
				if (count > 0 && m_counts.firstBetween.empty())
					m_counts.firstBetween = m_between->firstAllocationSite();
				m_counts.between.push_back(count);
			}
			m_between.reset();
			{
				AllocationCounter inside;
				m_inner->stepInto(info, step);
				const std::size_t count = inside.count();
				AllocationCounter::Excluded bookkeeping;
				// The first call may still settle storage its planner builds lazily.
				if (!first)
				{
					if (count > 0 && m_counts.firstInside.empty())
						m_counts.firstInside = inside.firstAllocationSite();
					m_counts.inside.push_back(count);
				}
			}
			m_between.emplace();
		}
		void keepCycleMessages() override { m_inner->keepCycleMessages(); }
		bool takeCycleMessage(CycleMessage& message) override { return m_inner->takeCycleMessage(message); }
		bool requestStop() override
		{
			MotionGenerator<T>::requestStop();
			return m_inner->requestStop();
		}

	protected:
		bool initImpl() override { return m_inner->init(*this->m_initialState); }

	private:
		std::unique_ptr<MotionGenerator<T>> m_inner;
		CycleCounts& m_counts;
		std::optional<AllocationCounter> m_between;
	};

	std::size_t largest(const std::vector<std::size_t>& counts) { return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end()); }

	class FrankaRunnerAllocationTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!AllocationCounter::available())
				GTEST_SKIP() << "allocations cannot be counted in this build";
			arm = SimulatedPanda::add(address);
			arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
			instance = std::make_shared<RobotInstance>(frankaPandaArmRobotModel());
			runner = std::make_unique<FrankaRunner>(FrankaLocation(address), instance, RateLimits{});
			runner->setRateLimits(RateLimits{1000.0, 2.0, 1000.0, 2.0});
		}
		void TearDown() override
		{
			runner.reset();
			SimulatedPanda::remove(address);
		}

		void connectIn(const std::string& configuration)
		{
			runner->activateController(*runner->controllerWithName(configuration));
			ASSERT_TRUE(runner->connect());
			ASSERT_TRUE(Vantorel::Testing::waitUntil([&] { return runner->canStartNewMotion(); }));
		}

		/// Runs the motion to its end; true when it ended well.
		template <typename T>
		bool run(std::unique_ptr<MotionGenerator<T>> generator, CycleCounts& counts)
		{
			const MotionResult result = runner->startMotion(std::make_unique<Counted<T>>(std::move(generator), counts));
			if (!result.future)
				return false;
			if (result.future->wait_for(std::chrono::seconds(60)) != std::future_status::ready)
				return false;
			try
			{
				return result.future->get();
			}
			catch (const std::future_error&)
			{
				return false;
			}
		}

		const std::string address = "sim-panda-allocations";
		std::shared_ptr<SimulatedPanda> arm;
		std::shared_ptr<RobotInstance> instance;
		std::unique_ptr<FrankaRunner> runner;
	};
}

TEST_F(FrankaRunnerAllocationTest, AJointMotionAllocatesNothingBetweenItsGeneratorCalls)
{
	connectIn(CONTROLLER_NATIVE_JOINT_IMPEDANCE);
	JointPositionMotionGenerator::Parameters parameters;
	parameters.target = runner->lastState()->jointState().position.measured.array() + 0.2;
	parameters.rateLimits = RateLimits{100.0, 1.0, 100.0, 2.0};
	CycleCounts counts;
	ASSERT_TRUE(run<Eigen::VectorXd>(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)), counts));
	ASSERT_GT(counts.between.size(), 300u);
	EXPECT_EQ(largest(counts.between), 0u) << "first allocated at\n" << counts.firstBetween;
}

TEST_F(FrankaRunnerAllocationTest, ACartesianMotionAllocatesNothingBetweenItsGeneratorCalls)
{
	// An effector of the instance's own, so that every frame of the command is in use.
	instance->set_flange_T_effector_override(Eigen::Isometry3d(Eigen::Translation3d(0.0, 0.0, 50.0)));
	connectIn(CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE);
	const Eigen::Isometry3d start = *runner->lastState()->world_T_effector();
	CartesianInterpolationMotionGenerator::Parameters parameters;
	parameters.target = Eigen::Translation3d(40.0, -20.0, 10.0) * start;
	parameters.rateLimits = RateLimits{100.0, 0.5, 500.0, 1.0};
	CycleCounts counts;
	ASSERT_TRUE(run<Eigen::Isometry3d>(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(parameters)), counts));
	ASSERT_GT(counts.between.size(), 300u);
	EXPECT_EQ(largest(counts.between), 0u) << "first allocated at\n" << counts.firstBetween;
}

TEST_F(FrankaRunnerAllocationTest, TheStreamingGeneratorAllocatesAtMostItsCommandInEveryCycle)
{
	connectIn(CONTROLLER_NATIVE_JOINT_IMPEDANCE);
	RuckigCartesianStreamingMotionGenerator::Parameters parameters;
	parameters.maxVelocity = 0.5;
	parameters.maxAcceleration = 2.0;
	parameters.maxJerk = 20.0;
	auto generator = std::make_unique<RuckigCartesianStreamingMotionGenerator>(std::move(parameters), instance);
	generator->setEndMotionWhenGoalReached(true);
	// A goal given before the start is solved for when the motion starts.
	generator->updateGoal(Eigen::Translation3d(20.0, 0.0, -20.0) * *runner->lastState()->world_T_effector());
	CycleCounts counts;
	ASSERT_TRUE(run<Eigen::VectorXd>(std::move(generator), counts));
	ASSERT_GT(counts.inside.size(), 100u);
	EXPECT_LE(largest(counts.inside), 1u) << "first at\n" << counts.firstInside;
	EXPECT_EQ(largest(counts.between), 0u) << "first allocated at\n" << counts.firstBetween;
}

TEST_F(FrankaRunnerAllocationTest, TheLimitedTeleoperationGeneratorAllocatesNothingAfterItsFirstCycleAndItsMessageReachesTheLog)
{
	IO::registerDefaultPathHandlers();
	connectIn(CONTROLLER_NATIVE_JOINT_IMPEDANCE);
	// A monitor slower than the simulated arm, which cycles as fast as it can: it never catches
	// up, and the generator's message must still reach the log while the motion runs.
	runner->addMonitoringCallback([](const franka::RobotState&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
	// The simulated arm's clock runs as fast as the cycles: one goal is followed to the end.
	const LimitedCartesianStreamingMotionGenerator::Parameters parameters = Vantorel::Testing::teleoperationParameters(1e9);
	auto generator = std::make_unique<LimitedCartesianStreamingMotionGenerator>(parameters, instance);
	const std::shared_ptr<FlangeGoalMailbox> mailbox = generator->mailbox();
	CapturingLogSink log;
	CycleCounts counts;
	const MotionResult result = runner->startMotion(std::make_unique<Counted<Eigen::VectorXd>>(std::move(generator), counts));
	ASSERT_TRUE(result.future);
	// A metre forward and 300 mm up: the generator brakes at the edge of reach and says so,
	// from the control thread, through the runner's monitor.
	mailbox->post(Eigen::Translation3d(1000.0, 0.0, 300.0) * *runner->lastState()->world_T_flange());
	EXPECT_TRUE(Vantorel::Testing::waitUntil([&] { return log.count(3, "LimitedCartesianStreamingMotionGenerator", "goal out of reach") == 1; },
		std::chrono::seconds(60)));
	runner->stopMotion();
	ASSERT_EQ(result.future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(result.future->get());
	EXPECT_EQ(log.count("goal out of reach"), 1);
	ASSERT_GT(counts.inside.size(), 300u);
	EXPECT_EQ(largest(counts.inside), 0u) << "first allocated at\n" << counts.firstInside;
	EXPECT_EQ(largest(counts.between), 0u) << "first allocated at\n" << counts.firstBetween;
}
