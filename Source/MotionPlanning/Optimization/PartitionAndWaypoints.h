#pragma once
// The time partition of an interpolating trajectory together with its free waypoints, as
// variables of one optimisation vector.
//
// Sizes: I sub-intervals (so I + 1 waypoints), k of them fixed, d coordinates each, hence
// m = I + 1 - k free waypoints and N_w = I + m d variables:
//
//   x[i]              L_i, the length of sub-interval i (i < I)
//   x[I + j d + c]    coordinate c of free waypoint j, free waypoints in increasing index
//
// The pair (partition, free waypoints) is `PartitionAndWaypoints`; the framework counts it as
// the same N_w coordinates in the same order, so the Jacobians below are 0/1 selections.
// Chained with `BSplineInterpolationWithVariableWaypoints` the vector becomes a trajectory;
// chained with `TupleIntervalPartitionWaypointsToIntervalPartition` its partition, for any
// function of a partition.
//
// Both constructors refuse k > I + 1 (no free waypoint count would fit) and sizes whose
// dimensions exceed the framework's 32-bit dimensions with std::invalid_argument. One thread
// per object.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <cstdint>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	/// N_w variables -> (partition, free waypoints); the Jacobian is the N_w x N_w identity.
	///
	/// The partition's lengths become x's first I entries as they are (zero or negative
	/// lengths pass: whatever consumes the partition judges them), its left limit stays and its
	/// interval becomes (left, sum) by the (start, length) rule. An output with another number
	/// of free waypoints than m is logged ("The number of variable waypoints is not correct")
	/// and refused after the partition was written. An x of another length than N_w, a
	/// partition of another size than I or a waypoint of another size than d is refused
	/// (logged, false) with nothing written.
	class VectorToIntervalPartitionAndWaypointsVector : public AbstractFunctionDenseDifferential<Eigen::VectorXd, PartitionAndWaypoints>
	{
	public:
		VectorToIntervalPartitionAndWaypointsVector(std::uint64_t I, std::uint64_t k, std::uint64_t d);
		VectorToIntervalPartitionAndWaypointsVector(const VectorToIntervalPartitionAndWaypointsVector& other);
		~VectorToIntervalPartitionAndWaypointsVector() override;

		std::uint64_t numberOfIntervals() const { return m_numberOfIntervals; }
		std::uint64_t numberOfFixedWaypoints() const { return m_numberOfFixedWaypoints; }
		std::uint64_t numberOfVariableWaypoints() const { return m_numberOfVariableWaypoints; }
		std::uint64_t dim() const { return m_dim; }

	private:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, MutableViewOf<PartitionAndWaypoints>& y) const override;
		/// The value, then every entry of J set to the identity's.
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, MutableViewOf<PartitionAndWaypoints>& y, DenseJacobianRef& J) const override;
		/// A random partition of I sub-intervals starting at 0 and m zero waypoints of d entries.
		Any codomainBufferImpl() const override;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_numberOfFixedWaypoints;
		std::uint64_t m_numberOfVariableWaypoints;
		std::uint64_t m_dim;
	};

	/// (partition, free waypoints) -> the partition; the Jacobian is [identity of I | 0], I x N_w.
	/// The waypoints are not read. A J with fewer than I columns is refused (false).
	class TupleIntervalPartitionWaypointsToIntervalPartition : public AbstractFunctionDenseDifferential<PartitionAndWaypoints, IntervalPartitionXd>
	{
	public:
		TupleIntervalPartitionWaypointsToIntervalPartition(std::uint64_t I, std::uint64_t k, std::uint64_t d);
		TupleIntervalPartitionWaypointsToIntervalPartition(const TupleIntervalPartitionWaypointsToIntervalPartition& other);
		~TupleIntervalPartitionWaypointsToIntervalPartition() override;

	private:
		bool valueImpl(const ConstViewOf<PartitionAndWaypoints>& x, IntervalPartitionXd& y) const override;
		bool valueAndDifferentialDenseImpl(const ConstViewOf<PartitionAndWaypoints>& x, IntervalPartitionXd& y, DenseJacobianRef& J) const override;
		/// A random partition of I sub-intervals starting at 0.
		Any codomainBufferImpl() const override;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_numberOfFixedWaypoints;
		std::uint64_t m_numberOfVariableWaypoints;
		std::uint64_t m_dim;
	};
}
