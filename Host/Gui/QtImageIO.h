#pragma once
// Image files read through Qt's image plug-ins into host images.

#include <Lib/SharedImage.h>

#include <memory>
#include <string>

namespace Vantorel::QtImageIO
{
	/// The image in the file (any format Qt reads: PNG, JPEG, BMP, ...), or null when the file
	/// cannot be read. Grey images give 1 channel, images with transparency 4 (RGBA), others 3
	/// (RGB); the top row comes first. Safe to call from any thread.
	std::unique_ptr<SharedImage> readImage(const std::string& path);
}
