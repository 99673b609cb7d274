// The streaming generator on the simulated robot: goals from a thread of their own while the
// robot's motion loop runs the generator; meant to be run under ThreadSanitizer as well.

#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "FakeRobotControlStream.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace Vantorel::Robotics;
using Generator = RuckigCartesianStreamingMotionGenerator;

namespace
{
	constexpr auto kDeadline = std::chrono::seconds(60);

	class SimulatedPanda : public FakeRobotControlStream
	{
	public:
		SimulatedPanda()
			: FakeRobotControlStream("Test Robot", "Simulated Panda")
		{
			m_loopRateHz = 1000.0;
		}
		~SimulatedPanda() override { shutDown(); }

		std::shared_ptr<RobotInstance> instance() const { return m_robotInstance; }

	protected:
		void initRobotInstance() override
		{
			if (m_robotInstance)
				return;
			const std::string root = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
			auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(root, Vantorel::Testing::pandaArmUrdf(),
				Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
			RobotStateStream::init(std::make_shared<RobotInstance>(model));
		}
	};

	/// Counts the control cycles the loop runs.
	class CountingGenerator : public Generator
	{
	public:
		CountingGenerator(Parameters&& parameters, std::shared_ptr<const RobotInstance> robot, std::atomic<int>& cycles)
			: Generator(std::move(parameters), std::move(robot))
			, m_cycles(cycles)
		{
		}

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override
		{
			++m_cycles;
			return Generator::operator()(info);
		}

	private:
		std::atomic<int>& m_cycles;
	};
}

TEST(RuckigCartesianStreamingSimulatedRobot, GoalsAt100HzDuringAThousandCyclesThenAStopThatEndsWell)
{
	SimulatedPanda robot;
	ASSERT_TRUE(robot.init());
	const auto instance = robot.instance();
	ASSERT_NE(instance, nullptr);
	const Eigen::VectorXd q0 = robot.jointPositions();
	const auto cartesian = instance->forwardKinematics(q0);
	ASSERT_TRUE(cartesian && cartesian->base_T_effector);
	const Eigen::Isometry3d start = instance->world_T_base() * *cartesian->base_T_effector;

	Generator::Parameters parameters;
	parameters.maxVelocity = 1.0;
	parameters.maxAcceleration = 3.0;
	parameters.maxJerk = 30.0;
	parameters.cycleTime = 0.001;
	std::atomic<int> cycles{0};
	auto owned = std::make_unique<CountingGenerator>(std::move(parameters), instance, cycles);
	CountingGenerator* generator = owned.get();
	auto* joints = robot.controlInterface<JointStreamingControlInterface>();
	ASSERT_NE(joints, nullptr);
	MotionResult result = joints->startMotion(std::move(owned));
	ASSERT_TRUE(result.future.has_value());

	// The goal thread is the generator's one goal producer; it stops sending once the loop has
	// run a thousand cycles, then asks the robot to stop.
	int accepted = 0;
	std::thread goals([&] {
		const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
		auto next = std::chrono::steady_clock::now();
		// A motion that ended early (a generator error) has destroyed the generator.
		const auto running = [&] { return result.future->wait_for(std::chrono::seconds(0)) != std::future_status::ready; };
		for (int k = 0; cycles.load() < 1000 && next < giveUp && running(); ++k)
		{
			Eigen::Isometry3d goal = start;
			goal.translation() += Eigen::Vector3d(20.0 * std::sin(0.1 * k), 20.0 * std::cos(0.1 * k) - 20.0, 0.0);
			accepted += generator->updateGoal(goal) ? 1 : 0;
			next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(next);
		}
		robot.stopMotion();
	});
	goals.join();
	EXPECT_GE(cycles.load(), 1000);
	EXPECT_GT(accepted, 0);

	ASSERT_EQ(result.future->wait_for(kDeadline), std::future_status::ready);
	EXPECT_TRUE(result.future->get()) << "the motion ended with a generator error";
	EXPECT_FALSE(robot.isMoving());
	EXPECT_FALSE(robot.jointPositions().isApprox(q0, 1e-6)) << "the goals never moved the robot";
}
