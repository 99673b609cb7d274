#pragma once
// One loaded robot: its description tree, main chain, planning groups, notable frames,
// solver, display settings and render description.

#include "JointQuantities.h"
#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotSolverImpl.h"
#include "RobotArmCartesianState.h"

#include <Core/Filesystem.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KDL
{
	class TreeElement;
}
namespace urdf
{
	class Joint;
	class Link;
}

namespace Vantorel::Robotics
{
	class RobotGUIProperties;
	class RobotSolver;
	class RobotSolverAsync;
	class RobotTree;

	/// One visual of a link as the URDF gives it; origin in the link frame, millimetres.
	struct RobotVisualDescription
	{
		std::optional<Eigen::Isometry3d> origin;
		std::optional<Eigen::Vector3d> scale;
		/// Red, green, blue, alpha of the visual's material.
		std::optional<Eigen::Vector4d> color;
		/// The mesh file name as written in the URDF.
		std::optional<std::string> meshFile;
	};

	/// The joint of one segment. `type` holds a RobotJoint::Type value.
	struct RobotJointDescription
	{
		int type = 0;
		std::string name;
		/// Lower and upper limit of the URDF joint (rounded through single precision); empty
		/// when the URDF has no such joint or it declares no limits.
		std::optional<std::pair<double, double>> limits;
		/// Null when the URDF has no joint of that name.
		const urdf::Joint* urdfJoint = nullptr;
	};

	/// The link of one segment with its mesh visuals.
	struct RobotLinkDescription
	{
		std::string name;
		std::vector<RobotVisualDescription> visuals;
		const KDL::TreeElement* treeElement = nullptr;
		/// Null when the URDF has no link of that name.
		const urdf::Link* urdfLink = nullptr;
	};

	/// What rendering needs of a robot: one joint and one link entry per segment, in the
	/// tree's segment order. The pointers stay valid while the model's tree lives.
	struct RobotDescription
	{
		std::vector<RobotJointDescription> joints;
		std::vector<RobotLinkDescription> links;
	};

	/// A named joint configuration of the SRDF.
	struct SavedGroupState
	{
		std::string name;
		std::string group;
		/// Joint name to its values, as the SRDF gives them.
		std::map<std::string, std::vector<double>> jointValues;
	};

	/// A robot loaded from a URDF and an SRDF text. Built completely by its loader, then
	/// read-only: shared between threads as std::shared_ptr<const RobotModel>.
	///
	/// Frames: the main chain runs from the base frame to the effector frame; the flange frame
	/// may be empty. Poses exchanged with the queries are relative to the base, in millimetres;
	/// velocities in mm/s and rad/s; joint values in radians, millimetres for prismatic joints.
	///
	/// Joint vectors handed to the main-chain queries have one value per active joint of the
	/// tree, in tree order (the main chain's values are picked by joint name), or one per
	/// active joint of the main chain; any other length is an error that names both lengths.
	/// Their results (IK, Jacobian, dynamics) have one value per active joint of the main
	/// chain; the Jacobian and the dynamics terms are in the solver's SI units.
	class RobotModel
	{
	public:
		/// Base, flange and effector frame names; empty names let the model choose (see loadFromFiles).
		struct NotableFrames
		{
			std::string base;
			std::string flange;
			std::string effector;
		};

		/// Passed as an int: any other value means zeros.
		enum ValidStateType : int
		{
			LowerLimits = 0,
			Midpoints = 1,
			UpperLimits = 2
		};

		/// The location `loadFromFiles` reads for `file`: `file` itself when it is absolute or
		/// `root` is empty (the working directory), else `root`, "/" and `file`.
		static std::string descriptionLocation(const std::string& root, const Vantorel::Filesystem::Path& file);
		/// Reads both files (at their `descriptionLocation`; root and paths may use rob:// or
		/// robres://) and builds the model. Null, with an error logged naming the file, when a
		/// file cannot be read or is larger than DescriptionChecks::kMaxDescriptionBytes (4 MiB;
		/// the message names the limit, and a file that large is not read); the exceptions of
		/// the constructor pass through. A missing group
		/// becomes the SRDF's first group, else a group "full" of all segments. When base and
		/// effector are both empty and that group is one chain, they are the chain's base and
		/// tip, and an empty flange is the tip too; otherwise an empty base frame becomes the
		/// segment of the URDF link whose name sorts first, an empty effector the first leaf.
		static std::unique_ptr<RobotModel> loadFromFiles(const std::string& root, const Vantorel::Filesystem::Path& urdf,
			const Vantorel::Filesystem::Path& srdf, const std::string& groupName, const NotableFrames& frames);
		/// Builds the model from texts in memory; `root` still locates "properties.xml".
		/// Throws std::runtime_error for texts that cannot be parsed or exceed the size limit, a base and an effector
		/// that no chain joins ("Could not get the chain …") or a tree the solver does not support.
		static RobotModel loadFromBuffers(const std::string& root, const std::string& urdf, const std::string& srdf, const std::string& groupName,
			const NotableFrames& frames);

