/*
 * Drives the robot through a calibration pattern and tries to take a sample at each capture pose.
 * The three walks turn the settings into poses and pass them to `captureAt`, which runs
 * `moveAndCapture` and numbers the result; moves back go through `returnTo`, which captures
 * nothing. A failed capture is logged and the walk goes on, while a stop ends it. The atomic stop
 * flag carries the request from other threads and is tested before moves, after the wait and
 * before each attempt.
 */
#include "Calibration/HandEyePatternCapture.h"

#include "Calibration/HandEyeCalibrationInterfaces.h"
#include "Calibration/HandEyePatternGeometry.h"
#include "Calibration/HandEyePatternRecords.h"

#include <Core/Log.h>

#include <chrono>

namespace Vantorel::Robotics
{
	namespace
	{
		using Geometry = HandEyePatternGeometry;
		using DataCaptureMode = HandEyePatternSettings::DataCaptureMode;
	}

	HandEyePatternCapture::HandEyePatternCapture(const HandEyePatternSettings& settings, std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion,
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture, HandEyePatternRecords& records)
		: m_settings(settings)
		, m_robotMotion(std::move(robotMotion))
		, m_dataCapture(std::move(dataCapture))
		, m_records(records)
	{
	}

	// Stop handling

	void HandEyePatternCapture::requestStop()
	{
		// The flag is set before the wait is woken and the robot is stopped, so that a walk
		// released by either finds it set and makes no further move.
		m_stopFlag.exchange(true);
		{
			// Taken so that a wait that has just tested the flag is already waiting when notified.
			std::lock_guard<std::mutex> lock(m_waitMutex);
		}
		m_waitCondition.notify_all();
		if (m_robotMotion)
			m_robotMotion->requestMotionStop();
	}

	void HandEyePatternCapture::resetStop()
	{
		m_stopFlag.exchange(false);
		if (m_robotMotion)
			m_robotMotion->resetMotionStop();
	}

	bool HandEyePatternCapture::stopRequested()
	{
		const bool stop = m_stopFlag.load();
		if (stop)
			VANTOREL_LOG(2, "", "Pattern generation stopped by user");
		return stop;
	}

	// Patterns

	bool HandEyePatternCapture::captureAt(const Eigen::Isometry3d& pose)
	{
		const bool ok = moveAndCapture(pose);
		// Failed captures use up a number too, and `resetStop` leaves the counter alone, so
		// numbers stay distinct over several runs.
		const int n = m_sampleCounter++;
		logSampleResult(n, ok);
		return ok;
	}

	bool HandEyePatternCapture::returnTo(const Eigen::Isometry3d& pose)
	{
		// No move once a stop was requested: the robot stays where the stop found it.
		if (isStopRequested())
			return false;
		const bool captureMove = false;
		if (m_robotMotion && m_robotMotion->moveToPose(pose, captureMove))
			return true;
		VANTOREL_LOG(4, "", "Move operation failed");
		return false;
	}

	void HandEyePatternCapture::walkGrid()
	{
		const Eigen::Isometry3d start = Geometry::poseOf(m_settings.calibrationStartingPose.value());
		const auto points = Geometry::translationGrid(start.translation(), m_settings.gridSizeMm.value(), m_settings.gridSamples.value());
		for (const Eigen::Vector3d& p : points)
		{
			if (stopRequested())
				return;
			const Eigen::Isometry3d pose = Geometry::movedTo(start, p);
			captureAt(pose);
			if (!m_settings.rotationEnabled.value())
				continue;
			VANTOREL_LOG(2, "", "Translation executed, moving to rotational motion");
			if (m_settings.pivotEnabled.value())
				pivotAroundPoint(pose);
			else
				rotateAroundPose(pose);
		}
	}

	void HandEyePatternCapture::walkStar()
	{
		const Eigen::Isometry3d start = Geometry::poseOf(m_settings.calibrationStartingPose.value());
		Eigen::Isometry3d q = start;
		captureAt(q);
		const double step = m_settings.translationStep.value().x();
		for (const Eigen::Vector3i& d : Geometry::motionVectors())
		{
			if (m_stopFlag.load())
				return;
			// Steps add up: each starts from the previous `q`, not from the start pose. With a
			// step of 10 the first nine vectors, all with −1 in x, take the robot 61.4 mm along
			// the start's negative x axis, so the space needed is far larger than one step. The 26
			// directions cancel in pairs, so a full walk ends at the start position, up to
			// rounding.
			q = Geometry::starStep(q, start.linear(), d, step);
			VANTOREL_LOG(2, "", "initialPosition: " << q.translation());
			captureAt(q);
			// Rotations only about a pose this capture reached: before any move succeeded the
			// last reached pose would be undefined, and after a failed move it is a stale one.
			if (m_settings.rotationEnabled.value() && m_lastCaptureReached)
				rotateAroundPose(m_lastReachedPose);
			if (!returnTo(q))
				return;
		}
	}

	void HandEyePatternCapture::walkCounterbore()
	{
		const Eigen::Isometry3d start = Geometry::poseOf(m_settings.calibrationStartingPose.value());
		// The first shape point has offset zero, so the start pose is captured twice in a row;
		// with the capture at the end a full walk makes 13.
		captureAt(start);
		for (const Eigen::Vector3d& p : Geometry::shapeGrid(m_settings.calibrationStartingPose.value()))
		{
			if (m_stopFlag.load())
				return;
			captureAt(Geometry::movedTo(start, p));
		}
		captureAt(start);
	}

