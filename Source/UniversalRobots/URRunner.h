#pragma once
// The connection to one Universal Robots arm over RTDE.

#include "RobotControlInterfaces.h"
#include "RobotRunner.h"
#include "UniversalRobots/URRobotLocation.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// The runner of a UR arm: connects the RTDE receive and control interfaces to the address
	/// of its location, reports the arm's status from its safety mode and runtime state, and
	/// runs point-to-point motions: one asynchronous `moveJ` or `moveL` per motion, then a wait
	/// thread that polls the arm every 100 ms, publishing its state, until it stands still, and
	/// fulfils the motion's future: true only when the arm stands at its target (each joint
	/// within 1e-3 rad; the TCP within 0.1 mm and 0.1 degree); false when the motion was
	/// stopped, the runner disconnected, or the arm stands elsewhere. An ending short of the
	/// target that the runner did not ask for is logged once with its reason: stopped by
	/// another client, a protective or emergency stop, the connection lost, or an arm that
	/// reported standing still while it moved (the runner then brakes it first).
	///
	/// Before each motion the active controller configuration chooses position control
	/// ("Position Control": force mode off) or force mode ("Force Control": a force along one
	/// base axis, compliant along it at no more than the motion's translational speed), as
	/// `URForceModeSettings` reads it; the wait thread runs a `URMotionWatch`. Free drive
	/// (teach mode) is offered as gravity compensation. Dynamics come from the model.
	///
	/// Units: joint targets in radians, Cartesian targets the world pose of the instance's
	/// effector in millimetres, rate limits as `RateLimits` says (mm and rad).
	///
	/// Threads: starts, stops, status queries, `connect` and `disconnect` may come from any
	/// thread; starts, stops, `connect` and `disconnect` are serialised. The wait thread is
	/// owned by the runner, which stops and joins it when a motion is replaced, on `disconnect`
	/// and on destruction. States are published on the connecting thread and the wait thread.
	class URRunner : public RobotRunner,
					 public ControllerConfigurationInterface,
					 public CartesianPTPControlInterface,
					 public JointPTPControlInterface,
					 public GravityCompensationControlInterface
	{
	public:
		/// The RTDE control interface's port and flags (upload the control script).
		static constexpr int UR_RTDE_CONTROL_PORT = 50002;
		static constexpr std::uint16_t UR_RTDE_CONTROL_FLAGS = 1;

		/// Copies the location; offers one controller configuration, "Position Control". Does not
		/// connect.
		URRunner(const URRobotLocation& location, const std::shared_ptr<RobotInstance>& instance, RateLimits limits);
		/// Disconnects (stopping a running motion first) and ends the wait thread.
		~URRunner() override;
		URRunner(const URRunner&) = delete;
		URRunner& operator=(const URRunner&) = delete;

		/// NotConnected unless both interfaces are connected; Idle when the safety mode is
		/// normal (1) or reduced (2) and the program is not in runtime state 6; Error otherwise.
		RunnerStatus status() const override;
		/// Connects both interfaces to the location's address and publishes the arm's state.
		/// False when the arm cannot be reached (logged) or the connection is not up.
		bool connect() override;
		/// Brakes a running motion as `stopMotion` does but waits until the arm rests (its
		/// future ends with false), then disconnects both interfaces. Warns when not connected;
		/// the destructor disconnects without that warning.
		bool disconnect() override;

		MotionGeneratorBase* activeMotionGenerator() override { return nullptr; }
		bool isMoving() const override;
		bool isError() const override;
		bool canStartNewMotion() const override;
		/// Reconnects the control interface; false before the first `connect`.
		bool tryRecoverFromError() override;
		/// Asks the arm to brake the running motion with the motion's own deceleration (`stopJ`
		/// with its joint acceleration, `stopL` with its tool acceleration) and ends force mode,
		/// without waiting: the motion stays active, and `isMoving` true, until the arm rests;
		/// then its future ends with false. Nothing is sent without a motion.
		void stopMotion() override;

		/// A `moveJ` to `jointTarget` with the rotational limits as joint speed and acceleration.
		/// A move the arm refuses is logged with the reason and gives an empty result.
		MotionResult startMotion(const Eigen::VectorXd& jointTarget, RateLimits limits) override;
		/// A `moveL` of the TCP to where it puts the effector at `effectorTarget` (world, mm),
		/// with the translational limits in m/s and m/s^2. A target whose rotation part is not a
		/// rotation (within 1e-6) is refused before anything is sent.
		MotionResult startMotion(const Eigen::Isometry3d& effectorTarget, RateLimits limits) override;

		/// Free drive on and off; false before the first `connect`.
		bool startGravityCompensation() override;
		bool stopGravityCompensation() override;

		/// Reads the arm's current state from the receive interface and publishes it (it becomes
		/// `lastState`); false when there is none, the connection is lost (nothing stale is
		/// published) or it cannot be read (logged). Lets an owner
		/// refresh the state while no motion runs, when nothing else reads the arm. Any thread.
		bool publishCurrentState();

	private:
		/// The runner's state and its motion watch (`URMotionWatch`), whose owner it is.
		struct Impl;

		/// Sends what the active configuration asks before a motion (`URForceModeSettings`);
		/// false (logged) when the motion must not start.
		bool handleForceModeStart(const RateLimits& limits);
		/// The wait thread's body for motion `id`: the motion watch follows it.
		void waitForMotionCompletion(std::uint64_t id);
		/// Sends the move and installs the motion with its target and the deceleration of its
		/// stop; `send` returns the arm's answer. A refusal is logged with its reason: what the
		/// arm's state shows, else what `explain` finds in the target (empty when nothing), else
		/// that the arm gave none.
		template <typename Explain, typename Send>
		MotionResult startPrepared(const RateLimits& limits, bool cartesian, std::vector<double> target, double deceleration,
			Explain&& explain, Send&& send);
		/// Why the arm refused a move: its connection, safety mode or free drive, else `otherwise`.
		std::string refusalReason(const std::string& otherwise) const;
		/// Ends motion `id` with `value` when it is still the active one; true when it was.
		bool completeMotion(std::uint64_t id, bool value);
		/// Brakes the active motion (motion `id` only, unless 0) with its own deceleration and
		/// ends force mode; `reason` is logged when it has ended. `wait`: until the arm rests.
		void brakeActiveMotion(std::uint64_t id, bool wait, const std::string& reason);
		/// `disconnect`, with or without the warning for a runner not connected.
		bool disconnectArm(bool warnWhenNotConnected);
		/// Asks the wait thread to stop and joins it. Needs the command lock.
		void endWaitThread();

		std::unique_ptr<Impl> impl;
	};
}
