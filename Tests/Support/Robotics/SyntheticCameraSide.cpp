/*
 * Turns the latest poses of one or two camera tracking streams into numbered captures, which the
 * accessors serve until the next successful capture replaces them. A capture stores a pose and two
 * newly made images for each camera, and the first bytes of each image carry the number that
 * captureNumberOf reads back. One mutex guards the counters, settings and stored results, so a
 * single accessor call sees no half-finished capture, though two calls in a row may fall on either
 * side of one.
 */
#include "Support/Robotics/SyntheticCameraSide.h"

#include "Support/Robotics/SyntheticCameraTrackingStream.h"

namespace Vantorel::Testing
{
	namespace
	{
		std::shared_ptr<SharedImage> imageOf(std::uint32_t capture, int camera, int channels, std::uint8_t salt)
		{
			auto image = std::make_shared<SharedImage>(SyntheticCameraSide::kWidth, SyntheticCameraSide::kHeight, channels);
			std::uint8_t* values = image->data();
			const std::size_t count = image->pixels().size();
			for (std::size_t i = 0; i < count; ++i)
				values[i] = static_cast<std::uint8_t>((i * 7 + capture * 13 + static_cast<std::uint32_t>(camera) * 29 + salt) & 0xff);
			// Written over the pattern, low byte first: capture 300 becomes 44, 1, 0, 0. The
			// pattern alone would repeat after 256 captures, since capture * 13 is kept modulo
			// 256.
			for (int b = 0; b < 4; ++b)
				values[b] = static_cast<std::uint8_t>((capture >> (8 * b)) & 0xff);
			values[4] = static_cast<std::uint8_t>(camera);
			return image;
		}
	}

	SyntheticCameraSide::SyntheticCameraSide(SyntheticCameraTrackingStream* camera1, SyntheticCameraTrackingStream* camera2)
		: m_cameras{camera1, camera2}
	{
	}

	bool SyntheticCameraSide::captureImages()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		++m_calls;
		if (m_pendingFaults > 0)
		{
			--m_pendingFaults;
			return false;
		}
		// All poses are read before anything is stored, so a stereo capture with one silent stream
		// leaves the previous images, poses and capture number as they were.
		std::array<std::optional<Eigen::Isometry3d>, 2> poses;
		for (int c = 0; c < cameraCount(); ++c)
		{
			if (!m_cameras[static_cast<std::size_t>(c)])
				return false;
			poses[static_cast<std::size_t>(c)] = m_cameras[static_cast<std::size_t>(c)]->lastMarkerPose();
			if (!poses[static_cast<std::size_t>(c)])
				return false;
		}
		++m_captures;
		for (int c = 0; c < cameraCount(); ++c)
		{
			const auto k = static_cast<std::size_t>(c);
			// A hidden marker empties the pose only; the capture still succeeds and makes both
			// images.
			m_markerPoses[k] = m_visible[k] ? poses[k] : std::nullopt;
			m_cameraImages[k] = imageOf(m_captures, c, 1, 0);
			m_markerImages[k] = imageOf(m_captures, c, 3, 101);
		}
		return true;
	}

	SyntheticCameraSide::DataCaptureMode SyntheticCameraSide::captureMode()
	{
		return cameraCount() == 2 ? DataCaptureMode::Stereo : DataCaptureMode::Mono;
	}

	std::shared_ptr<SharedImage> SyntheticCameraSide::trackedCameraImage(int camera)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return camera == 0 || camera == 1 ? m_cameraImages[static_cast<std::size_t>(camera)] : nullptr;
	}

	std::shared_ptr<SharedImage> SyntheticCameraSide::markerImage(int camera)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return camera == 0 || camera == 1 ? m_markerImages[static_cast<std::size_t>(camera)] : nullptr;
	}

	std::optional<Eigen::Isometry3d> SyntheticCameraSide::markerPose(int camera)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return camera == 0 || camera == 1 ? m_markerPoses[static_cast<std::size_t>(camera)] : std::nullopt;
	}

	void SyntheticCameraSide::failNextCaptures(int count)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Replaces the faults still pending instead of adding to them; zero clears them.
		m_pendingFaults = count;
	}

	void SyntheticCameraSide::setMarkerVisible(int camera, bool visible)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (camera == 0 || camera == 1)
			m_visible[static_cast<std::size_t>(camera)] = visible;
	}

	int SyntheticCameraSide::captureCalls() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_calls;
	}

	std::uint32_t SyntheticCameraSide::captureNumberOf(const SharedImage& image)
	{
		// Zero can mean "no number" because captures count from 1.
		if (image.pixelType() != SharedImage::PixelType::UInt8 || image.pixels().size() < 5)
			return 0;
		std::uint32_t n = 0;
		for (int b = 0; b < 4; ++b)
			n |= static_cast<std::uint32_t>(image.pixels()[static_cast<std::size_t>(b)]) << (8 * b);
		return n;
	}
}
