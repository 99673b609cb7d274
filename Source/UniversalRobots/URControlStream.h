#pragma once
// The robot stream through which a Universal Robots arm is seen and moved.

#include "RobotStateStream.h"
#include "UniversalRobots/URRobotLocation.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace Vantorel::Robotics
{
	class URRunner;

	/// A UR arm as a Control stream: owns a `URRunner` on the UR model named exactly by the
	/// location's `urType` (no limits of its own: rate limits 0). Opening registers the runner's
	/// "StatusInterface", "ControllerInterface", "CartesianPTPControlInterface" and
	/// "JointPTPControlInterface" (no gravity compensation); starting connects the runner and
	/// publishes its `URRobotState`; while running, every 100 ms the runner reads the arm and
	/// the stream publishes a plain `RobotState` copy of that state. Stopping disconnects;
	/// closing deletes the runner and removes its interfaces; opening again makes a new runner.
	///
	/// A connection lost while running (either RTDE interface) is noticed by the next work,
	/// within 100 ms: the stream logs one error naming the address, publishes nothing more,
	/// and stops itself (the runner reports not connected); starting it again, or closing and
	/// opening it, connects anew.
	///
	/// A `urType` that names no UR model (or a model that failed to load) leaves the stream
	/// without an instance: it then refuses to start (logged) rather than convert states
	/// without one.
	///
	/// Threads: the life-cycle operations on the host's life-cycle thread, `doWork` on the
	/// stream's worker; interface look-ups from any thread (the holder's lock). Runner states
	/// published by its motion wait thread go to the runner's own listeners, not this stream's.
	class URControlStream : public RobotStateStream
	{
	public:
		URControlStream(const URRobotLocation& location, const std::string& name);
		/// Closes the stream (deleting the runner).
		~URControlStream() override;

		/// The decimal text of the object's address.
		std::string uuid() const override;
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

		/// The publish period of `doWork`, ms.
		static constexpr std::int64_t PUBLISH_PERIOD_MS = 100;

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		std::optional<WorkContinuation> doWork() override;

	private:
		URRobotLocation m_location;
		std::unique_ptr<URRunner> runner;
		/// Connected by the start; cleared by the stop, the close, or a lost connection.
		std::atomic<bool> m_connected{false};
	};
}