	void HandEyePatternCapture::forEachAxisTurn(const AxisTurn& turn)
	{
		for (int axis = 0; axis < 3; ++axis)
		{
			if (stopRequested())
				return;
			// The first turn decides for the axis: when it is negligible or negative, the second
			// is not made either, even if it is set.
			const auto first = Geometry::firstRotation(m_settings.rotationStepDeg.value()[axis]);
			if (first && !turn(axis, *first, Geometry::secondRotation(m_settings.negativeRotationStepDeg.value()[axis])))
				return;
		}
	}

	void HandEyePatternCapture::rotateAroundPose(const Eigen::Isometry3d& pose)
	{
		// Back to the pose after each capture; a failed move back ends the rotations.
		forEachAxisTurn([&](int axis, double first, std::optional<double> second) {
			// Both turns are measured from `pose`, not from each other: with 10 and −10 degrees
			// the robot goes to +10, back to 0, to −10 and back to 0.
			captureAt(Geometry::rotatedAbout(pose, axis, first));
			if (!returnTo(pose))
				return false;
			if (!second)
				return true;
			captureAt(Geometry::rotatedAbout(pose, axis, *second));
			return returnTo(pose);
		});
	}

	void HandEyePatternCapture::pivotAroundPoint(const Eigen::Isometry3d& pose)
	{
		// Back to the pose only around the second capture of an axis; a failed move back skips
		// that capture, and the next axis follows.
		const Eigen::Vector3d offset = m_settings.endEffectorOffset.value();
		forEachAxisTurn([&](int axis, double first, std::optional<double> second) {
			// Without a second turn the robot stays at the pivoted pose and goes from there to the
			// next axis. Turns still do not add up, as each target is computed from `pose`.
			captureAt(Geometry::pivotedAbout(pose, offset, axis, first));
			if (!second)
				return true;
			VANTOREL_LOG(3, "", " Rotation executed, going back to initial pose");
			if (!returnTo(pose))
				return true;
			captureAt(Geometry::pivotedAbout(pose, offset, axis, *second));
			VANTOREL_LOG(3, "", " Rotation executed, going back to initial pose");
			returnTo(pose);
			return true;
		});
	}

	// Capture

	void HandEyePatternCapture::waitBeforeCapture(std::int32_t milliseconds)
	{
		if (milliseconds <= 0)
			return;
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
		std::unique_lock<std::mutex> lock(m_waitMutex);
		// The predicate is tested before waiting and after each wake-up, so an earlier stop
		// returns at once and a spurious wake-up resumes the wait for the same deadline.
		m_waitCondition.wait_until(lock, until, [this] { return m_stopFlag.load(); });
	}

	bool HandEyePatternCapture::moveAndCapture(std::optional<Eigen::Isometry3d> pose)
	{
		// Held through move, wait and capture, so a second caller queues until this one is
		// finished. `requestStop` must not take it, or it could not interrupt a running move.
		std::lock_guard<std::mutex> lock(m_captureMutex);
		// Cleared ahead of every early return, so that the star walk cannot take an older reached
		// pose for this one.
		m_lastCaptureReached = false;
		if (stopRequested())
			return false;
		const DataCaptureMode mode = m_settings.dataCaptureMode.value();
		if (!m_records.validateContainers(mode))
			return false;
		if (pose)
		{
			const bool captureMove = true;
			if (!m_robotMotion || !m_robotMotion->moveToPose(*pose, captureMove))
			{
				VANTOREL_LOG(4, "", "Move operation failed");
				return false;
			}
			m_lastReachedPose = *pose;
			m_lastCaptureReached = true;
		}
		// In this mode the move is made but nothing is captured, so the result is false even
		// though the pose was reached.
		if (mode == DataCaptureMode::None)
			return false;
		const std::int32_t wait = m_settings.waitBeforeCaptureMs.value();
		VANTOREL_LOG(2, "", "Waiting " << wait << "ms before capture");
		waitBeforeCapture(wait);
		// A stop during the wait ends the capture before it starts; nothing is recorded.
		if (m_stopFlag.load())
			return false;
		const bool result = tryCaptureWithRetries();
		m_records.recordCapture(mode);
		if (result)
			VANTOREL_LOG(2, "", "Successfully stored the image data and the robot pose");
		return result;
	}

	// Takes no lock: `moveAndCapture` calls it while holding `m_captureMutex`, which is not
	// recursive, so locking that here would deadlock.
	bool HandEyePatternCapture::tryCaptureWithRetries()
	{
		if (!m_dataCapture)
			return false;
		for (int attempt = 1; attempt <= m_settings.retryMarkerAttempts.value(); ++attempt)
		{
			if (m_stopFlag.load())
				return false;
			// A failed acquisition skips the acceptance, which would otherwise judge the images of
			// an earlier capture.
			if (m_dataCapture->captureImages() && m_records.acceptLastCapture(m_settings.dataCaptureMode.value()))
				return true;
		}
		return false;
	}

	void HandEyePatternCapture::logSampleResult(int n, bool ok)
	{
		VANTOREL_LOG(2, "", "#########################");
		if (ok)
			VANTOREL_LOG(2, "", "Sample: " << n << " Succesfully acquired\n");
		else
			VANTOREL_LOG(2, "", "Failed to Acquire Sample: " << n);
		VANTOREL_LOG(2, "", "#########################");
	}
}
