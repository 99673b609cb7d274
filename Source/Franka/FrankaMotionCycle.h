#pragma once
// The control callback of one Panda motion, and the hand-over of its states and messages to the
// runner's monitor thread.

#include "ControlIterationInfo.h"
#include "Franka/FrankaStateConversions.h"
#include "MotionGenerator.h"
#include "SpscQueue.h"

#include <franka/control_types.h>
#include <franka/duration.h>
#include <franka/robot_state.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace Vantorel::Robotics
{
	/// Something a motion's control cycle has to say. The cycle hands it on instead of logging,
	/// and the monitor thread logs it (category "Robotics.FrankaRunner").
	struct FrankaCycleEvent
	{
		enum class Kind : std::uint8_t
		{
			/// A measured joint speed exceeded the velocity guard (level 4).
			JointTooFast,
			/// The generator reported an error in cycle `iteration` (level 4).
			GeneratorFailed,
			/// The generator's command cannot be sent in cycle `iteration` (level 4).
			CommandNotSendable,
			/// The generator reported finished in cycle `iteration` (level 2).
			Finished,
			/// The robot's desired value was still `left` from the finished motion's last command
			/// after the cycles the runner waits for it (level 4).
			EndedShort,
			/// The generator said `message` (logged with its own level and category).
			GeneratorMessage,
		};
		Kind kind = Kind::Finished;
		std::int32_t iteration = 0;
		double left = 0.0;
		CycleMessage message;
	};

	/// Logs `event` with its level and text.
	void logFrankaCycleEvent(const FrankaCycleEvent& event);

	/// The hand-over from a motion's control thread to the monitor thread: every state the robot
	/// delivered and the cycle's events, each in a lock-free queue. A push never allocates and
	/// never waits: the states' queue grows into room the monitor makes ready
	/// (`prepareGrowth`: as much again as the queue holds, at least `kMinGrowth` states, so
	/// that a monitor that falls behind more than once finds the room doubled), and when the
	/// monitor has fallen so far behind that there is none, the entry is dropped and counted,
	/// and the last dropped state is kept for `flush`. Entries
	/// queued and entries the monitor has handled are counted, so that a motion's end can wait
	/// until the monitor has published and logged all of it.
	///
	/// Threads: `push…`, `flush` and `takeDropCounts` on the control thread, `pop…`,
	/// `prepareGrowth` and `handled` on the monitor thread; `allHandled` on any.
	class FrankaMotionOutlet
	{
	public:
		/// The least room the states' queue grows by: two seconds of a robot's states at 1 kHz,
		/// or a simulated robot that runs faster than its clock while the monitor waits.
		static constexpr std::size_t kMinGrowth = 2048;

		/// Room for `stateCapacity` states at once and `kMinGrowth` more ready to grow into.
		FrankaMotionOutlet(std::size_t stateCapacity, std::size_t eventCapacity);

		void pushState(const franka::RobotState& state);
		void pushEvent(const FrankaCycleEvent& event);
		/// After the control loop, where allocating is allowed: queues the last state when it
		/// was dropped, so that the motion's end still reaches the listeners, and hands over
		/// `after`, the robot's state read after the loop, for `popAfter`.
		void flush(const std::optional<franka::RobotState>& after);
		/// States and events dropped since the last call.
		std::pair<std::uint64_t, std::uint64_t> takeDropCounts();

		bool popState(franka::RobotState& out);
		/// The state `flush` handed over, once; every state queued before it can be popped by
		/// the time it is taken.
		bool popAfter(franka::RobotState& out);
		/// Makes room ready for the states' queue to grow into, unless some is ready (allocates).
		void prepareGrowth();
		bool popEvent(FrankaCycleEvent& out);
		/// The monitor is done with one popped entry.
		void handled();

		bool allHandled() const;

	private:
		SpscQueue<franka::RobotState> m_states;
		SpscQueue<FrankaCycleEvent> m_events;
		std::atomic<std::uint64_t> m_queued{0};
		std::atomic<std::uint64_t> m_handled{0};
		std::uint64_t m_droppedStates = 0;
		std::uint64_t m_droppedEvents = 0;
		/// The last state that found the queue full, while no later one was queued.
		std::optional<franka::RobotState> m_lastDropped;
		/// The state read after the loop; published by `m_afterReady`.
		std::optional<franka::RobotState> m_after;
		std::atomic<bool> m_afterReady{false};
		/// The states the queue holds with the room made ready so far (monitor only).
		std::size_t m_stateRoom = 0;
	};

	/// The control callback of one Panda motion. Each cycle: a measured joint speed above the
	/// velocity guard (or one that is not a number) ends the motion; the state goes to the
	/// outlet, is converted for the generator (`ControlIterationInfo`), the generator steps and
	/// its set-point is returned as the command. A command that cannot be sent (not finite, not a
	/// rigid pose, or refused by `convert`) or a generator error ends the motion with the
	/// continuation of the last two commands, so that the commanded velocity does not jump; a
	/// finished generator's last command is held until the robot's desired value has reached it
	/// (the robot filters every command), or for at most `kMaxSettlingCycles` cycles.
	///
	/// What a motion cannot change is prepared at construction (the conversion, the command
	/// `convert` makes, the outlet's room, the step the generator writes into with `stepInto`):
	/// a cycle allocates nothing and takes no lock beyond what the generator and `convert` do,
	/// and logs nothing: events go to the outlet, and so do the generator's messages, which it
	/// is told to keep (`keepCycleMessages`).
	///
	/// Threads: the control thread calls it; the guard and the abort flag are read atomically.
	template <typename T, typename Command>
	class FrankaMotionCycle
	{
	public:
		/// The command for a set-point; empty when the set-point makes none.
		using Convert = std::function<std::optional<Command>(const T&)>;

		/// The motion ends once the robot's desired value is this close to the held command
		/// (rad; m and rad for a pose), or after this many cycles.
		static constexpr double kSettled = 1e-9;
		static constexpr int kMaxSettlingCycles = 1000;

		/// `info` holds the motion's first state and was `init`ed; all references outlive the cycle.
		FrankaMotionCycle(MotionGenerator<T>& generator, Convert convert, FrankaStateConverter converter, ControlIterationInfo& info,
			FrankaMotionOutlet& outlet, const std::atomic<double>& velocityLimit, const std::atomic<bool>& abortRequested);

		Command operator()(const franka::RobotState& state, franka::Duration period);

		/// Whether the generator reported finished and the robot's desired value reached its last
		/// command (the motion ended at its end).
		bool finished() const { return m_finished; }

	private:
		Command settle(const franka::RobotState& state, bool excess);

		MotionGenerator<T>& m_generator;
		Convert m_convert;
		FrankaStateConverter m_converter;
		ControlIterationInfo& m_info;
		FrankaMotionOutlet& m_outlet;
		const std::atomic<double>& m_velocityLimit;
		const std::atomic<bool>& m_abortRequested;
		/// The last two commands sent, for the command that replaces a failed generator's.
		std::optional<Command> m_last;
		std::optional<Command> m_previous;
		/// The finished generator's last command, held until the robot's filter reaches it.
		std::optional<Command> m_settling;
		int m_settlingCycles = 0;
		bool m_finished = false;
		bool m_excessReported = false;
		/// The generator's step, its command prepared at construction.
		MotionStep<T> m_step;
	};

	extern template class FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions>;
	extern template class FrankaMotionCycle<Eigen::Isometry3d, franka::CartesianPose>;
}
