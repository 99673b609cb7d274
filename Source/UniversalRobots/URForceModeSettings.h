#pragma once
// What a UR arm's active controller configuration asks of the arm's force mode before a
// motion: end it, start it along one base axis, or leave it alone.

#include "ErrorInterface.h"
#include "RateLimits.h"
#include "RobotControlInterfaces.h"

#include <array>
#include <vector>

namespace Vantorel::Robotics
{
	/// The force-mode settings of one motion, read from the controller configuration that is
	/// active when the motion starts: "Position Control" ends force mode; "Force Control" starts
	/// it with a force of "Force (N)" along the base axis "Axis (Base Frame)" ("X", "Y" or "Z"
	/// after trimming white space, case-sensitive), compliant along that axis at no more than the
	/// motion's translational speed; any other name, the empty one included, leaves force mode as
	/// it is. The fields are the arguments of the RTDE `forceMode` call.
	///
	/// Units: the force in newtons (at most `FORCE_CONTROL_MAX_FORCE` either way), the wrench
	/// pushes against the force's sign (a force of 10 N along Z gives a wrench of −10 on Z);
	/// speed limits in m/s along and rad/s about the axes; the task frame is the base frame.
	///
	/// Threads: a value; `fromConfiguration` reads only its arguments and may run on any thread.
	struct URForceModeSettings
	{
		/// What the arm's force mode does before the motion.
		enum class Action
		{
			/// No force-mode call: the configuration is neither of the UR arm's two.
			Unchanged,
			/// `forceModeStop`: "Position Control".
			End,
			/// `forceMode` with the fields below: "Force Control".
			Start
		};

		/// The force-mode type: forces along the base frame's axes.
		static constexpr int FORCE_MODE_TYPE = 2;
		/// The largest speeds along (m/s) and about (rad/s) the compliant axes.
		static constexpr std::array<double, 6> FORCE_CONTROL_LIMITS = {2.0, 2.0, 2.0, 1.0, 1.0, 1.0};
		/// The largest force magnitude of "Force Control", N: the controller's default limit of the
		/// force the tool may exert in normal safety mode. Larger forces are refused.
		static constexpr double FORCE_CONTROL_MAX_FORCE = 150.0;

		/// Reads `configuration` for a motion with `limits` (its translational speed in mm/s caps
		/// the compliant axis; a speed that is not a positive number gives that axis 0). A "Force
		/// Control" configuration without a finite force within the largest, or without one of the
		/// three axes, is an error whose message is the line to log.
		static Utils::Expected<URForceModeSettings, ErrorFrontEnd> fromConfiguration(
			const ControllerConfiguration& configuration, const RateLimits& limits);

		Action action = Action::Unchanged;
		/// Six zeros: the base frame.
		std::vector<double> taskFrame = std::vector<double>(6, 0.0);
		/// 1 at the compliant axis, 0 elsewhere.
		std::vector<int> selection = std::vector<int>(6, 0);
		/// Minus the force at the compliant axis, 0 elsewhere.
		std::vector<double> wrench = std::vector<double>(6, 0.0);
		int type = FORCE_MODE_TYPE;
		std::vector<double> limits = std::vector<double>(FORCE_CONTROL_LIMITS.begin(), FORCE_CONTROL_LIMITS.end());
	};
}
