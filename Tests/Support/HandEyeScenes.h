#pragma once
// Synthetic hand-eye data: a random hand-eye transform, a random fixed transform and robot
// poses, with the tracker poses that follow from them exactly, optionally with Gaussian noise
// on both sides. The solver's tests and its benchmark share it.

#include <Vision/HandEyeSolver.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>
#include <random>
#include <vector>

namespace Vantorel::Testing
{
	/// Standard deviations of the noise, per axis: radians of a rotation vector applied on the
	/// right of a pose's rotation, millimetres added to its translation.
	struct HandEyeNoise
	{
		double trackerRad = 0.0;
		double trackerMm = 0.0;
		double robotRad = 0.0;
		double robotMm = 0.0;
	};

	/// The noise of the reference data model: 0.002 rad and 5 mm on the tracker, 0.001 rad and
	/// 1 mm on the robot.
	inline HandEyeNoise referenceNoise() { return HandEyeNoise{0.002, 5.0, 0.001, 1.0}; }

	struct HandEyeScene
	{
		/// The truth: X and Y of `HandEye::calibrate`.
		Eigen::Isometry3d handEye = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d fixed = Eigen::Isometry3d::Identity();
		/// The samples (noisy when noise was asked for): base_T_flange and tracker_T_marker.
		std::vector<Eigen::Matrix4d> robot;
		std::vector<Eigen::Matrix4d> tracker;
	};

	/// A rotation by `angleRad` about a uniformly random axis.
	Eigen::Matrix3d randomRotation(std::mt19937_64& random, double angleRad);

	/// The tracker pose that `robot`, X and Y imply for the set-up (exact).
	Eigen::Isometry3d trackerPoseOf(const Eigen::Isometry3d& robot, const Eigen::Isometry3d& handEye, const Eigen::Isometry3d& fixed,
		HandEye::Setup setup);

	/// How far the robot poses turn from the base's orientation, degrees: uniformly between the
	/// two, about random axes.
	struct RobotTurns
	{
		double smallestDeg = 5.0;
		double largestDeg = 45.0;
	};

	/// `poses` samples of the reference data model: X turned 10–50 degrees about a random axis
	/// with 50–500 mm along each axis (random signs); robot poses turned 5–45 degrees (or as
	/// `turns` says) about random axes, 500–1500 mm along each axis; Y turned up to 180
	/// degrees, 500–1500 mm along each axis.
	HandEyeScene makeHandEyeScene(std::mt19937_64& random, std::size_t poses, HandEye::Setup setup, const HandEyeNoise& noise = {},
		const RobotTurns& turns = {});
}
