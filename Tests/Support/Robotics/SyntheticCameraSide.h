#pragma once
// The camera side of the hand-eye pattern generator on one or two synthetic camera tracking
// streams, with small synthetic images and injectable faults.

#include "Calibration/HandEyeCalibrationInterfaces.h"

#include <Lib/SharedImage.h>
#include <Vision/MarkerConfiguration.h>

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Vantorel::Testing
{
	class SyntheticCameraTrackingStream;

	/// Reads the marker pose of one camera stream (mono) or two (stereo) at each
	/// `captureImages`, and makes for each camera a camera image (64 × 48, grey) and a marker
	/// image (64 × 48, RGB). Both carry the capture: the first four values of the top row hold
	/// the capture number (counted from 1, little-endian bytes), the fifth the camera index; the
	/// rest is a pattern of the capture number, so that images of different captures differ.
	///
	/// A capture fails (false) while faults are pending (`failNextCaptures`) or when a camera's
	/// stream has published nothing; a camera whose marker is hidden (`setMarkerVisible`) yields
	/// no marker pose. The streams must outlive this object and run (they update only then).
	/// Threads: the generator's thread captures; the settings may be changed between captures.
	class SyntheticCameraSide : public Robotics::HandEyeCalibrationDataCapture
	{
	public:
		static constexpr int kWidth = 64;
		static constexpr int kHeight = 48;

		/// Mono on `camera1`, stereo when `camera2` is given.
		explicit SyntheticCameraSide(SyntheticCameraTrackingStream* camera1, SyntheticCameraTrackingStream* camera2 = nullptr);

		bool captureImages() override;
		DataCaptureMode captureMode() override;
		std::shared_ptr<Vantorel::SharedImage> trackedCameraImage(int camera) override;
		std::shared_ptr<Vantorel::SharedImage> markerImage(int camera) override;
		std::optional<Eigen::Isometry3d> markerPose(int camera) override;
		Vantorel::MarkerConfiguration* markerConfiguration() override { return &m_marker; }

		/// The next `count` captures fail (and count as calls).
		void failNextCaptures(int count);
		/// Whether camera `camera` (0 or 1) finds the marker in its captures.
		void setMarkerVisible(int camera, bool visible);
		/// How many times `captureImages` was called, failed calls included.
		int captureCalls() const;
		/// The capture number written into an image (0 when it carries none).
		static std::uint32_t captureNumberOf(const Vantorel::SharedImage& image);

	private:
		int cameraCount() const { return m_cameras[1] ? 2 : 1; }

		std::array<SyntheticCameraTrackingStream*, 2> m_cameras{};
		Vantorel::MarkerConfiguration m_marker;
		mutable std::mutex m_mutex;
		int m_calls = 0;
		std::uint32_t m_captures = 0;
		int m_pendingFaults = 0;
		std::array<bool, 2> m_visible{true, true};
		std::array<std::optional<Eigen::Isometry3d>, 2> m_markerPoses;
		std::array<std::shared_ptr<Vantorel::SharedImage>, 2> m_cameraImages;
		std::array<std::shared_ptr<Vantorel::SharedImage>, 2> m_markerImages;
	};
}
