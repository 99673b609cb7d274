/*
 * Sets up a live hand-eye calibration on the robot and tracking streams that `handEyeStreamRoles`
 * picks from a data list; the base class receives both streams.
 */
#include "Calibration/HandEyeCalibrationAlgorithm.h"

#include "Calibration/HandEyeStreamRoles.h"
#include "RobotTrackingStream.h"

namespace Vantorel::Robotics
{
	HandEyeCalibrationAlgorithm::HandEyeCalibrationAlgorithm(RobotTrackingStream* robotStream, Vantorel::TrackingStream* trackingStream)
		: Vantorel::LiveHandEyeCalibrationAlgorithm(robotStream, trackingStream)
	{
		robotSamples().setName("RobotSamples");
		trackingSamples().setName("TrackingSamples");
		solver = 2;
		setup = 0;
	}

	HandEyeCalibrationAlgorithm::~HandEyeCalibrationAlgorithm() = default;

	// A null `algorithm` makes this a pure compatibility test that creates nothing; on false,
	// `*algorithm` keeps its old value.
	bool HandEyeCalibrationAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		const auto roles = handEyeStreamRoles(data);
		if (!roles)
			return false;
		if (algorithm)
		{
			// No pointer is kept here, so the caller must take charge of the object.
			auto* created = new HandEyeCalibrationAlgorithm(roles->robot, roles->tracking);
			created->solver = 2;
			created->setup = 0;
			*algorithm = created;
		}
		return true;
	}
}
