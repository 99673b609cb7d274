#pragma once
// The per-cycle record a control loop hands its motion generator or torque controller.

#include "RobotState.h"

#include <Eigen/Core>

#include <chrono>
#include <cstdint>
#include <optional>

namespace Vantorel::Robotics
{
	/// What a control loop knows at the start of one cycle of a motion: the latest state,
	/// when the motion started, the seconds since then and since the previous cycle, and the
	/// cycle count. One record per motion, reset with `init` before the first cycle and
	/// updated once per cycle; read and written by the control-loop thread only.
	struct ControlIterationInfo
	{
		/// The state given to the last `update`.
		std::optional<RobotState> state;
		/// Clock reading taken by the first `update` after `init`.
		std::chrono::steady_clock::time_point startTime;
		/// Seconds between the last two updates; 0 in the first cycle.
		double dt = 0.0;
		/// Seconds from `startTime` to the last update; 0 in the first cycle.
		double elapsed = 0.0;
		/// −1 after `init`, 0 in the first cycle, then counts the cycles. A default-constructed
		/// record starts at 0, so a loop must call `init` first.
		std::int32_t iteration = 0;
		/// Desired joint torques of this cycle, N·m, when the loop has them.
		std::optional<Eigen::VectorXd> tauDesired;

		/// Prepares the record for a new motion; keeps `state`, `startTime` and `tauDesired`.
		void init();
		/// Takes the state and time of a new cycle. The first cycle after `init` starts the
		/// clock itself and ignores `now`, so that dt and elapsed are 0 in that cycle.
		void update(const RobotState& newState, std::chrono::steady_clock::time_point now);
	};
}
