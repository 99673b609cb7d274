#pragma once
// What a hand-eye calibration pattern keeps of its captures: the accepted samples, and a
// record of every capture's robot poses and camera images.

#include "Calibration/HandEyePatternSettings.h"

#include <Core/Signal.h>
#include <Lib/OwningDataList.h>
#include <Lib/TrackingSequence.h>

#include <Eigen/Geometry>

#include <memory>
#include <optional>

namespace Vantorel
{
	class SharedImageSet;
}

namespace Vantorel::Robotics
{
	class HandEyeCalibrationRobotMotion;
	class HandEyeCalibrationDataCapture;

	/// One accepted sample: the robot's flange and effector poses and the marker pose that the
	/// first camera (and, in stereo capture, the second) saw there. Millimetres, in the frames
	/// the two sides report.
	struct CalibrationSample
	{
		Eigen::Isometry3d flangePose = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d effectorPose = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d markerPose1 = Eigen::Isometry3d::Identity();
		/// Present in stereo capture only.
		std::optional<Eigen::Isometry3d> markerPose2;
	};

	/// The samples and records of `HandEyeCalibrationPatternGenerator`: reads the poses of the
	/// last capture from the robot side and the camera side, keeps an accepted sample in the
	/// sample sequences and announces it on `sampleAcquired`, and records each capture's robot
	/// poses with copies of the cameras' images. The capture mode is the one of the call; the
	/// second camera's containers exist only when the camera side captures in stereo.
	///
	/// Units and frames: poses as 4×4 matrices in millimetres, in the frames the two sides report.
	///
	/// Threads: used on the thread that runs the pattern; `recordedData` and `samples` are read,
	/// and `renew` called, only while no pattern runs.
	class HandEyePatternRecords
	{
	public:
		using DataCaptureMode = HandEyePatternSettings::DataCaptureMode;

		/// The accepted samples, one entry per sample in each present sequence.
		struct CalibrationSamples
		{
			std::shared_ptr<Vantorel::TrackingSequence> flangeSamples;
			std::shared_ptr<Vantorel::TrackingSequence> effectorSamples;
			std::shared_ptr<Vantorel::TrackingSequence> cameraSamples1;
			/// Present only when the camera side captures in stereo.
			std::shared_ptr<Vantorel::TrackingSequence> cameraSamples2;
			/// Not set by the generator: always false.
			bool flag = false;
		};

		/// Reads the sides' poses and images; announces accepted samples on `sampleAcquired`, which
		/// outlives it. Starts with empty containers.
		HandEyePatternRecords(std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion, std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture,
			Vantorel::Signal<CalibrationSample>& sampleAcquired);
		~HandEyePatternRecords();
		HandEyePatternRecords(const HandEyePatternRecords&) = delete;
		HandEyePatternRecords& operator=(const HandEyePatternRecords&) = delete;

		/// New empty sample sequences and image sets (the second camera's in stereo only), and an
		/// empty record of poses.
		void renew();
		/// Turns the last capture into an accepted sample; false, logged, when a pose is missing.
		bool acceptLastCapture(DataCaptureMode mode);
		/// Whether the containers that `mode` needs exist; logged when not.
		bool validateContainers(DataCaptureMode mode);
		/// Records the robot poses and copies of the cameras' last images of one capture: all of
		/// them or, when a pose or an image is missing, none, so that the k-th image of every set
		/// belongs to the k-th pose.
		void recordCapture(DataCaptureMode mode);
		/// The records since the last `renew`: "Tracked Camera Images", "Marker Images", "Robot
		/// Samples Flange - TSIS", "Robot Samples Effector - TSIS"; empty in capture mode None.
		/// Copies; the records keep their own.
		Vantorel::OwningDataList recordedData(DataCaptureMode mode) const;
		/// The accepted-sample containers (shared, not copied).
		CalibrationSamples samples() const { return m_samples; }

	private:
		std::shared_ptr<HandEyeCalibrationRobotMotion> m_robotMotion;
		std::shared_ptr<HandEyeCalibrationDataCapture> m_dataCapture;
		Vantorel::Signal<CalibrationSample>& m_sampleAcquired;
		CalibrationSamples m_samples;
		std::shared_ptr<Vantorel::SharedImageSet> m_trackedImages1;
		std::shared_ptr<Vantorel::SharedImageSet> m_markerImages1;
		std::shared_ptr<Vantorel::SharedImageSet> m_trackedImages2;
		std::shared_ptr<Vantorel::SharedImageSet> m_markerImages2;
		Vantorel::TrackingSequence m_flangePoses;
		Vantorel::TrackingSequence m_effectorPoses;
	};
}
