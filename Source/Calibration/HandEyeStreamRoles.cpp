/*
 * Assigns the robot and tracker roles to two selected streams by their runtime type, not by their
 * order alone.
 */
#include "Calibration/HandEyeStreamRoles.h"

#include "RobotTrackingStream.h"

#include <Lib/DataList.h>
#include <Stream/TrackingStream.h>

#include <vector>

namespace Vantorel::Robotics
{
	std::optional<HandEyeStreamRoles> handEyeStreamRoles(const Vantorel::DataList& data)
	{
		// Items that fail either test are left out, so the count exposes them: three items with
		// two streams give 2 against 3 and are refused.
		std::vector<Vantorel::TrackingStream*> streams;
		for (auto* item : data)
			if (item && item->kind() == Vantorel::Data::Kind::TrackingStream)
				if (auto* stream = dynamic_cast<Vantorel::TrackingStream*>(item))
					streams.push_back(stream);
		// Every item must be a tracking stream, and there must be two of them.
		if (streams.size() != data.size() || streams.size() != 2)
			return std::nullopt;
		if (auto* robot = dynamic_cast<RobotTrackingStream*>(streams[0]))
			return HandEyeStreamRoles{robot, streams[1]};
		if (auto* robot = dynamic_cast<RobotTrackingStream*>(streams[1]))
			return HandEyeStreamRoles{robot, streams[0]};
		return std::nullopt;
	}
}
