/*
 * Gathers what a calibration run captures into two separate stores: the accepted samples, which
 * are also announced through a signal, and a fuller record of poses and image copies. Both are
 * filled from whatever the robot side and the camera side report as last at the moment of the
 * call, so the calls belong directly after a capture. Each call fetches and checks everything it
 * needs before it stores anything, which keeps the entries of the sequences paired by index.
 * `renew` starts both stores afresh, and `recordedData` packs the second one for output.
 */
#include "Calibration/HandEyePatternRecords.h"

#include "Calibration/HandEyeCalibrationInterfaces.h"

#include <Core/Log.h>
#include <Lib/DataGroup.h>
#include <Lib/SharedImageSet.h>

#include <vector>

namespace Vantorel::Robotics
{
	HandEyePatternRecords::HandEyePatternRecords(std::shared_ptr<HandEyeCalibrationRobotMotion> robotMotion,
		std::shared_ptr<HandEyeCalibrationDataCapture> dataCapture, Vantorel::Signal<CalibrationSample>& sampleAcquired)
		: m_robotMotion(std::move(robotMotion))
		, m_dataCapture(std::move(dataCapture))
		, m_sampleAcquired(sampleAcquired)
	{
		// Runs in the body because it asks `m_dataCapture` for its capture mode, so that member
		// has to be set first.
		renew();
	}

	HandEyePatternRecords::~HandEyePatternRecords() = default;

	void HandEyePatternRecords::renew()
	{
		// New objects replace the old ones instead of clearing them: `samples` hands out shared
		// pointers, so a holder of an earlier run's sequences keeps them unchanged.
		m_samples.flangeSamples = std::make_shared<Vantorel::TrackingSequence>();
		m_samples.effectorSamples = std::make_shared<Vantorel::TrackingSequence>();
		m_samples.cameraSamples1 = std::make_shared<Vantorel::TrackingSequence>();
		m_trackedImages1 = std::make_shared<Vantorel::SharedImageSet>();
		m_markerImages1 = std::make_shared<Vantorel::SharedImageSet>();
		// The camera side's own mode decides here, not the mode later passed to a call. A Stereo
		// sample for which these containers were never made is refused by `validateContainers`.
		if (m_dataCapture && m_dataCapture->captureMode() == DataCaptureMode::Stereo)
		{
			m_trackedImages2 = std::make_shared<Vantorel::SharedImageSet>();
			m_markerImages2 = std::make_shared<Vantorel::SharedImageSet>();
			m_samples.cameraSamples2 = std::make_shared<Vantorel::TrackingSequence>();
		}
		// The pose records are renewed with the image sets, so that `recordedData` pairs the
		// images of a run with the poses of that run.
		m_flangePoses.clear();
		m_effectorPoses.clear();
	}

