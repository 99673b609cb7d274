#include "MotionPlanning/WaypointInterpolation.h"

#include "MotionPlanning/PolynomialOperators.h"

#include <Core/Log.h>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		namespace Operators = PolynomialOperators;

		const char* const TooManyWaypoints = "The number of waypoints is too large for the given polynomial degree";

		double pathLength(const std::vector<Eigen::VectorXd>& waypoints)
		{
			double total = 0.0;
			for (std::size_t k = 1; k < waypoints.size(); ++k)
				total += (waypoints[k] - waypoints[k - 1]).norm();
			return total;
		}

		/// Drops every waypoint closer than 1e-9 of the path length to the one kept before
		/// it: a segment of length 0 would divide by zero in the blocks' derivative scales.
		std::vector<Eigen::VectorXd> withoutRepeats(std::vector<Eigen::VectorXd> waypoints)
		{
			const double tolerance = 1e-9 * pathLength(waypoints);
			std::vector<Eigen::VectorXd> kept;
			kept.reserve(waypoints.size());
			for (auto& w : waypoints)
			{
				if (!kept.empty() && (w - kept.back()).norm() <= tolerance)
					continue;
				kept.push_back(std::move(w));
			}
			return kept;
		}

		bool finite(const Eigen::VectorXd& v)
		{
			return v.allFinite();
		}

		/// A boundary vector of another size would build a block of another width, which the
		/// stack drops after the counter has counted its rows.
		bool boundaryFits(const std::optional<Eigen::VectorXd>& v, Eigen::Index d, const char* name)
		{
			if (!v)
				return true;
			if (v->size() != d)
			{
				VANTOREL_LOG(4, "", "The " << name << " has " << v->size() << " coordinates, the waypoints have " << d);
				return false;
			}
			if (!finite(*v))
			{
				VANTOREL_LOG(4, "", "The " << name << " is not finite");
				return false;
			}
			return true;
		}

		using ColumnMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

		/// The square system, stacked block by block straight from the operator matrices: the
		/// rows of every block are appended in order with their right-hand side, in row-major
		/// arrays that grow with the number of stored entries only. Each block is a d x N
		/// matrix (N coefficients) or the one continuity matrix, so that assembly takes time
		/// and memory linear in the number of waypoints.
		class SystemRows
		{
		public:
			explicit SystemRows(std::int64_t columns) : m_columns(columns) { m_rowStarts.push_back(0); }

			std::int64_t rows() const { return static_cast<std::int64_t>(m_rowStarts.size()) - 1; }

			/// The rows of the block, with the prescribed values (zero when none are given).
			void append(const Operators::SparseMatrix& block, const Eigen::VectorXd* values)
			{
				for (Eigen::Index r = 0; r < block.rows(); ++r)
				{
					for (Operators::SparseMatrix::InnerIterator entry(block, r); entry; ++entry)
					{
						m_columnIndices.push_back(static_cast<int>(entry.col()));
						m_values.push_back(entry.value());
					}
					m_rowStarts.push_back(static_cast<int>(m_columnIndices.size()));
					m_rightHandSide.push_back(values ? (*values)[r] : 0.0);
				}
			}

			/// The column-major matrix that the sparse LU factorises, and the right-hand side.
			/// The rows are released: the factorisation needs the room.
			std::pair<ColumnMajor, Eigen::VectorXd> release()
			{
				std::pair<ColumnMajor, Eigen::VectorXd> system;
				system.first = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, int>>(rows(), m_columns,
					static_cast<Eigen::Index>(m_values.size()), m_rowStarts.data(), m_columnIndices.data(), m_values.data());
				system.second = Eigen::Map<const Eigen::VectorXd>(m_rightHandSide.data(), static_cast<Eigen::Index>(m_rightHandSide.size()));
				std::vector<int>().swap(m_rowStarts);
				std::vector<int>().swap(m_columnIndices);
				std::vector<double>().swap(m_values);
				std::vector<double>().swap(m_rightHandSide);
				return system;
			}

		private:
			std::int64_t m_columns;
			std::vector<int> m_rowStarts;
			std::vector<int> m_columnIndices;
			std::vector<double> m_values;
			std::vector<double> m_rightHandSide;
		};

		/// The operator of the value at breakpoint i: the start, a junction taken from the
		/// left, or the end.
		Operators::SparseMatrix waypointOperator(const IntervalPartitionXd& partition, std::size_t p, std::size_t d, std::size_t i)
		{
			if (i == 0)
				return Operators::getInitialPointMatrix(partition, p, d);
			if (i == partition.size())
				return Operators::getFinalPointMatrix(partition, p, d);
			return Operators::getLeftJunctionPointMatrix(partition, p, d, i - 1);
		}

		/// One boundary block: the given derivative, else a zero one while coefficients are
		/// free, else none. False once the counter has gone below zero.
		template <typename Build>
		bool appendBoundary(SystemRows& system, std::int64_t& free, const std::optional<Eigen::VectorXd>& value, Build build)
		{
			if (!value && free <= 0)
				return true;
			const Operators::SparseMatrix block = build();
			free -= block.rows();
			if (free < 0)
			{
				VANTOREL_LOG(4, "", TooManyWaypoints);
				return false;
			}
			system.append(block, value ? &*value : nullptr);
			return true;
		}
	}

	IntervalPartitionXd optimalIntervalPartitionForL1VelocityNorm(std::vector<Eigen::VectorXd> waypoints)
	{
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "The time allocation needs at least two waypoints, got " << waypoints.size());
			return IntervalPartitionXd(0.0, Eigen::VectorXd());
		}
		const std::size_t m = waypoints.size() - 1;
		Eigen::VectorXd lengths(static_cast<Eigen::Index>(m));
		for (std::size_t k = 0; k < m; ++k)
		{
			// A waypoint of another size than its neighbour counts as a distance of 0.
			const bool sameSize = waypoints[k + 1].size() == waypoints[k].size();
			lengths[static_cast<Eigen::Index>(k)] = sameSize ? (waypoints[k + 1] - waypoints[k]).norm() : 0.0;
		}
		const double total = lengths.sum();
		if (!std::isfinite(total))
		{
			VANTOREL_LOG(4, "", "The time allocation needs finite waypoints");
			return IntervalPartitionXd(0.0, Eigen::VectorXd());
		}
		// Equal parameter speed on every segment: L_k proportional to its distance, summing to
		// 2m. This is the closed-form solution of the system "L_k / |w_(k+1) - w_k| equal for
		// all k, sum L = 2m", found in O(m) instead of by a dense m x m factorisation.
		const double twoM = 2.0 * static_cast<double>(m);
		if (total > 0.0)
			lengths *= twoM / total;
		else
			lengths.setConstant(2.0);
		IntervalPartitionXd partition(0.0, std::move(lengths));
		// The rounded sum of the lengths may end a few ulps off 2m; samples taken in steps
		// from 0 would then add a spurious last one just before the end. Evaluation accepts
		// times this close to the end.
		partition.interval() = Interval(0.0, twoM);
		return partition;
	}

	std::optional<Polynomial> interpolate(std::vector<Eigen::VectorXd> waypoints, std::size_t p, std::size_t c,
		std::optional<Eigen::VectorXd> initialVelocity, std::optional<Eigen::VectorXd> initialAcceleration,
		std::optional<Eigen::VectorXd> finalVelocity, std::optional<Eigen::VectorXd> finalAcceleration)
	{
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "At least two waypoints are needed to interpolate, got " << waypoints.size());
			return std::nullopt;
		}
		const Eigen::Index d = waypoints.front().size();
		for (std::size_t i = 0; i < waypoints.size(); ++i)
		{
			if (waypoints[i].size() != d)
			{
				VANTOREL_LOG(4, "", "All waypoints must have the same dimension. Waypoint at index  as " << waypoints[i].size()
					<< "is didfernt from front " << d);
				return std::nullopt;
			}
		}
		if (d == 0)
		{
			VANTOREL_LOG(4, "", "The waypoints have no coordinates");
			return std::nullopt;
		}
		if (p < 2)
		{
			VANTOREL_LOG(4, "", "A segment needs at least 2 collocation points, got " << p);
			return std::nullopt;
		}
		for (std::size_t i = 0; i < waypoints.size(); ++i)
		{
			if (!finite(waypoints[i]))
			{
				VANTOREL_LOG(4, "", "Waypoint " << i << " is not finite");
				return std::nullopt;
			}
		}
		if (!boundaryFits(initialVelocity, d, "initial velocity") || !boundaryFits(initialAcceleration, d, "initial acceleration")
			|| !boundaryFits(finalVelocity, d, "final velocity") || !boundaryFits(finalAcceleration, d, "final acceleration"))
			return std::nullopt;

		const std::size_t given = waypoints.size();
		waypoints = withoutRepeats(std::move(waypoints));
		if (waypoints.size() < 2)
		{
			VANTOREL_LOG(4, "", "At least two distinct waypoints are needed to interpolate, the " << given << " given coincide");
			return std::nullopt;
		}

		const std::size_t n = waypoints.size();
		const std::size_t dim = static_cast<std::size_t>(d);
		Polynomial polynomial(n - 1, p, dim);
		polynomial.intervalPartition() = optimalIntervalPartitionForL1VelocityNorm(waypoints);
		const IntervalPartitionXd& partition = polynomial.intervalPartition();

		const std::int64_t unknowns = static_cast<std::int64_t>((n - 1) * p * dim);
		std::int64_t free = unknowns;
		SystemRows system(unknowns);

		// Rows in the order waypoints, continuity, initial and final velocity, initial and
		// final acceleration.
		for (std::size_t i = 0; i < n; ++i)
		{
			const Operators::SparseMatrix block = waypointOperator(partition, p, dim, i);
			free -= block.rows();
			if (free < 0)
			{
				VANTOREL_LOG(4, "", TooManyWaypoints);
				return std::nullopt;
			}
			system.append(block, &waypoints[i]);
		}
		if (n >= 3)
		{
			const Operators::SparseMatrix block = Operators::getContinuityErrorMatrix(partition, p, dim, c);
			free -= block.rows();
			system.append(block, nullptr);
		}

		const bool boundariesAppended =
			appendBoundary(system, free, initialVelocity, [&] { return Operators::getInitialPointDerivativeMatrix(partition, p, dim, 1); })
			&& appendBoundary(system, free, finalVelocity, [&] { return Operators::getFinalPointDerivativeMatrix(partition, p, dim, 1); })
			&& appendBoundary(system, free, initialAcceleration, [&] { return Operators::getInitialPointDerivativeMatrix(partition, p, dim, 2); })
			&& appendBoundary(system, free, finalAcceleration, [&] { return Operators::getFinalPointDerivativeMatrix(partition, p, dim, 2); });
		if (!boundariesAppended)
			return std::nullopt;
		if (free != 0)
		{
			VANTOREL_LOG(4, "", TooManyWaypoints);
			return std::nullopt;
		}

		const auto [columns, rightHandSide] = system.release();
		Eigen::SparseLU<ColumnMajor, Eigen::COLAMDOrdering<int>> solver;
		solver.analyzePattern(columns);
		solver.factorize(columns);
		if (solver.info() != Eigen::Success)
		{
			VANTOREL_LOG(4, "", "Failed to compute the factorization " << solver.lastErrorMessage());
			return std::nullopt;
		}
		Eigen::VectorXd x = solver.solve(rightHandSide);
		if (solver.info() != Eigen::Success || !x.allFinite())
		{
			VANTOREL_LOG(4, "", "The interpolation system has no finite solution");
			return std::nullopt;
		}
		polynomial.vectorXd() = x;
		return polynomial;
	}

	std::optional<Polynomial> brokenLines(std::vector<Eigen::VectorXd> waypoints)
	{
		return interpolate(std::move(waypoints), 2, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
	}

	std::optional<Polynomial> subOptimalC2BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> finalVelocity)
	{
		return interpolate(std::move(waypoints), 4, 2, std::move(initialVelocity), std::nullopt, std::move(finalVelocity), std::nullopt);
	}

	std::optional<Polynomial> subOptimalC4BSpline(std::vector<Eigen::VectorXd> waypoints, std::optional<Eigen::VectorXd> initialVelocity,
		std::optional<Eigen::VectorXd> initialAcceleration, std::optional<Eigen::VectorXd> finalVelocity,
		std::optional<Eigen::VectorXd> finalAcceleration)
	{
		return interpolate(std::move(waypoints), 6, 4, std::move(initialVelocity), std::move(initialAcceleration), std::move(finalVelocity),
			std::move(finalAcceleration));
	}
}
