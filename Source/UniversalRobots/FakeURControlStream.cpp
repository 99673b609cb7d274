/*
 * Simulates a UR arm by adding two tool analog inputs to the states its base class produces. The
 * setter stores the inputs under their own mutex and then publishes; state generation copies them
 * back through the locked getter. The robot model is looked up from the robot type when the stream
 * has no instance yet.
 */
#include "UniversalRobots/FakeURControlStream.h"

#include "Constants.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr URRobotState::AnalogIoState::Input kInitialInput{ToolAnalogType::Current, 4.0};
	}

	FakeURControlStream::FakeURControlStream(const std::string& urType, const std::string& name) : FakeRobotControlStream(urType, name)
	{
		m_analogIoState.input0 = kInitialInput;
		m_analogIoState.input1 = kInitialInput;
	}

	FakeURControlStream::FakeURControlStream(const std::string& name) : FakeURControlStream(ROBOT_NAME_UR5E, name) {}

	// The worker and the motion thread call into this object until they have ended.
	FakeURControlStream::~FakeURControlStream() { shutDown(); }

	URRobotState::AnalogIoState FakeURControlStream::analogIoState() const
	{
		std::lock_guard<std::mutex> lock(m_analogMutex);
		return m_analogIoState;
	}

	void FakeURControlStream::setAnalogIoState(const URRobotState::AnalogIoState& state)
	{
		{
			// Scoped so that the lock ends before publishing: generateRobotState takes the same
			// non-recursive mutex, so holding it here would deadlock.
			std::lock_guard<std::mutex> lock(m_analogMutex);
			m_analogIoState = state;
		}
		// Outside the analog lock: listeners of the publication may read the state back.
		publishRobotState();
	}

	void FakeURControlStream::initRobotInstance()
	{
		if (m_robotInstance)
			return;
		// A null model leaves m_robotInstance empty.
		if (std::shared_ptr<const RobotModel> model = urArmRobotModel(robotType()))
			m_robotInstance = std::make_shared<RobotInstance>(std::move(model));
	}

	std::unique_ptr<RobotState> FakeURControlStream::generateRobotState()
	{
		std::unique_ptr<RobotState> base = FakeRobotControlStream::generateRobotState();
		if (!base)
			return nullptr;
		auto state = std::make_unique<URRobotState>(*base);
		state->analogIoState = analogIoState();
		return state;
	}

	FakeUR5ControlStream::FakeUR5ControlStream(const std::string& name) : FakeURControlStream(ROBOT_NAME_UR5, name) {}

	// Ends the threads while this layer still exists; the base destructor calls shutDown again.
	FakeUR5ControlStream::~FakeUR5ControlStream() { shutDown(); }
}
