#pragma once
// The two sides of a hand-eye calibration pattern that the embedding module implements: the
// robot that moves and the cameras that capture.

#include "Calibration/HandEyeCalibrationPatternGenerator.h"

#include <Eigen/Geometry>

#include <memory>
#include <optional>

namespace Vantorel
{
	class MarkerConfiguration;
	class SharedImage;
}

namespace Vantorel::Robotics
{
	/// The robot side of `HandEyeCalibrationPatternGenerator`. Poses are in the frame and units
	/// (millimetres) of the generator's start pose. `moveToPose` runs on the pattern's thread;
	/// `requestMotionStop` may come from any other thread while it runs.
	class HandEyeCalibrationRobotMotion
	{
	public:
		HandEyeCalibrationRobotMotion() = default;
		HandEyeCalibrationRobotMotion(const HandEyeCalibrationRobotMotion&) = default;
		HandEyeCalibrationRobotMotion& operator=(const HandEyeCalibrationRobotMotion&) = default;
		virtual ~HandEyeCalibrationRobotMotion() = default;

		/// Moves the flange to `pose` and returns once the robot stands; true when the pose was
		/// reached. `captureMove` is true for the moves to a capture pose, false for the moves
		/// back to a reference pose.
		virtual bool moveToPose(const Eigen::Isometry3d& pose, const bool& captureMove) = 0;
		/// The current flange pose; empty when none is known.
		virtual std::optional<Eigen::Isometry3d> lastFlangePose() = 0;
		/// The current effector pose; empty when none is known.
		virtual std::optional<Eigen::Isometry3d> lastEffectorPose() = 0;
		/// Stops the motion in progress so that a running `moveToPose` returns; further moves
		/// are refused until `resetMotionStop`.
		virtual void requestMotionStop() = 0;
		/// Allows motions again.
		virtual void resetMotionStop() = 0;
	};

	/// The camera side of `HandEyeCalibrationPatternGenerator`. Camera index 0 is the first,
	/// 1 the second camera.
	class HandEyeCalibrationDataCapture
	{
	public:
		using DataCaptureMode = HandEyeCalibrationPatternGenerator::DataCaptureMode;

		HandEyeCalibrationDataCapture() = default;
		HandEyeCalibrationDataCapture(const HandEyeCalibrationDataCapture&) = default;
		HandEyeCalibrationDataCapture& operator=(const HandEyeCalibrationDataCapture&) = default;
		virtual ~HandEyeCalibrationDataCapture() = default;

		/// Acquires one new image from each camera; true when that succeeded.
		virtual bool captureImages() = 0;
		/// `Stereo` when this side delivers two cameras.
		virtual DataCaptureMode captureMode() = 0;
		/// The camera image of the last capture.
		virtual std::shared_ptr<Vantorel::SharedImage> trackedCameraImage(int camera) = 0;
		/// The marker image of the last capture.
		virtual std::shared_ptr<Vantorel::SharedImage> markerImage(int camera) = 0;
		/// The marker pose in the last capture of that camera; empty when no marker was found.
		virtual std::optional<Eigen::Isometry3d> markerPose(int camera) = 0;
		/// The marker this side detects.
		virtual Vantorel::MarkerConfiguration* markerConfiguration() = 0;
	};
}
