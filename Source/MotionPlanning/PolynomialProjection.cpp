#include "MotionPlanning/PolynomialProjection.h"

#include "MotionPlanning/PolynomialOperators.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>

#include <cmath>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators
{
	namespace
	{
		/// Relative size of a remaining jump below which a junction counts as continuous.
		constexpr double ContinuityTolerance = 1e-9;
		/// Solves with the one factorisation: the first projection and its refinements.
		constexpr int MaxProjectionPasses = 4;

		/// Whether the jumps that the (unit-length) continuity rows measure on the values are
		/// rounding only: each is compared with the magnitude of the terms it sums, so that
		/// large values and large derivatives are judged alike.
		bool meetsContinuity(const SparseMatrix& unitRows, const Eigen::VectorXd& jumps, const Eigen::VectorXd& values)
		{
			const Eigen::VectorXd magnitudes = unitRows.cwiseAbs() * values.cwiseAbs();
			for (Eigen::Index row = 0; row < jumps.size(); ++row)
			{
				if (!(std::abs(jumps[row]) <= ContinuityTolerance * magnitudes[row]))
				{
					return false;
				}
			}
			return true;
		}
	}

	bool projectOnContinuitySubspace(Polynomial& p, std::size_t k)
	{
		const std::size_t n = p.numberOfGLPoints();
		const std::size_t d = p.codomainDimension();
		const IntervalPartitionXd& partition = p.intervalPartition();
		if (k >= n)
		{
			// Derivatives of order n and above vanish on every piece: their rows are zero and
			// the normal equations are singular.
			return false;
		}
		if (partition.size() < 2 || d == 0)
		{
			return true;
		}
		// A row of order m carries (2 / L)^m: with short pieces and high orders the rows
		// differ by many orders of magnitude, and the normal equations square that. Scaling
		// every row to unit length leaves the conditions and the projection as they are and
		// keeps the system solvable.
		SparseMatrix c = getContinuityErrorMatrix(partition, n, d, k);
		for (Eigen::Index row = 0; row < c.outerSize(); ++row)
		{
			const double norm = c.row(row).norm();
			if (!std::isfinite(norm) || norm <= 0.0)
			{
				return false;
			}
			c.row(row) /= norm;
		}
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
		const SparseMatrix mct = m * c.transpose();
		// The factorisation of a nearly singular system leaves part of the jumps; projecting
		// what remains again (the factorisation reused) removes them, as iterative
		// refinement does.
		Eigen::VectorXd corrected = p.vectorXd();
		Eigen::VectorXd jumps = b;
		bool met = false;
		for (int pass = 0; pass < MaxProjectionPasses && !met; ++pass)
		{
			const Eigen::VectorXd y = solver.solve(jumps);
			if (solver.info() != Eigen::Success)
			{
				return false;
			}
			corrected -= mct * y;
			if (!corrected.allFinite())
			{
				return false;
			}
			jumps = c * corrected;
			met = meetsContinuity(c, jumps, corrected);
		}
		if (!met)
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
