#pragma once
// Inverse kinematics of one serial chain that stays on the branch of its seed, for control
// cycles: once its workspace is made, a solve neither allocates nor takes a lock.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotChain;
	class RobotTree;

	/// Places the tip of a serial chain on a pose by damped Newton steps from a seed, with the
	/// joints held within bounds. It finds the solution next to the seed or none, never one of
	/// another configuration, so targets close together give joint motions as continuous as the
	/// targets; it makes at most `kMaxIterations` steps and has no time budget to run out of.
	///
	/// Units and frames: poses are the chain tip's relative to the chain's base segment, in
	/// millimetres; joint values are the chain's active joints, base first, in radians and
	/// millimetres for prismatic joints.
	///
	/// Threads: the solver is immutable once made and may be shared; a `Workspace` belongs to one
	/// thread at a time. `tipPose`, `solve`, `solveWithin` and `boundsClearOfLimits` allocate
	/// nothing (given vectors of the chain's size) and take no lock.
	class BranchKeepingChainSolver
	{
	public:
		/// Steps of one solve at most.
		static constexpr int kMaxIterations = 20;
		/// Largest change of any joint in one step (radians, millimetres): the solution sought
		/// is next to the seed.
		static constexpr double kMaxStep = 0.1;
		/// How close the tip must come to the pose for a solve to arrive, unless told otherwise:
		/// both the distance (metres) and the angle (radians) below it.
		static constexpr double kTolerance = 1e-10;

		/// The scratch storage of the solves of one caller, sized for the chain once.
		class Workspace
		{
		public:
			/// The joint values the last successful solve found.
			const Eigen::VectorXd& solution() const { return q; }

		private:
			friend class BranchKeepingChainSolver;
			explicit Workspace(Eigen::Index joints);
			Eigen::VectorXd q;
			Eigen::VectorXd step;
			/// The tip's pose (metres) and Jacobian at `q`.
			Eigen::Matrix<double, 6, Eigen::Dynamic> jacobian;
			Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
			Eigen::Vector3d translation = Eigen::Vector3d::Zero();
			/// The last solve arrived at `q`, and the pose and Jacobian are those at `q`, as
			/// they were when it arrived: a solve seeded there need not compute them again.
			bool atSolution = false;
		};

		/// The solver of `chain`, a chain of `tree`; empty when the tree has no such chain or a
		/// joint of it moves other than by a plain rotation or translation about its axis.
		static std::optional<BranchKeepingChainSolver> create(const RobotTree& tree, const RobotChain& chain);

		Eigen::Index jointCount() const { return m_lower.size(); }
		const Eigen::VectorXd& lowerLimits() const { return m_lower; }
		const Eigen::VectorXd& upperLimits() const { return m_upper; }
		Workspace makeWorkspace() const { return Workspace(jointCount()); }

		/// Where the tip sits at joint values `q` (millimetres).
		Eigen::Isometry3d tipPose(const Eigen::Ref<const Eigen::VectorXd>& q) const;

		/// Joint values near `seed` that put the tip on `base_T_tip`, in `workspace.solution()`;
		/// false when the steps do not arrive. A joint that reaches a limit stays there while
		/// the others go on.
		bool solve(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed, Workspace& workspace) const;
		/// As `solve`, within `lower` and `upper` instead of the joint limits, and a step that
		/// would take a joint out of them fails the solve; arrived once the tip is within
		/// `tolerance` of the pose (metres and radians).
		bool solveWithin(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed,
			const Eigen::Ref<const Eigen::VectorXd>& lower, const Eigen::Ref<const Eigen::VectorXd>& upper, Workspace& workspace,
			double tolerance = kTolerance) const;

		/// Joint bounds that keep each joint at `q` clear of its limits by `margin` (radians,
		/// millimetres), or by half its room where it has less than twice that, so that a joint
		/// next to a limit may still move a little towards it.
		void boundsClearOfLimits(const Eigen::Ref<const Eigen::VectorXd>& q, double margin, Eigen::VectorXd& lower, Eigen::VectorXd& upper) const;

	private:
		/// One segment of the chain: a joint at the segment's base, then the fixed step to the
		/// segment's tip. Metres. Once the solver is made, every joint turns about or slides
		/// along the z axis of the frame it is seen from, at that frame's origin, and segments
		/// without a joint are folded into the ones before them.
		struct Segment
		{
			enum class Joint
			{
				/// The segment does not move.
				Fixed,
				/// Turns about `axis` through `origin`.
				Revolute,
				/// Slides along `axis`.
				Prismatic
			};
			Joint joint = Joint::Fixed;
			Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
			Eigen::Vector3d origin = Eigen::Vector3d::Zero();
			Eigen::Matrix3d jointToTipRotation = Eigen::Matrix3d::Identity();
			Eigen::Vector3d jointToTipTranslation = Eigen::Vector3d::Zero();
			/// Where the fixed rotation only swaps axes and turns them round (quarter turns, as
			/// most descriptions have), column c of it is ±(column `swappedColumn[c]`) of the
			/// identity: a frame is carried through it by moving columns. -1: a rotation of any
			/// other kind.
			int swappedColumn[3] = {-1, -1, -1};
			double swappedSign[3] = {1.0, 1.0, 1.0};
		};

		BranchKeepingChainSolver() = default;
		/// Gives every moving segment a frame whose z axis is its joint's axis (made once).
		void turnAxesOntoZ();
		/// Moves each joint's origin and each segment without a joint into the fixed step
		/// before it (made once, after `turnAxesOntoZ`): one segment per joint is left.
		void foldFixedSteps();
		/// Marks the fixed rotations that only swap axes and turn them round (made once, last).
		void findSwappedAxes();
		bool run(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed, const Eigen::Ref<const Eigen::VectorXd>& lower,
			const Eigen::Ref<const Eigen::VectorXd>& upper, bool failOutside, double tolerance, Workspace& workspace) const;
		/// The tip's pose (metres) at `q` and, when `jacobian` is given, its Jacobian there (base
		/// frame, reference point at the tip; a prismatic column per millimetre). A chain of any
		/// length; no allocation.
		void kinematics(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Matrix3d& rotation, Eigen::Vector3d& translation,
			Eigen::Matrix<double, 6, Eigen::Dynamic>* jacobian) const;

		std::vector<Segment> m_segments;
		/// The frame the first segment is seen from, relative to the chain's base (metres).
		Eigen::Matrix3d m_baseRotation = Eigen::Matrix3d::Identity();
		Eigen::Vector3d m_baseTranslation = Eigen::Vector3d::Zero();
		Eigen::VectorXd m_lower;
		Eigen::VectorXd m_upper;
	};
}
