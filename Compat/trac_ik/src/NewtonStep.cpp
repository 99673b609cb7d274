/*
 * Solves for the joint step that reduces a pose error, and uses it to refine a solution that is
 * already within tolerance. `dampedStep` is a plain function of its inputs. `polish` calls it for
 * up to five rounds, solving again with some joints held where limits require it, and evaluates
 * each candidate before accepting it.
 */
#include "NewtonStep.h"

#include <Eigen/Cholesky>

namespace TRAC_IK::Internal
{
	void dampedStep(const Jacobian& jacobian, const Vector6d& error, double damping, Eigen::VectorXd& step)
	{
		// Both forms give the same step, J^T (J J^T + d I)^-1 e = (J^T J + d I)^-1 J^T e, so the
		// smaller system is solved: 6 x 6 for seven joints, 4 x 4 for four.
		if (jacobian.cols() >= 6)
		{
			Eigen::Matrix<double, 6, 6> normal;
			normal.noalias() = jacobian * jacobian.transpose();
			normal.diagonal().array() += damping;
			const Vector6d weights = normal.ldlt().solve(error);
			step.noalias() = jacobian.transpose() * weights;
			return;
		}
		using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 6, 6>;
		using SmallVector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 6, 1>;
		Small normal = jacobian.transpose() * jacobian;
		normal.diagonal().array() += damping;
		const SmallVector projected = jacobian.transpose() * error;
		step = normal.ldlt().solve(projected);
	}

	namespace
	{
		constexpr int kPolishSteps = 5;
		// Polishing stops this far below the tolerance.
		constexpr double kPolishTarget = 1e-4;
	}

	SolutionPolisher::SolutionPolisher(int joints) :
		m_step(joints), m_candidate(joints), m_candidateJacobian(6, joints), m_heldJacobian(6, joints)
	{
	}

	void SolutionPolisher::polish(ChainKinematics& kinematics, const JointRanges& ranges, const PoseTarget& target,
		Eigen::VectorXd& q, Jacobian& jacobian, Vector6d& error)
	{
		// Near a singularity the undamped step overshoots; more damping is tried then.
		double damping = 1e-12;
		for (int round = 0; round < kPolishSteps; ++round)
		{
			const double largest = error.cwiseAbs().maxCoeff();
			// The largest component is the measure `reached` uses too. With a tolerance of 1e-5,
			// polishing ends at 1e-9.
			if (largest <= kPolishTarget * target.eps())
				return;
			dampedStep(jacobian, error, damping, m_step);
			bool held = false;
			for (int i = 0; i < ranges.size(); ++i)
			{
				if (ranges.blocks(i, q[i], m_step[i]))
				{
					// Copied once, at the first held joint, so that columns zeroed earlier stay
					// zero and the real Jacobian remains intact for later rounds.
					if (!held)
						m_heldJacobian = jacobian;
					m_heldJacobian.col(i).setZero();
					held = true;
				}
			}
			// A zero column gives its joint a zero step, and the remaining joints take over the
			// error. Joints that this second step pushes past a limit are handled by `enforce`
			// below.
			if (held)
				dampedStep(m_heldJacobian, error, damping, m_step);
			// With so little damping a singular system can yield infinities or NaN; `q` is then
			// left as it was.
			if (!m_step.allFinite())
				return;
			m_candidate = q + m_step;
			ranges.enforce(m_candidate);
			const Vector6d candidateError = target.error(kinematics.poseAndJacobian(m_candidate, m_candidateJacobian));
			if (candidateError.cwiseAbs().maxCoeff() >= largest)
			{
				// A rejected round still counts towards the five, so damping rises steeply: 1e-12,
				// 1e-9, 1e-6.
				damping *= 1e3;
				continue;
			}
			q.swap(m_candidate);
			jacobian.swap(m_candidateJacobian);
			error = candidateError;
		}
	}
}
