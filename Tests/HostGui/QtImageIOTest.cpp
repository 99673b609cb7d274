// Image files into host images.

#include <Gui/QtImageIO.h>

#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Vantorel;

TEST(QtImageIO, ReadsGreyColourAndTransparentImagesTopRowFirst)
{
	// The process id keeps test runs that happen at the same time out of each other's folder.
	const auto folder = std::filesystem::temp_directory_path() / ("vantorel-image-test-" + std::to_string(::getpid()));
	std::filesystem::create_directories(folder);

	QImage rgb(3, 2, QImage::Format_RGB888);
	// A new QImage has undefined contents, and the loop later expects 0 at the origin.
	rgb.fill(Qt::black);
	// The marked pixel lies off the middle row and column, so flipped rows would put it at (2, 1)
	// and the check at (2, 0) would read black.
	rgb.setPixelColor(2, 0, QColor(10, 20, 30));
	QImage rgba(2, 2, QImage::Format_RGBA8888);
	rgba.fill(QColor(0, 0, 0, 0));
	// The half-transparent pixel must keep its full colour; values multiplied by alpha would come
	// back near 100, 50 and 25.
	rgba.setPixelColor(0, 1, QColor(200, 100, 50, 128));
	QImage grey(2, 3, QImage::Format_Grayscale8);
	grey.fill(0);
	grey.setPixelColor(1, 2, QColor(77, 77, 77));
	const struct
	{
		const char* file;
		const QImage& image;
		int channels;
		int x, y;
		std::vector<int> expected;
	} cases[] = {{"rgb.png", rgb, 3, 2, 0, {10, 20, 30}}, {"rgba.png", rgba, 4, 0, 1, {200, 100, 50, 128}}, {"grey.png", grey, 1, 1, 2, {77}}};
	for (const auto& c : cases)
	{
		const std::string path = (folder / c.file).string();
		ASSERT_TRUE(c.image.save(QString::fromStdString(path)));
		const std::unique_ptr<SharedImage> image = QtImageIO::readImage(path);
		ASSERT_NE(image, nullptr) << c.file;
		EXPECT_EQ(image->width(), c.image.width()) << c.file;
		EXPECT_EQ(image->height(), c.image.height()) << c.file;
		ASSERT_EQ(image->channels(), c.channels) << c.file;
		for (int k = 0; k < c.channels; ++k)
			EXPECT_EQ(image->at(c.x, c.y, k), c.expected[static_cast<std::size_t>(k)]) << c.file << " channel " << k;
		EXPECT_EQ(image->at(0, 0, 0), 0) << c.file;
	}

	EXPECT_EQ(QtImageIO::readImage((folder / "missing.png").string()), nullptr);
	// The temporary stream closes at the end of this statement, so the text is in the file before
	// it is read.
	std::ofstream(folder / "broken.png") << "not an image";
	EXPECT_EQ(QtImageIO::readImage((folder / "broken.png").string()), nullptr);
	std::filesystem::remove_all(folder);
}
