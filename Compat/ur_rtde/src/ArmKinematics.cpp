#include "ArmKinematics.h"

#include "ur_rtde/simulated_arm.h"

#include <Eigen/LU>

#include <cmath>
#include <stdexcept>

namespace ur_rtde::simulation::detail
{
	namespace
	{
		constexpr double kHalfPi = M_PI / 2.0;
		constexpr double kEseriesHz = 500.0;
		constexpr double kCb3Hz = 125.0;
		// 180 deg/s on every joint of the UR5 and UR5e; 120 deg/s on base and shoulder of the
		// UR10 and UR10e.
		constexpr std::array<double, 6> kSmallArmSpeeds{M_PI, M_PI, M_PI, M_PI, M_PI, M_PI};
		constexpr std::array<double, 6> kLargeArmSpeeds{2.0 * M_PI / 3.0, 2.0 * M_PI / 3.0, M_PI, M_PI, M_PI, M_PI};
		constexpr std::array<double, 6> kAlpha{kHalfPi, 0.0, 0.0, kHalfPi, -kHalfPi, 0.0};

		ArmParameters make(double d1, double a2, double a3, double d4, double d5, double d6, const std::array<double, 6>& speeds, double hz)
		{
			return ArmParameters{{d1, 0.0, 0.0, d4, d5, d6}, {0.0, a2, a3, 0.0, 0.0, 0.0}, kAlpha, speeds, hz};
		}

		/// The transform from DH frame i-1 to frame i at joint angle theta.
		Eigen::Isometry3d link(const ArmParameters& arm, int i, double theta)
		{
			const double ct = std::cos(theta), st = std::sin(theta);
			const double ca = std::cos(arm.alpha[i]), sa = std::sin(arm.alpha[i]);
			Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
			t.linear() << ct, -st * ca, st * sa, st, ct * ca, -ct * sa, 0.0, sa, ca;
			t.translation() << arm.a[i] * ct, arm.a[i] * st, arm.d[i];
			return t;
		}

		/// Position error, then the rotation vector that turns `current` into `target` (base frame).
		Eigen::Matrix<double, 6, 1> poseError(const Eigen::Isometry3d& target, const Eigen::Isometry3d& current)
		{
			Eigen::Matrix<double, 6, 1> e;
			e.head<3>() = target.translation() - current.translation();
			const Eigen::AngleAxisd turn(target.linear() * current.linear().transpose());
			e.tail<3>() = turn.axis() * turn.angle();
			return e;
		}
	}

	const ArmParameters& armParameters(ArmModel model)
	{
		// Published DH figures of the four models.
		static const ArmParameters ur5 = make(0.089159, -0.425, -0.39225, 0.10915, 0.09465, 0.0823, kSmallArmSpeeds, kCb3Hz);
		static const ArmParameters ur5e = make(0.1625, -0.425, -0.3922, 0.1333, 0.0997, 0.0996, kSmallArmSpeeds, kEseriesHz);
		static const ArmParameters ur10 = make(0.1273, -0.612, -0.5723, 0.163941, 0.1157, 0.0922, kLargeArmSpeeds, kCb3Hz);
		static const ArmParameters ur10e = make(0.1807, -0.6127, -0.57155, 0.17415, 0.11985, 0.11655, kLargeArmSpeeds, kEseriesHz);
		switch (model)
		{
		case ArmModel::UR5:
			return ur5;
		case ArmModel::UR5e:
			return ur5e;
		case ArmModel::UR10:
			return ur10;
		case ArmModel::UR10e:
			return ur10e;
		}
		throw std::invalid_argument("unknown UR arm model");
	}

	Eigen::Isometry3d forwardKinematics(const ArmParameters& arm, const Joints& q)
	{
		Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
		for (int i = 0; i < 6; ++i)
			t = t * link(arm, i, q[i]);
		return t;
	}

	Jacobian jacobian(const ArmParameters& arm, const Joints& q)
	{
		// Joint i turns about the z axis of frame i-1.
		std::array<Eigen::Isometry3d, 7> frames;
		frames[0] = Eigen::Isometry3d::Identity();
		for (int i = 0; i < 6; ++i)
			frames[i + 1] = frames[i] * link(arm, i, q[i]);
		const Eigen::Vector3d tip = frames[6].translation();
		Jacobian j;
		for (int i = 0; i < 6; ++i)
		{
			const Eigen::Vector3d z = frames[i].linear().col(2);
			j.block<3, 1>(0, i) = z.cross(tip - frames[i].translation());
			j.block<3, 1>(3, i) = z;
		}
		return j;
	}

	bool solvePosition(const ArmParameters& arm, const Eigen::Isometry3d& target, const Joints& seed, Joints& q, int maxIterations)
	{
		constexpr double kTolerance = 1e-10;
		// Small enough that steps away from singular poses are nearly Newton steps, large
		// enough that steps near one stay bounded.
		constexpr double kDampingSquared = 1e-8;
		q = seed;
		for (int iteration = 0; iteration <= maxIterations; ++iteration)
		{
			const Eigen::Matrix<double, 6, 1> e = poseError(target, forwardKinematics(arm, q));
			if (!e.allFinite())
				return false;
			if (e.head<3>().norm() < kTolerance && e.tail<3>().norm() < kTolerance)
				return true;
			if (iteration == maxIterations)
				break;
			const Jacobian j = jacobian(arm, q);
			const Jacobian damped = j * j.transpose() + kDampingSquared * Jacobian::Identity();
			q += j.transpose() * damped.partialPivLu().solve(e);
		}
		return false;
	}
}