		RobotModel(RobotModel&& other) noexcept;
		RobotModel& operator=(RobotModel&& other) noexcept;
		RobotModel(const RobotModel&) = delete;
		RobotModel& operator=(const RobotModel&) = delete;
		virtual ~RobotModel();

		// Description
		std::shared_ptr<const RobotTree> robotTree() const;
		const RobotTree* robotTreeRef() const;
		std::shared_ptr<const RobotDescription> description() const;
		std::shared_ptr<const RobotDescription> robotDescription() const;
		std::shared_ptr<const RobotGUIProperties> guiProperties() const;
		/// The identity for every KDL-based model.
		const Eigen::Isometry3d& base_T_controllerBase() const;
		/// The nominal flange-to-effector transform, millimetres; the identity without a flange.
		Eigen::Isometry3d flange_T_effector_original() const;

		// Frames, groups and joints
		std::string baseName() const;
		/// Empty when the model was loaded without a flange name.
		std::optional<std::string> flangeName() const;
		std::string endEffectorName() const;
		/// The planning group.
		std::shared_ptr<const RobotGroup> group() const;
		std::optional<std::shared_ptr<const RobotGroup>> group(const std::string& name) const;
		/// A group spanning every segment of the tree.
		std::shared_ptr<const RobotGroup> mainGroup() const;
		/// The groups the tree could build, in SRDF order.
		const RobotGroupMap* groups() const;
		/// Every group of the SRDF, in SRDF order, also those the tree could not build.
		std::vector<std::string> planningGroupNames() const;
		/// Every group state of the SRDF by state name; the first of a name wins.
		std::map<std::string, SavedGroupState> groupStates() const;
		/// The active joints of the whole tree.
		virtual std::size_t numberOfJoints() const;
		/// The joints of the tree's segments, in segment order.
		std::vector<std::string> jointNames(bool activeOnly) const;
		/// Per active joint of the tree: lower limit, midpoint, upper limit or 0 (any other type),
		/// as the measured positions.
		JointState validJointState(ValidStateType type) const;
		/// Per active joint of the tree: `value` clamped to the limits (NaN gives the lower limit).
		JointState validJointState(double value) const;

		// Kinematics and dynamics of the main chain
		/// The pose of every main-chain segment (and the flange and effector) for a tree joint
		/// vector. Nothing, with two errors logged, when the length differs from numberOfJoints().
		std::optional<RobotArmCartesianState> forwardKinematics(const Eigen::VectorXd& q) const;
		/// Position IK of the main chain for a target relative to the base (millimetres). An empty
		/// seed starts from the midpoints of the chain's joints.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> inverseKinematics(const Eigen::Isometry3d& target, Eigen::VectorXd seed) const;
		/// Joint velocities for a linear (mm/s) and angular (rad/s) velocity of the effector, in base coordinates.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> inverseKinematicsVel(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular,
			const Eigen::VectorXd& q) const;
		/// The same for a rigid motion per time unit: its translation is the linear velocity, the
		/// rotation vector (axis × angle) of its rotation the angular velocity.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> inverseKinematicsVel(const Eigen::Matrix4d& velocity, const Eigen::VectorXd& q) const;
		Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobian(const Eigen::VectorXd& q) const;
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravity(const Eigen::VectorXd& q) const;
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolis(const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const;

		/// A new solver on this model's tree; keep the model (or the tree) alive while it is used.
		std::unique_ptr<RobotSolver> generateSolver() const;
		/// A new, stopped asynchronous solver on this model's tree; the same lifetime rule.
		std::unique_ptr<RobotSolverAsync> generateSolverAsync() const;

	private:
		RobotModel(const Vantorel::Filesystem::Path& root, const std::string& urdf, const std::string& srdf, const std::string& groupName,
			const NotableFrames& frames);

		void chooseFrameDefaults();
		void chooseGroups(const std::string& groupName);
		void computeFixedTransforms();
		void loadGuiProperties();
		void generateDescription();
		std::vector<std::shared_ptr<const RobotJoint>> treeJoints() const;

		Vantorel::Filesystem::Path m_root;
		std::shared_ptr<RobotTree> m_tree;
		std::shared_ptr<const RobotChain> m_mainChain;
		std::shared_ptr<const RobotGroup> m_mainGroup;
		std::shared_ptr<const RobotGroup> m_group;
		std::string m_baseName;
		std::string m_flangeName;
		std::string m_effectorName;
		Eigen::Isometry3d m_base_T_controllerBase;
		Eigen::Isometry3d m_flange_T_effector;
		std::unique_ptr<RobotSolver> m_solver;
		std::shared_ptr<RobotGUIProperties> m_guiProperties;
		std::shared_ptr<const RobotDescription> m_description;
		// The main chain's segment names, base first: the names of forwardKinematics' links.
		std::vector<std::string> m_mainChainNames;
		// Fixed at load time for forwardKinematics: the tree's joint count, the flange's and the
		// effector's index on the main chain (-1 when not on it), and whether the controller base
		// is the base (as for every KDL model).
		std::size_t m_treeJointCount = 0;
		int m_flangeIndex = -1;
		int m_effectorIndex = -1;
		bool m_controllerBaseIsBase = true;
	};
}
