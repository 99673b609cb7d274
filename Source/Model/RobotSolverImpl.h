#pragma once
// The abstract kinematics and dynamics backend behind RobotSolver.

#include "ErrorInterface.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	class RobotTreeKDL;

	using ChainBounds = std::pair<std::string, std::string>;
	using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic>;
	template <typename T>
	using SolverResult = Utils::Expected<T, ErrorFrontEnd>;

	/// Kinematics and dynamics of one description tree. A chain is named by its base and
	/// tip segment names. Tree queries take the tree joint vector (every movable joint, tree
	/// order); chain queries take the chain's joint vector (one value per movable joint below
	/// its base, ChainJointLayout) or the tree's, and answer with the chain's. Joint values
	/// are radians and millimetres (prismatic velocities mm/s) on both sides of this interface;
	/// Cartesian units are documented per operation in RobotSolverKDL. A joint vector of any
	/// other length is an error naming the lengths. Every operation may be called from any thread.
	class RobotSolverImpl
	{
	public:
		explicit RobotSolverImpl(const RobotTreeKDL* tree) : m_tree(tree) {}
		virtual ~RobotSolverImpl() = default;

		virtual SolverResult<Eigen::Isometry3d> segmentFk(const std::string& segment, const Eigen::VectorXd& q) const = 0;
		virtual SolverResult<std::map<std::string, Eigen::Isometry3d>> treeFk(const Eigen::VectorXd& q) const = 0;
		virtual SolverResult<Eigen::VectorXd> groupIk(const std::string& group, const std::map<std::string, Eigen::Isometry3d>& targets,
			const std::optional<Eigen::VectorXd>& seed) const = 0;
		virtual SolverResult<Eigen::Isometry3d> chainFkPos(const ChainBounds& chain, const Eigen::VectorXd& q, const int& segmentNr) const = 0;
		/// Every frame of the chain in one pass: entry i is chainFkPos(chain, q, i), the base (the
		/// identity) first and the tip last. Resizes `base_T_segments` and returns its new size.
		virtual SolverResult<std::size_t> chainFkAll(const ChainBounds& chain, const Eigen::VectorXd& q,
			std::vector<Eigen::Isometry3d>& base_T_segments) const = 0;
		virtual SolverResult<Eigen::VectorXd> chainIkPos(const ChainBounds& chain, const Eigen::Isometry3d& target,
			const std::optional<Eigen::VectorXd>& seed, const std::optional<Eigen::Matrix<double, 6, 1>>& tolerance) const = 0;
		virtual SolverResult<Eigen::VectorXd> chainIkVel(const ChainBounds& chain, const Eigen::Matrix<double, 6, 1>& twist, const Eigen::VectorXd& q) const = 0;
		virtual SolverResult<Jacobian> chainJac(const ChainBounds& chain, const Eigen::VectorXd& q) const = 0;
		virtual SolverResult<Eigen::VectorXd> chainCoriolis(const ChainBounds& chain, const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const = 0;
		virtual SolverResult<Eigen::VectorXd> chainGravity(const ChainBounds& chain, const Eigen::VectorXd& q) const = 0;

	protected:
		const RobotTreeKDL* m_tree;
	};
}
