#pragma once
// What the picture tests measure in a grabbed image, and where they leave it. Header only.

#include "HostGui/GuiTestSupport.h"

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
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

	/// Saves `image` as `name` in `picturesFolder()` for a person to look at.
	inline void savePicture(const QImage& image, const std::string& name)
	{
		EXPECT_TRUE(image.save(QString::fromStdString(picturesFolder() + "/" + name))) << name;
	}
}
