#pragma once
// Legendre–Gauss–Lobatto (LGL) collocation on the canonical interval [-1, 1]: points,
// quadrature weights, barycentric weights, differentiation matrices and barycentric
// interpolation. Every polynomial and operator obtains its data through the shared cache
// `collocationData`, which may be called from any number of threads at once.

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::Collocation
{
	using Vector = Eigen::VectorXd;
	using VectorView = Eigen::Ref<const Eigen::VectorXd>;
	using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

	/// The LGL data of one point count n: points x_0 < ... < x_{n-1} (with x_0 = -1 and
	/// x_{n-1} = +1 for n >= 2), quadrature weights summing to 2, barycentric weights and the
	/// first-order differentiation matrix. Immutable once built; instances handed out by
	/// `collocationData` are shared read-only between threads. A count of 0 gives empty data.
	class GLCollocationData
	{
	public:
		explicit GLCollocationData(std::size_t n);
		GLCollocationData(const GLCollocationData&) = default;
		GLCollocationData& operator=(const GLCollocationData&) = default;
		~GLCollocationData() = default;

		std::size_t size() const { return static_cast<std::size_t>(m_points.size()); }
		/// Views into this object, valid while it lives.
		VectorView points() const { return m_points; }
		VectorView weights() const { return m_weights; }
		VectorView barycentricWeights() const { return m_barycentricWeights; }

		/// Differentiation matrix of the given order: (D f)_i is the derivative at x_i of the
		/// interpolant of the nodal values f. Order 1 is a copy of the stored matrix; other
		/// orders are recomputed on every call (order 0 is the identity, orders of n and
		/// above are exactly zero).
		RowMajorMatrix derivativeMatrix(std::size_t order) const;

		/// Value at x of the interpolant of `values` (one per point); x may lie outside [-1, 1].
		double lagrangePolynomialEvaluation(const VectorView& values, double x) const;
		/// First derivative at x of the interpolant of `values`.
		double lagrangePolynomialDerivativeEvaluation(const VectorView& values, double x) const;

	private:
		Vector m_points;
		Vector m_weights;
		Vector m_barycentricWeights;
		RowMajorMatrix m_derivativeMatrix;
	};

	/// The shared data for n points: the same object for every request of the same n.
	/// Thread-safe.
	std::shared_ptr<const GLCollocationData> collocationData(std::size_t n);

	/// The LGL points (first) and quadrature weights (second) for n points.
	std::pair<Vector, Vector> computeLegendreGaussLobattoPointsandWeights(std::size_t n);
	/// 1 plus the integral over [-1, 1] of the node polynomial of the n-point set, computed
	/// with the (n + 1)-point rule.
	double computeLegendreGaussLobattoPointsErrorTerm(std::size_t n);
	/// w_j = 1 / prod_{k != j} (x_j - x_k).
	Vector computeBarycentricWeights(const VectorView& points);
	/// First-order differentiation matrix on the given points.
	RowMajorMatrix computeDerivativeMatrix(const VectorView& points);
	/// Differentiation matrix of the given order (0: identity; from the number of points on:
	/// zero).
	RowMajorMatrix computeDerivativeMatrix(const VectorView& points, std::size_t order);
	/// Barycentric interpolation (second kind); the exact nodal value within 1e-9 of a point.
	double computeLagrangePolynomialEvaluation(const VectorView& points, const VectorView& values,
		const VectorView& barycentricWeights, double x);
	/// Derivative of the barycentric interpolant.
	double computeLagrangePolynomialDerivativeEvaluation(const VectorView& points, const VectorView& values,
		const VectorView& barycentricWeights, double x);
}
