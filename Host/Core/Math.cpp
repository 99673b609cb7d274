/*
 * Builds axis-angle rotations and fits one point set onto another in closed form. The fit
 * subtracts both means, takes the rotation from an SVD of the 3x3 cross-covariance, then the
 * optional scale, and last the translation, which depends on both.
 */
#include "Core/Math.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace Vantorel::Math
{
	Eigen::Matrix3d rotationMatrix(const Eigen::Vector3d& axis, double angle)
	{
		return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
	}

	Eigen::Matrix4d fitRigidTransform(const std::vector<Eigen::Vector3d>& first, const std::vector<Eigen::Vector3d>& second,
		double* rmsResidual, bool withScale)
	{
		const std::size_t n = std::min(first.size(), second.size());
		Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
		// Written before the early return, so the caller's variable is set even with no pairs.
		if (rmsResidual)
			*rmsResidual = 0.0;
		if (n == 0)
			return result;

		Eigen::Vector3d meanA = Eigen::Vector3d::Zero();
		Eigen::Vector3d meanB = Eigen::Vector3d::Zero();
		for (std::size_t i = 0; i < n; ++i)
		{
			meanA += first[i];
			meanB += second[i];
		}
		meanA /= static_cast<double>(n);
		meanB /= static_cast<double>(n);

		Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
		double varianceB = 0.0;
		for (std::size_t i = 0; i < n; ++i)
		{
			const Eigen::Vector3d b = second[i] - meanB;
			covariance += (first[i] - meanA) * b.transpose();
			varianceB += b.squaredNorm();
		}

		const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
		Eigen::Vector3d d = Eigen::Vector3d::Ones();
		// Both factors are orthogonal, so the determinant is +1 or -1. Eigen sorts singular values
		// in decreasing order, so index 2 is the smallest and flipping it costs the fit least.
		if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0)
			d(2) = -1.0;
		const Eigen::Matrix3d rotation = svd.matrixU() * d.asDiagonal() * svd.matrixV().transpose();
		double scale = 1.0;
		// Neither sum was divided by n, so it cancels. With x values 0 and 1 in second and 0 and 2
		// in first, the covariance is 1 and the variance 0.5, giving scale 2. A variance of 0, as
		// with a single pair, leaves the scale at 1.
		if (withScale && varianceB > 0.0)
			scale = svd.singularValues().dot(d) / varianceB;

		result.topLeftCorner<3, 3>() = scale * rotation;
		result.topRightCorner<3, 1>() = meanA - scale * rotation * meanB;

		if (rmsResidual)
		{
			double sum = 0.0;
			for (std::size_t i = 0; i < n; ++i)
				sum += (first[i] - (result.topLeftCorner<3, 3>() * second[i] + result.topRightCorner<3, 1>())).squaredNorm();
			*rmsResidual = std::sqrt(sum / static_cast<double>(n));
		}
		return result;
	}
}
