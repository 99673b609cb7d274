#pragma once
// Hand-eye calibration on a robot: the host's live calibration with a robot tracking stream as
// its robot side.

#include <Vision/LiveHandEyeCalibrationAlgorithm.h>

namespace Vantorel
{
	class Algorithm;
	class DataList;
	class TrackingStream;
}

namespace Vantorel::Robotics
{
	class RobotTrackingStream;

	/// The host's `LiveHandEyeCalibrationAlgorithm` with the robot's tracking stream bound as
	/// the robot side and any other tracking stream (a camera that sees a marker, say) as the
	/// tracker side. Its recorded pairs are named "RobotSamples" and "TrackingSamples"; it
	/// solves with the refined solver (2) for a tracker riding on the robot (set-up 0).
	class HandEyeCalibrationAlgorithm : public Vantorel::LiveHandEyeCalibrationAlgorithm
	{
	public:
		HandEyeCalibrationAlgorithm(RobotTrackingStream* robotStream, Vantorel::TrackingStream* trackingStream);
		~HandEyeCalibrationAlgorithm() override;

		/// Whether `data` is exactly two tracking streams of which one is a robot tracking
		/// stream (the first one when both are); with `algorithm` not null, also creates the
		/// algorithm there with the roles in place (the caller owns it).
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm);
	};
}
