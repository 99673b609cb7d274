/*
 * Computes the positions and poses of the calibration patterns and touches neither robot nor
 * camera. Some functions list positions or step directions; others turn a pose and a position,
 * step or angle into the next pose. Angle settings pass through `firstRotation` or
 * `secondRotation`, which convert degrees to radians and drop negligible turns. No state is kept
 * between calls.
 */
#include "Calibration/HandEyePatternGeometry.h"

#include <array>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kDegrees = M_PI / 180.0;

		/// The counterbore shape: x of each point (mm); z is 0 at even and 1.0922 at odd indices.
		constexpr std::array<double, 11> kShapeX = {0, 1.3208, 2.6416, 3.9624, 5.2832, 6.604001, 7.924801, 9.2456, 10.5664, 11.8872, 13.208};
		constexpr double kShapeHeight = 1.0922;

		Eigen::Isometry3d rotationAbout(int axis, double angle) { return Eigen::Isometry3d(Eigen::AngleAxisd(angle, Eigen::Vector3d::Unit(axis))); }

		Eigen::Isometry3d translationBy(const Eigen::Vector3d& v)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation() = v;
			return pose;
		}
	}

	bool HandEyePatternGeometry::exceedsGridLimit(const Eigen::Vector3i& samples)
	{
		// The cast makes the whole product 64-bit: 2000 × 2000 × 2000 is 8,000,000,000, more than
		// a 32-bit int holds.
		return samples.maxCoeff() > kMaxGridPoints || static_cast<long long>(samples.x()) * samples.y() * samples.z() > kMaxGridPoints;
	}

	std::vector<Eigen::Vector3i> HandEyePatternGeometry::motionVectors()
	{
		std::vector<Eigen::Vector3i> vectors;
		for (int a = -1; a <= 1; ++a)
			for (int b = -1; b <= 1; ++b)
				for (int c = -1; c <= 1; ++c)
					if (a != 0 || b != 0 || c != 0)
						vectors.emplace_back(a, b, c);
		return vectors;
	}

	std::vector<Eigen::Vector3d> HandEyePatternGeometry::translationGrid(
		const Eigen::Vector3d& centre, const Eigen::Vector3d& size, const Eigen::Vector3i& samples)
	{
		// Counts of 0 or less are refused first, so the unsigned product passed to `reserve` below
		// cannot wrap.
		if (samples.minCoeff() <= 0 || exceedsGridLimit(samples))
			return {};
		Eigen::Vector3d first, step;
		for (int a = 0; a < 3; ++a)
		{
			// One sample on an axis lies at the centre, not at its lower edge.
			first[a] = samples[a] >= 2 ? centre[a] - size[a] / 2.0 : centre[a];
			// Both ends are included, so n samples span n − 1 steps: size 100 with 5 samples
			// around 0 gives −50, −25, 0, 25, 50.
			step[a] = samples[a] >= 2 ? size[a] / (samples[a] - 1) : 0.0;
		}
		std::vector<Eigen::Vector3d> points;
		points.reserve(static_cast<std::size_t>(samples.x()) * samples.y() * samples.z());
		for (int i = 0; i < samples.x(); ++i)
			for (int j = 0; j < samples.y(); ++j)
				for (int k = 0; k < samples.z(); ++k)
					points.emplace_back(first.x() + i * step.x(), first.y() + j * step.y(), first.z() + k * step.z());
		return points;
	}

	std::vector<Eigen::Vector3d> HandEyePatternGeometry::shapeGrid(const Eigen::Matrix4d& startPose)
	{
		const Eigen::Matrix3d r = Eigen::AngleAxisd(-M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		std::vector<Eigen::Vector3d> points;
		for (std::size_t i = 0; i < kShapeX.size(); ++i)
		{
			const Eigen::Vector3d q(kShapeX[i], 0.0, i % 2 == 1 ? kShapeHeight : 0.0);
			Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
			// The quarter turn lays the shape along the start pose's negative y axis: point 1,
			// (1.3208, 0, 1.0922), becomes (0, −1.3208, 1.0922) before `startPose` places it.
			offset.topRightCorner<3, 1>() = r * q;
			points.push_back((startPose * offset).topRightCorner<3, 1>());
		}
		return points;
	}

	Eigen::Isometry3d HandEyePatternGeometry::poseOf(const Eigen::Matrix4d& matrix)
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		// Copied without correction; the caller has to supply a rotation, because `Isometry3d`
		// assumes one.
		pose.linear() = matrix.topLeftCorner<3, 3>();
		pose.translation() = matrix.topRightCorner<3, 1>();
		return pose;
	}

	Eigen::Isometry3d HandEyePatternGeometry::movedTo(const Eigen::Isometry3d& pose, const Eigen::Vector3d& position)
	{
		Eigen::Isometry3d moved = pose;
		moved.translation() = position;
		return moved;
	}

	Eigen::Isometry3d HandEyePatternGeometry::starStep(
		const Eigen::Isometry3d& from, const Eigen::Matrix3d& startRotation, const Eigen::Vector3i& d, double step)
	{
		Eigen::Isometry3d next = from;
		// Normalising gives diagonal steps the same length as straight ones: with step 10, (1, 1,
		// 0) moves 7.07 along each of the start's x and y axes.
		next.translation() += step * (startRotation * d.cast<double>().normalized());
		return next;
	}

	std::optional<double> HandEyePatternGeometry::firstRotation(double degrees)
	{
		const double angle = degrees * kDegrees;
		// There is no absolute value here, so −10 degrees gives no turn, while `secondRotation`
		// keeps it as −0.1745.
		return angle < kNegligibleAngle ? std::nullopt : std::optional<double>(angle);
	}

	std::optional<double> HandEyePatternGeometry::secondRotation(double degrees)
	{
		const double angle = degrees * kDegrees;
		return std::abs(angle) < kNegligibleAngle ? std::nullopt : std::optional<double>(angle);
	}

	Eigen::Isometry3d HandEyePatternGeometry::rotatedAbout(const Eigen::Isometry3d& pose, int axis, double angle)
	{
		// Multiplying on the right turns about the pose's own axis and leaves its position
		// unchanged.
		return pose * rotationAbout(axis, angle);
	}

	Eigen::Isometry3d HandEyePatternGeometry::pivotedAbout(const Eigen::Isometry3d& pose, const Eigen::Vector3d& offset, int axis, double angle)
	{
		// The pivot has no rotation, so the turn is about the outer frame's axes through the
		// offset point. For an identity pose, offset (0, 0, 100) and 90 degrees about x, the
		// flange moves to (0, 100, 100) while the offset point stays at (0, 0, 100).
		const Eigen::Isometry3d pivot = translationBy((pose * translationBy(offset)).translation());
		return pivot * rotationAbout(axis, angle) * pivot.inverse() * pose;
	}
}
