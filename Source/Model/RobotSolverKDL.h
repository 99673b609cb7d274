#pragma once
// The KDL and TRAC-IK kinematics and dynamics backend.

#include "Model/RobotSolverImpl.h"

#include <memory>

namespace Vantorel::Robotics
{
	struct RobotSolverKDLState;

	/// Kinematics and dynamics over the KDL tree of a RobotTreeKDL (which must outlive it).
	///
	/// Units: joint values are radians and millimetres everywhere (prismatic velocities in
	/// mm/s); the conversion to KDL's metres happens here and nowhere else. Poses: segmentFk,
	/// treeFk and groupIk in millimetres; chainFkPos and chainFkAll return metres; chainIkPos
	/// takes a target in millimetres; chainIkVel takes a twist in m/s and rad/s. chainJac and
	/// the dynamics terms are KDL's SI values (a prismatic joint's Jacobian column per metre).
	/// Gravity is (0, 0, -9.81) m/s² in the chain's base frame.
	///
	/// Solvers for a chain or a group are built on first use and reused; each has its own
	/// mutex held only for the duration of its call, so every query may run on any thread.
	class RobotSolverKDL : public RobotSolverImpl
	{
	public:
		explicit RobotSolverKDL(const RobotTreeKDL* tree);
		~RobotSolverKDL() override;

		SolverResult<Eigen::Isometry3d> segmentFk(const std::string& segment, const Eigen::VectorXd& q) const override;
		SolverResult<std::map<std::string, Eigen::Isometry3d>> treeFk(const Eigen::VectorXd& q) const override;
		SolverResult<Eigen::VectorXd> groupIk(const std::string& group, const std::map<std::string, Eigen::Isometry3d>& targets,
			const std::optional<Eigen::VectorXd>& seed) const override;
		SolverResult<Eigen::Isometry3d> chainFkPos(const ChainBounds& chain, const Eigen::VectorXd& q, const int& segmentNr) const override;
		SolverResult<std::size_t> chainFkAll(const ChainBounds& chain, const Eigen::VectorXd& q,
			std::vector<Eigen::Isometry3d>& base_T_segments) const override;
		SolverResult<Eigen::VectorXd> chainIkPos(const ChainBounds& chain, const Eigen::Isometry3d& target, const std::optional<Eigen::VectorXd>& seed,
			const std::optional<Eigen::Matrix<double, 6, 1>>& tolerance) const override;
		SolverResult<Eigen::VectorXd> chainIkVel(const ChainBounds& chain, const Eigen::Matrix<double, 6, 1>& twist, const Eigen::VectorXd& q) const override;
		SolverResult<Jacobian> chainJac(const ChainBounds& chain, const Eigen::VectorXd& q) const override;
		SolverResult<Eigen::VectorXd> chainCoriolis(const ChainBounds& chain, const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const override;
		SolverResult<Eigen::VectorXd> chainGravity(const ChainBounds& chain, const Eigen::VectorXd& q) const override;

	private:
		std::unique_ptr<RobotSolverKDLState> m_state;
	};
}
