/*
 * Translates robot description objects into names and passes each query to a KDL backend created
 * once in the constructor. Segments and groups go by name, chains by the names of their bounding
 * segments, and results come back as the backend gives them. The pointers are dereferenced without
 * a check, so a caller must pass non-null segments, chains and groups.
 */
#include "Model/RobotSolver.h"

#include "Model/RobotSolverKDL.h"
#include "Model/RobotTree.h"
#include "Model/RobotTreeKDL.h"

#include <stdexcept>

namespace Vantorel::Robotics
{
	RobotSolver::RobotSolver(const RobotTree* tree)
	{
		// A null tree hands a null pointer to the cast, which yields null again, so it ends in the
		// same exception as a tree with another backend.
		auto* kdlTree = dynamic_cast<const RobotTreeKDL*>(tree ? tree->impl() : nullptr);
		if (!kdlTree)
			throw std::runtime_error("RobotSolver: Unsupported solver");
		m_impl = std::make_unique<RobotSolverKDL>(kdlTree);
	}

	RobotSolver::~RobotSolver() = default;

	SolverResult<Eigen::Isometry3d> RobotSolver::segmentFk(const std::shared_ptr<const RobotSegment>& segment, const Eigen::VectorXd& q) const
	{
		return m_impl->segmentFk(segment->name(), q);
	}

	SolverResult<std::map<std::string, Eigen::Isometry3d>> RobotSolver::treeFk(const Eigen::VectorXd& q) const { return m_impl->treeFk(q); }

	SolverResult<Eigen::VectorXd> RobotSolver::groupIk(const std::shared_ptr<const RobotGroup>& group, const std::map<std::string, Eigen::Isometry3d>& targets,
		const std::optional<Eigen::VectorXd>& seed) const
	{
		return m_impl->groupIk(group->name(), targets, seed);
	}

	SolverResult<Eigen::Isometry3d> RobotSolver::chainFkPos(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q, int segmentNr) const
	{
		return m_impl->chainFkPos(chain->boundsNames(), q, segmentNr);
	}

	SolverResult<std::size_t> RobotSolver::chainFkAll(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q,
		std::vector<Eigen::Isometry3d>& base_T_segments) const
	{
		return m_impl->chainFkAll(chain->boundsNames(), q, base_T_segments);
	}

	SolverResult<Eigen::VectorXd> RobotSolver::chainIkPos(const std::shared_ptr<const RobotChain>& chain, const Eigen::Isometry3d& target,
		const std::optional<Eigen::VectorXd>& seed) const
	{
		// No tolerance is passed, so the backend picks its own: zero for chains of six or more
		// movable joints, 0.01 rad of rotation about each axis for shorter ones.
		return m_impl->chainIkPos(chain->boundsNames(), target, seed, std::nullopt);
	}

	SolverResult<Eigen::VectorXd> RobotSolver::chainIkVel(const std::shared_ptr<const RobotChain>& chain, const Eigen::Matrix<double, 6, 1>& twist,
		const Eigen::VectorXd& q) const
	{
		return m_impl->chainIkVel(chain->boundsNames(), twist, q);
	}

	SolverResult<Jacobian> RobotSolver::chainJac(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q)
	{
		return m_impl->chainJac(chain->boundsNames(), q);
	}

	SolverResult<Eigen::VectorXd> RobotSolver::chainCoriolis(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q,
		const Eigen::VectorXd& qdot) const
	{
		return m_impl->chainCoriolis(chain->boundsNames(), q, qdot);
	}

	SolverResult<Eigen::VectorXd> RobotSolver::chainGravity(const std::shared_ptr<const RobotChain>& chain, const Eigen::VectorXd& q) const
	{
		return m_impl->chainGravity(chain->boundsNames(), q);
	}
}
