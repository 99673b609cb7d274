#include "MotionPlanning/PolynomialProjection.h"

#include "MotionPlanning/PolynomialOperators.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>

#include <vector>

namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators
{
	bool projectOnContinuitySubspace(Polynomial& p, std::size_t k)
	{
		const std::size_t n = p.numberOfGLPoints();
		const std::size_t d = p.codomainDimension();
		const IntervalPartitionXd& partition = p.intervalPartition();
		if (k >= n)
		{
			// Derivatives of order n and above vanish on every piece: their rows are zero up to
			// rounding and the normal equations are singular.
			return false;
		}
		if (partition.size() < 2 || d == 0)
		{
			return true;
		}
		const SparseMatrix c = getContinuityErrorMatrix(partition, n, d, k);
		const SparseMatrix m = getIntegralNormMatrix(partition, n, d).value();

		using ColumnMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
		const SparseMatrix cm = c * m;
		const ColumnMajor q = cm * c.transpose();
		const Eigen::VectorXd b = c * p.vectorXd();

		Eigen::SparseLU<ColumnMajor, Eigen::COLAMDOrdering<int>> solver;
		solver.analyzePattern(q);
		solver.factorize(q);
		if (solver.info() != Eigen::Success)
		{
			return false;
		}
		const Eigen::VectorXd y = solver.solve(b);
		if (solver.info() != Eigen::Success)
		{
			return false;
		}
		const SparseMatrix mct = m * c.transpose();
		const Eigen::VectorXd corrected = p.vectorXd() - mct * y;
		if (!corrected.allFinite())
		{
			return false;
		}
		p.vectorXd() = corrected;
		return true;
	}

	Polynomial projectOnContinuitySubspace(const Polynomial& p, std::size_t k)
	{
		Polynomial result(p);
		projectOnContinuitySubspace(result, k);
		return result;
	}

	Polynomial densifyDomainUniformly(const Polynomial& p, std::size_t m)
	{
		if (m < 2)
		{
			return p;
		}
		const std::size_t n = p.numberOfGLPoints();
		const std::size_t d = p.codomainDimension();
		const std::size_t pieces = p.intervalPartition().size();
		Polynomial q(IntervalPartitionXd::densifyUniformly(p.intervalPartition(), m), n, d);

		// Where the nodes of each new piece fall on the old piece's canonical interval; the
		// part boundaries are accumulated sums of 2/m.
		const auto collocation = p.collocationData();
		const auto x = collocation->points();
		std::vector<Eigen::VectorXd> samples(m, Eigen::VectorXd(static_cast<Eigen::Index>(n)));
		double a = -1.0;
		for (std::size_t s = 0; s < m; ++s)
		{
			const double b = 2.0 / static_cast<double>(m) + a;
			const double h = b - a;
			for (Eigen::Index l = 0; l < x.size(); ++l)
			{
				samples[s][l] = ((1.0 + x[l]) / 2.0) * h + a;
			}
			a = b;
		}

		Eigen::VectorXd slice(static_cast<Eigen::Index>(n));
		for (std::size_t i = 0; i < pieces; ++i)
		{
			for (std::size_t r = 0; r < d; ++r)
			{
				slice = *p.glPointsAtIntervalOfCoordinate(i, r);
				for (std::size_t s = 0; s < m; ++s)
				{
					auto target = *q.glPointsAtIntervalOfCoordinate(m * i + s, r);
					for (Eigen::Index l = 0; l < slice.size(); ++l)
					{
						target[l] = collocation->lagrangePolynomialEvaluation(slice, samples[s][l]);
					}
				}
			}
		}
		return q;
	}
}
