#include "Lib/SharedImage.h"

#include <limits>
#include <stdexcept>

namespace Vantorel
{
	SharedImage::SharedImage(int width, int height, int channels)
	{
		if (width < 0 || height < 0 || channels < 1 || channels > 4)
			throw std::invalid_argument("SharedImage: bad size or channel count");
		const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
		if (pixels > std::numeric_limits<std::size_t>::max() / 4)
			throw std::invalid_argument("SharedImage: too many pixels");
		m_width = width;
		m_height = height;
		m_channels = channels;
		m_pixels.assign(pixels * static_cast<std::size_t>(channels), 0);
	}

	bool SharedImage::operator==(const SharedImage& other) const
	{
		return m_width == other.m_width && m_height == other.m_height && m_channels == other.m_channels && m_pixels == other.m_pixels;
	}
}
