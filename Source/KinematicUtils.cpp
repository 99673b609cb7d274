#include "KinematicUtils.h"

#include <Core/Log.h>

#include <kdl/jntarray.hpp>
#include <urdf_model/pose.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>

namespace Vantorel::Robotics
{
	namespace
	{
		// Scales the translation by s and the rotation angle by r about the unchanged axis. The
		// angle comes from a unit quaternion, so it lies in [0, pi] and a zero rotation keeps the
		// axis (1, 0, 0) that Eigen reports for it.
		Eigen::Isometry3d scaleRigidMotion(const Eigen::Isometry3d& motion, double s, double r)
		{
			const Eigen::AngleAxisd angleAxis(Eigen::Quaterniond(motion.linear()));
			Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
			result.translation() = s * motion.translation();
			result.linear() = Eigen::AngleAxisd(r * angleAxis.angle(), angleAxis.axis()).toRotationMatrix();
			return result;
		}

		double largestAbsCoefficient(const MatrixConstRef& m)
		{
			return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
		}
	}

	Eigen::Isometry3d computeDisplacement(double dt, const Eigen::Isometry3d& velocity)
	{
		const double factor = dt / 1000.0;
		return scaleRigidMotion(velocity, factor, factor);
	}

	Eigen::Isometry3d computeVelocity(double dt, const Eigen::Isometry3d& displacement)
	{
		const double factor = 1.0 / (dt / 1000.0);
		return scaleRigidMotion(displacement, factor, factor);
	}

	Eigen::Isometry3d exponentialSmoothing(double alpha, const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		const Eigen::Isometry3d scaledA = scaleRigidMotion(a, alpha, alpha);
		const Eigen::Isometry3d scaledB = scaleRigidMotion(b, 1.0 - alpha, 1.0 - alpha);
		Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
		result.translation() = scaledA.translation() + scaledB.translation();
		result.linear() = scaledB.linear() * scaledA.linear();
		if (result.matrix().hasNaN())
			return Eigen::Isometry3d::Identity();
		return result;
	}

	Eigen::Isometry3d tfPoseToVantorelMatrix(const Eigen::Vector3d& position, const Eigen::Vector4d& quaternion)
	{
		// Eigen's coefficient constructor takes w first; the quaternion is used as given so that
		// a slightly denormalised input shows up in the matrix instead of being hidden.
		const Eigen::Quaterniond q(quaternion.w(), quaternion.x(), quaternion.y(), quaternion.z());
		Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
		result.translation() = 1000.0 * position;
		result.linear() = q.toRotationMatrix();
		return result;
	}

	Eigen::Isometry3d urdfPoseToVantorelMatrix(const urdf::Pose& pose)
	{
		return tfPoseToVantorelMatrix(Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z),
			Eigen::Vector4d(pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w));
	}

	void jointArrayToVector(const KDL::JntArray& array, Eigen::VectorXd& vector)
	{
		const Eigen::Index rows = static_cast<Eigen::Index>(array.rows());
		if (vector.size() != rows)
			vector.resize(rows);
		for (Eigen::Index i = 0; i < rows; ++i)
			vector[i] = array(static_cast<unsigned int>(i));
	}

	void vectorToJointArray(const Eigen::VectorXd& vector, KDL::JntArray& array)
	{
		array.resize(static_cast<unsigned int>(vector.size()));
		for (Eigen::Index i = 0; i < vector.size(); ++i)
			array(static_cast<unsigned int>(i)) = vector[i];
	}

	std::optional<double> lInfError(MatrixConstRef a, MatrixConstRef b, double tolerance)
	{
		if (a.rows() != b.rows() || a.cols() != b.cols())
		{
			VANTOREL_LOG(4, "lInfError",
				"The matrices to compare differ in shape: " << a.rows() << "x" << a.cols() << " and " << b.rows() << "x" << b.cols());
			return std::nullopt;
		}
		if (a.hasNaN() || b.hasNaN())
			return std::nullopt;
		const double normA = largestAbsCoefficient(a);
		const double normB = largestAbsCoefficient(b);
		const double error = a.size() == 0 ? 0.0 : (a - b).cwiseAbs().maxCoeff();
		if (tolerance > normA || tolerance > normB)
			return error;
		return std::max(error / normB, error / normA);
	}

	bool lInfErrorAreEqual(MatrixConstRef a, MatrixConstRef b, double tolerance)
	{
		const std::optional<double> error = lInfError(a, b, tolerance);
		return error && tolerance > *error;
	}

	bool hasRealtimeKernel()
	{
		return true;
	}

	bool makeCurrentThreadSoftRealtime()
	{
		// Linux has no process-wide priority class; the real-time FIFO policy at its top
		// priority is the closest equivalent for the calling thread and needs CAP_SYS_NICE.
		sched_param parameters{};
		parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
		const int code = parameters.sched_priority < 0 ? errno : pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
		if (code == 0)
			return true;
		std::cerr << "Could not set highest scheduling priority for the current thread" << std::endl;
		std::cerr << std::error_code(code, std::generic_category()).message() << std::endl;
		return false;
	}
}
