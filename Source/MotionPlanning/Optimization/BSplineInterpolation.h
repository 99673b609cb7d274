#pragma once
// The interpolating spline through a list of waypoints as a differentiable function of its
// timing, so that an optimiser can move the junction times (and some of the waypoints) and
// receive the spline with its Jacobian.
//
// The spline is the polynomial of shape (I, n, d) on the given partition that meets every row
// of `InterpolationConstraints`: waypoint i at break point i, continuity of the derivatives of
// orders 0 ... n - 2 at the interior junctions and zero end derivatives (n = 4: a C2 cubic
// spline at rest at both ends, n = 6: a C4 quintic one). For fixed lengths L these rows are a
// square linear system A(L) c = b in the nodal values c, solved by a sparse LU factorisation.
// The Jacobian comes from differentiating g(L, c) = b at the solution:
//
//   rows 0 ... I - 1 (the output's lengths)   [ identity       |  0          ]
//   rows I ... N - 1 (the nodal values)       [ -A^-1 G_L      |  A^-1 E_j   ]
//
// with G_L the length columns of the constraints' Jacobian at (L, c) and E_j the rows of
// variable waypoint j in b. A depends on the lengths only, so a differential reuses the
// factorisation of its value, and the pattern analysis (COLAMD ordering) is made once per
// object.
//
// Output rows follow the variable-partition family's layout (PolynomialWithIntervalPartition.h):
// the I lengths first, then the nodal values. Lengths the constraints refuse (at or below
// 0.001, NaN) and a failed factorisation give false with the output unchanged and, in a
// differential, a zero Jacobian. Inputs of other shapes than the constructor's (a partition of
// another size, an output polynomial of another shape, a typed Jacobian of another shape, a
// variable waypoint shorter than d) are refused with false and nothing written.
//
// Evaluations are const but write the object's linear system: one thread per object. Neither
// class is copied or moved.

