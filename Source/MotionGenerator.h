#pragma once
// Typed motion generators: the per-cycle result `MotionStep<T>`, the parameters every generator
// is built from, and `MotionGenerator<T>`, the base of every generator, with the contract
// between a generator and the control loop that runs it.
//
// How every control loop runs a generator (the simulated robot, the runners, the tele-operation):
//   1. Copy the robot's latest state and call `init` with it; false: the motion is not started.
//   2. Reset the loop's `ControlIterationInfo` with `init()` (iteration -1, elapsed and dt 0).
//   3. Each cycle: copy the latest state, `update(state, now)` the iteration info (the first
//      update sets the start time, so the first cycle sees elapsed 0 and iteration 0), call
//      `operator()` with it, command the robot with the step's `command`, publish the new state.
//   4. Stop when a step is `finished` (every `error` step is finished too) or when the loop's
//      own thread is told to stop; then fulfil the motion's result.
// `requestStop` may arrive at any time from another thread; the loop keeps calling the generator
// until it reports `finished`, so the generator decides how to come to rest.
//
// `ControlIterationInfo` and `RobotState` are only declared here; generator sources include
// "ControlIterationInfo.h", which brings the state along.

#include "MotionGeneratorBase.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <memory>

namespace Vantorel::Robotics
{
	struct ControlIterationInfo;
	class RobotState;

	/// The result of one control cycle. Exactly two command types exist:
	/// - `Eigen::VectorXd`: joint positions, one per joint of the robot model in model order
	///   (radians, millimetres for prismatic joints);
	/// - `Eigen::Isometry3d`: the effector pose in the world frame, translations in millimetres.
	/// An aggregate: `MotionStep<T>{finished, error, command}`.
	template <typename T>
	struct MotionStep
	{
		/// The motion has ended; the loop stops calling the generator.
		bool finished = false;
		/// The motion ended because of a failure. Always comes with `finished`.
		bool error = false;
		/// The set-point of this cycle. On a failure the robot's current joint positions or
		/// empty, as each generator documents.
		T command;
	};

	/// Something a control cycle has to say, kept for a loop that logs it from another thread:
	/// the level and category it is logged with and its text, all of static storage, so that
	/// handing it over copies three words.
	struct CycleMessage
	{
		int level = 0;
		const char* category = nullptr;
		const char* text = nullptr;
	};

	/// The parameters a generator is built from. Each generator's parameters are its nested
	/// `Parameters` struct, derived through `MotionGeneratorParametersBase<Parameters>`.
	class MotionGeneratorParametersInterface
	{
	public:
		MotionGeneratorParametersInterface() = default;
		MotionGeneratorParametersInterface(const MotionGeneratorParametersInterface&) = default;
		MotionGeneratorParametersInterface& operator=(const MotionGeneratorParametersInterface&) = default;
		virtual ~MotionGeneratorParametersInterface();

		/// An independent copy of the complete parameters object.
		virtual std::unique_ptr<MotionGeneratorParametersInterface> clone() const = 0;
	};

	/// Gives the parameters struct `P` its `clone`. Derive `P` directly from it:
	///   struct Parameters : MotionGeneratorParametersBase<Parameters> { double speed = 1.0; };
	template <typename P>
	class MotionGeneratorParametersBase : public MotionGeneratorParametersInterface
	{
	public:
		/// A copy-constructed `P` when this object is a `P`; empty otherwise.
		std::unique_ptr<MotionGeneratorParametersInterface> clone() const override
		{
			if (const auto* self = dynamic_cast<const P*>(this))
				return std::make_unique<P>(*self);
			return nullptr;
		}
	};

	/// Base of every motion generator for the command type T (`Eigen::VectorXd` or
	/// `Eigen::Isometry3d`, see `MotionStep`).
	///
	/// A concrete generator overrides `initImpl` (test the concrete parameter type and prepare the
	/// motion from `m_initialState`; false refuses it without a message) and `operator()` (test
	/// `m_stopRequested` once at the start of each call; once set, hold the robot where it is).
	///
	/// Threads: `init`, `operator()`, `stepInto` and the cycle messages run on the control thread
	/// that owns the generator; `requestStop` and `canStart` may be called from any thread.
	/// Nothing here takes a lock.
	template <typename T>
	class MotionGenerator : public MotionGeneratorBase
	{
	public:
		/// Takes the parameters over. Empty parameters are accepted, but `init` refuses them.
		explicit MotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		/// Copies the initial state and clones the parameters; the copy is not initialised and has
		/// no stop request, whatever the source's state. Concrete generators copy their own
		/// working data in their copy constructors.
		MotionGenerator(const MotionGenerator& other);
		MotionGenerator& operator=(const MotionGenerator&) = delete;
		~MotionGenerator() override;

		/// Without parameters: logs "No parameters provided" (level 4, "MotionGenerator") and
		/// returns false, changing nothing. Otherwise keeps a copy of `state` as the initial state,
		/// runs `initImpl` and returns (and remembers) its result. A stop request survives.
		bool init(const RobotState& state) override;
		/// Records a stop request; false, recording nothing, before a successful `init`. Once
		/// recorded, a request is never cleared.
		bool requestStop() override;
		/// Whether the last `init` succeeded.
		virtual bool canStart() const { return m_initialized; }
		/// The step of one control cycle.
		virtual MotionStep<T> operator()(const ControlIterationInfo& info) = 0;
		/// The step of one control cycle, written into `step`, whose command the loop prepared
		/// before its first cycle (a joint vector of the robot's size): a generator that overrides
		/// it writes its command in place and allocates nothing for it. By default the step
		/// `operator()` returns, moved in.
		virtual void stepInto(const ControlIterationInfo& info, MotionStep<T>& step) { step = (*this)(info); }

		/// From now on the cycles keep the messages they would log for `takeCycleMessage`
		/// instead of logging them, so that the control thread logs nothing: for a loop that hands
		/// them to a thread that may log. Called before the loop; a generator without such
		/// messages has nothing to keep.
		virtual void keepCycleMessages() { m_keepCycleMessages = true; }
		/// The oldest message kept since the last call; false when there is none. On the control
		/// thread, between cycles; allocates nothing.
		virtual bool takeCycleMessage(CycleMessage& message)
		{
			(void)message;
			return false;
		}

	protected:
		/// The generator-specific preparation; `m_initialState` is set when it runs.
		virtual bool initImpl() = 0;

		/// The state the last `init` was given (a copy); empty before.
		std::unique_ptr<RobotState> m_initialState;
		/// Owned; may be empty.
		std::unique_ptr<MotionGeneratorParametersInterface> m_parameters;
		/// The result of the last `initImpl`. Written before the loop starts, read afterwards.
		bool m_initialized = false;
		/// Set by `requestStop`; read once at the start of each `operator()`.
		std::atomic<bool> m_stopRequested{false};
		/// Set by `keepCycleMessages`, before the loop.
		bool m_keepCycleMessages = false;
	};

	// The two command types are instantiated once, in the library.
	extern template class MotionGenerator<Eigen::VectorXd>;
	extern template class MotionGenerator<Eigen::Isometry3d>;
}
