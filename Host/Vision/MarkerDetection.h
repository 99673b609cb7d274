#pragma once
// Finds the dot-grid marker of a `MarkerConfiguration` in a camera image and estimates its pose.

#include <Vision/MarkerConfiguration.h>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Vantorel
{
	class SharedImage;

	/// Detection of a planar dot-grid marker (dark dots on a light background) and its pose in
	/// the camera frame (x right, y down, z forward; millimetres, as the marker's lengths).
	///
	/// `detectMarker` smooths the image (a Gaussian of one pixel), thresholds the smoothed copy
	/// (Otsu) and collects the dark blobs. When that finds no marker (the board is not the
	/// image's light class: surroundings brighter than the board, or between board and dots),
	/// it takes as dark what is clearly darker than the mean of its neighbourhood (a square of a
	/// twentieth of the image's shorter side) and looks again. Each blob's centre is the centroid of darkness on the
	/// raw pixels of the blob and a one-pixel band around it, measured against the background
	/// level of a ring just outside, so that pixel noise neither splits the background into
	/// blobs nor biases the centres. It then takes the largest blob as the orientation dot,
	/// removes the lens distortion from the centres, finds the grid's four corners on the convex
	/// hull and numbers every dot by its place in the grid (row 0 from the orientation dot; the
	/// marker's x axis is told from its y axis by the side of the marker that faces the
	/// camera). `pose` then fits a homography
	/// to the numbered dots, takes the rotation and translation from it and refines them by
	/// Gauss–Newton on the reprojection error through the full distortion model.
	///
	/// Accepted images: 8-bit, grey, RGB or RGBA (the mean of the colour channels is used). Float
	/// images, empty images and images too small to hold the marker give no detection. Exactly
	/// rows × columns blobs of about dot size must be found; a partly hidden marker, or one
	/// with stray dark blobs of dot size around it, is not detected.
	///
	/// `detectMarker` and `pose` are virtual so that a caller can be given another detector
	/// (a scripted one in tests, for instance).
	///
	/// Not thread-safe; one object per thread.
	class MarkerDetection
	{
	public:
		virtual ~MarkerDetection() = default;

		/// Camera matrix K (pixels) and the distortion coefficients k1, k2, p1, p2, k3 (see
		/// `CameraCalibrationDataComponent`).
		void setCameraParameters(const Eigen::Matrix3d& cameraMatrix, const Eigen::Matrix<double, 5, 1>& distortion);
		void setMarkerConfiguration(const MarkerConfiguration& configuration);

		/// Looks for the marker in `image`; true when every dot was found and numbered. When
		/// `output` is given it receives a grey copy of the image with the found dot centres
		/// drawn white. Without camera parameters (a zero matrix) or with an invalid marker
		/// configuration nothing is detected.
		virtual bool detectMarker(const SharedImage& image, SharedImage* output);

		/// The pose camera_T_marker of the last detection (marker frame of `MarkerConfiguration`
		/// to camera frame), or the zero matrix when the last detection found nothing or the
		/// pose could not be solved. `meanReprojectionError`, when given, receives the mean
		/// distance in pixels between the found dot centres and the projected dots of the pose
		/// (left untouched when there is no pose); `imagePoints`, when given, receives the found
		/// dot centres in dot order (pixels).
		virtual Eigen::Matrix4d pose(double* meanReprojectionError, std::vector<Eigen::Vector2d>* imagePoints);

		/// Pixel position of a point given in the camera frame, through K and the distortion.
		Eigen::Vector2d project(const Eigen::Vector3d& pointInCamera) const;
		/// Normalised, undistorted coordinates (x/z, y/z) of a pixel position.
		Eigen::Vector2d undistort(const Eigen::Vector2d& pixel) const;

	private:
		/// Numbers the dots among the connected pixels marked in `dark` (one entry per pixel,
		/// non-zero for dark), measuring their centres on `grey`; true, with `m_points` set, when
		/// exactly the marker's dots were found and numbered.
		bool findDots(const std::vector<std::uint8_t>& grey, const std::vector<std::uint8_t>& dark, int width, int height);
		/// Hands the grey image with the found centres drawn to `output` when given; true.
		bool drawn(const std::vector<std::uint8_t>& grey, int width, int height, SharedImage* output) const;

		Eigen::Matrix3d m_cameraMatrix = Eigen::Matrix3d::Zero();
		Eigen::Matrix<double, 5, 1> m_distortion = Eigen::Matrix<double, 5, 1>::Zero();
		MarkerConfiguration m_configuration;
		/// Dot centres of the last detection in dot order (pixels); empty when nothing was found.
		std::vector<Eigen::Vector2d> m_points;
	};
}
