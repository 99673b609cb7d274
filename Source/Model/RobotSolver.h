#pragma once
// The owning front end for kinematics and dynamics of one robot description tree.

#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotSegment.h"
#include "Model/RobotSolverImpl.h"

#include <memory>

namespace Vantorel::Robotics
{
	class RobotTree;

	/// Turns description objects (segments, chains, groups) into the names the backend
	/// works with, and returns the backend's results unchanged. Adds no lock of its own:
	/// the backend serialises each of its solvers, so one RobotSolver may serve several
	/// threads. The tree must outlive the solver. Units as documented in RobotSolverKDL.
	class RobotSolver
	{
	public:
		/// Throws std::runtime_error("RobotSolver: Unsupported solver") for a tree not backed by KDL.
		explicit RobotSolver(const RobotTree* tree);
		~RobotSolver();
		RobotSolver(const RobotSolver&) = delete;
		RobotSolver& operator=(const RobotSolver&) = delete;

		SolverResult<Eigen::Isometry3d> segmentFk(const std::shared_ptr<const RobotSegment>& segment, const Eigen::VectorXd& q) const;
		SolverResult<std::map<std::string, Eigen::Isometry3d>> treeFk(const Eigen::VectorXd& q) const;
		SolverResult<Eigen::VectorXd> groupIk(const std::shared_ptr<const RobotGroup>& group, const std::map<std::string, Eigen::Isometry3d>& targets,
			const std::optional<Eigen::VectorXd>& seed) const;
		/// Pose of the chain's segment `segmentNr` relative to its base (metres); -1 the tip.
		SolverResult<Eigen::Isometry3d> chainFkPos(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q, int segmentNr) const;
		/// Every frame of the chain (metres), base first, in one pass; see RobotSolverImpl.
		SolverResult<std::size_t> chainFkAll(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q,
			std::vector<Eigen::Isometry3d>& base_T_segments) const;
		/// Target in millimetres; seed (empty, chain or tree vector) and result (the chain's) in
		/// radians and millimetres.
		SolverResult<Eigen::VectorXd> chainIkPos(const std::shared_ptr<const RobotChain>& chain, const Eigen::Isometry3d& target,
			const std::optional<Eigen::VectorXd>& seed) const;
		/// Twist: linear part in m/s, then angular part in rad/s; result in rad/s and mm/s.
		SolverResult<Eigen::VectorXd> chainIkVel(const std::shared_ptr<const RobotChain>& chain, const Eigen::Matrix<double, 6, 1>& twist,
			const Eigen::VectorXd& q) const;
		SolverResult<Jacobian> chainJac(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q);
		SolverResult<Eigen::VectorXd> chainCoriolis(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const;
		SolverResult<Eigen::VectorXd> chainGravity(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q) const;

	private:
		std::unique_ptr<RobotSolverImpl> m_impl;
	};
}