	// All poses are fetched and tested before the first `add`, so a refusal leaves every sequence
	// at its old length. If the second marker is missing in stereo, for example, the flange
	// sequence does not grow either.
	bool HandEyePatternRecords::acceptLastCapture(DataCaptureMode mode)
	{
		std::optional<Eigen::Isometry3d> m1, m2, f, e;
		if (m_dataCapture)
		{
			m1 = m_dataCapture->markerPose(0);
			if (mode == DataCaptureMode::Stereo)
				m2 = m_dataCapture->markerPose(1);
		}
		// Without a robot side both poses stay empty, and the first test below refuses the sample.
		if (m_robotMotion)
		{
			f = m_robotMotion->lastFlangePose();
			e = m_robotMotion->lastEffectorPose();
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
		// Last test before storing; from here on the sequence pointers that `mode` uses can be
		// dereferenced.
		if (!validateContainers(mode))
			return false;
		m_samples.flangeSamples->add(f->matrix());
		m_samples.effectorSamples->add(e->matrix());
		CalibrationSample sample;
		sample.flangePose = *f;
		sample.effectorPose = *e;
		if (mode == DataCaptureMode::Mono)
		{
			m_samples.cameraSamples1->add(m1->matrix());
			sample.markerPose1 = *m1;
		}
		else if (mode == DataCaptureMode::Stereo)
		{
			m_samples.cameraSamples1->add(m1->matrix());
			m_samples.cameraSamples2->add(m2->matrix());
			sample.markerPose1 = *m1;
			sample.markerPose2 = *m2;
		}
		// Emitted after the sequences have grown, so a listener that reads `samples` finds this
		// sample in them.
		m_sampleAcquired.emitSignal(sample);
		return true;
	}

	bool HandEyePatternRecords::validateContainers(DataCaptureMode mode)
	{
		const auto fail = [](const char* message) {
			VANTOREL_LOG(4, "", message);
			return false;
		};
		if (!m_samples.flangeSamples)
			return fail("Robot (flange) samples storage not initialized");
		if (!m_samples.effectorSamples)
			return fail("Robot (end-effector) samples storage not initialized");
		switch (mode)
		{
			case DataCaptureMode::None:
				return true;
			case DataCaptureMode::Mono:
				return m_samples.cameraSamples1 ? true : fail("Camera-1 samples storage not initialized (mono capture)");
			case DataCaptureMode::Stereo:
				return m_samples.cameraSamples1 && m_samples.cameraSamples2 ? true
																			 : fail("Stereo capture requires cameraSamples1 and cameraSamples2 initialized");
		}
		// Reached only by a value that is none of the three enumerators, since each case above
		// returns.
		return fail("Unknown Data Capture Mode");
	}

	void HandEyePatternRecords::recordCapture(DataCaptureMode mode)
	{
		const std::optional<Eigen::Isometry3d> flange = m_robotMotion ? m_robotMotion->lastFlangePose() : std::nullopt;
		const std::optional<Eigen::Isometry3d> effector = m_robotMotion ? m_robotMotion->lastEffectorPose() : std::nullopt;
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
		// Images are collected here first and stored only once all are present. Stereo with all
		// four sets gives four entries; one null image among them drops all four and both poses.
		std::vector<Entry> entries;
		if (mode != DataCaptureMode::None)
		{
			if (!m_dataCapture)
			{
				VANTOREL_LOG(3, "", "Capture not recorded: no camera side");
				return;
			}
			// A set that does not exist adds no entry, so its image is not asked for and cannot
			// block the record.
			if (m_trackedImages1)
				entries.push_back({m_trackedImages1, m_dataCapture->trackedCameraImage(0)});
			if (m_markerImages1)
				entries.push_back({m_markerImages1, m_dataCapture->markerImage(0)});
			if (mode == DataCaptureMode::Stereo)
			{
				if (m_trackedImages2)
					entries.push_back({m_trackedImages2, m_dataCapture->trackedCameraImage(1)});
				if (m_markerImages2)
					entries.push_back({m_markerImages2, m_dataCapture->markerImage(1)});
			}
			for (const Entry& entry : entries)
				if (!entry.image)
				{
					VANTOREL_LOG(3, "", "Capture not recorded: a camera delivered no image");
					return;
				}
		}
		// Nothing is refused past this point, so poses and images grow together by one.
		m_flangePoses.add(flange->matrix());
		m_effectorPoses.add(effector->matrix());
		for (const Entry& entry : entries)
		{
			// Acts on the delivered image itself; the set then receives a separate clone.
			entry.image->makeExclusive(Vantorel::SharedImage::MainMemory);
			entry.set->add(entry.image->clone());
		}
	}

	Vantorel::OwningDataList HandEyePatternRecords::recordedData(DataCaptureMode mode) const
	{
		Vantorel::OwningDataList list;
		// Poses may have been recorded in this mode too, but they are not handed out.
		if (mode == DataCaptureMode::None)
			return list;
		// Builds one camera's image set with its own copies of both pose sequences, flange first
		// and effector second. Image k and pose k come from the same `recordCapture` call, so
		// position pairs them and timestamps are turned off.
		const auto trackedSet = [this](const Vantorel::SharedImageSet& images) {
			auto set = std::make_unique<Vantorel::TrackedSharedImageSet>(images.name());
			for (const auto& image : images.images())
				set->add(image);
			set->addTracking(std::make_shared<Vantorel::TrackingSequence>(m_flangePoses));
			set->addTracking(std::make_shared<Vantorel::TrackingSequence>(m_effectorPoses));
			set->setUseTimestamps(false);
			return set;
		};
		auto tracked = std::make_unique<Vantorel::DataGroup>("Tracked Camera Images");
		if (m_trackedImages1)
			tracked->add(trackedSet(*m_trackedImages1), -1);
		if (mode == DataCaptureMode::Stereo && m_trackedImages2)
			tracked->add(trackedSet(*m_trackedImages2), -1);
		// The marker images go out as plain clones, without pose sequences attached.
		auto markers = std::make_unique<Vantorel::DataGroup>("Marker Images");
		if (m_markerImages1)
			markers->add(m_markerImages1->clone(), -1);
		if (mode == DataCaptureMode::Stereo && m_markerImages2)
			markers->add(m_markerImages2->clone(), -1);
		auto flange = std::make_unique<Vantorel::TrackingSequence>(m_flangePoses);
		flange->setName("Robot Samples Flange - TSIS");
		auto effector = std::make_unique<Vantorel::TrackingSequence>(m_effectorPoses);
		effector->setName("Robot Samples Effector - TSIS");
		list.add(std::move(tracked));
		list.add(std::move(markers));
		list.add(std::move(flange));
		list.add(std::move(effector));
		return list;
	}
}
