/*
 * Connects a Receiver, which carries the requested variables, to the ArmCore found by host name
 * and reads its current RobotState. The state is fetched from the core on each request and not
 * kept here.
 */
#include "ur_rtde/rtde_receive_interface.h"

#include "ArmCore.h"
#include "ArmRegistry.h"
#include "ur_rtde/robot_state.h"

#include <stdexcept>

namespace ur_rtde
{
	using simulation::detail::Receiver;

	RTDEReceiveInterface::RTDEReceiveInterface(std::string hostname, std::vector<std::string> variables, bool, bool)
		: m_arm(simulation::detail::connectToArm(hostname)), m_receiver(std::make_shared<Receiver>())
	{
		// The recipe is set before connecting, so the core finds it complete. The two unnamed
		// flags have no effect.
		m_receiver->variables = simulation::detail::recipeOf(variables);
		m_arm->connectReceiver(m_receiver);
	}

	RTDEReceiveInterface::~RTDEReceiveInterface() { m_arm->disconnectReceiver(m_receiver); }

	void RTDEReceiveInterface::disconnect() { m_arm->disconnectReceiver(m_receiver); }

	bool RTDEReceiveInterface::reconnect()
	{
		m_arm->connectReceiver(m_receiver);
		return m_arm->isConnected(*m_receiver);
	}

	bool RTDEReceiveInterface::isConnected() { return m_arm->isConnected(*m_receiver); }

	std::uint32_t RTDEReceiveInterface::getRuntimeState()
	{
		// A variable outside the recipe throws here, whereas RobotState's getter would return its
		// start value. With the variable requested but no state available, the result is 0.
		if (!(m_receiver->variables & simulation::detail::kRuntimeState))
			throw std::runtime_error("unable to get state data for specified key: runtime_state");
		const std::shared_ptr<RobotState> state = robot_state();
		return state ? state->getRuntime_state() : 0u;
	}

	std::int32_t RTDEReceiveInterface::getSafetyMode()
	{
		if (!(m_receiver->variables & simulation::detail::kSafetyMode))
			throw std::runtime_error("unable to get state data for specified key: safety_mode");
		const std::shared_ptr<RobotState> state = robot_state();
		return state ? state->getSafety_mode() : 0;
	}

	std::shared_ptr<RobotState> RTDEReceiveInterface::robot_state() const { return m_arm->stateOf(*m_receiver); }
}
