#pragma once
// The centre of an ultrasound probe held by a robot, as a tracking stream.

#include "RobotTrackingStream.h"

#include <Eigen/Geometry>

#include <string>

namespace Vantorel::Robotics
{
	/// A robot tracking stream whose only instrument is the probe centre, "usc" named
	/// "uscenter": the effector's world pose followed by `effector_T_usProbe` (a quarter turn
	/// about x). Built from a data list it also carries an instrument calibration "*-uscenter"
	/// held as the identity.
	///
	/// Threads: as the robot tracking stream; the offset is fixed at construction.
	class RobotUSTrackingStream : public RobotTrackingStream
	{
	public:
		static const std::string INSTRUMENT_ID;
		static const std::string INSTRUMENT_NAME;

		RobotUSTrackingStream(const Vantorel::DataList& data, const std::string& name);
		RobotUSTrackingStream(RobotStateStream* robotStream, const std::string& name);
		~RobotUSTrackingStream() override;

		/// The probe centre in the effector frame: π/2 about x, no translation.
		static Eigen::Isometry3d computeOffset();

		const Eigen::Isometry3d effector_T_usProbe;

	protected:
		/// Registers the probe instrument only.
		bool openImpl() override;
		Vantorel::InstrumentModifications updateInstruments(const RobotState& state) override;
	};
}
