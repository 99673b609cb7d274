/*
 * Builds synthetic hand-eye calibration data with a known answer. A scene draws the hand-eye and
 * fixed transforms once, then for each pose draws a robot pose, derives the matching tracker pose
 * from the closed chain and adds noise to both. All randomness comes from the caller's generator,
 * so any added or reordered draw changes the values that follow.
 */
#include "Support/HandEyeScenes.h"

#include <cmath>

namespace Vantorel::Testing
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;
		constexpr double kRadPerDeg = kPi / 180.0;

		double uniform(std::mt19937_64& random, double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }

		Eigen::Vector3d gaussianVector(std::mt19937_64& random, double sigma)
		{
			std::normal_distribution<double> normal(0.0, sigma);
			return Eigen::Vector3d(normal(random), normal(random), normal(random));
		}

		Eigen::Isometry3d withNoise(std::mt19937_64& random, Eigen::Isometry3d pose, double sigmaRad, double sigmaMm)
		{
			if (sigmaRad > 0.0)
			{
				// The vector's length is the angle and its direction the axis. Multiplying on the
				// right turns the pose about its own axes, while the translation noise below is
				// added in the reference frame. A sigma of zero draws nothing from the generator.
				const Eigen::Vector3d n = gaussianVector(random, sigmaRad);
				pose.linear() = pose.linear() * Eigen::AngleAxisd(n.norm(), n.normalized()).toRotationMatrix();
			}
			if (sigmaMm > 0.0)
				pose.translation() += gaussianVector(random, sigmaMm);
			return pose;
		}
	}

	Eigen::Matrix3d randomRotation(std::mt19937_64& random, double angleRad)
	{
		Eigen::Vector3d axis;
		// A normalised Gaussian vector has no preferred direction; a near-zero one is drawn again
		// because it has no usable direction.
		do
			axis = gaussianVector(random, 1.0);
		while (axis.norm() < 1e-6);
		return Eigen::AngleAxisd(angleRad, axis.normalized()).toRotationMatrix();
	}

	Eigen::Isometry3d trackerPoseOf(const Eigen::Isometry3d& robot, const Eigen::Isometry3d& handEye, const Eigen::Isometry3d& fixed,
		HandEye::Setup setup)
	{
		// robot · X · M = Y, with M the tracker pose (tracker on the robot) or its inverse.
		const Eigen::Isometry3d m = handEye.inverse() * robot.inverse() * fixed;
		// With pure shifts along x of 1000 for the robot, 100 for the hand-eye and 1500 for the
		// fixed transform, m is 1500 - 1000 - 100 = 400; the other setup returns -400.
		return setup == HandEye::Setup::TrackerOnRobot ? m : m.inverse();
	}

	HandEyeScene makeHandEyeScene(std::mt19937_64& random, std::size_t poses, HandEye::Setup setup, const HandEyeNoise& noise, const RobotTurns& turns)
	{
		HandEyeScene scene;
		scene.handEye.linear() = randomRotation(random, uniform(random, 10.0, 50.0) * kRadPerDeg);
		// The sign is drawn apart from the size, so each component is at least 50 away from zero.
		for (int axis = 0; axis < 3; ++axis)
			scene.handEye.translation()[axis] = (random() % 2 ? 1.0 : -1.0) * uniform(random, 50.0, 500.0);
		scene.fixed.linear() = randomRotation(random, uniform(random, 0.0, 180.0) * kRadPerDeg);
		for (int axis = 0; axis < 3; ++axis)
			scene.fixed.translation()[axis] = uniform(random, 500.0, 1500.0);

		for (std::size_t i = 0; i < poses; ++i)
		{
			Eigen::Isometry3d robot = Eigen::Isometry3d::Identity();
			robot.linear() = randomRotation(random, uniform(random, turns.smallestDeg, turns.largestDeg) * kRadPerDeg);
			for (int axis = 0; axis < 3; ++axis)
				robot.translation()[axis] = uniform(random, 500.0, 1500.0);
			// Derived from the exact robot pose, before any noise, so the errors of robot and
			// tracker stay independent.
			const Eigen::Isometry3d tracker = trackerPoseOf(robot, scene.handEye, scene.fixed, setup);
			scene.robot.push_back(withNoise(random, robot, noise.robotRad, noise.robotMm).matrix());
			scene.tracker.push_back(withNoise(random, tracker, noise.trackerRad, noise.trackerMm).matrix());
		}
		return scene;
	}
}
