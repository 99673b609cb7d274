#pragma once
// Camera images of the dot-grid marker, drawn by ray casting through a distorting pinhole camera,
// for the detector's and the relative calibration's tests.

#include <Lib/SharedImage.h>
#include <Vision/MarkerConfiguration.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>

namespace Vantorel::Testing
{
	/// A pinhole camera with the distortion model k1, k2, p1, p2, k3 (see
	/// `CameraCalibrationDataComponent`), written here independently of the detector.
	struct SyntheticCamera
	{
		Eigen::Matrix3d cameraMatrix;
		Eigen::Matrix<double, 5, 1> distortion;
		int width = 640;
		int height = 480;

		/// 640 × 480, K = [600 0 320; 0 600 240; 0 0 1], distortion (−0.1, 0.01, 0, 0, 0).
		static SyntheticCamera standard();

		/// Pixel of a point in the camera frame (x right, y down, z forward).
		Eigen::Vector2d project(const Eigen::Vector3d& point) const;
		/// Normalised undistorted coordinates of a pixel, by Newton's method on the model.
		Eigen::Vector2d normalised(const Eigen::Vector2d& pixel) const;
	};

	/// How a marker image is drawn: grey levels, anti-aliasing and pixel noise.
	struct MarkerRendering
	{
		/// Pixels on a dot's edge are averaged over `samples` × `samples` rays; the others lie
		/// wholly on a dot or wholly beside all dots and take one grey level.
		int samples = 3;
		/// Grey level of the dots and of the plane around them.
		double dark = 20.0;
		double light = 235.0;
		/// Standard deviation of the Gaussian noise added to every pixel, grey levels (none at
		/// 0); the noise comes from `noiseSeed`, the same on every platform.
		double noiseSigma = 0.0;
		std::uint32_t noiseSeed = 1;
		/// When set, the marker is printed on a board that reaches `boardMargin` mm beyond its
		/// outer dots' edges, and the plane around the board has this grey level; otherwise the
		/// plane is `light` everywhere.
		std::optional<double> surroundings;
		double boardMargin = 15.0;
	};

	/// An 8-bit grey image of `marker` seen by `camera` at `camera_T_marker` (mm): dark dots on
	/// a light, unbounded plane or on a light board in surroundings of another grey, drawn as
	/// `rendering` says.
	std::shared_ptr<SharedImage> renderMarker(const SyntheticCamera& camera, const MarkerConfiguration& marker,
		const Eigen::Matrix4d& camera_T_marker, const MarkerRendering& rendering);
	/// The same with the default grey levels (dots 20, plane 235), no noise and `samples` ×
	/// `samples` rays on the dots' edges.
	std::shared_ptr<SharedImage> renderMarker(const SyntheticCamera& camera, const MarkerConfiguration& marker,
		const Eigen::Matrix4d& camera_T_marker, int samples = 3);

	/// A marker pose with the printed side towards the camera: centred `distance` mm in front of
	/// the camera, offset by (`dx`, `dy`) mm, turned by `spin` degrees about its own z axis and
	/// tilted by `tilt` degrees about the axis (cos `tiltAxis`, sin `tiltAxis`, 0) of the image.
	Eigen::Matrix4d markerFacingCamera(double distance, double spin, double tilt, double tiltAxis = 0.0, double dx = 0.0, double dy = 0.0);
}
