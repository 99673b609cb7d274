#include "Model/RotationVector.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Below this sine the angle is found from its sine alone: θ/sin θ as a series in sin²θ,
		/// whose first left-out term (63/2816 sin¹⁰θ) stays under a hundredth of a rounding
		/// step there.
		constexpr double kSeriesSine = 0.02;
		/// Above this cosine (angles below 120°) the sine is large enough that the axis read
		/// from the skew part is as accurate as the entries; nearer to a half turn the skew part
		/// vanishes and the axis comes from the diagonal instead.
		constexpr double kSkewCosine = -0.5;
	}

	Eigen::Vector3d rotationVector(const Eigen::Matrix3d& rotation)
	{
		// The skew part of a rotation is sin θ times its axis, its trace 1 + 2 cos θ: most
		// rotations asked for are small (a control cycle's errors), and these need neither a
		// square root nor an arc tangent.
		const Eigen::Vector3d twiceSineAxis(rotation(2, 1) - rotation(1, 2), rotation(0, 2) - rotation(2, 0), rotation(1, 0) - rotation(0, 1));
		const double cosine = (rotation.trace() - 1.0) / 2.0;
		const double sineSquared = twiceSineAxis.squaredNorm() / 4.0;
		if (cosine > 0.0 && sineSquared < kSeriesSine * kSeriesSine)
		{
			// θ/sin θ = asin(s)/s = 1 + s²/6 + 3s⁴/40 + 5s⁶/112 + 35s⁸/1152 + … for θ below π/2.
			const double s2 = sineSquared;
			const double angleOverSine = 1.0 + s2 * (1.0 / 6.0 + s2 * (3.0 / 40.0 + s2 * (5.0 / 112.0 + s2 * (35.0 / 1152.0))));
			return twiceSineAxis * (angleOverSine / 2.0);
		}
		if (cosine > kSkewCosine)
		{
			const double sine = std::sqrt(sineSquared);
			return twiceSineAxis * (std::atan2(sine, cosine) / (2.0 * sine));
		}
		const Eigen::AngleAxisd angleAxis(rotation);
		return angleAxis.axis() * angleAxis.angle();
	}

	Eigen::Matrix3d fromRotationVector(const Eigen::Vector3d& rotationVector)
	{
		const double angle = rotationVector.norm();
		if (angle == 0.0)
			return Eigen::Matrix3d::Identity();
		return Eigen::AngleAxisd(angle, rotationVector / angle).toRotationMatrix();
	}
}
