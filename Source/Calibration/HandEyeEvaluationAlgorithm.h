#pragma once
// Hand-eye evaluation on a robot: the host's live evaluation with a robot tracking stream as
// its robot side.

#include <Vision/LiveHandEyeEvaluationAlgorithm.h>

namespace Vantorel
{
	class Algorithm;
	class DataList;
	class TrackingStream;
}

namespace Vantorel::Robotics
{
	class RobotTrackingStream;

	/// The host's `LiveHandEyeEvaluationAlgorithm` with the robot's tracking stream bound as
	/// the robot side and any other tracking stream as the tracker side. Created through
	/// `createCompatible`, it evaluates with the refined solver (2) for a tracker riding on the
	/// robot (set-up 0), as the calibration solves.
	class HandEyeEvaluationAlgorithm : public Vantorel::LiveHandEyeEvaluationAlgorithm
	{
	public:
		HandEyeEvaluationAlgorithm(RobotTrackingStream* robotStream, Vantorel::TrackingStream* trackingStream);
		~HandEyeEvaluationAlgorithm() override;

		/// The rule of `HandEyeCalibrationAlgorithm::createCompatible`.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm);
	};
}
