#include "MotionPlanning/SE3Splines.h"

#include "MotionPlanning/SE3.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include <Core/Log.h>

#include <functional>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	namespace
	{
		using CoordinateInterpolation = std::function<std::optional<Polynomial>(std::vector<Eigen::VectorXd>)>;

		std::optional<PolynomialSE3> throughChart(const Poses& poses, const CoordinateInterpolation& interpolation)
		{
			if (poses.size() < 2)
				return std::nullopt;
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
			std::optional<Polynomial> polynomial = interpolation(std::move(coordinates));
			if (!polynomial)
			{
				VANTOREL_LOG(4, "", "Failed to compute broken lines");
				return std::nullopt;
			}
			return PolynomialSE3(std::move(*polynomial));
		}
	}

	std::optional<PolynomialSE3> brokenLines(Poses poses)
	{
		return throughChart(poses, [](std::vector<Eigen::VectorXd> x) { return MotionPlanning::brokenLines(std::move(x)); });
	}

	std::optional<PolynomialSE3> subOptimalC2BSpline(Poses poses)
	{
		return throughChart(
			poses, [](std::vector<Eigen::VectorXd> x) { return MotionPlanning::subOptimalC2BSpline(std::move(x), std::nullopt, std::nullopt); });
	}

	std::optional<PolynomialSE3> subOptimalC4BSpline(Poses poses)
	{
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
