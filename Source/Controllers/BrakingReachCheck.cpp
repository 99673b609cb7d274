#include "Controllers/BrakingReachCheck.h"

#include <algorithm>

namespace Vantorel::Robotics
{
	BrakingReachCheck::BrakingReachCheck(std::shared_ptr<const BranchKeepingChainSolver> solver, const Eigen::Isometry3d& world_T_chainBase,
		const Eigen::Isometry3d& flange_T_tip, JointLimits limits)
		: m_solver(std::move(solver))
		, m_chainBase_T_world(world_T_chainBase.inverse())
		, m_flange_T_tip(flange_T_tip)
		, m_limits(limits)
		, m_workspace(m_solver->makeWorkspace())
		, m_lower(m_solver->jointCount())
		, m_upper(m_solver->jointCount())
		, m_previousQ(m_solver->jointCount())
		, m_previousVelocity(m_solver->jointCount())
		, m_average(m_solver->jointCount())
	{
		m_path.reserve(kMaxSteps);
	}

	Eigen::Isometry3d BrakingReachCheck::Waypoint::pose() const
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.linear() = orientation.toRotationMatrix();
		pose.translation() = position;
		return pose;
	}

	bool BrakingReachCheck::reach(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed)
	{
		return m_solver->solveWithin(m_chainBase_T_world * world_T_flange * m_flange_T_tip, seed, m_lower, m_upper, m_workspace, kReachTolerance);
	}

	BrakingReachCheck::Result BrakingReachCheck::from(const CartesianSetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity)
	{
		// The set-point's own braking, its orientation carried as a quaternion: only a few of
		// the poses are looked at, so none is made a matrix on the way.
		m_path.clear();
		VectorRateLimiter translation = start.translation;
		VectorRateLimiter rotation = start.rotation;
		Eigen::Quaterniond orientation(start.orientation);
		const Eigen::Vector3d none = Eigen::Vector3d::Zero();
		for (int k = 0; k < kMaxSteps && !(translation.atRest() && rotation.atRest()); ++k)
		{
			// A part at rest stays where it is: only the other one is stepped.
			if (!translation.atRest())
				translation.step(none, none, true, kStep);
			if (!rotation.atRest())
				rotation.step(none, none, true, kStep);
			const double angle = rotation.position.norm();
			if (angle > 0.0)
				orientation = (Eigen::Quaterniond(Eigen::AngleAxisd(angle, rotation.position / angle)) * orientation).normalized();
			rotation.position.setZero();
			m_path.push_back({translation.position, orientation});
		}
		if (!(translation.atRest() && rotation.atRest()))
			return Result::TooFast;
		// Where the set-point is headed: the margin beyond the resting pose lies that way.
		const Eigen::Vector3d heading = start.translation.velocity.norm() > 1e-9 ? Eigen::Vector3d(start.translation.velocity.normalized())
																					 : Eigen::Vector3d::Zero();
		const Eigen::Vector3d turning = start.rotation.velocity.norm() > 1e-9 ? Eigen::Vector3d(start.rotation.velocity.normalized())
																				: Eigen::Vector3d::Zero();
		// The joints stay clear of their limits all the way: where the braking would take a joint
		// up to one, the control cycles' own steps (which spread a motion over the joints a
		// little differently) could stop it dead there.
		m_solver->boundsClearOfLimits(q, kJointMargin, m_lower, m_upper);
		const std::size_t stride = std::max<std::size_t>(1, (m_path.size() + kChecked - 1) / kChecked);
		m_previousQ = q;
		// The joints' velocity at the start, then their average over each stretch, which belongs
		// to the stretch's middle.
		m_previousVelocity = velocity;
		double previousSpan = 0.0;
		double elapsed = 0.0;
		for (std::size_t k = 0; k < m_path.size(); k += stride)
		{
			const std::size_t index = std::min(m_path.size() - 1, k + stride - 1);
			const double span = static_cast<double>(index + 1) * kStep - elapsed;
			elapsed += span;
			if (!reach(m_path[index].pose(), m_previousQ))
				return Result::OutOfReach;
			m_average = (m_workspace.solution() - m_previousQ) / span;
			const double acceleration = ((m_average - m_previousVelocity) / ((previousSpan + span) / 2.0)).cwiseAbs().maxCoeff();
			if (m_average.cwiseAbs().maxCoeff() > kRateShare * m_limits.maxVelocity || acceleration > kRateShare * m_limits.maxAcceleration)
				return Result::TooFast;
			m_previousVelocity = m_average;
			previousSpan = span;
			m_previousQ = m_workspace.solution();
			if (index == m_path.size() - 1)
				break;
		}
		// The margin grows with the braking itself, up to its full size: a set-point that hardly
		// moves ends hardly apart from its simulation, and its heading (a crumb of motion left
		// from an earlier braking, say) says nothing of where the control cycles take it.
		const Eigen::Isometry3d rest = m_path.empty() ? start.pose() : m_path.back().pose();
		const double travel = (rest.translation() - start.translation.position).norm();
		const double turn = Eigen::AngleAxisd(rest.linear() * start.orientation.transpose()).angle();
		Eigen::Isometry3d beyond = rest;
		beyond.translation() += std::min(kReachMarginMm, travel) * heading;
		beyond.linear() = fromRotationVector(std::min(kReachMarginRad, turn) * turning) * beyond.linear();
		return reach(beyond, m_previousQ) ? Result::Possible : Result::OutOfReach;
	}
}
