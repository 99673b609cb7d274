// The relative calibration on two long sequences (motions, both fits, the validation report),
// and one marker detection on a 640 × 480 camera image.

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
}

BENCHMARK_MAIN();
