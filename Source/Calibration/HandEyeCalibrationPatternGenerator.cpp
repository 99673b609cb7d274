/*
 * Offers the acquisition of hand-eye data as one configurable object and hands the work to its
 * parts. A run goes from the settings check to one of three walks in `capture`, which moves the
 * robot, triggers the cameras and passes the results to `records`; the points of a pattern can be
 * queried without moving anything. Before a further run, `resetStop` clears the stop and starts
 * new records, so results have to be read before it.
 */
#include "Calibration/HandEyeCalibrationPatternGenerator.h"

#include "Calibration/HandEyeCalibrationInterfaces.h"

#include <Core/Log.h>
#include <Core/Properties.h>

namespace Vantorel::Robotics
{
	// `dataCapture_` is empty after the move, so both parts are given the member instead, which is
	// initialised first because it is declared before them. `robotMotion` is not moved, since the
	// second part still needs it.
	HandEyeCalibrationPatternGenerator::HandEyeCalibrationPatternGenerator(std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion,
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture_)
		: dataCapture(std::move(dataCapture_))
		, records(robotMotion, dataCapture, sampleAcquired)
		, capture(params, robotMotion, dataCapture, records)
	{
	}

	HandEyeCalibrationPatternGenerator::~HandEyeCalibrationPatternGenerator() = default;

	void HandEyeCalibrationPatternGenerator::configure(const Vantorel::Properties* properties)
	{
		Configurable::configure(properties);
		params.configure(properties);
	}

	void HandEyeCalibrationPatternGenerator::configuration(Vantorel::Properties* properties) const
	{
		Configurable::configuration(properties);
		params.configuration(properties);
	}

	Vantorel::MarkerConfiguration* HandEyeCalibrationPatternGenerator::markerConfiguration() const
	{
		return dataCapture ? dataCapture->markerConfiguration() : nullptr;
	}

	// Stop handling

	void HandEyeCalibrationPatternGenerator::requestStop() { capture.requestStop(); }

	void HandEyeCalibrationPatternGenerator::resetStop()
	{
		capture.resetStop();
		// The records are renewed with the stop, so that `recordedData` pairs the images of this
		// run with the poses of this run; the capture numbers run on.
		records.renew();
	}

	bool HandEyeCalibrationPatternGenerator::stopRequested() { return capture.stopRequested(); }

	bool HandEyeCalibrationPatternGenerator::isStopRequested() const { return capture.isStopRequested(); }

	// Patterns

	void HandEyeCalibrationPatternGenerator::executeCalibrationPattern()
	{
		// A refusal shows only in the log: the caller gets no result, and no walk has started.
		if (const auto why = params.invalidSetting())
		{
			VANTOREL_LOG(4, "", "Invalid calibration settings: " << *why);
			return;
		}
		switch (params.translationPattern.value())
		{
			case TranslationPattern::Grid:
				capture.walkGrid();
				break;
			case TranslationPattern::Star:
				capture.walkStar();
				break;
			case TranslationPattern::Counterbore:
				capture.walkCounterbore();
				break;
		}
	}

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::getAcquisitionPoints() const
	{
		// The pattern is tested before the settings, so a star pattern gets the unsupported
		// message even when its settings are invalid too.
		const auto pattern = params.translationPattern.value();
		if (pattern != TranslationPattern::Grid && pattern != TranslationPattern::Counterbore)
		{
			VANTOREL_LOG(4, "", "Acquisition pattern query only supported for grid pattern and predefined shapes");
			return {};
		}
		if (const auto why = params.invalidSetting())
		{
			VANTOREL_LOG(4, "", "Invalid calibration settings: " << *why);
			return {};
		}
		const Eigen::Matrix4d& start = params.calibrationStartingPose.value();
		// The grid takes only the position of the start pose and stays parallel to the axes of the
		// outer frame, while the counterbore needs the whole matrix because its points turn with
		// the start orientation.
		if (pattern == TranslationPattern::Grid)
			return generateTranslationGrid(start.topRightCorner<3, 1>(), params.gridSizeMm.value(), params.gridSamples.value());
		return generateShapeGrid(start);
	}

	std::vector<Eigen::Vector3i> HandEyeCalibrationPatternGenerator::generateMotionVectors() { return HandEyePatternGeometry::motionVectors(); }

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::generateTranslationGrid(
		const Eigen::Vector3d& centre, const Eigen::Vector3d& size, const Eigen::Vector3i& samples)
	{
		return HandEyePatternGeometry::translationGrid(centre, size, samples);
	}

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::generateShapeGrid(const Eigen::Matrix4d& startPose)
	{
		return HandEyePatternGeometry::shapeGrid(startPose);
	}

	// Capture and records

	bool HandEyeCalibrationPatternGenerator::moveAndCapture(std::optional<Eigen::Isometry3d> pose) { return capture.moveAndCapture(pose); }

	bool HandEyeCalibrationPatternGenerator::tryCaptureMarkerWithRetries() { return capture.tryCaptureWithRetries(); }

	bool HandEyeCalibrationPatternGenerator::processSamples() { return records.acceptLastCapture(params.dataCaptureMode.value()); }

	bool HandEyeCalibrationPatternGenerator::validateSetupContainers() { return records.validateContainers(params.dataCaptureMode.value()); }

	// A walk reaches this step after the last attempt at a pose, whether or not a sample was
	// accepted, so these records can outnumber the accepted samples.
	void HandEyeCalibrationPatternGenerator::storeDataForDebugging() { records.recordCapture(params.dataCaptureMode.value()); }

	Vantorel::OwningDataList HandEyeCalibrationPatternGenerator::recordedData() { return records.recordedData(params.dataCaptureMode.value()); }

	HandEyeCalibrationPatternGenerator::CalibrationSamples HandEyeCalibrationPatternGenerator::currentCalibrationSamples() { return records.samples(); }

	void HandEyeCalibrationPatternGenerator::logSampleResult(int n, bool ok) { HandEyePatternCapture::logSampleResult(n, ok); }
}
