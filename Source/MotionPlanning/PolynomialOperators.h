#pragma once
// Sparse matrices of the linear quantities of a Polynomial's nodal value vector:
// derivatives, end and junction values, continuity jumps, integrals and integral norms.
//
// Every matrix comes as get… (a new matrix with its sparsity pattern) and, for most, as
// fill… (new values written into an existing matrix of that pattern, nothing inserted or
// reallocated), so that an optimisation keeps its operators and refreshes them when the
// sub-interval lengths change. The pattern depends only on the counts and orders, never on
// the lengths. All functions are stateless; they share only the collocation cache.
//
// Symbols: I sub-intervals with lengths L_i, n Gauss–Lobatto points per sub-interval, d
// coordinates per point, N = n * I * d; coordinate r of node p of sub-interval i sits at
// column (i * n + p) * d + r. On sub-interval i a time derivative of order k is
// (2 / L_i)^k times the canonical one.

#include "MotionPlanning/IntervalPartitionXd.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstddef>
#include <functional>
#include <optional>

namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators
{
	using SparseMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
	/// A writable view of a matrix built by a get… function, compressed or not.
	using SparseMatrixView = Eigen::Ref<SparseMatrix, 0, Eigen::OuterStride<>>;
	using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
	using RowVector = Eigen::Matrix<double, 1, Eigen::Dynamic, Eigen::RowMajor>;
	/// Optional d x d weight of the integral norms.
	using WeightMatrix = std::optional<Eigen::Ref<const RowMajorMatrix, 0, Eigen::OuterStride<>>>;
	/// Writes the d x d weight of one nodal point (given its d values); false refuses.
	using WeightFunction = std::function<bool(Eigen::Ref<const Eigen::VectorXd>, Eigen::Ref<RowMajorMatrix, 0, Eigen::OuterStride<>>)>;

	// Every fill… throws std::invalid_argument (empty message) when the matrix does not have
	// the size of the matrix its get… builds or lacks an entry of its pattern; the size is
	// checked before anything is written.

	/// N x N, block diagonal: the k-th time derivative (k = 0 stores the identity blocks with
	/// their zeros: n * n * I * d entries; from k = n on every stored value is zero).
	SparseMatrix getDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k);
	/// The same on count sub-intervals of length 2 from 0 (every length factor is 1).
	SparseMatrix getDerivativeMatrix(int count, std::size_t n, std::size_t d, std::size_t k);
	void fillDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix);
	/// n * d x n * d: the canonical block of one sub-interval, without length factor (not compressed).
	SparseMatrix getDerivativeMatrixSubIntervalBlock(std::size_t n, std::size_t d, std::size_t k);

	/// d x N: the value at the left limit.
	SparseMatrix getInitialPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);
	void fillInitialPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix);
	/// d x N: the value at the right limit.
	SparseMatrix getFinalPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d);
	void fillFinalPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix);

	/// d x N: the k-th time derivative at the left limit (k = 0: the initial point matrix).
	SparseMatrix getInitialPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k);
	void fillInitialPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix);
	/// d x N: the k-th time derivative at the right limit (k = 0: the final point matrix).
	SparseMatrix getFinalPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k);
	void fillFinalPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix);

	/// d x N: the value at the right end of sub-interval j (not compressed). Throws
	/// std::invalid_argument for j >= I.
	SparseMatrix getLeftJunctionPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t j);
	void fillLeftJunctionPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t j, SparseMatrixView matrix);

	/// (k + 1) * (I - 1) * d x N: row (m * (I - 1) + j) * d + r times the nodal vector is the
	/// jump (right minus left) of the m-th time derivative of coordinate r at junction j.
	/// Order-0 rows hold 2 entries, the others 2n (first sub-interval j, then j + 1).
	SparseMatrix getContinuityErrorMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k);
	void fillContinuityErrorMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix);
	/// The 2n stored values of row (m, j, r), m >= 1, of a compressed continuity error matrix
	/// over I sub-intervals (k is not used).
	Eigen::Map<RowVector> getContinuityErrorRowForJunctionPoint(SparseMatrix& matrix, std::size_t I, std::size_t n, std::size_t d,
		std::size_t k, std::size_t j, std::size_t r, std::size_t m);

	/// 1 x n * I: the Gauss–Lobatto quadrature of the integral of a scalar polynomial.
	RowVector getIntegralRowVector(const IntervalPartitionXd& partition, std::size_t n);
	/// Resizes the vector to n * I and fills it.
	void fillIntegralRowVector(const IntervalPartitionXd& partition, std::size_t n, RowVector& vector);

	/// N x N, block diagonal with d x d blocks: the squared integral norm, weighted by W when
	/// given. Empty (after an error log line) when W is not d x d.
	std::optional<SparseMatrix> getIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const WeightMatrix& weight = std::nullopt);
	std::optional<SparseMatrix> getIntegralNormMatrix(std::size_t count, std::size_t n, std::size_t d,
		const WeightMatrix& weight = std::nullopt);
	/// The same with a weight per nodal point from weightFunction (which must write all d x d
	/// entries); empty as soon as it refuses, or when values is shorter than N.
	std::optional<SparseMatrix> getIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const Eigen::Ref<const Eigen::VectorXd>& values, const WeightFunction& weightFunction);
	/// False for a matrix of the wrong size (nothing written) or a W that is not d x d.
	/// Without W only the diagonal entries are written.
	bool fillIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix,
		const WeightMatrix& weight = std::nullopt);
	/// The exact inverse of the integral norm matrix with the same W.
	std::optional<SparseMatrix> getIntegralNormInverseMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const WeightMatrix& weight = std::nullopt);
}
