/*
 * Builds the live hand-eye evaluation for a pair of streams once `handEyeStreamRoles` has told
 * robot and tracker apart.
 */
#include "Calibration/HandEyeEvaluationAlgorithm.h"

#include "Calibration/HandEyeStreamRoles.h"
#include "RobotTrackingStream.h"

namespace Vantorel::Robotics
{
	HandEyeEvaluationAlgorithm::HandEyeEvaluationAlgorithm(RobotTrackingStream* robotStream, Vantorel::TrackingStream* trackingStream)
		: Vantorel::LiveHandEyeEvaluationAlgorithm(robotStream, trackingStream)
	{
	}

	HandEyeEvaluationAlgorithm::~HandEyeEvaluationAlgorithm() = default;

	bool HandEyeEvaluationAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		const auto roles = handEyeStreamRoles(data);
		if (!roles)
			return false;
		if (algorithm)
		{
			// Solver and set-up are assigned here, not in the constructor, so an object built
			// directly keeps the base class's values.
			auto* created = new HandEyeEvaluationAlgorithm(roles->robot, roles->tracking);
			created->solver = 2;
			created->setup = 0;
			*algorithm = created;
		}
		return true;
	}
}
