#pragma once
// The damped least-squares step shared by both searches, and the final polish of a solution.

#include "ChainKinematics.h"
#include "JointRanges.h"
#include "PoseTarget.h"

namespace TRAC_IK::Internal
{
	/// The joint step that removes `error` to first order, damped by `damping` (added to the
	/// diagonal of the smaller of J J^T and J^T J). Allocates nothing for chains up to six joints
	/// (J^T J form) and any longer chain (J J^T form).
	void dampedStep(const Jacobian& jacobian, const Vector6d& error, double damping, Eigen::VectorXd& step);

	/// Takes a few nearly undamped Newton steps from a solution. Convergence is quadratic near
	/// the solution, so they take an error just under the tolerance far below it, and a pose
	/// compared entry by entry then matches too. Joints on a limit that a step pushes against
	/// are held, so a solution on a limit is refined by the others. A step is kept only when it
	/// shrinks the error.
	class SolutionPolisher
	{
	public:
		explicit SolutionPolisher(int joints);

		/// Updates `q`, `jacobian` and `error` in place when the step helps.
		void polish(ChainKinematics& kinematics, const JointRanges& ranges, const PoseTarget& target,
			Eigen::VectorXd& q, Jacobian& jacobian, Vector6d& error);

	private:
		Eigen::VectorXd m_step;
		Eigen::VectorXd m_candidate;
		Jacobian m_candidateJacobian;
		Jacobian m_heldJacobian;
	};
}
