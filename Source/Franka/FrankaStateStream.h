#pragma once
// The read-only robot stream of a Panda arm.

#include "RobotStateStream.h"

#include <memory>
#include <optional>
#include <string>

namespace franka
{
	class Robot;
}

namespace Vantorel::Robotics
{
	struct FrankaLocation;
	class RobotInstance;

	/// A Panda arm's states as a robot stream, without any control: opening connects to the
	/// robot (real-time check off, the robot's end-effector frame left as it is), starting
	/// reads every state the robot sends on a reader thread of the stream's own and publishes
	/// it, converted by `frankaRobotStateToRobotState`; stopping ends the reader, closing the
	/// connection. The holder offers "PlanningFrameInterface" only. Poses in millimetres.
	///
	/// An address where no robot answers fails the open (logged under
	/// "Robotics.FrankaStateStream"). A connection lost while reading ends the reader at once:
	/// one line names the robot's address, the stream publishes nothing more and stops itself
	/// (its state leaves running); closing and opening it connects again.
	///
	/// Threads: the host's life-cycle thread; the reader, which publishes; any thread may ask
	/// for or set the robot's nominal end-effector frame. The last native state and the
	/// connection have locks of their own, never held while publishing.
	class FrankaStateStream : public RobotStateStream
	{
	public:
		/// A closed stream named `name` for the robot at `location`, on an instance of the Panda
		/// arm model.
		FrankaStateStream(const FrankaLocation& location, const std::string& name);
		/// Closes the stream (stopping and joining the reader first).
		~FrankaStateStream() override;

		/// The decimal text of the object's address.
		std::string uuid() const override;
		/// The robot's address, as the location gave it.
		std::string address() const;

		bool supportsSetting_flange_T_effector_nominal() const override { return true; }
		/// The robot's nominal end effector in its flange frame (`F_T_NE`, millimetres): from the
		/// last state read while the reader runs, else from one state read now. Empty without a
		/// connection, before the running reader's first state, or when the robot fails to answer.
		std::optional<Eigen::Isometry3d> flange_T_effector_nominal() override;
		/// Sets the robot's end-effector frame so that it lies at `flange_T_effector`
		/// (millimetres) in the flange frame: sends `setEE(N⁻¹ · T)` with N the nominal frame
		/// above. False when N is unknown or the robot refuses.
		bool set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector) override;

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		std::optional<WorkContinuation> doWork() override;

	private:
		void read();
		void readWith(franka::Robot& robot, const std::shared_ptr<const RobotInstance>& instance);

		struct Private;
		std::unique_ptr<Private> d;
	};
}
