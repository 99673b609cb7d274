#include "Franka/FakeFrankaControlStream.h"

#include "Constants.h"
#include "Franka/FrankaModels.h"
#include "RobotInstance.h"

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kPandaArmLoopRateHz = 1000.0;

		/// A new instance on `model`, or none when the model could not be loaded.
		std::shared_ptr<RobotInstance> makeInstance(std::shared_ptr<const RobotModel> model)
		{
			if (!model)
				return nullptr;
			return std::make_shared<RobotInstance>(std::move(model));
		}
	}

	FakeFrankaControlStream::FakeFrankaControlStream() : FakeRobotControlStream(ROBOT_NAME_FRANKA_PANDA, "Fake Franka Panda Stream")
	{
		m_loopRateHz = kPandaArmLoopRateHz;
	}

	// The worker and the motion thread call into this object until they have ended.
	FakeFrankaControlStream::~FakeFrankaControlStream() { shutDown(); }

	void FakeFrankaControlStream::initRobotInstance()
	{
		if (!m_robotInstance)
			m_robotInstance = makeInstance(frankaPandaArmRobotModel());
	}

	FakeFrankaHandControlStream::FakeFrankaHandControlStream()
		: FakeRobotControlStream(ROBOT_NAME_FRANKA_PANDA_HAND, "Fake Franka Panda Hand Stream")
	{
	}

	FakeFrankaHandControlStream::~FakeFrankaHandControlStream() { shutDown(); }

	void FakeFrankaHandControlStream::initRobotInstance()
	{
		if (!m_robotInstance)
			m_robotInstance = makeInstance(frankaPandaArmHandRobotModel());
	}
}
