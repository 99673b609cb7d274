#pragma once
// Constraints on the decision vector of a polynomial with variable lengths (see
// PolynomialWithIntervalPartition.h): every builder returns a `SimpleConstraints` whose function
// is VectorToPolynomial(I, n, d) followed by one or two functions of the variable-partition
// family, so its domain is N = I (n d + 1) and its rows are the last member's values.
//
// Builders with a value come in two forms: a `const std::vector<double>&` is referred to as
// both bounds (nothing copied; the vector must outlive the constraint, and a later change of its
// values changes the bounds, while the kind stays an equality), an `Eigen::VectorXd` is copied
// into owned bounds. d is the value's size.
//
// Every builder refuses I = 0, n < 2 and a waypoint index above I with std::invalid_argument.

#include "MotionPlanning/BernsteinCoefficients.h"
#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartitionConstraints
{
	/// The jumps of the derivatives of orders 0 ... m at the I - 1 interior junctions are zero:
	/// (I - 1)(m + 1) d rows.
	SimpleConstraints continuityConstraint(std::size_t I, std::size_t n, std::size_t d, std::size_t m);
	/// The sum of the lengths equals T: one row with a dense gradient.
	SimpleConstraints executionTimeConstraint(std::size_t I, std::size_t n, std::size_t d, double T);

	SimpleConstraints initialPositionConstraint(std::size_t I, std::size_t n, const std::vector<double>& value);
	SimpleConstraints initialPositionConstraint(std::size_t I, std::size_t n, Eigen::VectorXd value);
	SimpleConstraints finalPositionConstraint(std::size_t I, std::size_t n, const std::vector<double>& value);
	SimpleConstraints finalPositionConstraint(std::size_t I, std::size_t n, Eigen::VectorXd value);

	/// The time derivative of order k at the start (end) equals the value.
	SimpleConstraints initialDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, const std::vector<double>& value);
	SimpleConstraints initialDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, Eigen::VectorXd value);
	SimpleConstraints finalDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, const std::vector<double>& value);
	SimpleConstraints finalDerivativeConstraint(std::size_t I, std::size_t n, std::size_t k, Eigen::VectorXd value);

	SimpleConstraints initialZeroVelocityConstraint(std::size_t I, std::size_t n, std::size_t d);
	SimpleConstraints finalZeroVelocityConstraint(std::size_t I, std::size_t n, std::size_t d);
	SimpleConstraints initialZeroAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d);
	SimpleConstraints finalZeroAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d);

	/// Every coordinate of the velocity (acceleration) lies in [-maximum, maximum] on the whole
	/// of every sub-interval: its Bernstein coefficients on `pieces` equal parts of every
	/// sub-interval are bounded (see MotionPlanning/BernsteinCoefficients.h), I (pieces (n - 1)
	/// + 1) d rows, row (i P + q) d + c for coordinate c. Linear in the nodal values for given
	/// lengths.
	SimpleConstraints maximumVelocityConstraint(std::size_t I, std::size_t n, std::size_t d, double maximum,
		std::size_t pieces = Collocation::defaultBernsteinPieces);
	SimpleConstraints maximumAccelerationConstraint(std::size_t I, std::size_t n, std::size_t d, double maximum,
		std::size_t pieces = Collocation::defaultBernsteinPieces);

	/// Waypoint i (0 ... I) equals the value: the start for i = 0, the end for i = I, otherwise
	/// the end of sub-interval i - 1.
	SimpleConstraints waypointConstraint(std::size_t I, std::size_t n, std::size_t i, const std::vector<double>& value);
	SimpleConstraints waypointConstraint(std::size_t I, std::size_t n, std::size_t i, Eigen::VectorXd value);

	/// As many interpolation constraints as a polynomial of shape (I, n, d) has nodal values, in
	/// this row order: the I + 1 waypoints (waypoint i from row i d), the continuity of the
	/// derivatives of orders 0 ... n - 2 at the interior junctions (I >= 2), then end derivatives
	/// alternating start and end with rising order (initial 1, final 1, initial 2, ...) until
	/// I n d rows are reached. For fixed lengths it is a square linear system in the nodal
	/// values: n = 4 gives a C2 cubic spline with given end velocities, n = 6 a C4 quintic
	/// spline with given end velocities and accelerations.
	///
	/// The waypoint and end-derivative values live in lists of this object, all zero at first,
	/// which its constraints refer to: a value written through a view becomes at once both bounds
	/// of its rows. The stack refers to its own members, so the object is neither copyable nor
	/// movable.
	class InterpolationConstraints : public ConstraintsStack
	{
	public:
		using View = Eigen::Map<Eigen::VectorXd>;
		using ConstView = Eigen::Map<const Eigen::VectorXd>;

		/// Throws std::invalid_argument for I = 0, n < 2 or d = 0.
		InterpolationConstraints(std::size_t I, std::size_t n, std::size_t d);
		/// I = number of waypoints - 1, d = size of the first; the waypoints become the waypoint
		/// values. Throws std::invalid_argument for fewer than two waypoints, n < 2, a first
		/// waypoint of size 0 or a waypoint shorter than the first.
		InterpolationConstraints(const std::vector<Eigen::VectorXd>& waypoints, std::size_t n);
		InterpolationConstraints(InterpolationConstraints&&) = delete;
		~InterpolationConstraints() override;

		/// The value of waypoint i; empty for i > I.
		std::optional<View> waypoint(std::size_t i);
		std::optional<ConstView> waypoint(std::size_t i) const;
		/// The derivative of order k at the start: k = 0 is waypoint 0; empty beyond the
		/// orders constrained.
		std::optional<View> initialDerivative(std::size_t k);
		std::optional<ConstView> initialDerivative(std::size_t k) const;
		/// The derivative of order k at the end: k = 0 is waypoint I.
		std::optional<View> finalDerivative(std::size_t k);
		std::optional<ConstView> finalDerivative(std::size_t k) const;
		/// The first row of waypoint i (i d); empty for i > I.
		std::optional<std::size_t> indexInConstraintsVectorOfWaypoint(std::size_t i) const;

	private:
		std::size_t m_intervals;
		std::size_t m_glPoints;
		std::size_t m_dimension;
		std::vector<SimpleConstraints> m_waypointConstraints;
		std::vector<SimpleConstraints> m_initialDerivativeConstraints;
		std::vector<SimpleConstraints> m_finalDerivativeConstraints;
		std::vector<std::vector<double>> m_waypointValues;
		std::vector<std::vector<double>> m_initialDerivativeValues;
		std::vector<std::vector<double>> m_finalDerivativeValues;
		std::optional<SimpleConstraints> m_continuity;
		std::vector<std::size_t> m_waypointRowOffsets;
	};
}
