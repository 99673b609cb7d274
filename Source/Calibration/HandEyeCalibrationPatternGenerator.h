#pragma once
// Moves a robot through a pattern of poses around a start pose and records, at every pose,
// the robot's poses and the marker poses and images of one or two cameras: the data of a
// hand-eye calibration.

#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Core/Signal.h>
#include <Lib/OwningDataList.h>
#include <Lib/TrackingSequence.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	class MarkerConfiguration;
	class Properties;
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

	/// Acquires hand-eye calibration data: moves the robot through a grid, star or counterbore
	/// pattern around `calibrationStartingPose`, and at every capture pose waits, lets the
	/// cameras take images, reads the flange, effector and marker poses and records them.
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
		/// The shape of the pattern.
		enum class TranslationPattern : int
		{
			/// A box of translations around the start, each followed by rotations or pivots.
			Grid = 0,
			/// 26 steps towards the neighbours of a cube, returning to the start.
			Star = 1,
			/// A fixed zigzag of 11 points along the start pose's −y axis.
			Counterbore = 2
		};

		/// Whether, and with how many cameras, each pose is captured.
		enum class DataCaptureMode : int
		{
			/// Move only; no capture counts as a sample.
			None = 0,
			/// One camera.
			Mono = 1,
			/// Two cameras.
			Stereo = 2
		};

		/// The generator's settings; the keys are the member names.
		struct CalibrationParameters : public Vantorel::Configurable
		{
			CalibrationParameters();
			CalibrationParameters(const CalibrationParameters& other) = default;

			Vantorel::Parameter<TranslationPattern> translationPattern{"translationPattern", TranslationPattern::Grid, this};
			/// Extent of the grid along x, y and z of the pose frame, mm.
			Vantorel::Parameter<Eigen::Vector3d> gridSizeMm{"gridSizeMm", Eigen::Vector3d(5, 5, 5), this};
			/// Grid positions along x, y and z.
			Vantorel::Parameter<Eigen::Vector3i> gridSamples{"gridSamples", Eigen::Vector3i(5, 5, 5), this};
			/// Only x is read: the star's step length, mm.
			Vantorel::Parameter<Eigen::Vector3d> translationStep{"translationStep", Eigen::Vector3d(5, 5, 5), this};
			/// The pivot point in the frame of the visited pose, mm.
			Vantorel::Parameter<Eigen::Vector3d> endEffectorOffset{"endEffectorOffset", Eigen::Vector3d(0, 0, 40.9), this};
			Vantorel::Parameter<DataCaptureMode> dataCaptureMode{"dataCaptureMode", DataCaptureMode::Stereo, this};
			/// Capture attempts at one pose.
			Vantorel::Parameter<int> retryMarkerAttempts{"retryMarkerAttempts", 5, this};
			/// Whether rotations follow each translation of the grid and star patterns.
			Vantorel::Parameter<bool> rotationEnabled{"rotationEnabled", true, this};
			/// Grid pattern: pivot about the pivot point instead of rotating about the pose's axes.
			Vantorel::Parameter<bool> pivotEnabled{"pivotEnabled", true, this};
			/// First rotation about x, y and z, degrees; a component below 1e-6 rad skips its axis.
			Vantorel::Parameter<Eigen::Vector3d> rotationStepDeg{"rotationStepDeg", Eigen::Vector3d(5, 5, 5), this};
			/// Second rotation about x, y and z, degrees, with its sign; near 0 skips it.
			Vantorel::Parameter<Eigen::Vector3d> negativeRotationStepDeg{"negativeRotationStepDeg", Eigen::Vector3d(0, 0, 0), this};
			/// The pose every pattern is built around.
			Vantorel::Parameter<Eigen::Matrix4d> calibrationStartingPose{"calibrationStartingPose", Eigen::Matrix4d::Identity(), this};
			/// Wait between reaching a pose and capturing, ms; 0 or less does not wait.
			Vantorel::Parameter<std::int32_t> waitBeforeCaptureMs{"waitBeforeCaptureMs", 3000, this};
		};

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
		static constexpr long long kMaxGridPoints = 100000;

		/// The patterns' pure geometry, public for the embedding module and tests.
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
		void moveAlongGridPattern();
		void moveAlongStarPattern();
		void moveAlongPredefinedShape();
		void rotateAroundPose(const Eigen::Isometry3d& pose);
		void pivotAroundPoint(const Eigen::Isometry3d& pose);

		/// Captures at `pose` with the next capture number and logs the result.
		bool captureAt(const Eigen::Isometry3d& pose);
		/// A return move (capture-move flag false), unless a stop was requested; false when it
		/// was not made or failed ("Move operation failed" logged).
		bool returnTo(const Eigen::Isometry3d& pose);
		/// Why the settings cannot make a pattern, as "<key> ..."; empty when they can.
		std::optional<std::string> invalidSetting() const;
		/// Waits `milliseconds` on a monotonic clock or until a stop is requested.
		void waitBeforeCapture(std::int32_t milliseconds);
		/// New empty sample sequences and image sets (the second camera's in stereo only).
		void renewContainers();

		std::mutex captureMutex;
		Eigen::Isometry3d lastReachedPose = Eigen::Isometry3d::Identity();
		/// Whether the move of the latest `moveAndCapture` reached its pose; the star pattern
		/// rotates only about a pose reached in that capture.
		bool m_lastCaptureReached = false;
		std::atomic<bool> stopFlag{false};
		/// Wakes the wait before a capture when a stop is requested.
		std::mutex m_waitMutex;
		std::condition_variable m_waitCondition;
		CalibrationSamples samples;
		std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion;
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture;
		std::shared_ptr<Vantorel::SharedImageSet> trackedImages1;
		std::shared_ptr<Vantorel::SharedImageSet> markerImages1;
		std::shared_ptr<Vantorel::SharedImageSet> trackedImages2;
		std::shared_ptr<Vantorel::SharedImageSet> markerImages2;
		Vantorel::TrackingSequence debugFlangePoses;
		Vantorel::TrackingSequence debugEffectorPoses;
		int sampleCounter = 0;
	};
}
