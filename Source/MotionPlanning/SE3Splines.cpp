/*
 * Turns rigid poses into six-coordinate vectors, has an interpolation in R^6 run through them, and
 * wraps the coordinate polynomial as a pose trajectory. Most splines take the common path through
 * throughChart and differ just in the function they pass. The turn-continuous one repeats those
 * steps itself, because it rewrites the rotation part between conversion and interpolation. A
 * failure at any stage travels outward as an empty optional.
 */
#include "MotionPlanning/SE3Splines.h"

#include "MotionPlanning/SE3.h"
#include "MotionPlanning/ShortTurnRotationVectors.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <Core/Log.h>

#include <functional>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	namespace
	{
		using CoordinateInterpolation = std::function<std::optional<Polynomial>(std::vector<Eigen::VectorXd>)>;

		/// The chart coordinates of the poses; empty after a message for a pose whose
		/// coordinates are not finite.
		std::optional<std::vector<Eigen::VectorXd>> coordinatesOf(const Poses& poses)
		{
			std::vector<Eigen::VectorXd> coordinates;
			coordinates.reserve(poses.size());
			for (const Eigen::Isometry3d& pose : poses)
			{
				Eigen::VectorXd x(6);
				// The chart accepts every pose; one with non-finite entries gives non-finite
				// coordinates, which no interpolation can pass through.
				if (!chart(pose, x) || !x.allFinite())
				{
					VANTOREL_LOG(4, "", "Failed to convert waypoint to coordinates");
					return std::nullopt;
				}
				coordinates.push_back(std::move(x));
			}
			return coordinates;
		}

		// The interpolations of WaypointInterpolation.h log the exact cause before they return
		// empty, so this message follows a more specific one.
		std::optional<Polynomial> interpolated(std::vector<Eigen::VectorXd> coordinates, const CoordinateInterpolation& interpolation)
		{
			std::optional<Polynomial> polynomial = interpolation(std::move(coordinates));
			if (!polynomial)
				VANTOREL_LOG(4, "", "Failed to compute broken lines");
			return polynomial;
		}

		std::optional<PolynomialSE3> throughChart(const Poses& poses, const CoordinateInterpolation& interpolation)
		{
			// Tested here because interpolate would log a message for fewer than two waypoints,
			// while this case has to stay silent.
			if (poses.size() < 2)
				return std::nullopt;
			std::optional<std::vector<Eigen::VectorXd>> coordinates = coordinatesOf(poses);
			if (!coordinates)
				return std::nullopt;
			std::optional<Polynomial> polynomial = interpolated(std::move(*coordinates), interpolation);
			if (!polynomial)
				return std::nullopt;
			return PolynomialSE3(std::move(*polynomial));
		}

		// Both end velocities stay open, and interpolate fills them with zeros while coefficients
		// are free. For two distinct poses, 4 x 6 = 24 coefficients less 12 waypoint rows leave
		// 12, which the two velocity blocks of 6 rows use up.
		std::optional<Polynomial> c2(std::vector<Eigen::VectorXd> x)
		{
			return MotionPlanning::subOptimalC2BSpline(std::move(x), std::nullopt, std::nullopt);
		}
	}

	std::optional<PolynomialSE3> brokenLines(Poses poses)
	{
		return throughChart(poses, [](std::vector<Eigen::VectorXd> x) { return MotionPlanning::brokenLines(std::move(x)); });
	}

	std::optional<PolynomialSE3> subOptimalC2BSpline(Poses poses)
	{
		return throughChart(poses, c2);
	}

	std::optional<MPolynomial<Eigen::Isometry3d>> turnContinuousC2BSpline(Poses poses)
	{
		if (poses.size() < 2)
			return std::nullopt;
		std::optional<std::vector<Eigen::VectorXd>> coordinates = coordinatesOf(poses);
		if (!coordinates)
			return std::nullopt;
		// Entries 3 to 5 hold the rotation vector; the translations in 0 to 2 stay as they are.
		// All vectors are passed at once, since the best choice for one depends on its neighbours.
		// For 3 rad and then -3 rad about one axis the straight path would turn by 6 rad, the
		// chosen pair by about 0.28.
		std::vector<Eigen::Vector3d> rotations;
		rotations.reserve(coordinates->size());
		for (const Eigen::VectorXd& x : *coordinates)
			rotations.emplace_back(x.segment<3>(3));
		rotations = shortTurnRotationVectors(rotations);
		for (std::size_t i = 0; i < coordinates->size(); ++i)
			(*coordinates)[i].segment<3>(3) = rotations[i];
		std::optional<Polynomial> polynomial = interpolated(std::move(*coordinates), c2);
		if (!polynomial)
			return std::nullopt;
		// The shifted vectors can be longer than pi, hence the explicit parametrization instead of
		// a PolynomialSE3.
		return MPolynomial<Eigen::Isometry3d>(std::move(*polynomial), parametrizationOfAnyAngle, chart);
	}

	std::optional<PolynomialSE3> subOptimalC4BSpline(Poses poses)
	{
		// Four open boundary values suit the higher degree: two distinct poses give 36
		// coefficients less 12 waypoint rows, and zero velocity and acceleration at both ends take
		// the other 24.
		return throughChart(poses, [](std::vector<Eigen::VectorXd> x) {
			return MotionPlanning::subOptimalC4BSpline(std::move(x), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
		});
	}

	std::optional<PolynomialSE3> optimalC2MinVelOnChart(Poses)
	{
		return std::nullopt;
	}

	std::optional<PolynomialSE3> optimalC4MinVelJerkOnChart(Poses, double)
	{
		return std::nullopt;
	}
}
