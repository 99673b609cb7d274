/*
 * Allocates and compares in-memory images. The constructor fills one of two pixel vectors, and the
 * other stays empty, so copying and comparing can treat both alike.
 */
#include "Lib/SharedImage.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace Vantorel
{
	SharedImage::SharedImage(int width, int height, int channels, PixelType type)
	{
		// Runs before the casts below, which would turn a negative size into a huge one.
		if (width < 0 || height < 0 || channels < 1 || channels > 4 || (type != PixelType::UInt8 && type != PixelType::Float))
			throw std::invalid_argument("SharedImage: bad size, channel count or pixel type");
		const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
		// The divisor is 16 bytes, the largest pixel (4 float channels), so no later size product
		// overflows.
		if (pixels > std::numeric_limits<std::size_t>::max() / (4 * sizeof(float)))
			throw std::invalid_argument("SharedImage: too many pixels");
		m_width = width;
		m_height = height;
		m_channels = channels;
		m_type = type;
		if (type == PixelType::Float)
			m_floatPixels.assign(pixels * static_cast<std::size_t>(channels), 0.0f);
		else
			m_pixels.assign(pixels * static_cast<std::size_t>(channels), 0);
	}

	bool SharedImage::makeExclusive(int location) { return location == MainMemory; }

	std::unique_ptr<SharedImage> SharedImage::clone() const { return std::make_unique<SharedImage>(*this); }

	bool SharedImage::operator==(const SharedImage& other) const
	{
		// The sizes are compared first because memcmp reads this image's length from both buffers.
		return m_width == other.m_width && m_height == other.m_height && m_channels == other.m_channels && m_type == other.m_type &&
			m_pixels == other.m_pixels && m_floatPixels.size() == other.m_floatPixels.size() &&
			(m_floatPixels.empty() || std::memcmp(m_floatPixels.data(), other.m_floatPixels.data(), m_floatPixels.size() * sizeof(float)) == 0);
	}
}
