#include "MotionPlanning/SE3.h"

#include "MotionPlanning/UniformRandom.h"

#include <Core/Log.h>

#include <Eigen/LU>

#include <cmath>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	namespace
	{
		constexpr double Pi = 3.14159265358979323846;
		/// Below this angle the chart takes the rotation as none.
		constexpr double ChartSmallAngle = 1e-7;
		/// Closer than this to a half turn, sin(theta) no longer carries the axis: the chart
		/// reads it from the rotation's quaternion instead.
		constexpr double ChartNearHalfTurn = 1e-2;
		/// Below this angle the parametrisation uses the first-order rotation I + K.
		constexpr double ParametrizationSmallAngle = 1e-6;
		/// Below this angle the parametrisation's Jacobian is I + K / 2.
		constexpr double JacobianSmallAngle = 1e-8;
		/// Rotations from this angle on are refused: the chart's Jacobian degenerates at pi.
		constexpr double LargestAngle = 3.1;

		/// Six coordinates and a 6 x 6 Jacobian: anything else would be read or written out of
		/// bounds, so it is refused with a log line.
		bool fitsChart(Eigen::Index coordinates, const JacobianView& jacobian, const char* function)
		{
			if (coordinates != 6 || (jacobian && (jacobian->rows() != 6 || jacobian->cols() != 6)))
			{
				VANTOREL_LOG(4, "", function << " expects 6 coordinates and a 6 x 6 Jacobian");
				return false;
			}
			return true;
		}

		Eigen::Matrix3d skew(const Eigen::Vector3d& v)
		{
			Eigen::Matrix3d k;
			k << 0.0, -v.z(), v.y(),
				v.z(), 0.0, -v.x(),
				-v.y(), v.x(), 0.0;
			return k;
		}

		/// (1 - cos theta) / theta^2, written as 2 sin^2(theta / 2) / theta^2 so that small
		/// angles keep their digits.
		double oneMinusCosOverSquare(double theta)
		{
			const double half = std::sin(0.5 * theta);
			return 2.0 * half * half / (theta * theta);
		}

		/// The left Jacobian of SO(3), I + ((1 - cos theta) / theta^2) K + ((theta - sin theta) / theta^3) K^2.
		Eigen::Matrix3d leftJacobian(const Eigen::Matrix3d& k, double theta)
		{
			return Eigen::Matrix3d::Identity() + oneMinusCosOverSquare(theta) * k +
				((theta - std::sin(theta)) / (theta * theta * theta)) * (k * k);
		}

		double rotationAngle(const Eigen::Ref<const Eigen::VectorXd>& coordinates)
		{
			return std::sqrt(coordinates[3] * coordinates[3] + coordinates[4] * coordinates[4] + coordinates[5] * coordinates[5]);
		}

		/// Rodrigues' formula (first order below 1e-6 rad) and the left Jacobian, for six
		/// coordinates whose rotation angle is theta.
		void writePose(const Eigen::Ref<const Eigen::VectorXd>& coordinates, double theta, Eigen::Isometry3d& pose, JacobianView& jacobian)
		{
			const Eigen::Matrix3d k = skew(coordinates.segment<3>(3));
			if (theta > ParametrizationSmallAngle)
			{
				pose.linear() = Eigen::Matrix3d::Identity() + (std::sin(theta) / theta) * k + oneMinusCosOverSquare(theta) * (k * k);
			}
			else
			{
				pose.linear() = Eigen::Matrix3d::Identity() + k;
			}
			pose.translation() = coordinates.head<3>();

			if (jacobian)
			{
				Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>& j = *jacobian;
				j.setIdentity();
				if (theta < JacobianSmallAngle)
				{
					j.block<3, 3>(3, 3) += 0.5 * k;
				}
				else
				{
					j.block<3, 3>(3, 3) = leftJacobian(k, theta);
				}
			}
		}
	}

	bool chart(const Eigen::Isometry3d& pose, Eigen::Ref<Eigen::VectorXd> coordinates, JacobianView jacobian)
	{
		if (!fitsChart(coordinates.size(), jacobian, "SE3::chart"))
		{
			return false;
		}
		const Eigen::Matrix3d r = pose.linear();
		coordinates.head<3>() = pose.translation();

		double c = (r(2, 2) + r(1, 1) + r(0, 0) - 1.0) * 0.5;
		if (c > 1.0)
		{
			c = 1.0;
		}
		if (c < -1.0)
		{
			c = -1.0;
		}
		const double s = std::sqrt(1.0 - c * c);
		double theta = std::atan2(s, c);

		Eigen::Vector3d omega;
		if (theta < ChartSmallAngle)
		{
			omega.setZero();
		}
		else if (Pi - theta < ChartNearHalfTurn)
		{
			// The antisymmetric part vanishes at a half turn and the trace loses half the
			// digits of theta near it: take angle and axis from the quaternion, whose vector
			// part is sin(theta / 2) times the axis, largest there. The sign of the axis is that
			// of the antisymmetric part (either sign at pi itself).
			const Eigen::Quaterniond q(r);
			Eigen::Vector3d v = q.vec();
			double w = q.w();
			if (w < 0.0)
			{
				v = -v;
				w = -w;
			}
			const double n = v.norm();
			theta = 2.0 * std::atan2(n, w);
			omega = v * (theta / n);
		}
		else
		{
			const double f = (theta * 0.5) / s;
			omega = f * Eigen::Vector3d(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
		}
		coordinates.segment<3>(3) = omega;

		if (jacobian)
		{
			Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>& j = *jacobian;
			j.setIdentity();
			const Eigen::Matrix3d k = skew(omega);
			const Eigen::Matrix3d a = theta < ChartSmallAngle ? Eigen::Matrix3d(Eigen::Matrix3d::Identity() + 0.5 * k) : leftJacobian(k, theta);
			// Eigen's fixed 3 x 3 inverse is the adjugate over the determinant.
			j.block<3, 3>(3, 3) = a.inverse();
		}
		return true;
	}

	bool parametrization(const Eigen::Ref<const Eigen::VectorXd>& coordinates, Eigen::Isometry3d& pose, JacobianView jacobian)
	{
		if (!fitsChart(coordinates.size(), jacobian, "SE3::parametrization"))
		{
			return false;
		}
		const double theta = rotationAngle(coordinates);
		// Written so that a NaN angle is refused too: it would give a NaN pose.
		if (!(theta < LargestAngle))
		{
			VANTOREL_LOG(4, "", "Cannot compute Rotation, the rotation is large. theta = " << theta);
			return false;
		}
		writePose(coordinates, theta, pose, jacobian);
		return true;
	}

	bool parametrizationOfAnyAngle(const Eigen::Ref<const Eigen::VectorXd>& coordinates, Eigen::Isometry3d& pose, JacobianView jacobian)
	{
		if (!fitsChart(coordinates.size(), jacobian, "SE3::parametrizationOfAnyAngle") || !coordinates.allFinite())
		{
			return false;
		}
		writePose(coordinates, rotationAngle(coordinates), pose, jacobian);
		return true;
	}

	Eigen::Vector3d nearestEquivalentRotationVector(const Eigen::Vector3d& omega, const Eigen::Vector3d& reference)
	{
		const double theta = omega.norm();
		if (theta == 0.0)
		{
			// No rotation: its other rotation vectors are whole turns about any axis.
			const double length = reference.norm();
			const double turns = std::round(length / (2.0 * Pi));
			return turns == 0.0 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(reference * (2.0 * Pi * turns / length));
		}
		// The same rotation is (theta + 2 pi j) times the axis for every whole j, negative
		// multiples included; along the axis the distance to the reference is least at the
		// reference's projection.
		const Eigen::Vector3d axis = omega / theta;
		const double turns = std::round((axis.dot(reference) - theta) / (2.0 * Pi));
		return (theta + 2.0 * Pi * turns) * axis;
	}

	Eigen::Isometry3d random()
	{
		const double angle = (uniformRandomSigned() + 1.0) * 0.5 * LargestAngle;
		Eigen::Matrix<double, 6, 1> v;
		for (Eigen::Index i = 0; i < 6; ++i)
		{
			v[i] = uniformRandomSigned();
		}
		v.segment<3>(3) = v.segment<3>(3).normalized() * angle;
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		// At the top angle the norm can round to 3.1: refused, the pose stays the identity.
		parametrization(v, pose);
		return pose;
	}

	const Eigen::Matrix3d& generatorX()
	{
		static const Eigen::Matrix3d g = skew(Eigen::Vector3d::UnitX());
		return g;
	}

	const Eigen::Matrix3d& generatorY()
	{
		static const Eigen::Matrix3d g = skew(Eigen::Vector3d::UnitY());
		return g;
	}

	const Eigen::Matrix3d& generatorZ()
	{
		static const Eigen::Matrix3d g = skew(Eigen::Vector3d::UnitZ());
		return g;
	}
}
