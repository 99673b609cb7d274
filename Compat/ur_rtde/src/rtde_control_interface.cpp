/*
 * Forwards each control call to the ArmCore found by host name, passing along this object's own
 * Controller, which identifies the connection. Arguments aren't checked here, and results and
 * exceptions are the core's. The constructor connects the controller, the destructor disconnects
 * it, and reconnect() uses the same Controller again.
 */
#include "ur_rtde/rtde_control_interface.h"

#include "ArmCore.h"
#include "ArmRegistry.h"

namespace ur_rtde
{
	using simulation::detail::Controller;

	// An unknown host name throws in the initialiser list, before any controller is connected, so
	// there is nothing to undo.
	RTDEControlInterface::RTDEControlInterface(std::string hostname, std::uint16_t flags, int ur_cap_port)
		: m_arm(simulation::detail::connectToArm(hostname)), m_controller(std::make_shared<Controller>())
	{
		m_arm->connectController(m_controller, flags, ur_cap_port);
	}

	// Passes false where disconnect() passes true, which lets the core tell destruction from a
	// requested disconnect.
	RTDEControlInterface::~RTDEControlInterface() { m_arm->disconnectController(m_controller, false); }

	void RTDEControlInterface::disconnect() { m_arm->disconnectController(m_controller, true); }

	bool RTDEControlInterface::reconnect() { return m_arm->reconnectController(m_controller); }

	bool RTDEControlInterface::isConnected() { return m_arm->isConnected(*m_controller); }

	bool RTDEControlInterface::moveJ(const std::vector<double>& q, double speed, double acceleration, bool asynchronous)
	{
		return m_arm->moveJ(*m_controller, q, speed, acceleration, asynchronous);
	}

	bool RTDEControlInterface::moveL(const std::vector<double>& pose, double speed, double acceleration, bool asynchronous)
	{
		return m_arm->moveL(*m_controller, pose, speed, acceleration, asynchronous);
	}

	bool RTDEControlInterface::isSteady() { return m_arm->isSteady(*m_controller); }

	// The last argument makes the stop synchronous; extensions::stopJ offers the choice.
	void RTDEControlInterface::stopJ(double a) { m_arm->stopJ(*m_controller, a, false); }

	void RTDEControlInterface::stopL(double a) { m_arm->stopL(*m_controller, a, false); }

	bool RTDEControlInterface::forceMode(const std::vector<double>& task_frame, const std::vector<int>& selection_vector,
		const std::vector<double>& wrench, int type, const std::vector<double>& limits)
	{
		return m_arm->forceMode(*m_controller, task_frame, selection_vector, wrench, type, limits);
	}

	bool RTDEControlInterface::forceModeStop() { return m_arm->forceModeStop(*m_controller); }

	bool RTDEControlInterface::teachMode() { return m_arm->teachMode(*m_controller, true); }

	bool RTDEControlInterface::endTeachMode() { return m_arm->teachMode(*m_controller, false); }
}
