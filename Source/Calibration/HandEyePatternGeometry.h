#pragma once
// The poses of the hand-eye calibration patterns: the grid, the star's steps, the counterbore
// zigzag, and the rotations and pivots about a visited pose.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	/// Pure functions of the pattern settings; nothing here moves or captures.
	///
	/// Units and frames: lengths in millimetres, angles in radians unless a name says degrees;
	/// poses are rigid transforms in the frame of the pattern's start pose, and translations are
	/// positions in that same frame. Rotations and pivots act in the frame of the visited pose.
	///
	/// Threads: no state; any thread.
	class HandEyePatternGeometry
	{
	public:
		/// Grids larger than this are refused: each point takes 24 bytes and at least one move.
		static constexpr long long kMaxGridPoints = 100000;
		/// Rotation steps below this (radians) skip their axis.
		static constexpr double kNegligibleAngle = 1e-6;

		/// Whether a grid of `samples` points per axis has more than `kMaxGridPoints` points (or
		/// one axis alone has).
		static bool exceedsGridLimit(const Eigen::Vector3i& samples);
		/// The 26 vectors of {−1, 0, 1}³ without zero, first component slowest.
		static std::vector<Eigen::Vector3i> motionVectors();
		/// Points of a box of `size` centred on `centre` with `samples` points per axis (x
		/// outermost); an axis with one sample lies at the centre; empty for a count of 0 or less
		/// or more than `kMaxGridPoints` points in all.
		static std::vector<Eigen::Vector3d> translationGrid(const Eigen::Vector3d& centre, const Eigen::Vector3d& size, const Eigen::Vector3i& samples);
		/// The 11 counterbore points placed by `startPose`: a zigzag along its −y axis, 1.3208 mm
		/// apart, every second point 1.0922 mm up its z axis.
		static std::vector<Eigen::Vector3d> shapeGrid(const Eigen::Matrix4d& startPose);

		/// The rigid transform of a 4×4 matrix (its last row is not read).
		static Eigen::Isometry3d poseOf(const Eigen::Matrix4d& matrix);
		/// `pose` moved to `position`, its rotation kept.
		static Eigen::Isometry3d movedTo(const Eigen::Isometry3d& pose, const Eigen::Vector3d& position);
		/// The star's next pose: `from` moved `step` along direction `d` turned by `startRotation`.
		static Eigen::Isometry3d starStep(const Eigen::Isometry3d& from, const Eigen::Matrix3d& startRotation, const Eigen::Vector3i& d, double step);

		/// The first rotation of an axis, radians, from its setting in degrees; none when it is
		/// below `kNegligibleAngle` (a negative setting included).
		static std::optional<double> firstRotation(double degrees);
		/// The second rotation of an axis, radians, with its sign; none when its size is below
		/// `kNegligibleAngle`.
		static std::optional<double> secondRotation(double degrees);
		/// `pose` turned by `angle` about its own `axis` (0, 1, 2: x, y, z).
		static Eigen::Isometry3d rotatedAbout(const Eigen::Isometry3d& pose, int axis, double angle);
		/// `pose` turned by `angle` about the `axis` direction of the start frame through its pivot
		/// point, which sits at `offset` in the frame of `pose`.
		static Eigen::Isometry3d pivotedAbout(const Eigen::Isometry3d& pose, const Eigen::Vector3d& offset, int axis, double angle);
	};
}
