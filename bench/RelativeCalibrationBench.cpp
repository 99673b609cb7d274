// The relative calibration on two long sequences (motions, both fits, the validation report),
// one marker detection on a 640 × 480 camera image, and on 1280 × 960 images of a far marker
// with pixel noise: a dim print that fills the view (found with one threshold for the whole
// image) and a board in brighter surroundings (found against the dots' neighbourhood, after
// the whole image's threshold found nothing).

#include "Calibration/RelativeCalibrationAlgorithm.h"

#include <Lib/TrackingSequence.h>
#include <Vision/MarkerDetection.h>

#include <Support/SyntheticMarkerImage.h>

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <filesystem>
#include <random>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	void computeOnTenThousandFrames(benchmark::State& state)
	{
		std::mt19937 random(5);
		std::normal_distribution<double> noise(0.0, 0.1);
		const Eigen::Matrix3d r = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
		TrackingSequence robot("robot"), marker("marker");
		Eigen::Vector3d p = Eigen::Vector3d::Zero(), q = Eigen::Vector3d::Zero();
		for (int i = 0; i < 10000; ++i)
		{
			const Eigen::Vector3d a = Eigen::Vector3d::Random() * 40.0;
			p += a;
			q += r.transpose() * a / 1.5;
			Eigen::Matrix4d robotPose = Eigen::Matrix4d::Identity(), markerPose = Eigen::Matrix4d::Identity();
			robotPose.topRightCorner<3, 1>() = p + Eigen::Vector3d(noise(random), noise(random), noise(random));
			markerPose.topRightCorner<3, 1>() = q + Eigen::Vector3d(noise(random), noise(random), noise(random));
			robot.add(robotPose);
			marker.add(markerPose);
		}
		const auto folder = std::filesystem::temp_directory_path() / "vantorel-relative-calibration-bench";
		std::filesystem::create_directories(folder);
		RelativeCalibrationAlgorithm algorithm(&robot, &marker);
		algorithm.outputFilePath = folder.string();
		for (auto _ : state)
		{
			// Each run appends its report; start from an empty file so that runs compare.
			std::filesystem::remove(folder / "relative_calibration_validation_log.txt");
			algorithm.compute();
			benchmark::DoNotOptimize(algorithm.relativeScale());
		}
		if (algorithm.status() != 0)
			state.SkipWithError("the calibration failed");
		std::filesystem::remove_all(folder);
	}
	BENCHMARK(computeOnTenThousandFrames)->Unit(benchmark::kMillisecond);

	void detectOneMarker(benchmark::State& state)
	{
		const Testing::SyntheticCamera camera = Testing::SyntheticCamera::standard();
		const MarkerConfiguration configuration;
		const auto image = Testing::renderMarker(camera, configuration, Testing::markerFacingCamera(450, 20, 25, 30));
		MarkerDetection detection;
		detection.setCameraParameters(camera.cameraMatrix, camera.distortion);
		detection.setMarkerConfiguration(configuration);
		for (auto _ : state)
		{
			const bool found = detection.detectMarker(*image, nullptr);
			double mre = 0.0;
			benchmark::DoNotOptimize(detection.pose(&mre, nullptr));
			if (!found)
				state.SkipWithError("no marker found");
		}
	}
	BENCHMARK(detectOneMarker)->Unit(benchmark::kMillisecond);

	/// The detection, with its pose, on one far, noisy 1280 × 960 image drawn as `look` says.
	void detectFarNoisyMarker(benchmark::State& state, Testing::MarkerRendering look)
	{
		Testing::SyntheticCamera camera;
		camera.width = 1280;
		camera.height = 960;
		camera.cameraMatrix << 1200.0, 0.0, 640.0, 0.0, 1200.0, 480.0, 0.0, 0.0, 1.0;
		camera.distortion << -0.08, 0.05, 0.0, 0.0, 0.0;
		const MarkerConfiguration configuration;
		look.samples = 4;
		look.noiseSigma = 6.0;
		const auto image = Testing::renderMarker(camera, configuration, Testing::markerFacingCamera(1200, 30, 20, 60, 80, -40), look);
		MarkerDetection detection;
		detection.setCameraParameters(camera.cameraMatrix, camera.distortion);
		detection.setMarkerConfiguration(configuration);
		for (auto _ : state)
		{
			const bool found = detection.detectMarker(*image, nullptr);
			double mre = 0.0;
			benchmark::DoNotOptimize(detection.pose(&mre, nullptr));
			if (!found)
				state.SkipWithError("no marker found");
		}
	}

	void detectDimPrint(benchmark::State& state)
	{
		Testing::MarkerRendering look;
		look.dark = 80.0;
		look.light = 180.0;
		detectFarNoisyMarker(state, look);
	}
	BENCHMARK(detectDimPrint)->Unit(benchmark::kMillisecond);

	void detectBoardInBrighterSurroundings(benchmark::State& state)
	{
		Testing::MarkerRendering look;
		look.dark = 110.0;
		look.light = 150.0;
		look.surroundings = 170.0;
		detectFarNoisyMarker(state, look);
	}
	BENCHMARK(detectBoardInBrighterSurroundings)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
