// The finite-difference check of an R^n -> R^m function's Jacobian.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Core/Log.h>

#include <array>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		/// The 9-point central difference of the first derivative (order 8), offsets -4 ... 4.
		constexpr std::array<double, 9> StencilWeights = {1.0 / 280.0, -4.0 / 105.0, 1.0 / 5.0, -4.0 / 5.0, 0.0, 4.0 / 5.0, -1.0 / 5.0, 4.0 / 105.0, -1.0 / 280.0};

		/// A row is reported only when its error exceeds this, whatever the tolerance.
		constexpr double ReportThreshold = 5e-4;

		template <typename Derived>
		double maxAbs(const Eigen::MatrixBase<Derived>& m)
		{
			return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
		}
	}

	// Builds a numerical Jacobian D column by column through value(), then compares it with the J
	// from valueAndDifferential(). Each column costs nine value calls, 27 for n = 3, as the centre
	// point is evaluated too despite its weight of 0.
	bool AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::finiteDifferenceDifferentialCheck(
		const Eigen::Ref<const Eigen::VectorXd, 0, Eigen::InnerStride<1>>& x, double step, double tolerance, bool verbose) const
	{
		const int n = domainDimension();
		if (n != x.size())
		{
			LOG_ERROR("", "The input vector is not of the right size");
			return false;
		}
		// A negative codomain dimension is no valid matrix size, so it counts as 0.
		const int m = std::max(codomainDimension(), 0);

		DenseJacobian D = DenseJacobian::Zero(m, n);
		Eigen::VectorXd shifted = x;
		Eigen::VectorXd values(m);
		std::array<double, 9> weights;
		for (std::size_t k = 0; k < weights.size(); ++k)
			weights[k] = StencilWeights[k] / step;

		for (int i = 0; i < n; ++i)
		{
			for (std::size_t k = 0; k < weights.size(); ++k)
			{
				// Measured from the unchanged x, not from the last sample, so rounding does not
				// build up: k = 0 gives x[i] - 4 * step and k = 8 gives x[i] + 4 * step.
				shifted[i] = x[i] + (static_cast<double>(k) - 4.0) * step;
				if (!value(shifted, values))
				{
					LOG_ERROR("", "Failed to compute the value");
					return false;
				}
				D.col(i) += weights[k] * values;
			}
			// The next column must vary its own coordinate alone.
			shifted[i] = x[i];
		}

		DenseJacobian J = DenseJacobian::Zero(m, n);
		if (!valueAndDifferential(x, values, DenseJacobianRef(J)))
		{
			LOG_ERROR("", "Failed to compute the differential");
			return false;
		}
		// Nothing to compare: the maximum norms below are not defined on empty matrices.
		if (m == 0 || n == 0)
			return true;

		const double error = maxAbs(J - D);
		const double a = maxAbs(J);
		const double b = maxAbs(D);
		bool passed;
		// When either norm is below the tolerance, the absolute error decides, which avoids
		// dividing by a tiny norm. Otherwise the larger ratio counts: error 1 with a = 100 and b =
		// 99 gives 1 / 99, about 0.0101, so a tolerance of 0.01 fails.
		if (tolerance > a || tolerance > b)
			passed = error < tolerance;
		else
			passed = std::max(error / b, error / a) < tolerance;

		if (!passed && verbose)
		{
			const Eigen::IOFormat format(4, 0, ", ", ",\\\n", "[", "]", "[", "]");
			for (int r = 0; r < m; ++r)
			{
				double rowError = maxAbs(J.row(r) - D.row(r));
				const double rowJ = maxAbs(J.row(r));
				const double rowD = maxAbs(D.row(r));
				// The same choice row by row, so with a positive tolerance a row of zeros keeps
				// its absolute error.
				if (tolerance <= rowJ && tolerance <= rowD)
					rowError = std::max(rowError / rowD, rowError / rowJ);
				if (rowError > ReportThreshold)
				{
					LOG_ERROR("", "Error at row " << r << " with maximum relative error " << rowError
												  << "\n Ground value: the one computed with the numerical diff\n"
												  << D.row(r).format(format) << "\nTest value, the one computed by our function\n"
												  << J.row(r).format(format));
					// The first row over the threshold is enough; a failed check logs no row when
					// none exceeds it.
					break;
				}
			}
		}
		return passed;
	}
}
