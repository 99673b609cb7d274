// The dot-grid marker detector on ray-cast images of a distorting camera: pose, reprojection
// error, dot order, images it must refuse without harm, and dim, noisy images near and far.

#include <Lib/SharedImage.h>
#include <Vision/MarkerDetection.h>

#include <Support/SyntheticMarkerImage.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

using namespace Vantorel;
using Vantorel::Testing::SyntheticCamera;

namespace
{
	struct PoseCase
	{
		const char* name;
		double distance, spin, tilt, tiltAxis, dx, dy;
	};

	MarkerDetection detectorFor(const SyntheticCamera& camera, const MarkerConfiguration& marker)
	{
		MarkerDetection detection;
		detection.setCameraParameters(camera.cameraMatrix, camera.distortion);
		detection.setMarkerConfiguration(marker);
		return detection;
	}

	double angleBetweenDegrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
	{
		return Eigen::AngleAxisd(a.transpose() * b).angle() * 180.0 / M_PI;
	}
}

TEST(MarkerDetectionTest, FindsThePoseOfTheDefaultMarkerFrom300To600MillimetresTurnedUpTo30Degrees)
{
	const SyntheticCamera camera = SyntheticCamera::standard();
	const MarkerConfiguration marker;
	const PoseCase cases[] = {
		{"near, square on", 300, 0, 0, 0, 0, 0},
		{"near, tilted 30 about x", 300, 10, 30, 0, 10, -5},
		{"middle, tilted 30 about y", 450, -20, 30, 90, -30, 20},
		{"middle, upside down", 450, 180, 15, 45, 0, 0},
		{"far, tilted 30 diagonally", 600, 75, 30, 135, 60, -40},
		{"far, spun a quarter turn", 600, -90, 20, 200, -50, 30},
		{"near the image corner", 500, 30, 25, 60, 150, 100},
	};
	for (const PoseCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Eigen::Matrix4d truth = Testing::markerFacingCamera(c.distance, c.spin, c.tilt, c.tiltAxis, c.dx, c.dy);
		const auto image = Testing::renderMarker(camera, marker, truth);
		MarkerDetection detection = detectorFor(camera, marker);
		ASSERT_TRUE(detection.detectMarker(*image, nullptr));
		double mre = -1.0;
		std::vector<Eigen::Vector2d> points;
		const Eigen::Matrix4d pose = detection.pose(&mre, &points);
		EXPECT_LT((pose.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 1.0);
		EXPECT_LT(angleBetweenDegrees(pose.topLeftCorner<3, 3>(), truth.topLeftCorner<3, 3>()), 0.3);
		EXPECT_GE(mre, 0.0);
		EXPECT_LT(mre, 0.5);
		// Dots come in marker order: each found centre lies where its own dot projects.
		const auto centres = marker.dotCentres();
		ASSERT_EQ(points.size(), centres.size());
		for (std::size_t i = 0; i < centres.size(); ++i)
		{
			const Eigen::Vector3d inCamera = truth.topLeftCorner<3, 3>() * centres[i] + truth.topRightCorner<3, 1>();
			EXPECT_LT((points[i] - camera.project(inCamera)).norm(), 1.0) << "dot " << i;
		}
	}
}

TEST(MarkerDetectionTest, AnotherGridAndASquareGridAreOrderedByTheirOrientationDot)
{
	const SyntheticCamera camera = SyntheticCamera::standard();
	MarkerConfiguration square;
	square.rows = 4;
	square.columns = 4;
	square.spacing = 30.0;
	MarkerConfiguration wide;
	wide.rows = 3;
	wide.columns = 8;
	wide.spacing = 20.0;
	wide.dotDiameter = 8.0;
	wide.orientationDotDiameter = 12.0;
	for (const MarkerConfiguration* marker : {&square, &wide})
		for (double spin : {0.0, 90.0, 180.0, 270.0})
		{
			SCOPED_TRACE(std::to_string(marker->rows.value()) + " rows, spin " + std::to_string(spin));
			const Eigen::Matrix4d truth = Testing::markerFacingCamera(400, spin + 7.0, 20, 30);
			MarkerDetection detection = detectorFor(camera, *marker);
			ASSERT_TRUE(detection.detectMarker(*Testing::renderMarker(camera, *marker, truth), nullptr));
			double mre = -1.0;
			const Eigen::Matrix4d pose = detection.pose(&mre, nullptr);
			EXPECT_LT(angleBetweenDegrees(pose.topLeftCorner<3, 3>(), truth.topLeftCorner<3, 3>()), 0.3);
			EXPECT_LT((pose.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 1.0);
		}
}

TEST(MarkerDetectionTest, ImagesWithoutAMarkerOrOfTheWrongKindGiveNoDetection)
{
	const SyntheticCamera camera = SyntheticCamera::standard();
	const MarkerConfiguration marker;
	const auto good = Testing::renderMarker(camera, marker, Testing::markerFacingCamera(400, 0, 0));

	SharedImage blank(640, 480, 1);
	std::fill(blank.data(), blank.data() + blank.valueCount(), 200);
	SharedImage floats(640, 480, 1, SharedImage::PixelType::Float);
	SharedImage partlyOut = *good; // the right half of the marker cut away
	for (int y = 0; y < partlyOut.height(); ++y)
		for (int x = 320; x < partlyOut.width(); ++x)
			partlyOut.at(x, y, 0) = 235;
	struct
	{
		const char* name;
		SharedImage image;
	} const cases[] = {
		{"empty", SharedImage()}, {"1x1", SharedImage(1, 1, 1)}, {"float pixels", floats}, {"uniform", blank}, {"half a marker", partlyOut}};
	for (const auto& c : cases)
	{
		MarkerDetection detection = detectorFor(camera, marker);
		ASSERT_TRUE(detection.detectMarker(*good, nullptr)) << "a detection before does not linger";
		EXPECT_FALSE(detection.detectMarker(c.image, nullptr)) << c.name;
		double mre = 7.0;
		EXPECT_EQ(detection.pose(&mre, nullptr), Eigen::Matrix4d::Zero()) << c.name;
		EXPECT_EQ(mre, 7.0) << c.name;
	}

	MarkerDetection uncalibrated;
	uncalibrated.setMarkerConfiguration(marker);
	EXPECT_FALSE(uncalibrated.detectMarker(*good, nullptr)) << "no camera matrix";
}

TEST(MarkerDetectionTest, ColourImagesAreReadThroughTheirGreyLevel)
{
	const SyntheticCamera camera = SyntheticCamera::standard();
	const MarkerConfiguration marker;
	const Eigen::Matrix4d truth = Testing::markerFacingCamera(350, 40, 10);
	const auto grey = Testing::renderMarker(camera, marker, truth);
	SharedImage rgba(grey->width(), grey->height(), 4);
	for (int y = 0; y < grey->height(); ++y)
		for (int x = 0; x < grey->width(); ++x)
		{
			for (int c = 0; c < 3; ++c)
				rgba.at(x, y, c) = grey->at(x, y, 0);
			rgba.at(x, y, 3) = 255;
		}
	MarkerDetection detection = detectorFor(camera, marker);
	SharedImage drawn;
	ASSERT_TRUE(detection.detectMarker(rgba, &drawn));
	EXPECT_EQ(drawn.width(), 640);
	EXPECT_EQ(drawn.channels(), 1);
	EXPECT_LT((detection.pose(nullptr, nullptr).topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 1.0);
}

namespace
{
	/// Detection figures over a set of rendered images.
	struct SetFigures
	{
		int images = 0;
		int found = 0;
		int wrongOrientation = 0; ///< poses more than 5° off: the dots were numbered wrongly
		double meanRotationDegrees = 0.0; ///< over the found poses that are not wrong
		double meanTranslationMm = 0.0;
	};

	std::string describe(const SetFigures& f)
	{
		std::ostringstream out;
		out << f.found << " of " << f.images << " found, " << f.wrongOrientation << " wrongly oriented, mean errors "
			<< f.meanRotationDegrees << " deg and " << f.meanTranslationMm << " mm";
		return out.str();
	}

	/// Uniform in [0, 1) from the generator's raw output, the same on every standard library.
	double uniform(std::mt19937& random) { return (static_cast<double>(random()) + 0.5) / 4294967296.0; }

	/// A dimly lit print: dots at grey 80 on paper at 180 that fills the view.
	Testing::MarkerRendering dimPrint()
	{
		Testing::MarkerRendering look;
		look.dark = 80.0;
		look.light = 180.0;
		return look;
	}

	/// Renders `count` images of the default marker at random poses between `nearest` and
	/// `farthest` mm in front of a 1280 × 960 camera (turned any way about its normal, tilted
	/// up to 35°, anywhere in the image), with the grey levels of `look` (a dim print unless
	/// told) and Gaussian pixel noise of σ = 6. Measures the detector on them.
	SetFigures measureNoisySet(double nearest, double farthest, int count, unsigned seed, const Testing::MarkerRendering& look = dimPrint())
	{
		SyntheticCamera camera;
		camera.width = 1280;
		camera.height = 960;
		const double focalLength = 1200.0;
		camera.cameraMatrix << focalLength, 0.0, 640.0, 0.0, focalLength, 480.0, 0.0, 0.0, 1.0;
		camera.distortion << -0.08, 0.05, 0.0, 0.0, 0.0;
		const MarkerConfiguration marker;
		std::mt19937 random(seed);
		SetFigures figures;
		double rotationSum = 0.0, translationSum = 0.0;
		for (int i = 0; i < count; ++i)
		{
			const double distance = nearest + (farthest - nearest) * uniform(random);
			const double spin = 360.0 * uniform(random);
			const double tilt = 35.0 * uniform(random);
			const double tiltAxis = 360.0 * uniform(random);
			// The marker's centre stays far enough from the image's edges for its 200 mm diagonal.
			const double reachX = std::max(0.0, 0.8 * (camera.width / 2.0 / focalLength * distance - 110.0));
			const double reachY = std::max(0.0, 0.8 * (camera.height / 2.0 / focalLength * distance - 110.0));
			const double dx = reachX * (2.0 * uniform(random) - 1.0);
			const double dy = reachY * (2.0 * uniform(random) - 1.0);
			const Eigen::Matrix4d truth = Testing::markerFacingCamera(distance, spin, tilt, tiltAxis, dx, dy);
			Testing::MarkerRendering rendering = look;
			rendering.samples = 4;
			rendering.noiseSigma = 6.0;
			rendering.noiseSeed = random();
			const auto image = Testing::renderMarker(camera, marker, truth, rendering);
			++figures.images;
			MarkerDetection detection = detectorFor(camera, marker);
			if (!detection.detectMarker(*image, nullptr))
				continue;
			const Eigen::Matrix4d pose = detection.pose(nullptr, nullptr);
			if (pose == Eigen::Matrix4d::Zero())
				continue;
			++figures.found;
			const double rotationError = angleBetweenDegrees(pose.topLeftCorner<3, 3>(), truth.topLeftCorner<3, 3>());
			if (rotationError > 5.0)
			{
				++figures.wrongOrientation;
				continue;
			}
			rotationSum += rotationError;
			translationSum += (pose.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm();
		}
		const int good = figures.found - figures.wrongOrientation;
		if (good > 0)
		{
			figures.meanRotationDegrees = rotationSum / good;
			figures.meanTranslationMm = translationSum / good;
		}
		return figures;
	}
}

TEST(MarkerDetectionTest, NoisyDimImagesAreFoundWithAnAccuratePoseFarAndNear)
{
	// Thresholding the raw pixels instead of a smoothed copy found 22 of the far set (on a
	// nearly uniform background the noise itself was split into two classes), with mean errors
	// of 0.033 deg and 0.067 mm on those; it found the whole near set, with 0.0167 deg and
	// 0.0368 mm. The near bounds hold it to that, with a small margin.
	struct
	{
		const char* name;
		double nearest, farthest;
		unsigned seed;
		int leastFound;
		double largestMeanRotationDegrees, largestMeanTranslationMm;
	} const sets[] = {
		{"far, 0.9 to 1.4 m", 900, 1400, 76, 48, 0.065, 0.14},
		{"near, 0.4 to 0.8 m", 400, 800, 77, 50, 0.0175, 0.039},
	};
	for (const auto& set : sets)
	{
		const SetFigures figures = measureNoisySet(set.nearest, set.farthest, 50, set.seed);
		SCOPED_TRACE(std::string(set.name) + ": " + describe(figures));
		RecordProperty(set.name, describe(figures));
		EXPECT_GE(figures.found, set.leastFound);
		EXPECT_EQ(figures.wrongOrientation, 0);
		EXPECT_LE(figures.meanRotationDegrees, set.largestMeanRotationDegrees);
		EXPECT_LE(figures.meanTranslationMm, set.largestMeanTranslationMm);
	}
}

TEST(MarkerDetectionTest, DotsAreFoundOnABoardWhateverItsSurroundings)
{
	// Dots at 110 on a board at 150, far and noisy, the board in surroundings darker than the
	// board, between the dots and the board, or brighter than the board: where the whole
	// image's threshold splits the board from its surroundings instead of the dots from the
	// board, the dots must still be found, and as accurately as where it does not (the darker
	// surroundings: 0.115 deg and 0.31 mm; with 40 grey levels between dots and board, where
	// the dim print has 100, the errors are about 2.5 times those of the dim print).
	struct
	{
		const char* name;
		double surroundings;
		int images;
		unsigned seed;
	} const sets[] = {
		{"darker surroundings (90)", 90.0, 20, 81},
		{"surroundings between dots and board (130)", 130.0, 50, 82},
		{"brighter surroundings (170)", 170.0, 20, 83},
	};
	for (const auto& set : sets)
	{
		Testing::MarkerRendering look;
		look.dark = 110.0;
		look.light = 150.0;
		look.surroundings = set.surroundings;
		const SetFigures figures = measureNoisySet(900, 1400, set.images, set.seed, look);
		SCOPED_TRACE(std::string(set.name) + ": " + describe(figures));
		RecordProperty(set.name, describe(figures));
		EXPECT_GE(figures.found, set.images - 1);
		EXPECT_EQ(figures.wrongOrientation, 0);
		EXPECT_LE(figures.meanRotationDegrees, 0.15);
		EXPECT_LE(figures.meanTranslationMm, 0.4);
	}
}
