#pragma once
// The read-only robot stream of a Universal Robots arm.

#include "RobotStateStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	struct URRobotLocation;

	/// The RTDE output variables the state stream subscribes to: "timestamp", "actual_q",
	/// "actual_TCP_pose", "tool_analog_input0", "tool_analog_input1" and
	/// "tool_analog_input_types". Built on first use, once per process.
	const std::vector<std::string>& urStateRecipe();

	/// A UR arm's states as a State stream: opening subscribes to `urStateRecipe` at the
	/// location's `ip`; while open, every `periodMs` (20 by default) the arm's latest state is
	/// published as a `URRobotState`. It always describes the arm with the UR5e model,
	/// whatever the location's `urType`, and sends nothing to the arm. The holder offers
	/// "PlanningFrameInterface" only.
	///
	/// An arm that cannot be reached fails the open with two error lines (the address, then
	/// the library's reason); a stream whose model failed to load refuses to open. Outside an
	/// open connection `doWork` publishes nothing. A connection lost while open is noticed by
	/// the next work, within one period: the stream logs one error naming the address,
	/// publishes nothing more and stops itself; a start connects again, and so do a close and
	/// an open.
	///
	/// Threads: life cycle on the host's life-cycle thread, `doWork` on the worker;
	/// `setPeriodMs` from any thread.
	class URStateStream : public RobotStateStream
	{
	public:
		URStateStream(const URRobotLocation& location, const std::string& name);
		/// Closes the stream.
		~URStateStream() override;

		/// The publish period from the next `doWork` on, ms; 0 publishes as fast as the worker
		/// runs.
		void setPeriodMs(std::uint64_t periodMs) { m_periodMs.store(periodMs, std::memory_order_relaxed); }
		std::uint64_t periodMs() const { return m_periodMs.load(std::memory_order_relaxed); }

		/// The decimal text of the object's address.
		std::string uuid() const override;
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		/// Connects again when the connection was lost; true otherwise, doing nothing.
		bool startImpl() override;
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override;

	private:
		struct Impl;

		std::atomic<std::uint64_t> m_periodMs{20};
		/// The loss of the connection was reported (once per connection).
		std::atomic<bool> m_lost{false};
		std::unique_ptr<Impl> impl;
	};
}
