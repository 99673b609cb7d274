/*
 * Holds the latest values received for one recipe, the set of variables a client asked for.
 * update() copies the requested fields from a Package, and the getters return copies, both under
 * m_mutex, so a reader never sees a half-written vector. Two getter calls may still straddle an
 * update. failNextRead() arms a single failure that the matching getter then throws.
 */
#include "ur_rtde/robot_state.h"

#include "ArmCore.h"

#include <stdexcept>
#include <utility>

namespace ur_rtde
{
	using simulation::detail::Package;
	namespace var = simulation::detail;

	// recipeOf turns the names into a bit mask, which update() tests for each field.
	RobotState::RobotState(const std::vector<std::string>& variables) : m_variables(simulation::detail::recipeOf(variables)) {}

	RobotState::~RobotState() = default;

	void RobotState::update(const Package& package)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Only the recipe's variables are sent; the others keep their empty start values.
		if (m_variables & var::kTimestamp)
			m_timestamp = package.timestamp;
		if (m_variables & var::kActualQ)
			m_actualQ = package.actualQ;
		if (m_variables & var::kActualTcpPose)
			m_actualTcpPose = package.actualTcpPose;
		if (m_variables & var::kTargetTcpPose)
			m_targetTcpPose = package.targetTcpPose;
		if (m_variables & var::kToolAnalogInput0)
			m_toolAnalogInput0 = package.toolAnalogInput0;
		if (m_variables & var::kToolAnalogInput1)
			m_toolAnalogInput1 = package.toolAnalogInput1;
		if (m_variables & var::kToolAnalogInputTypes)
			m_toolAnalogInputTypes = package.toolAnalogInputTypes;
		if (m_variables & var::kRuntimeState)
			m_runtimeState = package.runtimeState;
		if (m_variables & var::kSafetyMode)
			m_safetyMode = package.safetyMode;
	}

	// Only one failure can be pending: a second call replaces the first, and an empty name cancels
	// it.
	void RobotState::failNextRead(const std::string& variable)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_failingVariable = variable;
	}

	// The caller must already hold m_mutex, which isn't recursive, so this must not lock it again.
	void RobotState::checkRead(const char* variable)
	{
		if (!m_failingVariable.empty() && m_failingVariable == variable)
		{
			// Cleared before the throw, so the same read succeeds next time. Reads of other
			// variables leave the failure pending.
			m_failingVariable.clear();
			throw std::runtime_error(std::string("unable to get state data for specified key: ") + variable);
		}
	}

	const std::vector<double> RobotState::getActual_q()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("actual_q");
		return m_actualQ;
	}

	double RobotState::getTimestamp()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("timestamp");
		return m_timestamp;
	}

	const std::vector<double> RobotState::getActual_TCP_pose()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("actual_TCP_pose");
		return m_actualTcpPose;
	}

	const std::vector<double> RobotState::getTarget_TCP_pose()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("target_TCP_pose");
		return m_targetTcpPose;
	}

	double RobotState::getTool_analog_input_0()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The key has no underscore before the digit, unlike the getter's name; failNextRead needs
		// this exact spelling.
		checkRead("tool_analog_input0");
		return m_toolAnalogInput0;
	}

	double RobotState::getTool_analog_input_1()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("tool_analog_input1");
		return m_toolAnalogInput1;
	}

	std::uint32_t RobotState::getTool_analog_input_types()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("tool_analog_input_types");
		return m_toolAnalogInputTypes;
	}

	std::uint32_t RobotState::getRuntime_state()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("runtime_state");
		return m_runtimeState;
	}

	std::int32_t RobotState::getSafety_mode()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		checkRead("safety_mode");
		return m_safetyMode;
	}
}
