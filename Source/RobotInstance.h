#pragma once
// One configured robot: a shared model placed in the world, with its tool, the objects fixed
// to its flange, its active planning group and solvers of its own.

#include "ErrorInterface.h"
#include "Model/RobotGroup.h"
#include "RobotArmCartesianState.h"

#include <Core/Configurable.h>
#include <Core/Expected.h>
#include <Core/Signal.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	class Properties;
	class TrackingSequence;
}

namespace Vantorel::Robotics
{
	class ChainJointLayout;
	class RobotModel;
	class RobotSolver;
	class RobotSolverAsync;
	class RobotState;

	/// A `RobotModel` placed in the world: `world_T_base`, an optional override of the model's
	/// nominal flange-to-effector transform, an optional flange-to-ultrasound-probe transform,
	/// objects attached to the flange and the active planning group. The entry point for forward
	/// and inverse kinematics, Jacobians and trajectories of a robot. Poses in millimetres,
	/// relative to the robot base unless a name says otherwise.
	///
	/// Three solvers answer: the instance's synchronous solver (forwardKinematics,
	/// inverseKinematics), its asynchronous solver, running from construction to destruction
	/// (the …Async forms, whose callbacks run on that solver's thread), and the model's solver
	/// (velocity IK, Jacobian).
	///
	/// Joint vectors: a tree vector has one value per active joint of the model; the active
	/// group's chain takes the values of its own joints (ChainJointLayout). Chain IK answers
	/// with the chain's values; inverseKinematicsForTree merges them into a tree vector.
	///
	/// Thread rules: the base pose, the effector override and the active group are each read
	/// and written under a short lock, so control and publishing threads may read them while
	/// another thread sets them. Other setters, `configure` and `addAttachedObject` are called
	/// by one thread at a time and not while asynchronous requests are pending; the
	/// synchronous kinematics may run on any thread. Signals are emitted on the thread that
	/// calls the setter, after the lock is released.
	class RobotInstance : public Vantorel::Configurable
	{
	public:
		/// An object fixed to the flange, shown with its mesh.
		struct AttachedObject
		{
			Eigen::Isometry3d flange_T_attachedObject = Eigen::Isometry3d::Identity();
			/// May be empty.
			std::string meshPath;
		};

		using IkResult = Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd>;
		using FkCallback = std::function<void(const std::optional<RobotArmCartesianState>&)>;
		/// Receives the joint vector or the solver's error; an empty optional when no request
		/// could be made (the active group is not a chain).
		using IkCallback = std::function<void(const std::optional<IkResult>&)>;

		/// Starts the asynchronous solver; the active group is the model's planning group.
		explicit RobotInstance(std::shared_ptr<const RobotModel> model);
		/// Stops the asynchronous solver first, so that no callback of this instance runs afterwards.
		~RobotInstance() override;
		RobotInstance(const RobotInstance&) = delete;
		RobotInstance& operator=(const RobotInstance&) = delete;

		/// Keys "World_T_Base", "Flange_T_Effector", "Flange_T_USProbe" (4×4 matrices) and the
		/// child "AttachedObjects" (children "AttachedObject<n>" with "Flange_T_AttachedObject"
		/// and "AttachedObjectMeshPath"). Present keys are applied, absent ones leave the value;
		/// attached objects are appended. A probe transform without an override sets the
		/// override to flange_T_usprobe × inverse(DEFAULT_EFFECTOR_T_USPROBE), without a signal.
		void configure(const Vantorel::Properties* properties) override;
		/// Writes "World_T_Base" and "AttachedObjects" always, the override and the probe
		/// transform when set.
		void configuration(Vantorel::Properties* properties) const override;

		std::shared_ptr<const RobotModel> robotModel() const { return m_model; }
		const RobotModel* robotModelRef() const { return m_model.get(); }

		// Placement and tool
		Eigen::Isometry3d world_T_base() const;
		/// Stores the pose and emits `world_T_baseChanged` only when a coefficient differs
		/// (exactly; NaN always differs).
		void set_world_T_base(const Eigen::Isometry3d& world_T_base);
		/// The override when one is set, else the model's nominal transform.
		Eigen::Isometry3d flange_T_effector() const;
		std::optional<Eigen::Isometry3d> flange_T_effector_override() const;
		/// Stores the override (empty removes it) and emits on every call.
		void set_flange_T_effector_override(const std::optional<Eigen::Isometry3d>& override_);
		/// Set only through `configure`.
		std::optional<Eigen::Isometry3d> flange_T_usprobe() const { return m_flange_T_usprobe; }

		// Attached objects; adding one emits nothing.
		void addAttachedObject(const AttachedObject& object);
		const std::vector<AttachedObject>& attachedObjects() const { return m_attachedObjects; }

		// Active planning group
		std::shared_ptr<const RobotGroup> activeGroup() const;
		/// Where the active group's chain sits in a tree joint vector; null when the group is not a chain.
		std::shared_ptr<const ChainJointLayout> activeChainLayout() const;
		/// Makes the model's group of that name active and emits `activeGroupChanged` (also when
		/// it was active already); false, and nothing changed, when the model has no such group.
		/// The state is not consulted.
		bool setActiveGroup(const std::string& name, const RobotState* state);

