#pragma once
// Follows a UR arm's point-to-point motion until the arm stands still, and judges whether it
// stands at the motion's target.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ur_rtde
{
	class RTDEControlInterface;
	class RTDEReceiveInterface;
}

namespace Vantorel::Robotics
{
	/// The wait loop of a UR runner's motion: polls the arm every `kPollPeriod`, has the owner
	/// publish its state, and once the arm reports standing still judges how the motion ended:
	/// at its target (each joint within `kJointTolerance`; the TCP within `kPositionTolerance`
	/// and `kOrientationTolerance`), or short of it, with the reason to log (the owner's own
	/// stop, a protective or emergency stop, another client's stop, a lost connection, or an
	/// arm that reported standing still while it moved, which the owner then brakes). The
	/// motion itself (its record, its future, its brake) stays with the owner.
	///
	/// Units: joint targets in radians; TCP targets as the arm takes them (metres and a rotation
	/// vector), compared in millimetres and radians.
	///
	/// Threads: `follow` runs on a thread that the owner starts as a host `StoppableThread` and
	/// returns when that thread is asked to stop; `wake` may come from any thread and ends the
	/// poll's wait early once the stop was asked for. The owner's calls come from the
	/// following thread.
	class URMotionWatch
	{
	public:
		/// How often the arm is polled while it moves.
		static constexpr std::chrono::milliseconds kPollPeriod{100};
		/// A motion counts as done when the arm stands this close to its target: each joint, rad;
		/// the TCP's position, mm, and its orientation, rad (0.1 degree).
		static constexpr double kJointTolerance = 1e-3;
		static constexpr double kPositionTolerance = 0.1;
		static constexpr double kOrientationTolerance = 0.1 * 3.14159265358979323846 / 180.0;

		/// A motion as its owner holds it.
		struct Motion
		{
			/// Still the owner's active motion.
			bool active = false;
			/// The owner brakes it itself; `brakeReason` is the line to log once it has ended
			/// (empty for a stop the user asked for).
			bool braking = false;
			std::string brakeReason;
			/// The target as sent: joint positions or the TCP pose.
			bool cartesian = false;
			std::vector<double> target;
		};

		/// How a motion whose arm stands still ends: `final` false when the arm turned out to be
		/// moving still; `reason` the line to log when it ended short of its target.
		struct End
		{
			bool final = true;
			bool reachedTarget = false;
			std::string reason;
		};

		/// What the watch needs of the runner whose motion it follows.
		class Owner
		{
		public:
			virtual ~Owner() = default;
			/// Motion `id` as it stands now.
			virtual Motion motion(std::uint64_t id) const = 0;
			/// Ends motion `id` with `reachedTarget`, when it is still the active one; true when it was.
			virtual bool completeMotion(std::uint64_t id, bool reachedTarget) = 0;
			/// Brakes motion `id` with its own deceleration; `reason` is logged when it has ended.
			virtual void brakeMotion(std::uint64_t id, const std::string& reason) = 0;
			/// Reads the arm's state and publishes it.
			virtual bool publishCurrentState() = 0;
		};

		/// `address` names the arm in log lines.
		URMotionWatch(Owner& owner, std::string address);
		URMotionWatch(const URMotionWatch&) = delete;
		URMotionWatch& operator=(const URMotionWatch&) = delete;

		/// Follows motion `id` on the arm behind the two interfaces until it ends or the calling
		/// thread is asked to stop (the motion then ends with false, without a log line). Force
		/// mode ends with the motion, before the owner learns that it ended.
		void follow(std::uint64_t id, const std::shared_ptr<ur_rtde::RTDEReceiveInterface>& receive,
			const std::shared_ptr<ur_rtde::RTDEControlInterface>& control);
		/// Ends the wait of a poll early, once the following thread was asked to stop.
		void wake();

		/// How motion `id` ends now that the arm reports standing still: asks the arm for its
		/// state, and, short of the target, for its safety mode and once more whether it stands.
		End judgeSteadyArm(std::uint64_t id, ur_rtde::RTDEReceiveInterface& receive, ur_rtde::RTDEControlInterface& control) const;

	private:
		/// Logs the reason of `end` and ends motion `id`, when it is still the active one.
		void endMotion(std::uint64_t id, const End& end);
		/// Sleeps until `until` or until the following thread is asked to stop.
		void waitUntil(std::chrono::steady_clock::time_point until);

		Owner& m_owner;
		const std::string m_address;
		std::mutex m_wakeMutex;
		std::condition_variable m_wake;
	};
}
