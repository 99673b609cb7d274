#include "Franka/FakeFrankaControlStream.h"
#include "Franka/FrankaModels.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include "Core/FakeRobotControlStreamTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Vantorel::Robotics;
namespace FakeRobot = Vantorel::Testing::FakeRobot;

namespace
{
	/// A simulated Panda whose motion loop runs on a clock that advances one period per cycle,
	/// so the time step a generator sees is exactly the loop's period.
	template <typename Stream>
	class SteppedStream : public Stream
	{
	public:
		SteppedStream() { this->setLoopClock(std::make_shared<FakeRobot::SteppingClock>()); }
		~SteppedStream() override { this->shutDown(); }
		using Stream::initRobotInstance;

		/// The time step the loop hands a generator, read from a short motion.
		double loopTimeStep()
		{
			std::vector<FakeRobot::SeenCycle> seen;
			const Eigen::VectorXd start = this->jointPositions();
			const MotionResult result =
				this->startMotion(FakeRobot::jointGenerator(FakeRobot::rampFor(3, start, 0.0), &seen));
			EXPECT_TRUE(FakeRobot::waitFor(result));
			// The first cycle starts the motion's clock; its time step is 0.
			return seen.size() >= 2 ? seen[1].dt : -1.0;
		}
	};
}

TEST(FakeFrankaControlStream, PandaArmStreamRunsItsMotionsAt1000HzOnASevenJointArmInstance)
{
	SteppedStream<FakeFrankaControlStream> stream;
	EXPECT_EQ(stream.name(), "Fake Franka Panda Stream");
	EXPECT_EQ(stream.robotType(), "Franka Emika Panda");
	EXPECT_EQ(stream.robotStreamType(), RobotStreamType::Simulated);
	EXPECT_EQ(stream.robotInstance(), nullptr) << "the instance is made at the first initialisation";

	ASSERT_TRUE(stream.init());
	ASSERT_NE(stream.robotInstance(), nullptr);
	EXPECT_EQ(stream.robotModel().get(), frankaPandaArmRobotModel().get());
	EXPECT_EQ(stream.numberOfJoints(), 7u);
	EXPECT_EQ(FakeRobot::publishedPositions(stream).size(), 7);
	EXPECT_DOUBLE_EQ(stream.loopTimeStep(), 0.001);
}

TEST(FakeFrankaControlStream, PandaHandStreamRunsItsMotionsAt500HzOnTheHandModel)
{
	SteppedStream<FakeFrankaHandControlStream> stream;
	EXPECT_EQ(stream.name(), "Fake Franka Panda Hand Stream");
	EXPECT_EQ(stream.robotType(), "Franka Emika Panda + Hand");

	ASSERT_TRUE(stream.init());
	EXPECT_EQ(stream.robotModel().get(), frankaPandaArmHandRobotModel().get());
	EXPECT_DOUBLE_EQ(stream.loopTimeStep(), 0.002);
}

TEST(FakeFrankaControlStream, InitialisingAgainKeepsTheInstance)
{
	SteppedStream<FakeFrankaControlStream> arm;
	SteppedStream<FakeFrankaHandControlStream> hand;
	ASSERT_TRUE(arm.init());
	ASSERT_TRUE(hand.init());
	const auto armInstance = arm.robotInstance();
	const auto handInstance = hand.robotInstance();

	arm.initRobotInstance();
	hand.initRobotInstance();
	arm.configure(nullptr);
	EXPECT_EQ(arm.robotInstance(), armInstance);
	EXPECT_EQ(hand.robotInstance(), handInstance);
}