		// Kinematics
		/// Whether the vector has one value per active joint of the model (limits not checked).
		bool validJointPosition(const Eigen::VectorXd& q) const;
		/// Every segment of the tree (ascending name), attached objects, flange and effector
		/// (override applied), relative to the base. Empty for a vector of the wrong length or
		/// when the solver fails.
		std::optional<RobotArmCartesianState> forwardKinematics(const Eigen::VectorXd& q) const;
		/// As forwardKinematics, on the solver thread; the callback runs there.
		void forwardKinematicsAsync(const FkCallback& callback, const Eigen::VectorXd& q);
		/// Joint positions of the active group's chain (one value per chain joint) that put the
		/// chain's tip on `world_T_target`. The seed may be empty (the midpoints of the joint
		/// limits), the chain's or a tree vector; any other length is an error naming both.
		IkResult inverseKinematics(const Eigen::Isometry3d& world_T_target, Eigen::VectorXd seed);
		/// As inverseKinematics, seeded with the tree vector `q`, whose chain entries are then
		/// replaced by the solution: the other joints (a gripper's fingers) keep their values.
		IkResult inverseKinematicsForTree(const Eigen::Isometry3d& world_T_target, const Eigen::VectorXd& q);
		/// Joint positions for world targets of the active group's frames, keyed by frame name.
		IkResult inverseKinematics(const std::map<std::string, Eigen::Isometry3d>& world_T_targets, Eigen::VectorXd seed);
		/// Joint positions that put the effector (override applied) on `world_T_effector`, on the
		/// solver thread. An empty seed leaves the start to the solver.
		void inverseKinematicsAsync(const IkCallback& callback, const Eigen::Isometry3d& world_T_effector, const Eigen::VectorXd& seed) const;
		/// As the synchronous group form, on the solver thread.
		void inverseKinematicsAsync(const IkCallback& callback, const std::map<std::string, Eigen::Isometry3d>& world_T_targets,
			const Eigen::VectorXd& seed) const;
		/// Joint velocities of the main chain for a linear (mm per time unit) and angular (rad per
		/// time unit) velocity given in world coordinates.
		IkResult inverseKinematicsVel(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular, const Eigen::VectorXd& q) const;
		/// The same for a rigid motion per time unit in world coordinates, applied at the effector.
		IkResult inverseKinematicsVel(const Eigen::Matrix4d& delta, const Eigen::VectorXd& q) const;
		/// The main chain's Jacobian, from the model's solver.
		Vantorel::Utils::Expected<Eigen::Matrix<double, 6, Eigen::Dynamic>, ErrorFrontEnd> computeJacobian(const Eigen::VectorXd& q) const;
		/// A sequence of the model's nominal effector poses relative to the base, one per joint
		/// vector whose kinematics succeed, stamped with the matching time stamp, carrying the
		/// joint vectors as a JointTrajectoryDataComponent. Null (and an error logged) when there
		/// are fewer time stamps than joint vectors.
		std::shared_ptr<Vantorel::TrackingSequence> createTrajectory(const std::vector<Eigen::VectorXd>& positions,
			const std::vector<double>& timestamps) const;

		/// Emitted with the new base pose when it changed.
		Vantorel::SignalImpl<0, Eigen::Isometry3d> world_T_baseChanged;
		/// Emitted after every successful setActiveGroup.
		Vantorel::SignalImpl<0> activeGroupChanged;
		/// Emitted with the stored override on every set_flange_T_effector_override.
		Vantorel::SignalImpl<0, std::optional<Eigen::Isometry3d>> flange_T_effector_overrideChanged;

	private:
		/// The ultrasound probe's pose relative to the effector: +π/2 about x, no translation.
		static const Eigen::Isometry3d DEFAULT_EFFECTOR_T_USPROBE;

		RobotArmCartesianState constructCartesianState(const std::map<std::string, Eigen::Isometry3d>& poses) const;
		/// A world target as a target of the solver (controller-base frame).
		Eigen::Isometry3d solverTarget(const Eigen::Isometry3d& world_T_target) const;
		Eigen::VectorXd seedOrMidpoints(Eigen::VectorXd seed) const;

		/// The active group with its chain and that chain's layout (both null when the group is not a chain).
		struct ActiveGroup
		{
			std::shared_ptr<const RobotGroup> group;
			std::shared_ptr<const RobotChain> chain;
			std::shared_ptr<const ChainJointLayout> layout;
		};
		std::shared_ptr<const ActiveGroup> makeActiveGroup(std::shared_ptr<const RobotGroup> group) const;
		std::shared_ptr<const ActiveGroup> active() const;

		/// Guards the base pose, the override and the active group: a short copy in or out.
		mutable std::mutex m_mutex;
		Eigen::Isometry3d m_world_T_base = Eigen::Isometry3d::Identity();
		std::shared_ptr<const RobotModel> m_model;
		std::shared_ptr<const ActiveGroup> m_active;
		std::unique_ptr<RobotSolver> m_solver;
		std::unique_ptr<RobotSolverAsync> m_solverAsync;
		std::optional<Eigen::Isometry3d> m_flange_T_effector_override;
		std::optional<Eigen::Isometry3d> m_flange_T_usprobe;
		std::vector<AttachedObject> m_attachedObjects;
	};
}
