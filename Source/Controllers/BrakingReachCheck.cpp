#include "Controllers/BrakingReachCheck.h"

#include <algorithm>
#include <cmath>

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

	namespace
	{
		/// The unit quaternion of a rotation vector. A braking turns by a few milliradians a
		/// step, where short series give the half angle's sine and cosine to the last bit.
		Eigen::Quaterniond turn(const Eigen::Vector3d& rotationVector)
		{
			const double squared = rotationVector.squaredNorm();
			double cosine = 0.0;
			double sineOverAngle = 0.0;
			if (squared < 1e-4)
			{
				cosine = 1.0 - squared / 8.0 + squared * squared / 384.0;
				sineOverAngle = 0.5 - squared / 48.0 + squared * squared / 3840.0;
			}
			else
			{
				const double angle = std::sqrt(squared);
				cosine = std::cos(angle / 2.0);
				sineOverAngle = std::sin(angle / 2.0) / angle;
			}
			const Eigen::Vector3d v = rotationVector * sineOverAngle;
			return {cosine, v.x(), v.y(), v.z()};
		}
	}

	Eigen::Isometry3d BrakingReachCheck::Waypoint::pose() const
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		// Products of unit quaternions stay unit up to rounding, which builds up over a long
		// braking: normalised where a pose is made of one.
		pose.linear() = orientation.normalized().toRotationMatrix();
		pose.translation() = position;
		return pose;
	}

	bool BrakingReachCheck::reach(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed)
	{
		return m_solver->solveWithin(m_chainBase_T_world * world_T_flange * m_flange_T_tip, seed, m_lower, m_upper, m_workspace, kReachTolerance);
	}

	BrakingReachCheck::Result BrakingReachCheck::from(const CartesianSetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity)
	{
		begin(start, q, velocity);
		for (;;)
			if (const auto result = advance(kMaxSteps))
				return *result;
	}

	void BrakingReachCheck::begin(const CartesianSetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity)
	{
		// The set-point's own braking, its orientation carried as a quaternion: only a few of
		// the poses are looked at, so none is made a matrix on the way.
		m_start = start;
		m_translation = start.translation;
		m_rotation = start.rotation;
		m_orientation = Eigen::Quaterniond(start.orientation);
		m_path.clear();
		m_previousQ = q;
		// The joints' velocity at the start, then their average over each stretch, which belongs
		// to the stretch's middle.
		m_previousVelocity = velocity;
		m_previousSpan = 0.0;
		m_elapsed = 0.0;
		m_next = 0;
		m_phase = Phase::Simulating;
	}

	int BrakingReachCheck::estimatedWork() const
	{
		// Time to release the acceleration, then to shed the velocity, at full deceleration.
		const auto seconds = [](const VectorRateLimiter& limiter) {
			const double release = limiter.maxJerk > 0.0 ? limiter.acceleration.norm() / limiter.maxJerk + limiter.maxAcceleration / limiter.maxJerk : 0.0;
			return limiter.maxAcceleration > 0.0 ? release + limiter.velocity.norm() / limiter.maxAcceleration : 0.0;
		};
		const double braking = std::max(seconds(m_start.translation), seconds(m_start.rotation));
		const double steps = std::min(static_cast<double>(kMaxSteps), braking / kStep + 1.0);
		return static_cast<int>(steps) / kStepsPerWork + 1 + kChecked + 1;
	}

	std::optional<BrakingReachCheck::Result> BrakingReachCheck::advance(int work)
	{
		for (; work > 0 && m_phase != Phase::Done; --work)
		{
			switch (m_phase)
			{
			case Phase::Simulating:
				if (simulate(kStepsPerWork))
				{
					if (!(m_translation.atRest() && m_rotation.atRest()))
					{
						m_result = Result::TooFast;
						m_phase = Phase::Done;
						break;
					}
					// The joints stay clear of their limits all the way: where the braking would
					// take a joint up to one, the control cycles' own steps (which spread a motion
					// over the joints a little differently) could stop it dead there.
					m_solver->boundsClearOfLimits(m_previousQ, kJointMargin, m_lower, m_upper);
					m_stride = std::max<std::size_t>(1, (m_path.size() + kChecked - 1) / kChecked);
					m_phase = m_path.empty() ? Phase::Beyond : Phase::Placing;
				}
				break;
			case Phase::Placing:
				if (const auto decided = placeNext())
				{
					m_result = *decided;
					m_phase = Phase::Done;
				}
				break;
			case Phase::Beyond:
				m_result = placeBeyond();
				m_phase = Phase::Done;
				break;
			case Phase::Done:
				break;
			}
		}
		if (m_phase != Phase::Done)
			return std::nullopt;
		return m_result;
	}

	bool BrakingReachCheck::simulate(int steps)
	{
		const Eigen::Vector3d none = Eigen::Vector3d::Zero();
		for (int k = 0; k < steps; ++k)
		{
			if ((m_translation.atRest() && m_rotation.atRest()) || static_cast<int>(m_path.size()) >= kMaxSteps)
				return true;
			// A part at rest stays where it is: only the other one is stepped.
			if (!m_translation.atRest())
				m_translation.step(none, none, true, kStep);
			if (!m_rotation.atRest())
				m_rotation.step(none, none, true, kStep);
			if (!m_rotation.position.isZero(0.0))
				m_orientation = turn(m_rotation.position) * m_orientation;
			m_rotation.position.setZero();
			m_path.push_back({m_translation.position, m_orientation});
		}
		return (m_translation.atRest() && m_rotation.atRest()) || static_cast<int>(m_path.size()) >= kMaxSteps;
	}

	std::optional<BrakingReachCheck::Result> BrakingReachCheck::placeNext()
	{
		const std::size_t index = std::min(m_path.size() - 1, m_next + m_stride - 1);
		const double span = static_cast<double>(index + 1) * kStep - m_elapsed;
		m_elapsed += span;
		if (!reach(m_path[index].pose(), m_previousQ))
			return Result::OutOfReach;
		m_average = (m_workspace.solution() - m_previousQ) / span;
		const double acceleration = ((m_average - m_previousVelocity) / ((m_previousSpan + span) / 2.0)).cwiseAbs().maxCoeff();
		if (m_average.cwiseAbs().maxCoeff() > kRateShare * m_limits.maxVelocity || acceleration > kRateShare * m_limits.maxAcceleration)
			return Result::TooFast;
		m_previousVelocity = m_average;
		m_previousSpan = span;
		m_previousQ = m_workspace.solution();
		m_next += m_stride;
		if (index == m_path.size() - 1)
			m_phase = Phase::Beyond;
		return std::nullopt;
	}

	BrakingReachCheck::Result BrakingReachCheck::placeBeyond()
	{
		// Where the set-point is headed: the margin beyond the resting pose lies that way.
		const Eigen::Vector3d heading = m_start.translation.velocity.norm() > 1e-9 ? Eigen::Vector3d(m_start.translation.velocity.normalized())
																					   : Eigen::Vector3d::Zero();
		const Eigen::Vector3d turning = m_start.rotation.velocity.norm() > 1e-9 ? Eigen::Vector3d(m_start.rotation.velocity.normalized())
																				  : Eigen::Vector3d::Zero();
		// The margin grows with the braking itself, up to its full size: a set-point that hardly
		// moves ends hardly apart from its simulation, and its heading (a crumb of motion left
		// from an earlier braking, say) says nothing of where the control cycles take it.
		const Eigen::Isometry3d rest = m_path.empty() ? m_start.pose() : m_path.back().pose();
		const double travel = (rest.translation() - m_start.translation.position).norm();
		const double turn = Eigen::AngleAxisd(rest.linear() * m_start.orientation.transpose()).angle();
		Eigen::Isometry3d beyond = rest;
		beyond.translation() += std::min(kReachMarginMm, travel) * heading;
		beyond.linear() = fromRotationVector(std::min(kReachMarginRad, turn) * turning) * beyond.linear();
		return reach(beyond, m_previousQ) ? Result::Possible : Result::OutOfReach;
	}
}
