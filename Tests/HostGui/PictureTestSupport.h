#pragma once
// What the picture tests measure in a grabbed image, and where they leave it. Header only.

#include "HostGui/GuiTestSupport.h"

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace Vantorel::Testing
{
	/// How many pixels of `image` pass `test`.
	inline int countPixels(const QImage& image, const std::function<bool(QRgb)>& test)
	{
		int count = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				count += test(image.pixel(x, y)) ? 1 : 0;
		return count;
	}

	/// The mean position of the pixels that pass `test`; not finite when none does.
	inline QPointF centroid(const QImage& image, const std::function<bool(QRgb)>& test)
	{
		double sx = 0, sy = 0;
		int n = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				if (test(image.pixel(x, y)))
				{
					sx += x;
					sy += y;
					++n;
				}
		const double nan = std::numeric_limits<double>::quiet_NaN();
		return n ? QPointF(sx / n, sy / n) : QPointF(nan, nan);
	}

	/// The relative luminance of an sRGB colour, as the contrast of readable text counts it.
	inline double relativeLuminance(QRgb pixel)
	{
		const auto linear = [](int channel) {
			const double c = channel / 255.0;
			return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
		};
		return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
	}

	/// The contrast ratio (1 ... 21) of text in `image` against its background: the background
	/// is the image's most frequent colour, the text the pixel whose luminance lies farthest
	/// from it (the core of a glyph, not its smoothed edge).
	inline double textContrast(const QImage& image)
	{
		std::map<QRgb, int> counts;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				++counts[image.pixel(x, y) | 0xff000000u];
		if (counts.empty())
			return 1.0;
		const QRgb background =
			std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
		const double lb = relativeLuminance(background);
		double farthest = lb;
		for (const auto& entry : counts)
			if (std::abs(relativeLuminance(entry.first) - lb) > std::abs(farthest - lb))
				farthest = relativeLuminance(entry.first);
		return (std::max(lb, farthest) + 0.05) / (std::min(lb, farthest) + 0.05);
	}

	/// Saves `image` as `name` in `picturesFolder()` for a person to look at.
	inline void savePicture(const QImage& image, const std::string& name)
	{
		EXPECT_TRUE(image.save(QString::fromStdString(picturesFolder() + "/" + name))) << name;
	}
}
