/*
 * Decodes a picture file with Qt and repacks it row by row into a host image whose channel count
 * follows from the decoded picture's grey and alpha content; a file that cannot be decoded gives
 * null.
 */
#include "Gui/QtImageIO.h"

#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <cstring>

namespace Vantorel::QtImageIO
{
	std::unique_ptr<SharedImage> readImage(const std::string& path)
	{
		QImageReader reader(QString::fromStdString(path));
		// A picture that claims an enormous size would take the memory before decoding fails.
		const QSize size = reader.size();
		// The limit is 2^28 pixels: 16384 x 16384 just passes. The product is taken in 64 bits
		// because two int sides could overflow.
		if (size.isValid() && static_cast<long long>(size.width()) * size.height() > (1LL << 28))
			return nullptr;
		QImage image = reader.read();
		if (image.isNull())
			return nullptr;
		int channels = 3;
		QImage::Format format = QImage::Format_RGB888;
		if (image.isGrayscale() && !image.hasAlphaChannel())
		{
			channels = 1;
			format = QImage::Format_Grayscale8;
		}
		else if (image.hasAlphaChannel())
		{
			channels = 4;
			format = QImage::Format_RGBA8888;
		}
		image = image.convertToFormat(format);
		auto result = std::make_unique<SharedImage>(image.width(), image.height(), channels);
		const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
		// Scan lines in a QImage are padded to four bytes, the target's rows are not: at width 5
		// in RGB, 15 of 16 bytes are copied.
		for (int y = 0; y < image.height(); ++y)
			std::memcpy(result->data() + static_cast<std::size_t>(y) * rowBytes, image.constScanLine(y), rowBytes);
		return result;
	}
}
