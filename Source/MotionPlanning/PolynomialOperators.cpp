/*
 * Builds the linear operators that act on the nodal array of a piecewise polynomial: derivatives,
 * end and junction points, jumps at the junctions and weighted integrals. The entries of each
 * sparse matrix are described once, by a visit… template that sends (row, column, value) to a
 * sink. The get… functions hand that visitor to buildMatrix, which runs it twice to make a new
 * matrix; the matrix fill… functions send the same entries to a writer that overwrites an existing
 * one. A matrix from a get… call can therefore be refilled by its fill… partner after the lengths
 * change, as long as the sizes and the order k stay the same. Throughout, column (i * n + p) * d +
 * r belongs to coordinate r of node p on sub-interval i.
 */
#include "MotionPlanning/PolynomialOperators.h"

#include "MotionPlanning/Collocation.h"

#include <Core/Log.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators
{
	namespace
	{
		const char* const LogCategory = "Robotics.MotionPlanning.Polynomial.Operators";

		// The sparse matrices index with int, so sizes and positions must fit into one; the cast
		// does not test this.
		int toInt(std::size_t value)
		{
			return static_cast<int>(value);
		}

		// Chain rule for the map from a piece of the given length onto [-1, 1]: each time
		// derivative brings a factor 2 / length. Length 0.5 and order 2 give 4^2 = 16. The length
		// must not be zero.
		double lengthFactor(double length, std::size_t order)
		{
			return std::pow(2.0 / length, static_cast<double>(order));
		}

		// The test for an empty partition keeps the unsigned subtraction from wrapping to a huge
		// count.
		std::size_t junctionCount(const IntervalPartitionXd& partition)
		{
			return partition.size() > 0 ? partition.size() - 1 : 0;
		}

		std::size_t valueCount(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
		{
			return n * partition.size() * d;
		}

		// Returns a matrix of its own, so the result does not depend on the temporary pointer to
		// the collocation data.
		Collocation::RowMajorMatrix canonicalDerivative(std::size_t n, std::size_t order)
		{
			return Collocation::collocationData(n)->derivativeMatrix(order);
		}

		/// Builds a get… matrix from a visitor of its entries: one pass counts the entries of
		/// every row so that room is reserved once, the second inserts them (each looked up by
		/// bisection in its row and inserted when absent). No temporary triplet list: large
		/// operators are built in their final storage.
		template <typename Visit>
		SparseMatrix buildMatrix(std::size_t rows, std::size_t columns, bool compress, Visit&& visit)
		{
			// One returned object: a copy of an uncompressed matrix would come out compressed.
			SparseMatrix matrix(toInt(rows), toInt(columns));
			// Eigen's compression of a reserved matrix reads past an empty row index.
			if (rows > 0)
			{
				// The counts are exact only if the visitor sends the same entries on both passes,
				// so a visitor must not depend on state that changes between them.
				Eigen::VectorXi perRow = Eigen::VectorXi::Zero(toInt(rows));
				visit([&perRow](std::size_t row, std::size_t, double) { ++perRow[toInt(row)]; });
				matrix.reserve(perRow);
				// Entries whose value is zero are stored too. The pattern thus depends on the
				// sizes alone, and a later fill… call finds a place for every entry whatever its
				// value.
				visit([&matrix](std::size_t row, std::size_t column, double value) { matrix.coeffRef(toInt(row), toInt(column)) = value; });
				// Without compression the matrix stays in the mode that reserve() put it in, with
				// a separate entry count per row.
				if (compress)
				{
					matrix.makeCompressed();
				}
			}
			return matrix;
		}

		/// Finds the stored position of (row, column) by bisection among the row's sorted
		/// column indices; -1 when the pattern lacks it.
		std::ptrdiff_t storedPosition(const SparseMatrixView& matrix, std::size_t row, std::size_t column)
		{
			const int* inner = matrix.innerIndexPtr();
			const int begin = matrix.outerIndexPtr()[row];
			// An uncompressed row may have unused room after its entries, so its end comes from
			// its own count and not from the start of the next row.
			const int end = matrix.isCompressed() ? matrix.outerIndexPtr()[row + 1] : begin + matrix.innerNonZeroPtr()[row];
			const int* found = std::lower_bound(inner + begin, inner + end, toInt(column));
			// The end test comes first because the bisection may stop one past the row's last
			// entry, as it does for an empty row, where nothing may be read.
			if (found == inner + end || *found != toInt(column))
			{
				return -1;
			}
			// The offset is counted from the start of the whole index array, so it serves for
			// valuePtr() as well.
			return found - inner;
		}

		/// Overwrites the values of a fill… builder's entries; never inserts.
		class ValueWriter
		{
		public:
			explicit ValueWriter(SparseMatrixView& matrix)
				: m_matrix(matrix)
			{
			}

			void operator()(std::size_t row, std::size_t column, double value)
			{
				// Stored entries that the visitor does not reach keep their old values. When a
				// position is missing the exception leaves the entries written before it changed.
				const std::ptrdiff_t position = storedPosition(m_matrix, row, column);
				if (position < 0)
				{
					throw std::invalid_argument("");
				}
				m_matrix.valuePtr()[position] = value;
			}

		private:
			SparseMatrixView& m_matrix;
		};

		// The fill… functions never resize, so the shape has to match exactly before the first
		// value is written.
		void requireSize(const SparseMatrixView& matrix, std::size_t rows, std::size_t columns)
		{
			if (static_cast<std::size_t>(matrix.rows()) != rows || static_cast<std::size_t>(matrix.cols()) != columns)
			{
				throw std::invalid_argument("");
			}
		}

		// ---- the entries of every matrix, visited in the builders' loop order

		template <typename Sink>
		void visitDerivative(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, Sink&& sink)
		{
			// Every row gets n entries, because a derivative at one node depends on all nodes of
			// its own piece and on no other coordinate. With n = 3 and d = 2, node p = 2 of piece
			// i = 1 and coordinate r = 1 is row (3 + 2) * 2 + 1 = 11, with entries in columns 7, 9
			// and 11.
			const Collocation::RowMajorMatrix canonical = canonicalDerivative(n, k);
			for (std::size_t i = 0; i < partition.size(); ++i)
			{
				const double factor = lengthFactor(partition(i), k);
				for (std::size_t p = 0; p < n; ++p)
				{
					for (std::size_t q = 0; q < n; ++q)
					{
						const double value = factor * canonical(toInt(p), toInt(q));
						for (std::size_t r = 0; r < d; ++r)
						{
							sink((i * n + p) * d + r, (i * n + q) * d + r, value);
						}
					}
				}
			}
		}

		// Places a d by d identity at firstColumn, so the product with the nodal array copies out
		// the d values of one node.
		template <typename Sink>
		void visitPoint(std::size_t firstColumn, std::size_t d, Sink&& sink)
		{
			for (std::size_t r = 0; r < d; ++r)
			{
				sink(r, firstColumn + r, 1.0);
			}
		}

		/// Row `node` of D^(k), scaled to sub-interval i, on the d coordinates of that piece.
		template <typename Sink>
		void visitPointDerivative(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k,
			std::size_t i, std::size_t node, Sink&& sink)
		{
			// Only row `node` is used: 0 for the start of the piece and n - 1 for its end, since
			// the nodes include both limits.
			const Collocation::RowMajorMatrix canonical = canonicalDerivative(n, k);
			const double factor = lengthFactor(partition(i), k);
			for (std::size_t p = 0; p < n; ++p)
			{
				const double value = factor * canonical(toInt(node), toInt(p));
				for (std::size_t r = 0; r < d; ++r)
				{
					sink(r, (i * n + p) * d + r, value);
				}
			}
		}

		// Each row gives the right-hand value minus the left-hand value at a junction, so the
		// product is zero exactly when the pieces join up to derivative k. Rows are grouped by
		// derivative order m, then junction j, then coordinate r;
		// getContinuityErrorRowForJunctionPoint depends on this order.
		template <typename Sink>
		void visitContinuity(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, Sink&& sink)
		{
			const std::size_t junctions = junctionCount(partition);
			for (std::size_t m = 0; m <= k; ++m)
			{
				// Order 0 needs no derivative matrix, since the end nodes hold the values
				// themselves.
				const Collocation::RowMajorMatrix canonical = m > 0 ? canonicalDerivative(n, m) : Collocation::RowMajorMatrix();
				for (std::size_t j = 0; j < junctions; ++j)
				{
					for (std::size_t r = 0; r < d; ++r)
					{
						const std::size_t row = (m * junctions + j) * d + r;
						if (m == 0)
						{
							// With n = 3, d = 2, j = 0 and r = 1 the two entries are in columns 5
							// (last node of piece 0) and 7 (first node of piece 1).
							sink(row, ((j + 1) * n - 1) * d + r, -1.0);
							sink(row, (j + 1) * n * d + r, 1.0);
							continue;
						}
						const double leftFactor = lengthFactor(partition(j), m);
						const double rightFactor = lengthFactor(partition(j + 1), m);
						for (std::size_t p = 0; p < n; ++p)
						{
							// Left and right entries arrive alternately, not in column order. The
							// insertion in buildMatrix sorts them, so a stored row holds the n
							// left entries first and then the n right ones.
							sink(row, (j * n + p) * d + r, (-canonical(toInt(n - 1), toInt(p))) * leftFactor);
							sink(row, ((j + 1) * n + p) * d + r, rightFactor * canonical(0, toInt(p)));
						}
					}
				}
			}
		}

		/// Blocks scale * (weight of point (i, p)) with scale = quadratureScale(w_p, L_i); a
		/// missing weight gives the diagonal only.
		template <typename Scale, typename Weight, typename Sink>
		bool visitNormBlocks(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, Scale&& scale, Weight&& weight, Sink&& sink)
		{
			// The weight callback runs once per node, in storage order and before that node's
			// entries are sent. If it returns false the visit stops, and the entries of earlier
			// nodes have already reached the sink.
			const auto weights = Collocation::collocationData(n)->weights();
			for (std::size_t i = 0; i < partition.size(); ++i)
			{
				for (std::size_t p = 0; p < n; ++p)
				{
					const double factor = scale(weights[toInt(p)], partition(i));
					const std::size_t first = (i * n + p) * d;
					const RowMajorMatrix* block = nullptr;
					if (!weight(i, p, block))
					{
						return false;
					}
					for (std::size_t r = 0; r < d; ++r)
					{
						if (!block)
						{
							sink(first + r, first + r, factor);
							continue;
						}
						for (std::size_t s = 0; s < d; ++s)
						{
							sink(first + r, first + s, factor * (*block)(toInt(r), toInt(s)));
						}
					}
				}
			}
			return true;
		}

		// Quadrature weight times half the length, the factor from [-1, 1] to the piece: weight
		// 0.5 on length 2 gives 0.5.
		double normScale(double weight, double length)
		{
			return (weight * length) * 0.5;
		}

		// Reciprocal of normScale: weight 0.5 on length 2 gives 2.
		double inverseNormScale(double weight, double length)
		{
			return (2.0 / weight) / length;
		}

		// A missing weight fits every d, as it stands for the identity.
		bool weightFits(const WeightMatrix& weight, std::size_t d)
		{
			return !weight || (static_cast<std::size_t>(weight->cols()) == d && static_cast<std::size_t>(weight->rows()) == d);
		}

		/// One weight for every point, or none.
		class FixedWeight
		{
		public:
			explicit FixedWeight(const WeightMatrix& weight)
			{
				if (weight)
				{
					m_matrix = *weight;
					m_present = true;
				}
			}
			explicit FixedWeight(RowMajorMatrix matrix)
				: m_matrix(std::move(matrix))
				, m_present(true)
			{
			}
			bool operator()(std::size_t, std::size_t, const RowMajorMatrix*& block) const
			{
				// The pointer leads into this object, which must therefore outlive the visit that
				// uses it.
				block = m_present ? &m_matrix : nullptr;
				return true;
			}

		private:
			RowMajorMatrix m_matrix;
			bool m_present = false;
		};
	}

	// ------------------------------------------------------------ derivatives

	SparseMatrix getDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k)
	{
		// The matrix is square because the derivative is stored at the same nodes as the
		// polynomial itself.
		const std::size_t size = valueCount(partition, n, d);
		return buildMatrix(size, size, true, [&](auto&& sink) { visitDerivative(partition, n, d, k, sink); });
	}

	SparseMatrix getDerivativeMatrix(int count, std::size_t n, std::size_t d, std::size_t k)
	{
		// Pieces of length 2 make every length factor 1, so the diagonal blocks are the unscaled
		// canonical matrices.
		return getDerivativeMatrix(IntervalPartitionXd(0.0, 2.0 * count, count), n, d, k);
	}

	void fillDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix)
	{
		const std::size_t size = valueCount(partition, n, d);
		requireSize(matrix, size, size);
		visitDerivative(partition, n, d, k, ValueWriter(matrix));
	}

	SparseMatrix getDerivativeMatrixSubIntervalBlock(std::size_t n, std::size_t d, std::size_t k)
	{
		// One sub-interval of length 2: the length factor is exactly 1.
		const IntervalPartitionXd canonical(0.0, 2.0, 1);
		return buildMatrix(n * d, n * d, false, [&](auto&& sink) { visitDerivative(canonical, n, d, k, sink); });
	}

	// ------------------------------------------------------------ end points

	SparseMatrix getInitialPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		return buildMatrix(d, valueCount(partition, n, d), true, [&](auto&& sink) { visitPoint(0, d, sink); });
	}

	void fillInitialPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix)
	{
		requireSize(matrix, d, valueCount(partition, n, d));
		visitPoint(0, d, ValueWriter(matrix));
	}

	SparseMatrix getFinalPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		// The column is counted back from the end, so the partition needs at least one
		// sub-interval. Three pieces with n = 4 and d = 2 start the block at column (12 - 1) * 2 =
		// 22.
		return buildMatrix(d, valueCount(partition, n, d), true, [&](auto&& sink) { visitPoint((n * partition.size() - 1) * d, d, sink); });
	}

	void fillFinalPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix)
	{
		requireSize(matrix, d, valueCount(partition, n, d));
		visitPoint((n * partition.size() - 1) * d, d, ValueWriter(matrix));
	}

	SparseMatrix getInitialPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k)
	{
		// Order 0 has one entry per row, whereas higher orders have n. The fill… partner branches
		// in the same way, so a matrix built for k = 0 lacks the entries needed for k > 0.
		if (k == 0)
		{
			return getInitialPointMatrix(partition, n, d);
		}
		return buildMatrix(d, valueCount(partition, n, d), true, [&](auto&& sink) { visitPointDerivative(partition, n, d, k, 0, 0, sink); });
	}

	void fillInitialPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix)
	{
		if (k == 0)
		{
			fillInitialPointMatrix(partition, n, d, matrix);
			return;
		}
		requireSize(matrix, d, valueCount(partition, n, d));
		visitPointDerivative(partition, n, d, k, 0, 0, ValueWriter(matrix));
	}

	SparseMatrix getFinalPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k)
	{
		if (k == 0)
		{
			return getFinalPointMatrix(partition, n, d);
		}
		// The last piece and its last node give the right limit of the whole partition; as above,
		// at least one sub-interval is expected.
		return buildMatrix(d, valueCount(partition, n, d), true,
			[&](auto&& sink) { visitPointDerivative(partition, n, d, k, partition.size() - 1, n - 1, sink); });
	}

	void fillFinalPointDerivativeMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix)
	{
		if (k == 0)
		{
			fillFinalPointMatrix(partition, n, d, matrix);
			return;
		}
		requireSize(matrix, d, valueCount(partition, n, d));
		visitPointDerivative(partition, n, d, k, partition.size() - 1, n - 1, ValueWriter(matrix));
	}

	SparseMatrix getLeftJunctionPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t j)
	{
		// A junction past the last sub-interval would address columns beyond the matrix.
		if (j >= partition.size())
		{
			throw std::invalid_argument("");
		}
		// The last index, j = partition.size() - 1, is allowed and selects the final point. The
		// result is left uncompressed, so code that reads its raw arrays must use the entry count
		// of each row.
		return buildMatrix(d, valueCount(partition, n, d), false, [&](auto&& sink) { visitPoint((n * (j + 1) - 1) * d, d, sink); });
	}

	void fillLeftJunctionPointMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t j, SparseMatrixView matrix)
	{
		requireSize(matrix, d, valueCount(partition, n, d));
		if (j >= partition.size())
		{
			throw std::invalid_argument("");
		}
		visitPoint((n * (j + 1) - 1) * d, d, ValueWriter(matrix));
	}

	// ------------------------------------------------------------ continuity

	SparseMatrix getContinuityErrorMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k)
	{
		// One block of rows for each order from 0 to k. Three pieces with k = 1 and d = 2 give 2 *
		// 2 * 2 = 8 rows; a single piece gives none.
		const std::size_t rows = (k + 1) * junctionCount(partition) * d;
		return buildMatrix(rows, valueCount(partition, n, d), true, [&](auto&& sink) { visitContinuity(partition, n, d, k, sink); });
	}

	void fillContinuityErrorMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k, SparseMatrixView matrix)
	{
		requireSize(matrix, (k + 1) * junctionCount(partition) * d, valueCount(partition, n, d));
		visitContinuity(partition, n, d, k, ValueWriter(matrix));
	}

	Eigen::Map<RowVector> getContinuityErrorRowForJunctionPoint(SparseMatrix& matrix, std::size_t I, std::size_t n, std::size_t d,
		std::size_t /*k*/, std::size_t j, std::size_t r, std::size_t m)
	{
		const std::size_t junctions = I - 1;
		const std::size_t valueRowsEnd = 2 * d * junctions;
		// Skips the two-entry value rows, then the full derivative rows before the wanted one.
		// With I = 3, n = 4, d = 2, m = 1, j = 1 and r = 0 the start is 8 + 8 * 2 = 24.
		const std::size_t start = valueRowsEnd + 2 * n * (((m - 1) * junctions + j) * d + r);
		return Eigen::Map<RowVector>(matrix.valuePtr() + start, toInt(2 * n));
	}

	// ------------------------------------------------------------ integrals

	RowVector getIntegralRowVector(const IntervalPartitionXd& partition, std::size_t n)
	{
		RowVector vector;
		fillIntegralRowVector(partition, n, vector);
		return vector;
	}

	void fillIntegralRowVector(const IntervalPartitionXd& partition, std::size_t n, RowVector& vector)
	{
		const auto weights = Collocation::collocationData(n)->weights();
		// Unlike the matrix fill… functions this one sets the size itself. There is one entry per
		// node and no factor d, so the vector integrates scalar nodal values.
		vector.resize(toInt(n * partition.size()));
		vector.setZero();
		for (std::size_t i = 0; i < partition.size(); ++i)
		{
			for (std::size_t p = 0; p < n; ++p)
			{
				vector[toInt(i * n + p)] = (partition(i) * weights[toInt(p)]) / 2.0;
			}
		}
	}

	std::optional<SparseMatrix> getIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const WeightMatrix& weight)
	{
		if (!weightFits(weight, d))
		{
			VANTOREL_LOG(4, LogCategory, "Mismatch in norm matrix size.");
			return std::nullopt;
		}
		const std::size_t size = valueCount(partition, n, d);
		const FixedWeight fixed(weight);
		return buildMatrix(size, size, true, [&](auto&& sink) { visitNormBlocks(partition, n, d, normScale, fixed, sink); });
	}

	std::optional<SparseMatrix> getIntegralNormMatrix(std::size_t count, std::size_t n, std::size_t d, const WeightMatrix& weight)
	{
		return getIntegralNormMatrix(IntervalPartitionXd(0.0, 2.0 * static_cast<double>(count), toInt(count)), n, d, weight);
	}

	std::optional<SparseMatrix> getIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const Eigen::Ref<const Eigen::VectorXd>& values, const WeightFunction& weightFunction)
	{
		const std::size_t size = valueCount(partition, n, d);
		// A longer array is accepted, and only its first `size` entries are read.
		if (static_cast<std::size_t>(values.size()) < size)
		{
			return std::nullopt;
		}
		// One buffer serves all points and is not cleared in between, so the weight function has
		// to write every entry.
		RowMajorMatrix pointWeight(toInt(d), toInt(d));
		auto weightOfPoint = [&](std::size_t i, std::size_t p, const RowMajorMatrix*& block) {
			block = &pointWeight;
			return weightFunction(values.segment(toInt((i * n + p) * d), toInt(d)), pointWeight);
		};
		// The weight function runs once per point: its blocks are gathered first, then stored.
		std::vector<RowMajorMatrix> blocks;
		blocks.reserve(partition.size() * n);
		auto gather = [&](std::size_t i, std::size_t p, const RowMajorMatrix*& block) {
			if (!weightOfPoint(i, p, block))
			{
				return false;
			}
			// A copy is needed because the next point overwrites the buffer that block refers to.
			blocks.push_back(*block);
			return true;
		};
		// The empty sink makes this pass collect blocks only. A weight function that fails at any
		// point ends the whole call before a matrix is allocated.
		if (!visitNormBlocks(partition, n, d, normScale, gather, [](std::size_t, std::size_t, double) {}))
		{
			return std::nullopt;
		}
		auto gathered = [&blocks, n](std::size_t i, std::size_t p, const RowMajorMatrix*& block) {
			// Matches the order in which gather stored the blocks: piece by piece, node by node.
			block = &blocks[i * n + p];
			return true;
		};
		return buildMatrix(size, size, true, [&](auto&& sink) { visitNormBlocks(partition, n, d, normScale, gathered, sink); });
	}

	// Reports failure by its result instead of throwing. The size checks return before anything is
	// written, but a missing entry does not stop the visit: the other entries are still written
	// and the result is false.
	bool fillIntegralNormMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, SparseMatrixView matrix,
		const WeightMatrix& weight)
	{
		const auto size = static_cast<Eigen::Index>(valueCount(partition, n, d));
		if (matrix.rows() != size || matrix.cols() != size)
		{
			return false;
		}
		if (!weightFits(weight, d))
		{
			VANTOREL_LOG(4, LogCategory, "Mismatch in norm matrix size.");
			return false;
		}
		bool complete = true;
		auto writer = [&](std::size_t row, std::size_t column, double value) {
			const std::ptrdiff_t position = storedPosition(matrix, row, column);
			if (position < 0)
			{
				complete = false;
				return;
			}
			matrix.valuePtr()[position] = value;
		};
		// Without a weight only the diagonal is written; off-diagonal entries that the matrix may
		// store keep their values.
		visitNormBlocks(partition, n, d, normScale, FixedWeight(weight), writer);
		return complete;
	}

	std::optional<SparseMatrix> getIntegralNormInverseMatrix(const IntervalPartitionXd& partition, std::size_t n, std::size_t d,
		const WeightMatrix& weight)
	{
		if (!weightFits(weight, d))
		{
			VANTOREL_LOG(4, LogCategory, "Mis_match in norm _matrix size.");
			return std::nullopt;
		}
		const std::size_t size = valueCount(partition, n, d);
		// The norm matrix is block diagonal, so it is inverted block by block: the reciprocal
		// scale times the inverse weight, which is computed once for all nodes. The weight must be
		// invertible. A missing weight leaves just the reciprocal scales on the diagonal.
		const FixedWeight inverse = weight ? FixedWeight(RowMajorMatrix(weight->inverse())) : FixedWeight(weight);
		return buildMatrix(size, size, true, [&](auto&& sink) { visitNormBlocks(partition, n, d, inverseNormScale, inverse, sink); });
	}
}
