#pragma once
// A tracking stream that plays a camera fixed to a robot's flange looking at a marker fixed in
// the world: for every robot state it publishes the marker pose that camera would measure.

#include "RobotTrackingStream.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace Vantorel::Testing
{
	/// Follows a robot stream as `RobotTrackingStream` does (while running, on the publishing
	/// thread) and publishes one instrument, "marker": camera_T_marker =
	/// inverse(world_T_flange · flange_T_camera) · world_T_marker, millimetres, stamped with the
	/// state's time stamps. The flange pose is the one the robot tracking stream computes.
	///
	/// With noise, each published pose is multiplied by a random rigid motion: a translation
	/// with independent Gaussian components of deviation `translationNoiseMm` and a rotation
	/// whose rotation vector has Gaussian components of deviation `rotationNoiseRad`, drawn from
	/// a generator seeded with `seed` (the same seed and states give the same poses).
	class SyntheticCameraTrackingStream : public Robotics::RobotTrackingStream
	{
	public:
		/// Identifier of the marker instrument.
		static const std::string MARKER_INSTRUMENT_ID;

		struct Setup
		{
			/// The camera on the flange: pose of the camera frame in the flange frame.
			Eigen::Isometry3d flange_T_camera = Eigen::Isometry3d::Identity();
			/// The standing marker: pose of the marker frame in the world.
			Eigen::Isometry3d world_T_marker = Eigen::Isometry3d::Identity();
			double translationNoiseMm = 0.0;
			double rotationNoiseRad = 0.0;
			std::uint32_t seed = 1;
		};

		/// A camera 50 mm beside and 30 mm below the flange of a Panda standing at "ready",
		/// looking along the flange's z axis (straight down there), and a marker 600 mm below the
		/// flange there, facing up, turned 10° about the vertical. No noise.
		static Setup pandaSetup();

		SyntheticCameraTrackingStream(Robotics::RobotStateStream* robotStream, const Setup& setup,
			const std::string& name = "Synthetic Camera Tracking Stream");
		/// Closes the stream and ends the connection before this class's part is gone.
		~SyntheticCameraTrackingStream() override;

		const Setup& setup() const { return m_setup; }
		/// The noise-free marker pose seen from the flange pose `world_T_flange`.
		Eigen::Isometry3d camera_T_marker(const Eigen::Isometry3d& world_T_flange) const;
		/// The marker instrument's latest pose; empty before the first publication.
		std::optional<Eigen::Isometry3d> lastMarkerPose() const;
		/// The flange pose behind the latest published marker pose; empty before the first.
		std::optional<Eigen::Isometry3d> lastFlangePose() const;

	protected:
		bool openImpl() override;
		Vantorel::InstrumentModifications updateInstruments(const Robotics::RobotState& state) override;

	private:
		const Setup m_setup;
		mutable std::mutex m_mutex;
		std::mt19937 m_random;
		bool m_published = false;
		Eigen::Isometry3d m_lastMarker = Eigen::Isometry3d::Identity();
		Eigen::Isometry3d m_lastFlange = Eigen::Isometry3d::Identity();
	};
}
