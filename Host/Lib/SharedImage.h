#pragma once
// A host image in memory: 8-bit or 32-bit float pixels, rows of interleaved channels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vantorel
{
	/// A 2-D image of `width` × `height` pixels with `channels` values each (1 grey, 3 RGB,
	/// 4 RGBA), stored row by row from the top row, channels interleaved, no padding. The values
	/// are 8-bit (`PixelType::UInt8`, in `pixels()`) or 32-bit floats (`PixelType::Float`, in
	/// `floatPixels()`); the other vector is empty. Meshes share their texture as
	/// `std::shared_ptr<const SharedImage>`, hence the name: once shared it is not changed.
	/// Copies are deep.
	class SharedImage
	{
	public:
		/// What one channel value of a pixel is.
		enum class PixelType : int
		{
			/// An unsigned 8-bit value, 0 ... 255.
			UInt8 = 0,
			/// A 32-bit IEEE float (depth maps, intensities after processing).
			Float = 1
		};

		/// Where an image's pixels live, for `makeExclusive`: this host keeps every image in
		/// main memory.
		static constexpr int MainMemory = 1;

		/// An empty image (0 × 0, no channels, 8-bit).
		SharedImage() = default;
		/// A black image. Throws `std::invalid_argument` for a negative size, channels outside
		/// 1 ... 4, or a byte count that does not fit in memory sizes.
		SharedImage(int width, int height, int channels, PixelType type = PixelType::UInt8);

		int width() const { return m_width; }
		int height() const { return m_height; }
		int channels() const { return m_channels; }
		PixelType pixelType() const { return m_type; }
		bool empty() const { return m_pixels.empty() && m_floatPixels.empty(); }
		/// Values per image: width × height × channels.
		std::size_t valueCount() const { return static_cast<std::size_t>(m_width) * m_height * m_channels; }
		/// Bytes of one value: 1 or 4.
		std::size_t bytesPerValue() const { return m_type == PixelType::Float ? sizeof(float) : 1; }

		/// The 8-bit values, `width * height * channels` of them; empty for a float image.
		const std::vector<std::uint8_t>& pixels() const { return m_pixels; }
		std::uint8_t* data() { return m_pixels.data(); }
		const std::uint8_t* data() const { return m_pixels.data(); }
		/// Value of channel `c` of the pixel in column `x`, row `y` of an 8-bit image; unchecked.
		std::uint8_t at(int x, int y, int c) const { return m_pixels[index(x, y, c)]; }
		std::uint8_t& at(int x, int y, int c) { return m_pixels[index(x, y, c)]; }

		/// The float values, `width * height * channels` of them; empty for an 8-bit image.
		const std::vector<float>& floatPixels() const { return m_floatPixels; }
		float* floatData() { return m_floatPixels.data(); }
		const float* floatData() const { return m_floatPixels.data(); }
		/// As `at`, for a float image; unchecked.
		float floatAt(int x, int y, int c) const { return m_floatPixels[index(x, y, c)]; }
		float& floatAt(int x, int y, int c) { return m_floatPixels[index(x, y, c)]; }

		/// Makes sure the pixels at `location` belong to this image alone, so that changing them
		/// changes no other image. Pixels here are never shared between images and live in main
		/// memory only: true for `MainMemory`, false for any other location.
		bool makeExclusive(int location);
		/// A deep copy.
		std::unique_ptr<SharedImage> clone() const;

		/// Same size, channels, pixel type and values; float values compare bit by bit, so an
		/// image equals its copy also where it holds NaNs.
		bool operator==(const SharedImage& other) const;
		bool operator!=(const SharedImage& other) const { return !(*this == other); }

	private:
		std::size_t index(int x, int y, int c) const { return (static_cast<std::size_t>(y) * m_width + x) * m_channels + c; }

		int m_width = 0;
		int m_height = 0;
		int m_channels = 0;
		PixelType m_type = PixelType::UInt8;
		std::vector<std::uint8_t> m_pixels;
		std::vector<float> m_floatPixels;
	};
}
