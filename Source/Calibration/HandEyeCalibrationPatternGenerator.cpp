#include "Calibration/HandEyeCalibrationPatternGenerator.h"

#include "Calibration/HandEyeCalibrationInterfaces.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Core/RigidTransform.h>
#include <Lib/DataGroup.h>
#include <Lib/SharedImageSet.h>

#include <array>
#include <chrono>
#include <cmath>
#include <sstream>

namespace Vantorel::Robotics
{
	namespace
	{
		using Generator = HandEyeCalibrationPatternGenerator;
		using CaptureMode = Generator::DataCaptureMode;

		constexpr double kDegrees = M_PI / 180.0;
		/// Rotation steps below this (radians) skip their axis.
		constexpr double kNegligibleAngle = 1e-6;

		/// The counterbore shape: x of each point (mm); z is 0 at even and 1.0922 at odd indices.
		constexpr std::array<double, 11> kShapeX = {0, 1.3208, 2.6416, 3.9624, 5.2832, 6.604001, 7.924801, 9.2456, 10.5664, 11.8872, 13.208};
		constexpr double kShapeHeight = 1.0922;

		Eigen::Isometry3d isometryOf(const Eigen::Matrix4d& m)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.linear() = m.topLeftCorner<3, 3>();
			pose.translation() = m.topRightCorner<3, 1>();
			return pose;
		}

		Eigen::Isometry3d rotationAbout(int axis, double angle)
		{
			return Eigen::Isometry3d(Eigen::AngleAxisd(angle, Eigen::Vector3d::Unit(axis)));
		}

