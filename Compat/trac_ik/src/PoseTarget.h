#pragma once
// The target of one IK call and the error that remains towards it.

#include "ChainKinematics.h"

#include <Eigen/Geometry>
#include <kdl/frames.hpp>

#include <cmath>

namespace TRAC_IK::Internal
{
	/// A target pose with a per-component tolerance. The error twist points from the reached
	/// pose to the target in the base frame (linear in metres, then the rotation vector in
	/// radians); each component is shrunk towards zero by its bound, so a component within its
	/// bound counts as reached and pulls no further.
	class PoseTarget
	{
	public:
		PoseTarget(const KDL::Frame& target, const KDL::Twist& bounds, double eps) : m_target(target), m_eps(eps)
		{
			for (int i = 0; i < 6; ++i)
				m_bounds[i] = std::abs(bounds[i]);
		}

		Vector6d error(const KDL::Frame& reached) const
		{
			Vector6d difference;
			difference.head<3>() << m_target.p.x() - reached.p.x(), m_target.p.y() - reached.p.y(), m_target.p.z() - reached.p.z();
			difference.tail<3>() = rotationVector(m_target.M, reached.M);
			Vector6d result;
			for (int i = 0; i < 6; ++i)
			{
				const double excess = std::abs(difference[i]) - m_bounds[i];
				result[i] = excess > 0.0 ? std::copysign(excess, difference[i]) : 0.0;
			}
			return result;
		}

		/// Whether every component of a bounded error is within the tolerance.
		bool reached(const Vector6d& error) const { return error.cwiseAbs().maxCoeff() <= m_eps; }

		const KDL::Frame& frame() const { return m_target; }
		double eps() const { return m_eps; }

	private:
		/// The rotation vector of target * reached^-1, in the base frame. KDL's own rotation
		/// difference rounds angles below its epsilon to zero, which would hide the last digits
		/// that the solution polish works on; the quaternion route keeps them.
		static Eigen::Vector3d rotationVector(const KDL::Rotation& target, const KDL::Rotation& reached)
		{
			using RowMajor = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
			const Eigen::Map<const RowMajor> targetMatrix(target.data);
			const Eigen::Map<const RowMajor> reachedMatrix(reached.data);
			Eigen::Quaterniond rotation(Eigen::Matrix3d(targetMatrix * reachedMatrix.transpose()));
			if (rotation.w() < 0.0)
				rotation.coeffs() = -rotation.coeffs();
			const double sine = rotation.vec().norm();
			if (sine < 1e-12)
				return 2.0 * rotation.vec();
			return (2.0 * std::atan2(sine, rotation.w()) / sine) * rotation.vec();
		}

		KDL::Frame m_target;
		Vector6d m_bounds;
		double m_eps;
	};
}
