#pragma once
// Moves a robot through a pattern of poses around a start pose and records, at every pose,
// the robot's poses and the marker poses and images of one or two cameras: the data of a
// hand-eye calibration.

#include "Calibration/HandEyePatternCapture.h"
#include "Calibration/HandEyePatternGeometry.h"
#include "Calibration/HandEyePatternRecords.h"
#include "Calibration/HandEyePatternSettings.h"

#include <Core/Configurable.h>
#include <Core/Signal.h>
#include <Lib/OwningDataList.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <vector>

namespace Vantorel
{
	class MarkerConfiguration;
	class Properties;
}

namespace Vantorel::Robotics
{
	class HandEyeCalibrationRobotMotion;
	class HandEyeCalibrationDataCapture;

	/// Acquires hand-eye calibration data: moves the robot through a grid, star or counterbore
	/// pattern around `calibrationStartingPose`, and at every capture pose waits, lets the
	/// cameras take images, reads the flange, effector and marker poses and records them.
	///
	/// It composes three parts: the poses of the patterns (`HandEyePatternGeometry`), the order
	/// of moves and captures (`HandEyePatternCapture`) and what is kept of the captures
	/// (`HandEyePatternRecords`), all read from its settings (`HandEyePatternSettings`).
	///
	/// The generator knows neither the robot nor the cameras: it reaches them through the
	/// robot side (`HandEyeCalibrationRobotMotion`) and the camera side
	/// (`HandEyeCalibrationDataCapture`) that the embedding module implements. Poses are 4×4
	/// rigid transforms in the frame and units (millimetres) of the start pose; angle settings
	/// are degrees.
	///
	/// Threads: a pattern runs on the thread that calls `executeCalibrationPattern` and blocks
	/// it until the pattern ends. `requestStop` may be called from any thread: the pattern then
	/// makes no further move, ends the wait before a capture early and returns.
	/// `recordedData`, `currentCalibrationSamples`, `resetStop` and the settings are used only
	/// while no pattern runs.
	class HandEyeCalibrationPatternGenerator : public Vantorel::Configurable
	{
	public:
		using TranslationPattern = HandEyePatternSettings::TranslationPattern;
		using DataCaptureMode = HandEyePatternSettings::DataCaptureMode;
		/// The generator's settings; the keys are the member names.
		using CalibrationParameters = HandEyePatternSettings;
		/// The accepted samples, one entry per sample in each present sequence.
		using CalibrationSamples = HandEyePatternRecords::CalibrationSamples;

		/// Takes its share of both sides; asks the camera side for its capture mode to create the
		/// second camera's containers in stereo only.
		HandEyeCalibrationPatternGenerator(std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion,
			std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture);
		~HandEyeCalibrationPatternGenerator() override;
		HandEyeCalibrationPatternGenerator(const HandEyeCalibrationPatternGenerator&) = delete;
		HandEyeCalibrationPatternGenerator& operator=(const HandEyeCalibrationPatternGenerator&) = delete;

		/// Configures the base and then `params` from the same set: the settings stand at the
		/// top level under their keys.
		void configure(const Vantorel::Properties* properties) override;
		void configuration(Vantorel::Properties* properties) const override;

		/// Runs the pattern `translationPattern` selects; returns when it ended (list exhausted,
		/// stop requested, or a failed star return move). Settings that cannot describe a pattern
		/// (non-finite lengths, steps or offsets, a start pose that is not rigid, a grid of more
		/// than `kMaxGridPoints` points) are refused before any move, with "Invalid calibration
		/// settings: " and the setting logged at level 4.
		void executeCalibrationPattern();
		/// The translations of the grid or counterbore pattern; empty (logged at level 4) for the
		/// star pattern and for settings that `executeCalibrationPattern` refuses.
		std::vector<Eigen::Vector3d> getAcquisitionPoints() const;

		/// Moves to `pose` (none: captures where the robot stands), waits, captures with retries
		/// and records; true when a sample was accepted.
		bool moveAndCapture(std::optional<Eigen::Isometry3d> pose);
		/// Up to `retryMarkerAttempts` captures until one gives an accepted sample.
		bool tryCaptureMarkerWithRetries();
		/// Turns the last capture into an accepted sample; false, logged, when a pose is missing.
		bool processSamples();
		/// Whether the containers that the capture mode needs exist.
		bool validateSetupContainers();
		/// Records the robot poses and copies of the cameras' last images of one capture: all of
		/// them or, when a pose or an image is missing, none, so that the k-th image of every set
		/// belongs to the k-th pose.
		void storeDataForDebugging();
		/// The records since the last `resetStop` (or construction): "Tracked Camera Images",
		/// "Marker Images", "Robot Samples Flange - TSIS", "Robot Samples Effector - TSIS"; empty
		/// in capture mode None. Copies; the generator keeps its own.
		Vantorel::OwningDataList recordedData();
		/// The accepted-sample containers (shared, not copied).
		CalibrationSamples currentCalibrationSamples();
		/// The three log lines of capture `n`.
		void logSampleResult(int n, bool ok);

		/// The camera side's marker configuration.
		Vantorel::MarkerConfiguration* markerConfiguration() const;

		/// Sets the stop flag, wakes a wait before a capture and asks the robot side to stop.
		void requestStop();
		/// Clears the stop flag, lets the robot side move again and starts new sample sequences,
		/// image sets and debug pose sequences; capture numbers run on.
		void resetStop();
		/// The stop flag; logs "Pattern generation stopped by user" (level 2) when it is set.
		bool stopRequested();
		/// The stop flag, without logging.
		bool isStopRequested() const;

		/// Grids larger than this are refused: each point takes 24 bytes and at least one move.
		static constexpr long long kMaxGridPoints = HandEyePatternGeometry::kMaxGridPoints;

		/// The patterns' pure geometry (`HandEyePatternGeometry`), public for the embedding module
		/// and tests.
		/// The 26 vectors of {−1, 0, 1}³ without zero, first component slowest.
		static std::vector<Eigen::Vector3i> generateMotionVectors();
		/// Points of a box of `size` centred on `centre` with `samples` points per axis (x
		/// outermost); an axis with one sample lies at the centre; empty for a count of 0 or less
		/// or more than `kMaxGridPoints` points in all.
		static std::vector<Eigen::Vector3d> generateTranslationGrid(const Eigen::Vector3d& centre, const Eigen::Vector3d& size, const Eigen::Vector3i& samples);
		/// The 11 counterbore points placed by `startPose`.
		static std::vector<Eigen::Vector3d> generateShapeGrid(const Eigen::Matrix4d& startPose);

		CalibrationParameters params;
		/// Emitted once per accepted sample, on the capturing thread.
		Vantorel::Signal<CalibrationSample> sampleAcquired;

	private:
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture;
		/// Declared after `params` and `sampleAcquired`, which both parts hold on to.
		HandEyePatternRecords records;
		HandEyePatternCapture capture;
	};
}
