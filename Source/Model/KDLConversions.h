#pragma once
// Element-wise conversions between Eigen and KDL values. No unit scaling happens here:
// callers convert millimetres to metres (and back) themselves.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <kdl/frames.hpp>

namespace Vantorel::Robotics
{
	KDL::Rotation toKDL(const Eigen::Quaterniond& q);
	Eigen::Quaterniond toEigenQuaternion(const KDL::Rotation& r);

	KDL::Frame toKDL(const Eigen::Isometry3d& t);
	KDL::Frame toKDL(const Eigen::Affine3d& t);
	Eigen::Isometry3d toEigenIsometry(const KDL::Frame& f);
	Eigen::Affine3d toEigenAffine(const KDL::Frame& f);

	/// Entries 0-2 are the linear velocity, 3-5 the angular velocity.
	KDL::Twist toKDLTwist(const Eigen::Matrix<double, 6, 1>& v);
	Eigen::Matrix<double, 6, 1> toEigen(const KDL::Twist& t);

	KDL::Vector toKDL(const Eigen::Vector3d& v);
	Eigen::Vector3d toEigen(const KDL::Vector& v);

	/// Entries 0-2 are the force, 3-5 the torque.
	KDL::Wrench toKDLWrench(const Eigen::Matrix<double, 6, 1>& w);
	Eigen::Matrix<double, 6, 1> toEigen(const KDL::Wrench& w);
}
