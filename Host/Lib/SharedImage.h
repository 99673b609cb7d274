#pragma once
// A host image in memory: 8-bit pixels, rows of interleaved channels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantorel
{
	/// A 2-D image of `width` × `height` pixels with `channels` 8-bit values each (1 grey,
	/// 3 RGB, 4 RGBA), stored row by row from the top row, channels interleaved, no padding.
	/// Meshes share their texture as `std::shared_ptr<const SharedImage>`, hence the name:
	/// once shared it is not changed. Copies are deep.
	class SharedImage
	{
	public:
		/// An empty image (0 × 0, no channels).
		SharedImage() = default;
		/// A black image. Throws `std::invalid_argument` for a negative size, channels outside
		/// 1 ... 4, or a pixel count that does not fit in memory sizes.
		SharedImage(int width, int height, int channels);

		int width() const { return m_width; }
		int height() const { return m_height; }
		int channels() const { return m_channels; }
		bool empty() const { return m_pixels.empty(); }

		/// All pixel values, `width * height * channels` of them.
		const std::vector<std::uint8_t>& pixels() const { return m_pixels; }
		std::uint8_t* data() { return m_pixels.data(); }
		const std::uint8_t* data() const { return m_pixels.data(); }
		/// Value of channel `c` of the pixel in column `x`, row `y`; unchecked.
		std::uint8_t at(int x, int y, int c) const { return m_pixels[index(x, y, c)]; }
		std::uint8_t& at(int x, int y, int c) { return m_pixels[index(x, y, c)]; }

		bool operator==(const SharedImage& other) const;
		bool operator!=(const SharedImage& other) const { return !(*this == other); }

	private:
		std::size_t index(int x, int y, int c) const { return (static_cast<std::size_t>(y) * m_width + x) * m_channels + c; }

		int m_width = 0;
		int m_height = 0;
		int m_channels = 0;
		std::vector<std::uint8_t> m_pixels;
	};
}