#include "MotionPlanning/Optimization/AbstractFunction.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConstraints.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	/// The linear system of an interpolation and its work buffers, built once by a function
	/// object and owned by it alone.
	struct InterpolationSystem
	{
		using ColumnMajorMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
		using Solver = Eigen::SparseLU<ColumnMajorMatrix, Eigen::COLAMDOrdering<int>>;

		/// The stack over the given waypoints (their values become its targets).
		InterpolationSystem(const std::vector<Eigen::VectorXd>& waypoints, std::size_t n);
		/// The stack of shape (I, n, d), every target zero.
		InterpolationSystem(std::size_t I, std::size_t n, std::size_t d);
		InterpolationSystem(const InterpolationSystem&) = delete;
		InterpolationSystem& operator=(const InterpolationSystem&) = delete;

		/// Evaluates the constraints at `point`; false when they refuse it (a length at or
		/// below their minimum), in which case nothing may be solved with these values.
		bool evaluateConstraints();
		/// The lengths into `point`, the constraints evaluated there, A refreshed and
		/// factorised. False when the constraints refuse the lengths or when the factorisation
		/// fails (logged with the sizes and A).
		bool factorize(const IntervalPartitionXd& partition, std::size_t I, std::size_t n, std::size_t d);
		/// The right-hand side refreshed from the constraints' targets.
		void refreshRightHandSide();

		/// M rows over the N decision variables (lengths, then nodal values).
		PolynomialWithIntervalPartitionConstraints::InterpolationConstraints constraints;
		/// The constraints' pattern, whose values every evaluation overwrites.
		AbstractFunctionBase::SparseJacobian jacobian;
		/// A: the nodal-value columns of `jacobian`, M x M.
		ColumnMajorMatrix systemMatrix;
		/// The evaluation point: the lengths, then the nodal values.
		Eigen::VectorXd point;
		Eigen::VectorXd constraintValues;
		/// b: the waypoints in their rows, zero elsewhere.
		Eigen::VectorXd rightHandSide;

		/// For each stored entry of `systemMatrix`, the index of the same entry among the
		/// stored values of `jacobian`: the refresh is a gather, with no allocation.
		std::vector<int> systemMatrixSource;
		/// G_L as a dense M x I matrix, for one solve with I right-hand sides.
		Eigen::MatrixXd lengthColumns;
		/// Analysed once (the pattern of A never changes), factorised per evaluation.
		Solver solver;
		bool patternAnalysed = false;
	};

	/// Partition of I = W - 1 sub-intervals -> the spline through W fixed waypoints on it.
	/// Domain dimension I, codomain N = I + I n d.
	class BSplineInterpolation : public AbstractFunctionDenseDifferential<IntervalPartitionXd, Polynomial>
	{
	public:
		/// d is the size of the first waypoint. Each waypoint of another size is logged (level
		/// 4, "All waypoints must have the same dimension. ..."); a longer one contributes its
		/// first d values, a shorter one makes the constructor throw std::invalid_argument.
		/// Fewer than two waypoints, n < 2 and d = 0 throw as well.
		BSplineInterpolation(const std::vector<Eigen::VectorXd>& waypoints, std::size_t nglp);
		BSplineInterpolation(const BSplineInterpolation&) = delete;
		BSplineInterpolation& operator=(const BSplineInterpolation&) = delete;
		~BSplineInterpolation() override;

		std::uint64_t numberOfIntervals() const { return m_numberOfIntervals; }
		std::uint64_t continuityOrder() const { return m_continuityOrder; }
		std::uint64_t nglp() const { return m_nglp; }
		std::uint64_t dim() const { return m_dim; }

	private:
		bool valueImpl(const IntervalPartitionXd& partition, Polynomial& p) const override;
		/// J: N x I.
		bool valueAndDifferentialDenseImpl(const IntervalPartitionXd& partition, Polynomial& p, DenseJacobianRef& J) const override;
		/// The zero polynomial of shape (I, n, d) on [0, 2 I].
		Any codomainBufferImpl() const override;

		/// The input and output shapes; false (logged) when they are not the object's.
		bool acceptsShapes(const IntervalPartitionXd& partition, const Polynomial& p) const;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_continuityOrder;
		std::uint64_t m_nglp;
		std::uint64_t m_dim;
		std::unique_ptr<InterpolationSystem> m_system;
	};

	/// (partition, variable waypoints) -> the spline through the fixed and the variable
	/// waypoints on the partition. Domain dimension I + d m (the lengths, then the variable
	/// waypoints' coordinates), codomain N = I + I n d.
	class BSplineInterpolationWithVariableWaypoints : public AbstractFunctionDenseDifferential<PartitionAndWaypoints, Polynomial>
	{
	public:
		/// W waypoints, of which the fixed list names some by index with their values; the
		/// others, in increasing index, are the input's variable waypoints. d is the size of
		/// the first fixed value (a longer value contributes its first d). Throws
		/// std::invalid_argument for W < 2, an empty fixed list (no d), more entries than
		/// waypoints, an index of W or more, an index named twice, a value shorter than d,
		/// d = 0 and n < 2.
		BSplineInterpolationWithVariableWaypoints(std::size_t numberOfWaypoints, const std::vector<std::pair<std::size_t, Eigen::VectorXd>>& fixedWaypoints,
			std::size_t nglp);
		BSplineInterpolationWithVariableWaypoints(const BSplineInterpolationWithVariableWaypoints&) = delete;
		BSplineInterpolationWithVariableWaypoints& operator=(const BSplineInterpolationWithVariableWaypoints&) = delete;
		~BSplineInterpolationWithVariableWaypoints() override;

		std::uint64_t numberOfIntervals() const { return m_numberOfIntervals; }
		std::uint64_t numberOfVariableWaypoints() const { return m_numberOfVariableWaypoints; }
		std::uint64_t continuityOrder() const { return m_continuityOrder; }
		std::uint64_t nglp() const { return m_nglp; }
		std::uint64_t dim() const { return m_dim; }
		const std::vector<std::pair<std::size_t, Eigen::VectorXd>>& fixedWaypoints() const { return m_fixedWaypoints; }
		/// The waypoint index of each variable waypoint, ascending.
		const std::vector<std::size_t>& variableWaypointIndices() const { return m_variableWaypointIndices; }

	private:
		bool valueImpl(const ConstViewOf<PartitionAndWaypoints>& input, Polynomial& p) const override;
		/// J: N x (I + d m).
		bool valueAndDifferentialDenseImpl(const ConstViewOf<PartitionAndWaypoints>& input, Polynomial& p, DenseJacobianRef& J) const override;
		Any codomainBufferImpl() const override;

		/// The checks of an input and an output, then the variable waypoints written into the
		/// constraints and the right-hand side refreshed. False (logged) with nothing written.
		bool takeInput(const ConstViewOf<PartitionAndWaypoints>& input, const Polynomial& p) const;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_numberOfVariableWaypoints;
		std::uint64_t m_continuityOrder;
		std::uint64_t m_nglp;
		std::uint64_t m_dim;
		std::vector<std::pair<std::size_t, Eigen::VectorXd>> m_fixedWaypoints;
		std::vector<std::size_t> m_variableWaypointIndices;
		/// E_j, M x d: the d x d identity at the rows of one waypoint during its solve, zero
		/// otherwise.
		mutable Eigen::MatrixXd m_waypointSelection;
		std::unique_ptr<InterpolationSystem> m_system;
	};
}
