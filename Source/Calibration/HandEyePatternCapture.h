#pragma once
// The order of a hand-eye calibration pattern's moves and captures: the walk along the grid,
// star or counterbore, the rotations and pivots at each pose, and one capture with its move,
// wait and retries.

#include "Calibration/HandEyePatternSettings.h"

#include <Eigen/Geometry>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Vantorel::Robotics
{
	class HandEyeCalibrationRobotMotion;
	class HandEyeCalibrationDataCapture;
	class HandEyePatternRecords;

	/// Walks a pattern of `HandEyeCalibrationPatternGenerator`: moves the robot side to each pose
	/// that `HandEyePatternGeometry` gives for the settings, waits, lets the camera side capture
	/// until an attempt gives an accepted sample, has the records keep it, numbers and logs each
	/// capture, and moves back to the reference pose between rotations. A stop request ends the
	/// walk: no move follows it, and a wait before a capture ends early.
	///
	/// Units and frames: poses in the frame and units (millimetres) of the start pose; waits in
	/// milliseconds on a monotonic clock.
	///
	/// Threads: a walk and `moveAndCapture` run on the caller's thread and block it; captures are
	/// serialised. `requestStop` may come from any thread. `resetStop` only while nothing runs.
	class HandEyePatternCapture
	{
	public:
		/// Reads `settings` at each step; keeps accepted samples and capture records in `records`.
		/// Both outlive it.
		HandEyePatternCapture(const HandEyePatternSettings& settings, std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion,
			std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture, HandEyePatternRecords& records);
		HandEyePatternCapture(const HandEyePatternCapture&) = delete;
		HandEyePatternCapture& operator=(const HandEyePatternCapture&) = delete;

		/// Captures at every grid point, each followed by pivots or rotations when enabled.
		void walkGrid();
		/// Captures at the start and at 26 steps that each return to the step's pose; rotations
		/// after a step whose pose was reached. Ends early at a failed return move.
		void walkStar();
		/// Captures at the start, the 11 counterbore points and the start again.
		void walkCounterbore();

		/// Moves to `pose` (none: captures where the robot stands), waits, captures with retries
		/// and records; true when a sample was accepted.
		bool moveAndCapture(std::optional<Eigen::Isometry3d> pose);
		/// Up to `retryMarkerAttempts` captures until one gives an accepted sample.
		bool tryCaptureWithRetries();
		/// The three log lines of capture `n`.
		static void logSampleResult(int n, bool ok);

		/// Sets the stop flag, wakes a wait before a capture and asks the robot side to stop.
		void requestStop();
		/// Clears the stop flag and lets the robot side move again; capture numbers run on.
		void resetStop();
		/// The stop flag; logs "Pattern generation stopped by user" (level 2) when it is set.
		bool stopRequested();
		/// The stop flag, without logging.
		bool isStopRequested() const { return m_stopFlag.load(); }

	private:
		/// The moves and captures of one axis (0, 1, 2: x, y, z) with its first turn and, when not
		/// negligible, its second (radians); false ends the turns of the pose.
		using AxisTurn = std::function<bool(int axis, double first, std::optional<double> second)>;

		/// Calls `turn` for each axis whose first turn is not negligible, x first, unless a stop
		/// was requested.
		void forEachAxisTurn(const AxisTurn& turn);
		void rotateAroundPose(const Eigen::Isometry3d& pose);
		void pivotAroundPoint(const Eigen::Isometry3d& pose);
		/// Captures at `pose` with the next capture number and logs the result.
		bool captureAt(const Eigen::Isometry3d& pose);
		/// A return move (capture-move flag false), unless a stop was requested; false when it
		/// was not made or failed ("Move operation failed" logged).
		bool returnTo(const Eigen::Isometry3d& pose);
		/// Waits `milliseconds` on a monotonic clock or until a stop is requested.
		void waitBeforeCapture(std::int32_t milliseconds);

		const HandEyePatternSettings& m_settings;
		std::shared_ptr<HandEyeCalibrationRobotMotion> m_robotMotion;
		std::shared_ptr<HandEyeCalibrationDataCapture> m_dataCapture;
		HandEyePatternRecords& m_records;

		std::mutex m_captureMutex;
		Eigen::Isometry3d m_lastReachedPose = Eigen::Isometry3d::Identity();
		/// Whether the move of the latest `moveAndCapture` reached its pose; the star pattern
		/// rotates only about a pose reached in that capture.
		bool m_lastCaptureReached = false;
		std::atomic<bool> m_stopFlag{false};
		/// Wakes the wait before a capture when a stop is requested.
		std::mutex m_waitMutex;
		std::condition_variable m_waitCondition;
		int m_sampleCounter = 0;
	};
}