		Eigen::Isometry3d translationBy(const Eigen::Vector3d& v)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation() = v;
			return pose;
		}

		/// Why a 4×4 matrix is not a rigid transform; empty when it is.
		std::optional<std::string> notRigid(const Eigen::Matrix4d& m)
		{
			if (Vantorel::Math::isRigidTransform(m))
				return std::nullopt;
			if (!m.allFinite())
				return std::string("is not finite");
			if (!Vantorel::Math::isRotation(m.topLeftCorner<3, 3>()))
				return std::string("is not a rotation and translation");
			return std::string("has a last row other than (0, 0, 0, 1)");
		}
	}

	HandEyeCalibrationPatternGenerator::CalibrationParameters::CalibrationParameters()
	{
		translationPattern.setLabel("Translation Pattern");
		translationPattern.setAttribute("values", "Grid,Star,Counterbore");
		dataCaptureMode.setLabel("CaptureMode");
		dataCaptureMode.setAttribute("values", "None,Mono,Stereo");
		translationStep.setLabel("Translation Step");
		rotationStepDeg.setLabel("Positive Rotation Step (Deg)");
		negativeRotationStepDeg.setLabel("Negative Rotation Step (Deg)");
		gridSizeMm.setLabel("Grid Size (Mm)");
		gridSamples.setLabel("Grid Samples");
		calibrationStartingPose.setLabel("Start Pose");
		waitBeforeCaptureMs.setLabel("Wait Before Capture (ms)");
		rotationEnabled.setLabel("Rotation Enabled");
		pivotEnabled.setLabel("Enable Pivot");
		endEffectorOffset.setLabel("EndEffectorOffset");
		retryMarkerAttempts.setLabel("MarkerCaptureAttempts");
		translationPattern.setType(Vantorel::PropertiesDetail::Enumeration);
		dataCaptureMode.setType(Vantorel::PropertiesDetail::Enumeration);
		// The step is read by the star pattern only; hidden while the grid is chosen, which is
		// always so at this point. Nothing shows it again later.
		if (translationPattern.value() == TranslationPattern::Grid)
			translationStep.setAttribute("hidden", "true");
	}

	HandEyeCalibrationPatternGenerator::HandEyeCalibrationPatternGenerator(std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion_,
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture_)
		: robotMotion(std::move(robotMotion_))
		, dataCapture(std::move(dataCapture_))
	{
		renewContainers();
	}

	HandEyeCalibrationPatternGenerator::~HandEyeCalibrationPatternGenerator() = default;

	void HandEyeCalibrationPatternGenerator::renewContainers()
	{
		samples.flangeSamples = std::make_shared<Vantorel::TrackingSequence>();
		samples.effectorSamples = std::make_shared<Vantorel::TrackingSequence>();
		samples.cameraSamples1 = std::make_shared<Vantorel::TrackingSequence>();
		trackedImages1 = std::make_shared<Vantorel::SharedImageSet>();
		markerImages1 = std::make_shared<Vantorel::SharedImageSet>();
		if (dataCapture && dataCapture->captureMode() == DataCaptureMode::Stereo)
		{
			trackedImages2 = std::make_shared<Vantorel::SharedImageSet>();
			markerImages2 = std::make_shared<Vantorel::SharedImageSet>();
			samples.cameraSamples2 = std::make_shared<Vantorel::TrackingSequence>();
		}
	}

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

	void HandEyeCalibrationPatternGenerator::requestStop()
	{
		stopFlag.exchange(true);
		{
			// Taken so that a wait that has just tested the flag is already waiting when notified.
			std::lock_guard<std::mutex> lock(m_waitMutex);
		}
		m_waitCondition.notify_all();
		if (robotMotion)
			robotMotion->requestMotionStop();
	}

	void HandEyeCalibrationPatternGenerator::resetStop()
	{
		stopFlag.exchange(false);
		if (robotMotion)
			robotMotion->resetMotionStop();
		renewContainers();
		// The debug records are renewed with the image sets, so that `recordedData` pairs the
		// images of this run with the poses of this run; the capture numbers run on.
		debugFlangePoses.clear();
		debugEffectorPoses.clear();
	}

	bool HandEyeCalibrationPatternGenerator::stopRequested()
	{
		const bool stop = stopFlag.load();
		if (stop)
			VANTOREL_LOG(2, "", "Pattern generation stopped by user");
		return stop;
	}

	bool HandEyeCalibrationPatternGenerator::isStopRequested() const { return stopFlag.load(); }

	// Patterns

	std::optional<std::string> HandEyeCalibrationPatternGenerator::invalidSetting() const
	{
		const auto pattern = params.translationPattern.value();
		if (pattern != TranslationPattern::Grid && pattern != TranslationPattern::Star && pattern != TranslationPattern::Counterbore)
			return std::string("translationPattern (unknown pattern)");
		const auto mode = params.dataCaptureMode.value();
		if (mode != DataCaptureMode::None && mode != DataCaptureMode::Mono && mode != DataCaptureMode::Stereo)
			return std::string("dataCaptureMode (unknown capture mode)");
		const std::pair<const Vantorel::Parameter<Eigen::Vector3d>*, const char*> vectors[] = {{&params.gridSizeMm, "gridSizeMm"},
			{&params.translationStep, "translationStep"}, {&params.endEffectorOffset, "endEffectorOffset"},
			{&params.rotationStepDeg, "rotationStepDeg"}, {&params.negativeRotationStepDeg, "negativeRotationStepDeg"}};
		for (const auto& [parameter, key] : vectors)
			if (!parameter->value().allFinite())
				return std::string(key) + " (not finite)";
		if (const auto why = notRigid(params.calibrationStartingPose.value()))
			return "calibrationStartingPose (" + *why + ")";
		if (pattern == TranslationPattern::Grid)
		{
			const Eigen::Vector3i n = params.gridSamples.value();
			if (n.minCoeff() > 0 && (n.maxCoeff() > kMaxGridPoints || static_cast<long long>(n.x()) * n.y() * n.z() > kMaxGridPoints))
				return "gridSamples (more than " + std::to_string(kMaxGridPoints) + " points)";
		}
		return std::nullopt;
	}

	void HandEyeCalibrationPatternGenerator::executeCalibrationPattern()
	{
		if (const auto why = invalidSetting())
		{
			VANTOREL_LOG(4, "", "Invalid calibration settings: " << *why);
			return;
		}
		switch (params.translationPattern.value())
		{
			case TranslationPattern::Grid:
				moveAlongGridPattern();
				break;
			case TranslationPattern::Star:
				moveAlongStarPattern();
				break;
			case TranslationPattern::Counterbore:
				moveAlongPredefinedShape();
				break;
		}
	}

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::getAcquisitionPoints() const
	{
		const auto pattern = params.translationPattern.value();
		if (pattern != TranslationPattern::Grid && pattern != TranslationPattern::Counterbore)
		{
			VANTOREL_LOG(4, "", "Acquisition pattern query only supported for grid pattern and predefined shapes");
			return {};
		}
		if (const auto why = invalidSetting())
		{
			VANTOREL_LOG(4, "", "Invalid calibration settings: " << *why);
			return {};
		}
		const Eigen::Matrix4d& start = params.calibrationStartingPose.value();
		if (pattern == TranslationPattern::Grid)
			return generateTranslationGrid(start.topRightCorner<3, 1>(), params.gridSizeMm.value(), params.gridSamples.value());
		return generateShapeGrid(start);
	}

	std::vector<Eigen::Vector3i> HandEyeCalibrationPatternGenerator::generateMotionVectors()
	{
		std::vector<Eigen::Vector3i> vectors;
		for (int a = -1; a <= 1; ++a)
			for (int b = -1; b <= 1; ++b)
				for (int c = -1; c <= 1; ++c)
					if (a != 0 || b != 0 || c != 0)
						vectors.emplace_back(a, b, c);
		return vectors;
	}

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::generateTranslationGrid(
		const Eigen::Vector3d& centre, const Eigen::Vector3d& size, const Eigen::Vector3i& samples)
	{
		if (samples.minCoeff() <= 0 || samples.maxCoeff() > kMaxGridPoints ||
			static_cast<long long>(samples.x()) * samples.y() * samples.z() > kMaxGridPoints)
			return {};
		Eigen::Vector3d first, step;
		for (int a = 0; a < 3; ++a)
		{
			// One sample on an axis lies at the centre, not at its lower edge.
			first[a] = samples[a] >= 2 ? centre[a] - size[a] / 2.0 : centre[a];
			step[a] = samples[a] >= 2 ? size[a] / (samples[a] - 1) : 0.0;
		}
		std::vector<Eigen::Vector3d> points;
		points.reserve(static_cast<std::size_t>(samples.x()) * samples.y() * samples.z());
		for (int i = 0; i < samples.x(); ++i)
			for (int j = 0; j < samples.y(); ++j)
				for (int k = 0; k < samples.z(); ++k)
					points.emplace_back(first.x() + i * step.x(), first.y() + j * step.y(), first.z() + k * step.z());
		return points;
	}

	std::vector<Eigen::Vector3d> HandEyeCalibrationPatternGenerator::generateShapeGrid(const Eigen::Matrix4d& startPose)
	{
		const Eigen::Matrix3d r = Eigen::AngleAxisd(-M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		std::vector<Eigen::Vector3d> points;
		for (std::size_t i = 0; i < kShapeX.size(); ++i)
		{
			const Eigen::Vector3d q(kShapeX[i], 0.0, i % 2 == 1 ? kShapeHeight : 0.0);
			Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
			offset.topRightCorner<3, 1>() = r * q;
			points.push_back((startPose * offset).topRightCorner<3, 1>());
		}
		return points;
	}

	bool HandEyeCalibrationPatternGenerator::captureAt(const Eigen::Isometry3d& pose)
	{
		const bool ok = moveAndCapture(pose);
		const int n = sampleCounter++;
		logSampleResult(n, ok);
		return ok;
	}

	bool HandEyeCalibrationPatternGenerator::returnTo(const Eigen::Isometry3d& pose)
	{
		// No move once a stop was requested: the robot stays where the stop found it.
		if (isStopRequested())
			return false;
		const bool captureMove = false;
		if (robotMotion && robotMotion->moveToPose(pose, captureMove))
			return true;
		VANTOREL_LOG(4, "", "Move operation failed");
		return false;
	}

	void HandEyeCalibrationPatternGenerator::moveAlongGridPattern()
	{
		const Eigen::Isometry3d start = isometryOf(params.calibrationStartingPose.value());
		const auto points = generateTranslationGrid(start.translation(), params.gridSizeMm.value(), params.gridSamples.value());
		for (const Eigen::Vector3d& p : points)
		{
			if (stopRequested())
				return;
			Eigen::Isometry3d pose = start;
			pose.translation() = p;
			captureAt(pose);
			if (!params.rotationEnabled.value())
				continue;
			VANTOREL_LOG(2, "", "Translation executed, moving to rotational motion");
			if (params.pivotEnabled.value())
				pivotAroundPoint(pose);
			else
				rotateAroundPose(pose);
		}
	}

	void HandEyeCalibrationPatternGenerator::moveAlongStarPattern()
	{
		const Eigen::Isometry3d start = isometryOf(params.calibrationStartingPose.value());
		Eigen::Isometry3d q = start;
		captureAt(q);
		const double step = params.translationStep.value().x();
		for (const Eigen::Vector3i& d : generateMotionVectors())
		{
			if (stopFlag.load())
				return;
			q.translation() += step * (start.linear() * d.cast<double>().normalized());
			VANTOREL_LOG(2, "", "initialPosition: " << q.translation());
			captureAt(q);
			// Rotations only about a pose this capture reached: before any move succeeded the
			// last reached pose would be undefined, and after a failed move it is a stale one.
			if (params.rotationEnabled.value() && m_lastCaptureReached)
				rotateAroundPose(lastReachedPose);
			if (!returnTo(q))
				return;
		}
	}

	void HandEyeCalibrationPatternGenerator::moveAlongPredefinedShape()
	{
		const Eigen::Isometry3d start = isometryOf(params.calibrationStartingPose.value());
		captureAt(start);
		for (const Eigen::Vector3d& p : generateShapeGrid(params.calibrationStartingPose.value()))
		{
			if (stopFlag.load())
				return;
			Eigen::Isometry3d pose = start;
			pose.translation() = p;
			captureAt(pose);
		}
		captureAt(start);
	}

	void HandEyeCalibrationPatternGenerator::rotateAroundPose(const Eigen::Isometry3d& pose)
	{
		for (int axis = 0; axis < 3; ++axis)
		{
			if (stopRequested())
				return;
			const double positive = params.rotationStepDeg.value()[axis] * kDegrees;
			if (positive < kNegligibleAngle)
				continue;
			captureAt(pose * rotationAbout(axis, positive));
			if (!returnTo(pose))
				return;
			const double negative = params.negativeRotationStepDeg.value()[axis] * kDegrees;
			if (std::abs(negative) < kNegligibleAngle)
				continue;
			captureAt(pose * rotationAbout(axis, negative));
			if (!returnTo(pose))
				return;
		}
	}

	void HandEyeCalibrationPatternGenerator::pivotAroundPoint(const Eigen::Isometry3d& pose)
	{
		const Eigen::Isometry3d pivot = translationBy((pose * translationBy(params.endEffectorOffset.value())).translation());
		for (int axis = 0; axis < 3; ++axis)
		{
			if (stopRequested())
				return;
			const double positive = params.rotationStepDeg.value()[axis] * kDegrees;
			if (positive < kNegligibleAngle)
				continue;
			captureAt(pivot * rotationAbout(axis, positive) * pivot.inverse() * pose);
			const double negative = params.negativeRotationStepDeg.value()[axis] * kDegrees;
			if (std::abs(negative) < kNegligibleAngle)
				continue;
			VANTOREL_LOG(3, "", " Rotation executed, going back to initial pose");
			if (!returnTo(pose))
				continue;
			captureAt(pivot * rotationAbout(axis, negative) * pivot.inverse() * pose);
			VANTOREL_LOG(3, "", " Rotation executed, going back to initial pose");
			returnTo(pose);
		}
	}

	// Capture

	void HandEyeCalibrationPatternGenerator::waitBeforeCapture(std::int32_t milliseconds)
	{
		if (milliseconds <= 0)
			return;
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
		std::unique_lock<std::mutex> lock(m_waitMutex);
		m_waitCondition.wait_until(lock, until, [this] { return stopFlag.load(); });
	}

	bool HandEyeCalibrationPatternGenerator::moveAndCapture(std::optional<Eigen::Isometry3d> pose)
	{
		std::lock_guard<std::mutex> lock(captureMutex);
		m_lastCaptureReached = false;
		if (stopRequested())
			return false;
		if (!validateSetupContainers())
			return false;
		if (pose)
		{
			const bool captureMove = true;
			if (!robotMotion || !robotMotion->moveToPose(*pose, captureMove))
			{
				VANTOREL_LOG(4, "", "Move operation failed");
				return false;
			}
			lastReachedPose = *pose;
			m_lastCaptureReached = true;
		}
		if (params.dataCaptureMode.value() == DataCaptureMode::None)
			return false;
		const std::int32_t wait = params.waitBeforeCaptureMs.value();
		VANTOREL_LOG(2, "", "Waiting " << wait << "ms before capture");
		waitBeforeCapture(wait);
		// A stop during the wait ends the capture before it starts; nothing is recorded.
		if (stopFlag.load())
			return false;
		const bool result = tryCaptureMarkerWithRetries();
		storeDataForDebugging();
		if (result)
			VANTOREL_LOG(2, "", "Successfully stored the image data and the robot pose");
		return result;
	}

	bool HandEyeCalibrationPatternGenerator::tryCaptureMarkerWithRetries()
	{
		if (!dataCapture)
			return false;
		for (int attempt = 1; attempt <= params.retryMarkerAttempts.value(); ++attempt)
		{
			if (stopFlag.load())
				return false;
			if (dataCapture->captureImages() && processSamples())
				return true;
		}
		return false;
	}

	bool HandEyeCalibrationPatternGenerator::processSamples()
	{
		const DataCaptureMode mode = params.dataCaptureMode.value();
		std::optional<Eigen::Isometry3d> m1, m2, f, e;
		if (dataCapture)
		{
			m1 = dataCapture->markerPose(0);
			if (mode == DataCaptureMode::Stereo)
				m2 = dataCapture->markerPose(1);
		}
		if (robotMotion)
		{
			f = robotMotion->lastFlangePose();
			e = robotMotion->lastEffectorPose();
		}
		if (!f)
		{
			VANTOREL_LOG(4, "", "Failed to retrieve last flange pose, skipping pose");
			return false;
		}
		if (!e)
		{
			VANTOREL_LOG(4, "", "Failed to retrieve last endEffector pose, skipping pose");
			return false;
		}
		if (mode != DataCaptureMode::None && !m1)
		{
			VANTOREL_LOG(4, "", "Failed to retrieve pose from marker image (first camera stream)");
			return false;
		}
		if (mode == DataCaptureMode::Stereo && !m2)
		{
			VANTOREL_LOG(4, "", "Failed to retrieve pose from marker image (second camera stream)");
			return false;
		}
		if (!validateSetupContainers())
			return false;
		samples.flangeSamples->add(f->matrix());
		samples.effectorSamples->add(e->matrix());
		CalibrationSample sample;
		sample.flangePose = *f;
		sample.effectorPose = *e;
		if (mode == DataCaptureMode::Mono)
		{
			samples.cameraSamples1->add(m1->matrix());
			sample.markerPose1 = *m1;
		}
		else if (mode == DataCaptureMode::Stereo)
		{
			samples.cameraSamples1->add(m1->matrix());
			samples.cameraSamples2->add(m2->matrix());
			sample.markerPose1 = *m1;
			sample.markerPose2 = *m2;
		}
		sampleAcquired.emitSignal(sample);
		return true;
	}

	bool HandEyeCalibrationPatternGenerator::validateSetupContainers()
	{
		const auto fail = [](const char* message) {
			VANTOREL_LOG(4, "", message);
			return false;
		};
		if (!samples.flangeSamples)
			return fail("Robot (flange) samples storage not initialized");
		if (!samples.effectorSamples)
			return fail("Robot (end-effector) samples storage not initialized");
		switch (params.dataCaptureMode.value())
		{
			case DataCaptureMode::None:
				return true;
			case DataCaptureMode::Mono:
				return samples.cameraSamples1 ? true : fail("Camera-1 samples storage not initialized (mono capture)");
			case DataCaptureMode::Stereo:
				return samples.cameraSamples1 && samples.cameraSamples2 ? true
																		 : fail("Stereo capture requires cameraSamples1 and cameraSamples2 initialized");
		}
		return fail("Unknown Data Capture Mode");
	}

	void HandEyeCalibrationPatternGenerator::storeDataForDebugging()
	{
		const std::optional<Eigen::Isometry3d> flange = robotMotion ? robotMotion->lastFlangePose() : std::nullopt;
		const std::optional<Eigen::Isometry3d> effector = robotMotion ? robotMotion->lastEffectorPose() : std::nullopt;
		if (!flange || !effector)
		{
			VANTOREL_LOG(3, "", "Capture not recorded: the robot reported no flange or effector pose");
			return;
		}
		// A record is kept whole or not at all, so that image k of every set belongs to pose k.
		struct Entry
		{
			std::shared_ptr<Vantorel::SharedImageSet> set;
			std::shared_ptr<Vantorel::SharedImage> image;
		};
		std::vector<Entry> entries;
		const DataCaptureMode mode = params.dataCaptureMode.value();
		if (mode != DataCaptureMode::None)
		{
			if (!dataCapture)
			{
				VANTOREL_LOG(3, "", "Capture not recorded: no camera side");
				return;
			}
			if (trackedImages1)
				entries.push_back({trackedImages1, dataCapture->trackedCameraImage(0)});
			if (markerImages1)
				entries.push_back({markerImages1, dataCapture->markerImage(0)});
			if (mode == DataCaptureMode::Stereo)
			{
				if (trackedImages2)
					entries.push_back({trackedImages2, dataCapture->trackedCameraImage(1)});
				if (markerImages2)
					entries.push_back({markerImages2, dataCapture->markerImage(1)});
			}
			for (const Entry& entry : entries)
				if (!entry.image)
				{
					VANTOREL_LOG(3, "", "Capture not recorded: a camera delivered no image");
					return;
				}
		}
		debugFlangePoses.add(flange->matrix());
		debugEffectorPoses.add(effector->matrix());
		for (const Entry& entry : entries)
		{
			entry.image->makeExclusive(Vantorel::SharedImage::MainMemory);
			entry.set->add(entry.image->clone());
		}
	}

	Vantorel::OwningDataList HandEyeCalibrationPatternGenerator::recordedData()
	{
		Vantorel::OwningDataList list;
		const DataCaptureMode mode = params.dataCaptureMode.value();
		if (mode == DataCaptureMode::None)
			return list;
		const auto trackedSet = [this](const Vantorel::SharedImageSet& images) {
			auto set = std::make_unique<Vantorel::TrackedSharedImageSet>(images.name());
			for (const auto& image : images.images())
				set->add(image);
			set->addTracking(std::make_shared<Vantorel::TrackingSequence>(debugFlangePoses));
			set->addTracking(std::make_shared<Vantorel::TrackingSequence>(debugEffectorPoses));
			set->setUseTimestamps(false);
			return set;
		};
		auto tracked = std::make_unique<Vantorel::DataGroup>("Tracked Camera Images");
		if (trackedImages1)
			tracked->add(trackedSet(*trackedImages1), -1);
		if (mode == DataCaptureMode::Stereo && trackedImages2)
			tracked->add(trackedSet(*trackedImages2), -1);
		auto markers = std::make_unique<Vantorel::DataGroup>("Marker Images");
		if (markerImages1)
			markers->add(markerImages1->clone(), -1);
		if (mode == DataCaptureMode::Stereo && markerImages2)
			markers->add(markerImages2->clone(), -1);
		auto flange = std::make_unique<Vantorel::TrackingSequence>(debugFlangePoses);
		flange->setName("Robot Samples Flange - TSIS");
		auto effector = std::make_unique<Vantorel::TrackingSequence>(debugEffectorPoses);
		effector->setName("Robot Samples Effector - TSIS");
		list.add(std::move(tracked));
		list.add(std::move(markers));
		list.add(std::move(flange));
		list.add(std::move(effector));
		return list;
	}

	HandEyeCalibrationPatternGenerator::CalibrationSamples HandEyeCalibrationPatternGenerator::currentCalibrationSamples() { return samples; }

	void HandEyeCalibrationPatternGenerator::logSampleResult(int n, bool ok)
	{
		VANTOREL_LOG(2, "", "#########################");
		if (ok)
			VANTOREL_LOG(2, "", "Sample: " << n << " Succesfully acquired\n");
		else
			VANTOREL_LOG(2, "", "Failed to Acquire Sample: " << n);
		VANTOREL_LOG(2, "", "#########################");
	}
}
