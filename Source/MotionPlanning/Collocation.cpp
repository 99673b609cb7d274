#include "MotionPlanning/Collocation.h"

#include <Eigen/LU>

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Collocation
{
	namespace
	{
		constexpr double Pi = 3.14159265358979323846;
		// Closer than this to a node, the interpolant is the node's value: the barycentric
		// formula would divide by (almost) zero there.
		constexpr double NodeHitTolerance = 1e-9;
		constexpr int MaxNewtonSteps = 100;
		constexpr double NewtonRelativeTolerance = 1e-9;

		/// L_N(x), q(x) = L_{N+1}(x) - L_{N-1}(x) and q'(x), whose interior zeros are the LGL points.
		struct LegendreEvaluation
		{
			double value;
			double q;
			double qDerivative;
		};

		LegendreEvaluation evaluateLegendre(std::size_t degree, double x)
		{
			double beforePrevious = 1.0; // L_{k-2}
			double previous = x;         // L_{k-1}
			double derivativeBeforePrevious = 0.0;
			double derivativePrevious = 1.0;
			double valueN = 0.0;
			double valueNMinus1 = 0.0;
			double derivativeNMinus1 = 0.0;
			for (std::size_t k = 2; k <= degree + 1; ++k)
			{
				const double kd = static_cast<double>(k);
				const double current = (((2.0 * kd - 1.0) / kd) * x) * previous - ((kd - 1.0) / kd) * beforePrevious;
				const double derivativeCurrent = (2.0 * kd - 1.0) * previous + derivativeBeforePrevious;
				if (k == degree + 1)
				{
					valueN = previous;
					valueNMinus1 = beforePrevious;
					derivativeNMinus1 = derivativeBeforePrevious;
				}
				beforePrevious = previous;
				previous = current;
				derivativeBeforePrevious = derivativePrevious;
				derivativePrevious = derivativeCurrent;
			}
			return {valueN, previous - valueNMinus1, derivativePrevious - derivativeNMinus1};
		}

		double interiorWeight(std::size_t degree, double x)
		{
			const double legendre = evaluateLegendre(degree, x).value;
			const double nd = static_cast<double>(degree);
			return 2.0 / (legendre * legendre * (nd + 1.0) * nd);
		}

		double newtonOnQ(std::size_t degree, double x)
		{
			for (int step = 0; step < MaxNewtonSteps; ++step)
			{
				const LegendreEvaluation evaluation = evaluateLegendre(degree, x);
				const double delta = -evaluation.q / evaluation.qDerivative;
				x += delta;
				if (NewtonRelativeTolerance * std::abs(x) > std::abs(delta))
				{
					break;
				}
			}
			return x;
		}
	}

	std::pair<Vector, Vector> computeLegendreGaussLobattoPointsandWeights(std::size_t n)
	{
		const auto size = static_cast<Eigen::Index>(n);
		Vector points = Vector::Zero(size);
		Vector weights = Vector::Zero(size);
		if (n == 0)
		{
			return {points, weights};
		}
		if (n == 1)
		{
			weights[0] = 2.0;
			return {points, weights};
		}
		if (n == 2)
		{
			points << -1.0, 1.0;
			weights << 1.0, 1.0;
			return {points, weights};
		}
		const std::size_t degree = n - 1;
		const double nd = static_cast<double>(degree);
		const auto last = static_cast<Eigen::Index>(degree);
		points[0] = -1.0;
		points[last] = 1.0;
		weights[0] = weights[last] = 2.0 / ((nd + 1.0) * nd);
		// Only the left half is solved for: the points are symmetric about 0.
		const std::size_t pairs = (degree + 1) / 2 - 1;
		for (std::size_t i = 1; i <= pairs; ++i)
		{
			const double id = static_cast<double>(i) + 0.25;
			const double theta = id * Pi / nd - (1.0 / id) * (3.0 / (nd * 8.0 * Pi));
			const double x = newtonOnQ(degree, -std::cos(theta));
			const auto left = static_cast<Eigen::Index>(i);
			const auto right = static_cast<Eigen::Index>(degree - i);
			points[left] = x;
			points[right] = -x;
			weights[left] = weights[right] = interiorWeight(degree, x);
		}
		if (degree % 2 == 0)
		{
			const auto middle = static_cast<Eigen::Index>(degree / 2);
			points[middle] = 0.0;
			weights[middle] = interiorWeight(degree, 0.0);
		}
		return {points, weights};
	}

	double computeLegendreGaussLobattoPointsErrorTerm(std::size_t n)
	{
		const auto [finerPoints, finerWeights] = computeLegendreGaussLobattoPointsandWeights(n + 1);
		const Vector nodes = computeLegendreGaussLobattoPointsandWeights(n).first;
		double result = 1.0;
		for (Eigen::Index k = 0; k < finerPoints.size(); ++k)
		{
			double product = 1.0;
			for (Eigen::Index j = 0; j < nodes.size(); ++j)
			{
				product *= finerPoints[k] - nodes[j];
			}
			result += product * finerWeights[k];
		}
		return result;
	}

	Vector computeBarycentricWeights(const VectorView& points)
	{
		const Eigen::Index n = points.size();
		Vector weights = Vector::Ones(n);
		for (Eigen::Index i = 1; i < n; ++i)
		{
			for (Eigen::Index j = 0; j < i; ++j)
			{
				weights[j] = (points[j] - points[i]) * weights[j];
				weights[i] = (points[i] - points[j]) * weights[i];
			}
		}
		return weights.cwiseInverse();
	}

	RowMajorMatrix computeDerivativeMatrix(const VectorView& points)
	{
		const Eigen::Index n = points.size();
		const Vector w = computeBarycentricWeights(points);
		RowMajorMatrix d = RowMajorMatrix::Zero(n, n);
		for (Eigen::Index i = 0; i < n; ++i)
		{
			for (Eigen::Index j = 0; j < n; ++j)
			{
				if (j != i)
				{
					d(i, j) = (w[j] / w[i]) / (points[i] - points[j]);
					d(i, i) -= d(i, j);
				}
			}
		}
		return d;
	}

	RowMajorMatrix computeDerivativeMatrix(const VectorView& points, std::size_t order)
	{
		const Eigen::Index n = points.size();
		if (order == 0)
		{
			return RowMajorMatrix::Identity(n, n);
		}
		if (order >= static_cast<std::size_t>(n))
		{
			// The interpolant through n points has degree n - 1, so these derivatives vanish,
			// exactly rather than to rounding.
			return RowMajorMatrix::Zero(n, n);
		}
		if (order == 1)
		{
			return computeDerivativeMatrix(points);
		}
		// The recurrence that raises the order one step at a time from the first-order matrix
		// loses about one digit per step, so that the orders next to n are noise. Instead the
		// interpolant is written in the Legendre basis on the points mapped to [-1, 1]: with
		// V(i, j) = P_j(u_i) and V_k(i, j) = P_j^(k)(u_i), the matrix is V_k V^-1 / h^k. V is well
		// conditioned on Gauss-Lobatto points, and the derivatives of the Legendre polynomials
		// follow from differentiating Bonnet's recurrence k times:
		// (j + 1) P_(j+1)^(k) = (2j + 1) (u P_j^(k) + k P_j^(k-1)) - j P_(j-1)^(k).
		const double lowest = points.minCoeff();
		const double highest = points.maxCoeff();
		const double centre = 0.5 * (lowest + highest);
		const double halfWidth = 0.5 * (highest - lowest);
		std::vector<RowMajorMatrix> legendre(order + 1, RowMajorMatrix::Zero(n, n));
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const double u = (points[i] - centre) / halfWidth;
			for (std::size_t q = 0; q <= order; ++q)
			{
				RowMajorMatrix& current = legendre[q];
				current(i, 0) = q == 0 ? 1.0 : 0.0;
				current(i, 1) = q == 0 ? u : (q == 1 ? 1.0 : 0.0);
				for (Eigen::Index j = 1; j + 1 < n; ++j)
				{
					const double jd = static_cast<double>(j);
					const double lower = q > 0 ? static_cast<double>(q) * legendre[q - 1](i, j) : 0.0;
					current(i, j + 1) = ((2.0 * jd + 1.0) * (u * current(i, j) + lower) - jd * current(i, j - 1)) / (jd + 1.0);
				}
			}
		}
		// D V = V_k, solved as V^T D^T = V_k^T.
		const Eigen::MatrixXd transposed = legendre[0].transpose().partialPivLu().solve(Eigen::MatrixXd(legendre[order].transpose()));
		return RowMajorMatrix(transposed.transpose()) / std::pow(halfWidth, static_cast<double>(order));
	}

	double computeLagrangePolynomialEvaluation(const VectorView& points, const VectorView& values,
		const VectorView& barycentricWeights, double x)
	{
		const Eigen::Index n = points.size();
		double numerator = 0.0;
		double denominator = 0.0;
		for (Eigen::Index j = 0; j < n; ++j)
		{
			const double distance = x - points[j];
			if (std::abs(distance) < NodeHitTolerance)
			{
				return values[j];
			}
			const double c = barycentricWeights[j] / distance;
			numerator += c * values[j];
			denominator += c;
		}
		return numerator / denominator;
	}

	double computeLagrangePolynomialDerivativeEvaluation(const VectorView& points, const VectorView& values,
		const VectorView& barycentricWeights, double x)
	{
		const Eigen::Index n = points.size();
		Eigen::Index hit = -1;
		for (Eigen::Index j = 0; j < n; ++j)
		{
			if (std::abs(points[j] - x) < NodeHitTolerance)
			{
				hit = j;
			}
		}
		if (hit >= 0)
		{
			double sum = 0.0;
			for (Eigen::Index j = 0; j < n; ++j)
			{
				if (j != hit)
				{
					sum += ((values[hit] - values[j]) * barycentricWeights[j]) / (x - points[j]);
				}
			}
			return sum / (-barycentricWeights[hit]);
		}
		const double p = computeLagrangePolynomialEvaluation(points, values, barycentricWeights, x);
		double numerator = 0.0;
		double denominator = 0.0;
		for (Eigen::Index j = 0; j < n; ++j)
		{
			const double distance = x - points[j];
			const double c = barycentricWeights[j] / distance;
			numerator += ((p - values[j]) * c) / distance;
			denominator += c;
		}
		return numerator / denominator;
	}

	GLCollocationData::GLCollocationData(std::size_t n)
	{
		std::tie(m_points, m_weights) = computeLegendreGaussLobattoPointsandWeights(n);
		m_barycentricWeights = computeBarycentricWeights(m_points);
		m_derivativeMatrix = computeDerivativeMatrix(m_points);
	}

	RowMajorMatrix GLCollocationData::derivativeMatrix(std::size_t order) const
	{
		if (order == 1)
		{
			return m_derivativeMatrix;
		}
		return computeDerivativeMatrix(m_points, order);
	}

	double GLCollocationData::lagrangePolynomialEvaluation(const VectorView& values, double x) const
	{
		return computeLagrangePolynomialEvaluation(m_points, values, m_barycentricWeights, x);
	}

	double GLCollocationData::lagrangePolynomialDerivativeEvaluation(const VectorView& values, double x) const
	{
		return computeLagrangePolynomialDerivativeEvaluation(m_points, values, m_barycentricWeights, x);
	}

	std::shared_ptr<const GLCollocationData> collocationData(std::size_t n)
	{
		// Polynomials, operator builders and optimisations on several threads share this
		// cache: lookups take a shared lock, the rare insertion an exclusive one.
		static std::shared_mutex mutex;
		static std::unordered_map<std::size_t, std::shared_ptr<const GLCollocationData>> cache;
		{
			std::shared_lock<std::shared_mutex> lock(mutex);
			const auto found = cache.find(n);
			if (found != cache.end())
			{
				return found->second;
			}
		}
		std::unique_lock<std::shared_mutex> lock(mutex);
		// Another thread may have inserted n meanwhile: its object must stay the only one.
		const auto found = cache.find(n);
		if (found != cache.end())
		{
			return found->second;
		}
		auto data = std::make_shared<const GLCollocationData>(n);
		cache.emplace(n, data);
		return data;
	}
}
