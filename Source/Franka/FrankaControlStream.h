#pragma once
// The robot stream of a Panda arm that can be moved.

#include "RobotStateStream.h"

#include <Core/Signal.h>

#include <memory>
#include <optional>
#include <string>

namespace Vantorel::Robotics
{
	class DeferredStreamStop;
	class FrankaRunner;
	struct FrankaLocation;

	/// A Panda arm as a robot stream with control: it owns a `FrankaRunner` and offers the
	/// runner's interfaces through its holder ("StatusInterface", "ControllerInterface",
	/// "JointStreamingControlInterface", "CartesianStreamingControlInterface",
	/// "CollisionDetectionPresetInterface", besides its own "PlanningFrameInterface"). Opening
	/// connects the runner and applies the instance's flange-to-effector override to the
	/// robot; starting forwards every state the runner publishes as a stream record (a copy of
	/// its own); stopping ends the forwarding; closing disconnects the runner. Motions may start
	/// through the interfaces whenever the runner is connected, started stream or not.
	///
	/// When the runner loses its connection (it logs one line with the robot's address and
	/// reports not connected), the stream stops itself and forwards nothing more; closing and
	/// opening it connects again.
	///
	/// The runner is built with all-zero rate limits and no active controller configuration:
	/// a caller sets the limits (the velocity guard stops any moving joint otherwise) and
	/// activates a native configuration before a motion. Poses in millimetres.
	///
	/// Threads: states are forwarded on the runner's monitor thread; the life-cycle hooks run
	/// on the host's thread. The interfaces follow the runner's thread rules.
	class FrankaControlStream : public RobotStateStream, public Vantorel::SignalReceiver
	{
	public:
		/// A closed stream named `name` for the robot at `location`, on a new instance of the
		/// Panda arm model. Touches no robot.
		FrankaControlStream(const FrankaLocation& location, const std::string& name);
		/// Closes the stream, ends the forwarding and destroys the runner, which stops a
		/// running motion through the robot's own stop.
		~FrankaControlStream() override;

		Kind kind() const override;
		/// The decimal text of the object's address.
		std::string uuid() const override;

		/// The runner behind the stream's interfaces.
		FrankaRunner& runner() const { return *m_runner; }

		bool supportsSetting_flange_T_effector_nominal() const override { return true; }
		/// The robot's nominal end effector in its flange frame (millimetres); the identity
		/// (and the runner's complaint) before the runner has a state.
		std::optional<Eigen::Isometry3d> flange_T_effector_nominal() override;
		/// Makes the robot's end-effector frame lie at `flange_T_effector` in the flange frame;
		/// the runner's answer (false while not connected or during a motion).
		bool set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector) override;

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		std::optional<WorkContinuation> doWork() override;

	private:
		/// Stops the stream when the runner loses its connection; declared first, so that it
		/// ends last.
		std::unique_ptr<DeferredStreamStop> m_stopAfterLoss;
		std::unique_ptr<FrankaRunner> m_runner;
		/// The connection to the runner's lost-connection signal, for the stream's whole life.
		std::shared_ptr<Vantorel::SignalConnection> m_lossConnection;
		/// The connection to the runner's new-state signal while started; empty otherwise.
		std::shared_ptr<Vantorel::SignalConnection> m_stateConnection;
	};
}
