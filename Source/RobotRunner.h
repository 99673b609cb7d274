#pragma once
// The base of every connection to a real robot.

#include "DynamicsInterface.h"
#include "MotionGeneratorBase.h"
#include "RateLimits.h"
#include "RobotControlInterfaces.h"
#include "RobotLocation.h"
#include "TorqueControllerBases.h"

#include <Core/Configurable.h>
#include <Core/Signal.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	class RobotInstance;
	class RobotState;

	/// A connection to one real robot, owned by a control stream: it connects, reads the
	/// robot's states, runs motions and reports its status. The base keeps what every runner
	/// shares: the robot's location (in the status interface), the shared robot instance, the
	/// rate limits, the record of the motion in progress, the last state read from the robot and
	/// the signal through which each new state reaches the owning stream. Dynamics queries fall
	/// back to the robot model where the runner has no native computation.
	///
	/// A subclass supplies `status`, `connect`, `disconnect`, the motion-status operations of
	/// `StatusInterface` and the motion starts of the control interfaces it offers. It emplaces
	/// `m_activeMotion` when it starts a motion, fulfils the promise from its control thread
	/// when the motion ends, resets the record afterwards, and stops its threads before the base
	/// is destroyed. Every access to the record holds `m_activeMotionMutex`, so that a stop
	/// request never reaches a generator that the control thread is destroying.
	///
	/// Threads: `publishState` runs on the runner's reading or control threads and its
	/// listeners run there, under the signal's own mutex (so a listener that disconnects from
	/// another thread waits for a running emission and is never called afterwards). `lastState`
	/// is safe from any thread. The active-motion record has a mutex of its own; it is never
	/// held while a control cycle runs, only for the record's own changes and short reads.
	class RobotRunner : public Vantorel::Configurable, public StatusInterface, public DynamicsInterfaceWithFallback
	{
	public:
		/// The record of the motion in progress. Members are destroyed in reverse order: the
		/// future, the promise (an unfulfilled promise leaves its future with a broken-promise
		/// error), the controller, the generator.
		struct ActiveMotion
		{
			/// The generator driving the motion; empty for a torque-controlled motion.
			std::unique_ptr<MotionGeneratorBase> generator;
			/// The torque controller driving the motion; empty for a generator motion.
			std::unique_ptr<TorqueControllerBase> controller;
			/// Fulfilled when the motion ends: true when it ended well.
			std::promise<bool> promise;
			/// The promise's future, handed to callers (`MotionResult`, `currentMotionFuture`).
			std::shared_future<bool> future;
		};

		/// What `status()` reports.
		enum class RunnerStatus : int
		{
			/// No robot handle, or the connection is down.
			NotConnected = 0,
			/// Connected; the robot is stopped by its user stop.
			UserStopped = 1,
			/// Connected and idle, ready for a motion.
			Idle = 2,
			/// A motion started through this runner is in progress.
			Moving = 3,
			/// The robot moves or is guided other than by a motion of this runner.
			MovingExternally = 4,
			/// A reflex, fault, protective or emergency stop, a violation, or no definite state.
			Error = 5
		};

		/// Takes `location` over (when given; a note is logged) and shares `instance`. No motion,
		/// no last state.
		RobotRunner(std::unique_ptr<RobotLocation> location, const std::shared_ptr<RobotInstance>& instance, const RateLimits& rateLimits);
		/// Takes over the location, limits, motion record, instance and last state. The state
		/// signal stays behind: the new runner starts without listeners.
		RobotRunner(RobotRunner&& other);
		/// As the move constructor; this runner's listeners are disconnected first.
		RobotRunner& operator=(RobotRunner&& other);
		RobotRunner(const RobotRunner&) = delete;
		RobotRunner& operator=(const RobotRunner&) = delete;
		/// Disconnects every listener of the state signal.
		~RobotRunner() override;

		/// Writes the host configuration, then the children "Location" and "Instance".
		void configuration(Vantorel::Properties* properties) const override;
		/// Reads the host configuration, then the children "Location" and "Instance" when present.
		void configure(const Vantorel::Properties* properties) override;

		virtual RunnerStatus status() const = 0;
		virtual bool connect() = 0;
		virtual bool disconnect() = 0;

		/// Whether `status()` is anything but NotConnected.
		bool isConnected() const;
		/// The last published state (shared); empty before the first.
		std::shared_ptr<const RobotState> lastState() const;
		/// The running motion's future; empty when no motion is in progress.
		std::optional<std::shared_future<bool>> currentMotionFuture() const;
		/// The running motion's generator; null without a motion or for a torque-controlled one.
		/// The pointer is valid only while the motion runs: the control thread destroys the
		/// generator when the motion ends.
		MotionGeneratorBase* activeMotionGenerator() override;

		/// Emitted by `publishState` with each new state, on the publishing thread.
		Vantorel::SignalImpl<0, std::shared_ptr<const RobotState>> signalNewState{Vantorel::SignalLocking::OwnMutex};

	protected:
		/// Makes `state` the last state and emits it to the listeners. An empty pointer is
		/// logged and ignored.
		void publishState(std::shared_ptr<const RobotState> state);

		/// The motion in progress; read and changed only while holding `m_activeMotionMutex`.
		std::optional<ActiveMotion> m_activeMotion;
		mutable std::mutex m_activeMotionMutex;
		std::shared_ptr<RobotInstance> m_robotInstance;

	private:
		std::shared_ptr<const RobotState> m_lastState;
		/// Guards `m_lastState` only: readers on other threads copy it while the runner replaces it.
		mutable std::mutex m_lastStateMutex;
	};
}
