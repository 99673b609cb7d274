#include "UniversalRobots/URControlStream.h"

#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRunner.h"

#include <Core/Log.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "URControlStream";

		/// The identifiers under which the runner's interfaces are offered.
		std::vector<std::string> runnerInterfaceIds()
		{
			return {StatusInterface::id(), ControllerConfigurationInterface::id(), CartesianPTPControlInterface::id(), JointPTPControlInterface::id()};
		}
	}

	URControlStream::URControlStream(const URRobotLocation& location, const std::string& name)
		: RobotStateStream(location.urType.value(), RobotStreamType::Control, name), m_location(location)
	{
		VANTOREL_LOG(2, "", "Starting control stream for robot: " << location.urType.value());
		if (std::shared_ptr<const RobotModel> model = urArmRobotModel(location.urType.value()))
			init(std::make_shared<RobotInstance>(std::move(model)));
		runner = std::make_unique<URRunner>(location, m_robotInstance, RateLimits{0, 0, 0, 0});
	}

	URControlStream::~URControlStream()
	{
		close();
		runner.reset();
	}

	std::string URControlStream::uuid() const { return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))); }

	bool URControlStream::openImpl()
	{
		// A closed stream opens with a new runner, which connects at the next start.
		if (!runner)
			runner = std::make_unique<URRunner>(m_location, m_robotInstance, RateLimits{0, 0, 0, 0});
		registerControlInterface(StatusInterface::id(), static_cast<StatusInterface*>(runner.get()));
		registerControlInterface(ControllerConfigurationInterface::id(), static_cast<ControllerConfigurationInterface*>(runner.get()));
		registerControlInterface(CartesianPTPControlInterface::id(), static_cast<CartesianPTPControlInterface*>(runner.get()));
		registerControlInterface(JointPTPControlInterface::id(), static_cast<JointPTPControlInterface*>(runner.get()));
		return true;
	}

	bool URControlStream::closeImpl()
	{
		// The entries point into the runner: nothing may find them once it is gone.
		for (const std::string& id : runnerInterfaceIds())
			removeControlInterface(id);
		runner.reset();
		m_connected = false;
		return true;
	}

	bool URControlStream::startImpl()
	{
		if (!runner)
			return false;
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, kCategory, "No UR model for the robot type '" << robotType() << "', can't start stream");
			return false;
		}
		if (runner->status() != RobotRunner::RunnerStatus::NotConnected)
		{
			VANTOREL_LOG(2, "", "Connection to the robot already open");
			return true;
		}
		VANTOREL_LOG(2, "", "Connecting to the UR robot at the IP address " << m_location.ip.value());
		// The runner tells why it could not connect, with the address.
		if (!runner->connect())
			return false;
		m_connected = true;
		if (std::shared_ptr<const RobotState> state = runner->lastState())
			publishNewData(std::move(state));
		return true;
	}

	bool URControlStream::stopImpl()
	{
		m_connected = false;
		// A connection already lost has nothing left to end.
		if (!runner || runner->status() == RobotRunner::RunnerStatus::NotConnected)
			return true;
		return runner->disconnect();
	}

	std::optional<Vantorel::Stream::WorkContinuation> URControlStream::doWork()
	{
		const TimePoint start = Vantorel::Stream::now();
		if (runner && m_connected)
		{
			if (runner->status() == RobotRunner::RunnerStatus::NotConnected)
			{
				// The arm is gone: its last state is no news, and the stream no longer runs.
				VANTOREL_LOG(4, "", "Lost the connection to the UR robot at the IP address " << m_location.ip.value());
				m_connected = false;
				stopAfterThisWork();
				return std::nullopt;
			}
			// Nothing else reads the arm while it stands or is moved by hand: the runner's state
			// would otherwise stay as the last motion left it.
			if (runner->publishCurrentState())
				if (std::shared_ptr<const RobotState> state = runner->lastState())
					publishNewData(std::make_shared<RobotState>(*state));
		}
		return WorkContinuation{start + std::chrono::duration_cast<Ticks>(std::chrono::milliseconds(PUBLISH_PERIOD_MS)), true};
	}
}
