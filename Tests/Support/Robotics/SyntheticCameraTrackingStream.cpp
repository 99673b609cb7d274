/*
 * Computes, for each robot state, the marker pose that a camera on the flange would measure, adds
 * seeded noise when the setup asks for it, and publishes the result as one instrument. openImpl
 * adds the instrument that updateInstruments later updates. The published pose and the flange pose
 * behind it are stored together under a mutex, because readers may call from a thread other than
 * the publishing one.
 */
#include "Support/Robotics/SyntheticCameraTrackingStream.h"

#include "RobotState.h"

#include <cmath>

namespace Vantorel::Testing
{
	using namespace Vantorel::Robotics;

	const std::string SyntheticCameraTrackingStream::MARKER_INSTRUMENT_ID = "marker";

	SyntheticCameraTrackingStream::Setup SyntheticCameraTrackingStream::pandaSetup()
	{
		Setup setup;
		setup.flange_T_camera = Eigen::Translation3d(50.0, 0.0, 30.0) * Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d::UnitX());
		// At "ready" the flange stands at about (307, 0, 590) mm with its z axis pointing down.
		setup.world_T_marker = Eigen::Translation3d(360.0, 10.0, -10.0) * Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ());
		return setup;
	}

	SyntheticCameraTrackingStream::SyntheticCameraTrackingStream(RobotStateStream* robotStream, const Setup& setup, const std::string& name)
		: RobotTrackingStream(robotStream, name)
		, m_setup(setup)
		, m_random(setup.seed)
	{
	}

	SyntheticCameraTrackingStream::~SyntheticCameraTrackingStream()
	{
		// Both steps come before the members are destroyed: a robot state arriving later would run
		// updateInstruments on a dead mutex and generator.
		close();
		Vantorel::SignalReceiver::disconnectAll();
	}

	Eigen::Isometry3d SyntheticCameraTrackingStream::camera_T_marker(const Eigen::Isometry3d& world_T_flange) const
	{
		// The bracket is the camera's pose in the world. Only the constant setup is read, so no
		// lock is needed.
		return (world_T_flange * m_setup.flange_T_camera).inverse() * m_setup.world_T_marker;
	}

	std::optional<Eigen::Isometry3d> SyntheticCameraTrackingStream::lastMarkerPose() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_published ? std::optional<Eigen::Isometry3d>(m_lastMarker) : std::nullopt;
	}

	std::optional<Eigen::Isometry3d> SyntheticCameraTrackingStream::lastFlangePose() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_published ? std::optional<Eigen::Isometry3d>(m_lastFlange) : std::nullopt;
	}

	bool SyntheticCameraTrackingStream::openImpl()
	{
		emitSignals(instrumentSet().add(Vantorel::TrackerID(MARKER_INSTRUMENT_ID, "", "marker"), true));
		return true;
	}

	Vantorel::InstrumentModifications SyntheticCameraTrackingStream::updateInstruments(const RobotState& state)
	{
		const auto transforms = computeTransforms(state);
		if (!transforms)
			return {};
		Eigen::Isometry3d marker = camera_T_marker(transforms->world_T_flange);
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_setup.translationNoiseMm > 0.0 || m_setup.rotationNoiseRad > 0.0)
			{
				// A normal distribution needs a positive deviation, so 1.0 stands in for a zero
				// one and the value drawn is discarded below. Both kinds are drawn in either case,
				// which keeps the order of draws the same when one noise is switched off.
				std::normal_distribution<double> translation(0.0, m_setup.translationNoiseMm > 0.0 ? m_setup.translationNoiseMm : 1.0);
				std::normal_distribution<double> rotation(0.0, m_setup.rotationNoiseRad > 0.0 ? m_setup.rotationNoiseRad : 1.0);
				Eigen::Vector3d t = Eigen::Vector3d::Zero(), r = Eigen::Vector3d::Zero();
				for (int k = 0; k < 3; ++k)
				{
					const double dt = translation(m_random), dr = rotation(m_random);
					t[k] = m_setup.translationNoiseMm > 0.0 ? dt : 0.0;
					r[k] = m_setup.rotationNoiseRad > 0.0 ? dr : 0.0;
				}
				Eigen::Isometry3d noise = Eigen::Isometry3d::Identity();
				// The vector's length is the angle and its direction the axis: (0.03, 0.04, 0)
				// turns 0.05 rad about (0.6, 0.8, 0). A zero vector has no axis, so the identity
				// stays.
				if (r.norm() > 0.0)
					noise.linear() = Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
				noise.translation() = t;
				// Multiplied on the right, the noise acts in the marker's own frame: it shifts
				// along the marker's axes and turns about its origin.
				marker = marker * noise;
			}
			m_published = true;
			m_lastMarker = marker;
			m_lastFlange = transforms->world_T_flange;
		}
		return instrumentSet().update(MARKER_INSTRUMENT_ID, marker.matrix(), 1.0, static_cast<double>(state.timestampArrival), 0.0);
	}
}
