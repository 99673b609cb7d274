/*
 * Binds the generic pose polynomial to SE(3): every constructor gives the base the same two maps,
 * one from coordinates to pose and one back.
 */
#include "MotionPlanning/PolynomialSE3.h"

#include "MotionPlanning/SE3.h"

#include <utility>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	namespace
	{
		constexpr int Coordinates = 6;
	}

	PolynomialSE3::PolynomialSE3(Polynomial&& coordinates)
		: MPolynomial(std::move(coordinates), &SE3::parametrization, &SE3::chart)
	{
	}

	PolynomialSE3::PolynomialSE3(const IntervalPartitionXd& partition, std::size_t nGL)
		: MPolynomial(partition, nGL, Coordinates, &SE3::parametrization, &SE3::chart)
	{
	}

	PolynomialSE3::PolynomialSE3(std::size_t n, std::size_t nGL)
		: MPolynomial(n, nGL, Coordinates, &SE3::parametrization, &SE3::chart)
	{
	}

	PolynomialSE3 PolynomialSE3::random(std::size_t n, std::size_t nGL)
	{
		PolynomialSE3 result(n, nGL);
		for (auto pose = result.begin(); pose != result.end(); ++pose)
		{
			*pose = SE3::random();
		}
		return result;
	}

	PolynomialSE3 PolynomialSE3::random(const IntervalPartitionXd& partition, std::size_t nGL)
	{
		// Poses are stored per node, not per time, so they can be drawn on pieces of length 2; the
		// partition assigned next has the same piece count.
		PolynomialSE3 result = random(partition.size(), nGL);
		result.intervalPartition() = partition;
		return result;
	}
}
