#pragma once
// The target of one IK call and the error that remains towards it.

#include "ChainKinematics.h"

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
			const KDL::Twist difference = KDL::diff(reached, m_target);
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

	private:
		KDL::Frame m_target;
		Vector6d m_bounds;
		double m_eps;
	};
}
