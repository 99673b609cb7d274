#pragma once
// The goal a managed robot stream is to reach, apart from the form that edits it: the goal
// state, which inverse-kinematics answer is current, and the poses of endpoints and frames.

#include "ErrorInterface.h"
#include "RobotEnumerations.h"
#include "RobotState.h"

#include <Core/Expected.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotInstance;
	class RobotStateStream;

	/// The goal model of the goal panel: the goal state built on the panel's own robot instance,
	/// the reason the last Cartesian goal was refused, the numbering of inverse-kinematics
	/// requests, and the poses of the endpoints and reference frames of two source states (the
	/// stream's current state and the goal state).
	///
	/// Which answer is current: every goal change takes a ticket from one counter, a direct goal
	/// (`setGoal`) and a Cartesian request (`requestIk`) alike. An answer is taken only when no
	/// newer goal has been settled since its request, so a joint goal chosen while the solver
	/// still works on an older Cartesian goal stays the goal, and an answer that comes after a
	/// newer one is dropped. Answers to successive requests that arrive in order are each taken
	/// (the ghost follows a dragged manipulator).
	///
	/// Poses are world poses in millimetres unless a name says otherwise ("ref_T_goal": the goal
	/// in a reference frame); joint values are radians, prismatic joints millimetres.
	///
	/// Threads: every member on any thread. The goal state, the refusal and the tickets are
	/// guarded by one mutex, under which the model only copies, swaps or evaluates the goal
	/// state; a replaced goal state is freed outside it. The selected frame is atomic. The
	/// current state is read through the stream's own lock. The stream (when not null) must
	/// outlive the model.
	class RobotGoalModel
	{
	public:
		/// Which robot state a pose is taken from.
		enum class Source : int
		{
			/// The state the stream last delivered.
			CurrentState = 0,
			/// The goal state.
			GoalState = 1
		};

		/// The goal's joints and the goal pose of the active group's endpoint whose name sorts first.
		struct EndpointGoal
		{
			Eigen::VectorXd jointPos;
			Eigen::Isometry3d world_T_endpoint = Eigen::Isometry3d::Identity();
		};

		/// A numbered inverse-kinematics request: its ticket and the seed to solve from (the
		/// goal's joints; empty without a goal, meaning no seed).
		struct IkRequest
		{
			std::uint64_t ticket = 0;
			Eigen::VectorXd seed;
		};

		/// What became of an inverse-kinematics answer.
		enum class Answer
		{
			/// Its joints are the goal now.
			Taken,
			/// It carried the solver's error: the goal stands and `refusal` says why.
			Refused,
			/// A newer goal was settled since its request: dropped, nothing changed.
			Stale
		};

		/// A model over `stream`'s current state (may be null: no current state) whose goal
		/// states are built on `goalInstance` (may be null: no goal can be built).
		RobotGoalModel(const RobotStateStream* stream, std::shared_ptr<RobotInstance> goalInstance);

		const std::shared_ptr<RobotInstance>& goalInstance() const { return m_goalInstance; }

		// ---- The goal state ----

		/// Makes `state` the goal at once (null: no goal), settling it as the newest goal and
		/// forgetting a refusal.
		void setGoal(std::unique_ptr<RobotState> state);
		/// The goal's joint positions; empty without a goal.
		Eigen::VectorXd goalJointPos() const;
		/// The goal's joints and the pose of the active group's endpoint whose name sorts first
		/// (an effector link's pose times the tool override, when one is set). Empty, with an
		/// error logged, without a goal state or an endpoint pose.
		std::optional<EndpointGoal> endpointGoal() const;
		/// Why the last Cartesian goal was not taken (the solver's reason); empty once a goal is taken.
		std::optional<std::string> refusal() const;
		/// Drops the refusal; whether there was one.
		bool forgetRefusal();

		// ---- Inverse-kinematics requests and answers ----

		/// Numbers a new request; its seed is the goal's joints now.
		IkRequest requestIk();
		/// Settles the answer to the request numbered `ticket` (see the class comment).
		Answer answerIk(std::uint64_t ticket, Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> result);

		// ---- Source states, endpoints and frames ----

		/// The frame poses are given in when no frame is named; World until one is selected.
		void selectFrame(ReferenceFrame frame);
		ReferenceFrame selectedFrame() const;

		/// The stream's last state (before its first, the instance's default state), or a copy
		/// of the goal state. Empty when there is none, and for any other `src`.
		std::optional<RobotState> lastSrcState(Source src) const;
		/// The pose of `frame` (empty: the selected frame) in the source state; empty when the
		/// state or the frame is missing.
		std::optional<Eigen::Isometry3d> world_T_srcRef(Source src, std::optional<ReferenceFrame> frame) const;
		/// The tool centre point: the flange times the instance's flange-to-effector transform.
		std::optional<Eigen::Isometry3d> world_T_srcTCP(Source src) const;
		/// The pose of a named link; for the current state only once the stream has delivered one.
		std::optional<Eigen::Isometry3d> world_T_srcLink(Source src, const std::string& link) const;
		/// The pose of `endpoint` ("TCP (Vantorel)" or a link name); empty for an empty name.
		std::optional<Eigen::Isometry3d> world_T_srcEndpoint(Source src, const std::string& endpoint) const;
		/// `endpoint` of one source state in a reference frame of the other.
		std::optional<Eigen::Isometry3d> srcRef_T_srcEndpoint(
			Source refSrc, Source endpointSrc, std::optional<ReferenceFrame> frame, const std::string& endpoint) const;
		/// The endpoint segments of the instance's active group, in the group's order.
		std::vector<std::string> endpointNames() const;

		/// The world pose of `ref_T_goal` given in `frame` of the current state; empty, with a
		/// warning logged, when the state has no such frame.
		std::optional<Eigen::Isometry3d> worldGoal(const Eigen::Isometry3d& ref_T_goal, ReferenceFrame frame) const;
		/// The effector pose to solve for so that `endpoint` reaches `world_T_goal`: the goal
		/// itself for the TCP, the goal times flange-to-effector for the flange. Empty, with an
		/// error logged, for an empty name or any other endpoint.
		std::optional<Eigen::Isometry3d> ikTarget(const Eigen::Isometry3d& world_T_goal, const std::string& endpoint) const;
		/// The current pose of `endpoint` moved by `displacement`'s translation along the axes of
		/// `translationFrame` and turned about its own origin by `displacement`'s rotation, whose
		/// axis is given in `rotationFrame` (frames of the current state). Empty, with a warning
		/// logged, when the endpoint or a frame has no pose.
		std::optional<Eigen::Isometry3d> displacedGoal(const Eigen::Isometry3d& displacement, ReferenceFrame translationFrame,
			ReferenceFrame rotationFrame, const std::string& endpoint) const;
		/// The arithmetic of `displacedGoal` on the three poses it reads.
		static Eigen::Isometry3d displaced(const Eigen::Isometry3d& world_T_endpoint, const Eigen::Isometry3d& translationRef_T_endpoint,
			const Eigen::Isometry3d& rotationRef_T_endpoint, const Eigen::Isometry3d& displacement);

	private:
		const RobotStateStream* m_stream;
		std::shared_ptr<RobotInstance> m_goalInstance;

		mutable std::mutex m_goalMutex;
		std::unique_ptr<RobotState> m_goalState;
		std::optional<std::string> m_refusal;
		/// The last ticket handed out, and the ticket of the newest goal or answer settled.
		std::uint64_t m_lastTicket = 0;
		std::uint64_t m_settledTicket = 0;

		std::atomic<int> m_frameIndex{static_cast<int>(ReferenceFrame::World)};
	};
}
