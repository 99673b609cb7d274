#pragma once
// The SE(3) trajectory: a pose-valued polynomial in the six chart coordinates of SE3.h
// (translation, rotation vector). A pose at t comes from interpolating coordinates, not from
// interpolating on the group.

#include "MotionPlanning/MPolynomial.h"

#include <Eigen/Geometry>

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	/// `MPolynomial<Eigen::Isometry3d>` with six coordinates, `SE3::parametrization` and
	/// `SE3::chart`. Adds nothing else: copies, moves (which copy) and evaluation are the
	/// base's. A node whose coordinates the parametrisation refuses holds the identity.
	class PolynomialSE3 : public MPolynomial<Eigen::Isometry3d>
	{
	public:
		/// Takes coordinates of dimension 6; every node pose is their parametrisation.
		explicit PolynomialSE3(Polynomial&& coordinates);
		/// Zero coordinates, identity poses.
		PolynomialSE3(const IntervalPartitionXd& partition, std::size_t nGL);
		/// Zero coordinates on n pieces of length 2 on [0, 2n], identity poses.
		PolynomialSE3(std::size_t n, std::size_t nGL);

		/// n pieces of nGL nodes whose poses are drawn with `SE3::random`, node by node; the
		/// coordinates (zero until then) follow at the first evaluation.
		static PolynomialSE3 random(std::size_t n, std::size_t nGL);
		/// The same on a copy of the partition.
		static PolynomialSE3 random(const IntervalPartitionXd& partition, std::size_t nGL);
	};
}
