#pragma once
// Hand-eye calibration: the transform between a robot's flange and what the flange carries (a
// tracker or a marker), solved from pairs of robot and tracker poses as AX = XB.
//
// Frames and units: robot poses are base_T_flange, tracker poses tracker_T_marker, both rigid
// 4 x 4 matrices with translations in millimetres. Every sample i ties them together through
// the two unknowns, the hand-eye transform X (on the flange) and the fixed transform Y (between
// the robot's base and what stands still):
//
//   TrackerOnRobot:  base_T_flange_i · X · tracker_T_marker_i      = Y   (X = flange_T_tracker, Y = base_T_marker)
//   MarkerOnRobot:   base_T_flange_i · X · tracker_T_marker_i^-1   = Y   (X = flange_T_marker,  Y = base_T_tracker)
//
// so both set-ups are one problem, robot_i · X · M_i = Y, with M_i the tracker pose or its
// inverse. Two samples i, j give one motion pair robot_j^-1 robot_i · X = X · M_j M_i^-1.
//
// Pure functions without state: safe from any thread.

#include <Core/Expected.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>
#include <string>
#include <vector>

namespace Vantorel::HandEye
{
	/// How `calibrate` (and the fixed transform of `evaluate`) is solved.
	enum class Solver : int
	{
		/// Closed form: the rotation that best turns the tracker side's motion rotation vectors
		/// into the robot side's (an orthogonal Procrustes fit over all motion pairs, as Park and
		/// Martin solve it), then the translation by linear least squares.
		ClosedForm = 1,
		/// The closed form, then Gauss–Newton over the rotations and translations of both
		/// transforms at once, on the samples' prediction errors (see `ErrorSummary`), the
		/// rotation errors weighted by how large the translation errors are beside them: after
		/// the refined errors, taken again until the weight settles.
		Refined = 2
	};

	/// Which side of the robot carries what.
	enum class Setup : int
	{
		/// The tracker rides on the flange and sees a standing marker.
		TrackerOnRobot = 0,
		/// The marker rides on the flange and a standing tracker sees it.
		MarkerOnRobot = 1
	};

	/// The valid ranges of the two settings, for callers that take them as integers.
	constexpr int kFirstSolver = 1;
	constexpr int kLastSolver = 2;
	constexpr int kFirstSetup = 0;
	constexpr int kLastSetup = 1;

	/// The fewest samples a calibration can be determined from: two motions about axes that
	/// are not parallel need three poses.
	constexpr std::size_t kMinimumCalibrationSamples = 3;
	/// The fewest samples whose prediction errors say anything: one sample alone defines the
	/// fixed transform and so always agrees with it.
	constexpr std::size_t kMinimumEvaluationSamples = 2;

	/// Sizes of the per-sample prediction errors: where the tracker should have seen the
	/// marker (from the robot pose and both transforms) against where it did.
	struct ErrorSummary
	{
		double meanMm = 0.0;
		double maxMm = 0.0;
		double meanDeg = 0.0;
		double maxDeg = 0.0;
	};

	struct Calibration
	{
		/// X: flange_T_tracker or flange_T_marker, by set-up.
		Eigen::Isometry3d handEye = Eigen::Isometry3d::Identity();
		/// Y: base_T_marker or base_T_tracker, by set-up.
		Eigen::Isometry3d fixed = Eigen::Isometry3d::Identity();
		/// The prediction errors of the samples the transforms were solved from.
		ErrorSummary residuals;
	};

	struct Evaluation
	{
		/// Y, estimated for the given hand-eye transform.
		Eigen::Isometry3d fixed = Eigen::Isometry3d::Identity();
		/// Each sample's prediction error, in sample order.
		std::vector<double> errorsMm;
		std::vector<double> errorsDeg;
		ErrorSummary summary;
	};

	/// X and Y from the samples (robot and tracker poses of equal count, in pairs).
	/// Fails with a message naming the cause, and never yields a transform that the samples
	/// do not determine: fewer than three samples; a sample that is not finite or not a rigid
	/// transformation (its number and side named); motions that do not turn, or that all turn
	/// about parallel axes. A rotation part within 1e-5 of orthonormal is taken as its nearest
	/// rotation.
	Utils::Expected<Calibration, std::string> calibrate(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, Setup setup, Solver solver);

	/// The prediction errors of the samples for the hand-eye transform `handEye`, with the
	/// fixed transform that fits them best: the mean of the samples' chains, and with `Refined`
	/// the one that minimises the prediction errors by Gauss–Newton. Fails like `calibrate`
	/// (two samples suffice) and when `handEye` is not rigid.
	Utils::Expected<Evaluation, std::string> evaluate(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, const Eigen::Matrix4d& handEye, Setup setup, Solver solver);

	/// The rotation angle (radians) of a ^-1 b: how far two rotations lie apart.
	double rotationDistance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);
}
