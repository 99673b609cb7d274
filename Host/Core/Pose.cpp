#include "Pose.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Vantorel::Pose
{
	namespace
	{
		constexpr double degreesPerRadian = 180.0 / 3.14159265358979323846;

		// Folds −180° onto +180°, so every angle has one representation.
		double halfOpen(double degrees) { return degrees <= -180.0 ? degrees + 360.0 : degrees; }
	}

	Eigen::Matrix3d eulerToMat(const Eigen::Vector3d& anglesDegrees)
	{
		const Eigen::Vector3d radians = anglesDegrees / degreesPerRadian;
		return (Eigen::AngleAxisd(radians.z(), Eigen::Vector3d::UnitZ()) *
				Eigen::AngleAxisd(radians.y(), Eigen::Vector3d::UnitY()) *
				Eigen::AngleAxisd(radians.x(), Eigen::Vector3d::UnitX()))
			.toRotationMatrix();
	}

	Eigen::Matrix4d eulerToMat(const Eigen::Vector3d& translation, const Eigen::Vector3d& anglesDegrees)
	{
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		pose.topLeftCorner<3, 3>() = eulerToMat(anglesDegrees);
		pose.topRightCorner<3, 1>() = translation;
		return pose;
	}

	Eigen::Vector3d matToEuler(const Eigen::Matrix3d& r)
	{
		// With R = Rz·Ry·Rx: r20 = −sin(ry), r21 = cos(ry)·sin(rx), r22 = cos(ry)·cos(rx),
		// r10 = cos(ry)·sin(rz), r00 = cos(ry)·cos(rz).
		const double cosY = std::hypot(r(0, 0), r(1, 0));
		const double ry = std::atan2(-r(2, 0), cosY);
		double rx = 0.0;
		double rz = 0.0;
		if (cosY > 1e-12)
		{
			rx = std::atan2(r(2, 1), r(2, 2));
			rz = std::atan2(r(1, 0), r(0, 0));
		}
		else
		{
			// Gimbal lock: only rz ∓ rx is defined; put it all into rz.
			rz = std::atan2(-r(0, 1), r(1, 1));
		}
		return {halfOpen(rx * degreesPerRadian), ry * degreesPerRadian, halfOpen(rz * degreesPerRadian)};
	}
}
