#pragma once
// Forward kinematics and the Jacobian of a KDL chain in one pass.

#include <Eigen/Core>
#include <kdl/chain.hpp>
#include <kdl/frames.hpp>

#include <vector>

namespace TRAC_IK::Internal
{
	using Vector6d = Eigen::Matrix<double, 6, 1>;
	using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic>;

	/// The tip pose and the base-frame Jacobian (linear rows first, reference point at the tip)
	/// of a chain. Owns a copy of the chain: KDL joints cache their last pose, so a chain must
	/// not be evaluated from two threads; give each thread its own ChainKinematics.
	class ChainKinematics
	{
	public:
		explicit ChainKinematics(const KDL::Chain& chain);

		int joints() const { return m_joints; }

		/// The tip pose at `q` (one value per movable joint).
		KDL::Frame pose(const Eigen::Ref<const Eigen::VectorXd>& q);

		/// The tip pose at `q`; fills `jacobian` (6 x joints, allocated by the caller).
		KDL::Frame poseAndJacobian(const Eigen::Ref<const Eigen::VectorXd>& q, Jacobian& jacobian);

	private:
		KDL::Chain m_chain;
		int m_joints;
		std::vector<KDL::Vector> m_columnPoints;
	};
}
