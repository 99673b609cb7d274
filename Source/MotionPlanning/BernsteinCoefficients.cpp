#include "MotionPlanning/BernsteinCoefficients.h"

#include <Eigen/LU>

#include <cmath>

#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Collocation
{
	namespace
	{
		using Index = Eigen::Index;

		/// C(m, k) for small m, exact in doubles.
		double binomial(Index m, Index k)
		{
			double c = 1.0;
			for (Index i = 1; i <= k; ++i)
				c = c * static_cast<double>(m - k + i) / static_cast<double>(i);
			return c;
		}
	}

	std::size_t bernsteinCoefficientCount(std::size_t n, std::size_t pieces)
	{
		return pieces * (n - 1) + 1;
	}

	RowMajorMatrix bernsteinCoefficientMatrix(std::size_t n, std::size_t pieces)
	{
		if (n == 0 || pieces == 0)
			throw std::invalid_argument("bernsteinCoefficientMatrix: " + std::to_string(n) + " points on " + std::to_string(pieces) + " pieces");
		const auto data = collocationData(n);
		const auto columns = static_cast<Index>(n);
		const Index m = columns - 1;
		RowMajorMatrix result = RowMajorMatrix::Zero(static_cast<Index>(bernsteinCoefficientCount(n, pieces)), columns);
		if (m == 0)
		{
			result(0, 0) = 1.0;
			return result;
		}

		// The Bernstein basis at the m + 1 equally spaced parameters s_j = j / m of a piece:
		// the values there are basis * coefficients.
		RowMajorMatrix basis(m + 1, m + 1);
		for (Index j = 0; j <= m; ++j)
		{
			const double s = static_cast<double>(j) / static_cast<double>(m);
			for (Index k = 0; k <= m; ++k)
				basis(j, k) = binomial(m, k) * std::pow(s, static_cast<double>(k)) * std::pow(1.0 - s, static_cast<double>(m - k));
		}
		const Eigen::FullPivLU<RowMajorMatrix> solver(basis);

		Eigen::VectorXd unit = Eigen::VectorXd::Zero(columns);
		RowMajorMatrix lagrange(m + 1, columns);
		const double width = 2.0 / static_cast<double>(pieces);
		for (std::size_t q = 0; q < pieces; ++q)
		{
			// The Lagrange basis of the nodes at the piece's equally spaced parameters.
			const double start = -1.0 + width * static_cast<double>(q);
			for (Index j = 0; j <= m; ++j)
			{
				const double t = j == m ? start + width : start + width * static_cast<double>(j) / static_cast<double>(m);
				for (Index c = 0; c < columns; ++c)
				{
					unit[c] = 1.0;
					lagrange(j, c) = data->lagrangePolynomialEvaluation(unit, t);
					unit[c] = 0.0;
				}
			}
			RowMajorMatrix coefficients = solver.solve(lagrange);
			// The end coefficients are the end values, exactly.
			coefficients.row(0) = lagrange.row(0);
			coefficients.row(m) = lagrange.row(m);
			result.middleRows(static_cast<Index>(q) * m, m + 1) = coefficients;
		}
		return result;
	}
}
