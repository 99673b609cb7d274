/*
 * Derives the pose of an ultrasound probe from each robot state. openImpl adds the instrument to
 * the set, and updateInstruments then moves it by chaining the effector's world pose with the
 * offset fixed at construction.
 */
#include "IO/RobotUSTrackingStream.h"

#include "RobotState.h"

#include <Core/Math.h>
#include <Lib/InstrumentCalibrationDataComponent.h>

#include <cmath>
#include <memory>

namespace Vantorel::Robotics
{
	const std::string RobotUSTrackingStream::INSTRUMENT_ID = "usc";
	const std::string RobotUSTrackingStream::INSTRUMENT_NAME = "uscenter";

	RobotUSTrackingStream::RobotUSTrackingStream(const Vantorel::DataList& data, const std::string& name)
		: RobotTrackingStream(data, name)
		, effector_T_usProbe(computeOffset())
	{
		auto calibration = std::make_unique<Vantorel::InstrumentCalibrationDataComponent>();
		calibration->setCalibration("*-" + INSTRUMENT_NAME, Eigen::Matrix4d::Identity(), 0.0);
		components().addDataComponent(std::move(calibration));
	}

	RobotUSTrackingStream::RobotUSTrackingStream(RobotStateStream* robotStream, const std::string& name)
		: RobotTrackingStream(robotStream, name)
		, effector_T_usProbe(computeOffset())
	{
	}

	RobotUSTrackingStream::~RobotUSTrackingStream() = default;

	Eigen::Isometry3d RobotUSTrackingStream::computeOffset()
	{
		// Starts as the identity because linear() sets only the rotation block; the translation
		// would otherwise be uninitialised.
		Eigen::Isometry3d offset = Eigen::Isometry3d::Identity();
		offset.linear() = Vantorel::Math::rotationMatrix(Eigen::Vector3d(1.0, 0.0, 0.0), M_PI / 2.0);
		return offset;
	}

	bool RobotUSTrackingStream::openImpl()
	{
		// Registered under the same identifier that updateInstruments uses, so both must change
		// together.
		emitSignals(instrumentSet().add(Vantorel::TrackerID(INSTRUMENT_ID, "", INSTRUMENT_NAME), true));
		return true;
	}

	Vantorel::InstrumentModifications RobotUSTrackingStream::updateInstruments(const RobotState& state)
	{
		const auto transforms = computeTransforms(state);
		// Without transforms for this state no modification is returned.
		if (!transforms)
			return {};
		// Order matters: a point goes from probe to effector, then to world. Swapped, the quarter
		// turn would be about the world's x axis.
		const Eigen::Isometry3d world_T_usProbe = transforms->world_T_effector * effector_T_usProbe;
		return instrumentSet().update(INSTRUMENT_ID, world_T_usProbe.matrix(), 1.0, static_cast<double>(state.timestampArrival), 0.0);
	}
}
