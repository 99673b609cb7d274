/*
 * Evaluates point values, end derivatives, junction jumps and whole derivatives of a piecewise
 * polynomial as sparse products M c on its nodal values, with sparse Jacobians by the sub-interval
 * lengths and the nodal values. Each constructor builds M once; the functions that depend on the
 * lengths refill it from the polynomial's partition in valueImpl before applying it. The Jacobian
 * evaluations call valueImpl first, because they then copy M's current values and, for the end
 * derivatives, reuse the value just computed. The pattern built by differentialSparsityStructure()
 * and the code that writes the values must agree row by row, since M's values are written by
 * position.
 */
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"

#include "MotionPlanning/Collocation.h"
#include "MotionPlanning/PolynomialOperators.h"

#include <Core/Log.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		// The operator matrices of the nodal values; spelled out in full so that the
		// fixed-partition function family of the same name never gets in the way.
		namespace Operators = ::Vantorel::Robotics::MotionPlanning::PolynomialOperators;

		using Index = Eigen::Index;

		/// [0, I] cut into I sub-intervals of length 1: the operators are built on it and only
		/// their pattern (and their length-free values) is kept.
		IntervalPartitionXd unitPartition(std::size_t I)
		{
			return IntervalPartitionXd(0.0, static_cast<double>(I), static_cast<int>(I));
		}

		// Taken by value so that the builder's result can be compressed in place. storedInRow and
		// rowValues rely on this form: only without gaps between rows does the difference of two
		// outer indices equal the number of stored entries.
		OperatorMatrix compressed(OperatorMatrix M)
		{
			M.makeCompressed();
			return M;
		}

		std::string shapeText(std::size_t I, std::size_t n, std::size_t d)
		{
			std::ostringstream text;
			text << "number of intervals " << I << ", nglp " << n << ", dim " << d;
			return text.str();
		}

		std::string shapeOf(const Polynomial& p)
		{
			return shapeText(p.intervalPartition().size(), p.numberOfGLPoints(), p.codomainDimension());
		}

		/// The point functions read nothing but the nodal values: a polynomial of another shape
		/// is refused before M is applied to it.
		bool acceptShape(const Polynomial& p, std::size_t I, std::size_t n, std::size_t d)
		{
			if (hasShape(p, I, n, d))
				return true;
			LOG_ERROR("", "The polynomial (" << shapeOf(p) << ") does not have the function's shape (" << shapeText(I, n, d) << ")");
			return false;
		}

		/// The length-dependent functions refuse another shape as their operator fills do.
		void requireShape(const Polynomial& p, std::size_t I, std::size_t n, std::size_t d)
		{
			if (!hasShape(p, I, n, d))
				throw std::invalid_argument("The polynomial (" + shapeOf(p) + ") does not have the function's shape (" + shapeText(I, n, d) + ")");
		}

		// An Eigen::Ref cannot be resized, so a vector of the wrong length has to be refused
		// before anything is assigned to it.
		bool acceptOutputSize(const Eigen::Ref<Eigen::VectorXd>& out, Index size)
		{
			if (out.size() == size)
				return true;
			LOG_ERROR("", "The output vector has " << out.size() << " entries instead of " << size);
			return false;
		}

		/// out = M c.
		void apply(const OperatorMatrix& M, const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out)
		{
			// The product below is accumulated with +=, so out has to start from zero. noalias
			// lets Eigen write straight into out, hence out must not share memory with p's nodal
			// values: they would already be wiped here.
			out.setZero();
			out.noalias() += M * p.vectorXd();
		}

		// Counts stored entries, explicit zeros included, and holds only for a compressed M.
		int storedInRow(const OperatorMatrix& M, Index row)
		{
			return M.outerIndexPtr()[row + 1] - M.outerIndexPtr()[row];
		}

		const double* rowValues(const OperatorMatrix& M, Index row)
		{
			return M.valuePtr() + M.outerIndexPtr()[row];
		}

		/// The stored values of one row of a Jacobian, compressed or not.
		struct RowSlot
		{
			// Points into J's own value array, so writing through it changes J directly.
			double* values;
			// Number of entries actually stored in the row, without any reserved free room behind
			// them.
			int count;
		};

		RowSlot rowSlot(SparseJacobianRef& J, Index row)
		{
			const int begin = J.outerIndexPtr()[row];
			// In an uncompressed matrix the gap between two outer indices also covers reserved
			// room: a row with room for 5 entries that holds 3 must give 3, which only
			// innerNonZeroPtr knows.
			const int count = J.isCompressed() ? J.outerIndexPtr()[row + 1] - begin : J.innerNonZeroPtr()[row];
			return RowSlot{J.valuePtr() + begin, count};
		}

		/// Builds a Jacobian pattern from `columns(row, sink)`, which hands the row's columns to
		/// sink in increasing order: counted first so that room is reserved once, then stored
		/// with the value 1.
		template <typename Columns>
		SparseJacobian buildPattern(Index rows, Index cols, Columns&& columns)
		{
			// With no rows, `columns` is not called at all. ContinuityError with I = 1 depends on
			// this, because its row decoding divides by (I - 1) d.
			SparseJacobian pattern(rows, cols);
			if (rows == 0)
				return pattern;
			Eigen::VectorXi perRow = Eigen::VectorXi::Zero(rows);
			// `columns` runs twice per row, here to count and below to insert, so it must hand out
			// the same columns both times. A column given twice in one row would break insert's
			// precondition that the entry does not exist yet.
			for (Index row = 0; row < rows; ++row)
				columns(row, [&perRow, row](Index) { ++perRow[row]; });
			pattern.reserve(perRow);
			for (Index row = 0; row < rows; ++row)
				columns(row, [&pattern, row](Index column) { pattern.insert(row, column) = 1.0; });
			pattern.makeCompressed();
			return pattern;
		}

		/// The pattern of the vector-valued functions: per row, `lengths(row, columns)` length
		/// columns (at most two, ascending), then M's row shifted by I.
		template <typename Lengths>
		SparseJacobian operatorPattern(const OperatorMatrix& M, int domain, std::size_t I, Lengths&& lengths)
		{
			return buildPattern(M.rows(), domain, [&](Index row, auto&& sink) {
				std::array<Index, 2> columns{};
				const int count = lengths(row, columns);
				for (int k = 0; k < count; ++k)
					sink(columns[static_cast<std::size_t>(k)]);
				for (OperatorMatrix::InnerIterator e(M, row); e; ++e)
					sink(static_cast<Index>(I) + e.col());
			});
		}

		/// Whether J has M's rows, the domain's columns and in every row `lengths(row)` plus M's
		/// entries; logged when not.
		template <typename Lengths>
		bool acceptJacobian(SparseJacobianRef& J, const OperatorMatrix& M, int domain, Lengths&& lengths)
		{
			// The dimensions are compared first, and `fits` stops the loop, so no row index is
			// read from a J with too few rows. Only the entry counts are compared, not the column
			// indices; the caller has to supply the columns of differentialSparsityStructure().
			bool fits = J.rows() == M.rows() && J.cols() == domain;
			for (Index row = 0; fits && row < M.rows(); ++row)
				fits = rowSlot(J, row).count == lengths(row) + storedInRow(M, row);
			if (!fits)
				LOG_ERROR("", "The Jacobian does not hold the function's sparsity pattern");
			return fits;
		}

		/// Row by row: the length entries from `lengths(row, values)` (which returns how many it
		/// wrote), then M's row values.
		template <typename Lengths>
		void writeJacobian(SparseJacobianRef& J, const OperatorMatrix& M, Lengths&& lengths)
		{
			// Only values are written; J's column indices stay as they are. `lengths` must return
			// the same count that acceptJacobian was given for the row, or M's values would land
			// under the wrong columns or run into the next row.
			for (Index row = 0; row < M.rows(); ++row)
			{
				RowSlot slot = rowSlot(J, row);
				const int written = lengths(row, slot.values);
				std::copy_n(rowValues(M, row), storedInRow(M, row), slot.values + written);
			}
		}

		// These three stand in for the count, column and value callbacks of functions without
		// length entries, so that the point functions share the general pattern and writing code.
		int noLength(Index) { return 0; }
		int noLengthColumns(Index, std::array<Index, 2>&) { return 0; }
		int noLengthValues(Index, double*) { return 0; }

		/// The point functions: the constant Jacobian [0 | M].
		bool pointDifferential(const OperatorMatrix& M, int domain, SparseJacobianRef& J)
		{
			// The whole pattern is checked before the first write, so a refused J keeps its
			// values.
			if (!acceptJacobian(J, M, domain, noLength))
				return false;
			writeJacobian(J, M, noLengthValues);
			return true;
		}

		/// -k v / L: the derivative of (2 / L)^k (...) by L.
		double lengthDerivative(std::size_t k, double value, double length)
		{
			// For k = 2, v = 6 and L = 3 this gives -(2 * 6) / 3 = -4. The separate case k = 0
			// returns a plain 0 whatever the length is, where the formula would give -0, or NaN
			// for a length of 0.
			return k == 0 ? 0.0 : -(static_cast<double>(k) * value) / length;
		}

		/// The end derivatives: L's column first in every row.
		bool endDerivativeDifferential(const OperatorMatrix& M, int domain, std::size_t k, double length,
			const Eigen::Ref<Eigen::VectorXd>& value, SparseJacobianRef& J)
		{
			// One length entry is expected in every row even for k = 0, so the pattern does not
			// depend on the order; the entry is then simply 0.
			if (!acceptJacobian(J, M, domain, [](Index) { return 1; }))
				return false;
			writeJacobian(J, M, [&](Index row, double* values) {
				// `value` must already hold the function's value for the same lengths as M, since
				// the derivative is obtained by rescaling it instead of multiplying by M again.
				values[0] = lengthDerivative(k, value[row], length);
				return 1;
			});
			return true;
		}
	}

	// --- InitialPoint

	InitialPoint::InitialPoint(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, d)
		, m_operator(compressed(Operators::getInitialPointMatrix(unitPartition(I), n, d)))
	{
	}

	InitialPoint::~InitialPoint() = default;

	SparseJacobian InitialPoint::differentialSparsityStructure() const
	{
		return operatorPattern(m_operator, domainDimension(), m_numberOfIntervals, noLengthColumns);
	}

	bool InitialPoint::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		// Both checks come before apply, so a refused call leaves out untouched.
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim) || !acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool InitialPoint::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		// The value is written before J is checked: when J's pattern is refused, the call returns
		// false but out already holds the point.
		return valueImpl(p, out) && pointDifferential(m_operator, domainDimension(), J);
	}

	// --- FinalPoint

	FinalPoint::FinalPoint(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, d)
		, m_operator(compressed(Operators::getFinalPointMatrix(unitPartition(I), n, d)))
	{
	}

	FinalPoint::~FinalPoint() = default;

	SparseJacobian FinalPoint::differentialSparsityStructure() const
	{
		return operatorPattern(m_operator, domainDimension(), m_numberOfIntervals, noLengthColumns);
	}

	bool FinalPoint::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim) || !acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool FinalPoint::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		return valueImpl(p, out) && pointDifferential(m_operator, domainDimension(), J);
	}

	// --- LeftJunctionPoint

	namespace
	{
		OperatorMatrix leftJunctionMatrix(std::size_t I, std::size_t n, std::size_t d, std::size_t j)
		{
			// Runs from the constructor's initializer list, so a bad j throws before any matrix is
			// built and no object comes into being. With I = 3, the junctions 0, 1 and 2 are
			// accepted.
			if (j >= I)
				throw std::invalid_argument("Sub-interval " + std::to_string(j) + " has no left junction point: number of intervals " + std::to_string(I));
			return compressed(Operators::getLeftJunctionPointMatrix(unitPartition(I), n, d, j));
		}
	}

	LeftJunctionPoint::LeftJunctionPoint(std::size_t I, std::size_t n, std::size_t d, std::size_t j)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, d)
		, m_operator(leftJunctionMatrix(I, n, d, j))
	{
	}

	LeftJunctionPoint::~LeftJunctionPoint() = default;

	SparseJacobian LeftJunctionPoint::differentialSparsityStructure() const
	{
		return operatorPattern(m_operator, domainDimension(), m_numberOfIntervals, noLengthColumns);
	}

	bool LeftJunctionPoint::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim) || !acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool LeftJunctionPoint::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		return valueImpl(p, out) && pointDifferential(m_operator, domainDimension(), J);
	}

	// --- InitialPointDerivative

	InitialPointDerivative::InitialPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, d)
		, m_operator(compressed(Operators::getInitialPointDerivativeMatrix(unitPartition(I), n, d, k)))
		, m_order(k)
	{
	}

	InitialPointDerivative::~InitialPointDerivative() = default;

	SparseJacobian InitialPointDerivative::differentialSparsityStructure() const
	{
		// Every coordinate at the start depends on the length of sub-interval 0 alone, whose
		// column is 0.
		return operatorPattern(m_operator, domainDimension(), m_numberOfIntervals, [](Index, std::array<Index, 2>& columns) {
			columns[0] = 0;
			return 1;
		});
	}

	bool InitialPointDerivative::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		requireShape(p, m_numberOfIntervals, m_nglp, m_dim);
		// Rewrites M for the lengths of p, so M always belongs to the polynomial evaluated last.
		// This happens before the output size is checked: a call refused there has changed M all
		// the same.
		Operators::fillInitialPointDerivativeMatrix(p.intervalPartition(), m_nglp, m_dim, m_order, m_operator);
		if (!acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool InitialPointDerivative::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		// Has to come first: it refills M for p's lengths and fills out, and the Jacobian below is
		// made from both.
		if (!valueImpl(p, out))
			return false;
		return endDerivativeDifferential(m_operator, domainDimension(), m_order, p.intervalPartition()(0), out, J);
	}

	// --- FinalPointDerivative

	FinalPointDerivative::FinalPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, d)
		, m_order(k)
		, m_operator(compressed(Operators::getFinalPointDerivativeMatrix(unitPartition(I), n, d, k)))
	{
	}

	FinalPointDerivative::~FinalPointDerivative() = default;

	SparseJacobian FinalPointDerivative::differentialSparsityStructure() const
	{
		// The end lies in the last sub-interval, so with I = 4 each row stores length column 3
		// ahead of M's entries.
		const auto last = static_cast<Index>(m_numberOfIntervals) - 1;
		return operatorPattern(m_operator, domainDimension(), m_numberOfIntervals, [last](Index, std::array<Index, 2>& columns) {
			columns[0] = last;
			return 1;
		});
	}

	bool FinalPointDerivative::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		requireShape(p, m_numberOfIntervals, m_nglp, m_dim);
		Operators::fillFinalPointDerivativeMatrix(p.intervalPartition(), m_nglp, m_dim, m_order, m_operator);
		if (!acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool FinalPointDerivative::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		if (!valueImpl(p, out))
			return false;
		const IntervalPartitionXd& partition = p.intervalPartition();
		// The length must be that of the last sub-interval, to match both the column chosen in the
		// pattern and the scaling of the values in out.
		return endDerivativeDifferential(m_operator, domainDimension(), m_order, partition(partition.size() - 1), out, J);
	}

	// --- ContinuityError

	namespace
	{
		/// Order, junction and coordinate of a continuity row.
		struct ContinuityRow
		{
			std::size_t order;
			std::size_t junction;
			std::size_t coordinate;
		};

		// Inverts the row numbering f (I - 1) d + e d + q. With I = 4 and d = 2 an order takes 6
		// rows, so row 11 is order 11 / 6 = 1, junction (11 % 6) / 2 = 2 and coordinate 11 % 2 =
		// 1. Needs I > 1 and d > 0, otherwise it divides by zero.
		ContinuityRow continuityRow(Index row, std::size_t I, std::size_t d)
		{
			const std::size_t r = static_cast<std::size_t>(row);
			const std::size_t perOrder = (I - 1) * d;
			return ContinuityRow{r / perOrder, (r % perOrder) / d, r % d};
		}
	}

	// The codomain counts junctions times orders times coordinates: I = 4, K = 2 and d = 2 give 3
	// * 3 * 2 = 18 rows. For I = 1 it is 0.
	ContinuityError::ContinuityError(std::size_t I, std::size_t n, std::size_t d, std::size_t K)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, (I - 1) * (K + 1) * d)
		, m_highestOrder(K)
		, m_operator(compressed(Operators::getContinuityErrorMatrix(unitPartition(I), n, d, K)))
	{
	}

	ContinuityError::~ContinuityError() = default;

	SparseJacobian ContinuityError::differentialSparsityStructure() const
	{
		const std::size_t I = m_numberOfIntervals;
		const std::size_t d = m_dim;
		return operatorPattern(m_operator, domainDimension(), I, [I, d](Index row, std::array<Index, 2>& columns) {
			const ContinuityRow at = continuityRow(row, I, d);
			// A jump of the values themselves compares two nodal values and involves no length, so
			// order-0 rows get no length columns. The evaluation below makes the same distinction
			// and must change together with this one.
			if (at.order == 0)
				return 0;
			// Junction e lies between sub-intervals e and e + 1, so exactly these two lengths
			// matter; they are handed over in ascending order, as buildPattern requires.
			columns[0] = static_cast<Index>(at.junction);
			columns[1] = static_cast<Index>(at.junction) + 1;
			return 2;
		});
	}

	bool ContinuityError::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		requireShape(p, m_numberOfIntervals, m_nglp, m_dim);
		Operators::fillContinuityErrorMatrix(p.intervalPartition(), m_nglp, m_dim, m_highestOrder, m_operator);
		if (!acceptOutputSize(out, m_operator.rows()))
			return false;
		apply(m_operator, p, out);
		return true;
	}

	bool ContinuityError::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		// Refills M for p's lengths; the row values R read further down are taken from that
		// refilled matrix.
		if (!valueImpl(p, out))
			return false;
		const std::size_t I = m_numberOfIntervals;
		const std::size_t n = m_nglp;
		const std::size_t d = m_dim;
		// Has to match the counts returned by the pattern and by the writer below: 0 for order 0,
		// 2 for the others.
		auto lengthCount = [I, d](Index row) { return continuityRow(row, I, d).order == 0 ? 0 : 2; };
		if (!acceptJacobian(J, m_operator, domainDimension(), lengthCount))
			return false;

		const IntervalPartitionXd& partition = p.intervalPartition();
		writeJacobian(J, m_operator, [&](Index row, double* values) {
			const ContinuityRow at = continuityRow(row, I, d);
			if (at.order == 0)
				return 0;
			// The row's 2n values R = [R_left, R_right] carry (2 / L_e)^f and (2 / L_{e+1})^f:
			// by L_e the left half times -f / L_e c_e, by L_{e+1} the right half likewise.
			const auto R = Operators::getContinuityErrorRowForJunctionPoint(m_operator, I, n, d, m_highestOrder, at.junction, at.coordinate, at.order);
			const auto left = *p.glPointsAtIntervalOfCoordinate(at.junction, at.coordinate);
			const auto right = *p.glPointsAtIntervalOfCoordinate(at.junction + 1, at.coordinate);
			const double f = static_cast<double>(at.order);
			// Differentiating (2 / L)^f by L multiplies it by -f / L; for f = 2 and L = 0.5 the
			// scale is -4.
			const double leftScale = -f / partition(at.junction);
			const double rightScale = -f / partition(at.junction + 1);
			double byLeft = 0.0;
			double byRight = 0.0;
			for (std::size_t m = 0; m < n; ++m)
			{
				// The left half of R already carries the minus sign of the jump (right minus
				// left), so both sums use the same form of scale. For example, f = 1, L_e = 2 and
				// a left part of the product equal to -3 give -0.5 * -3 = 1.5.
				byLeft += R[static_cast<Index>(m)] * (leftScale * left[static_cast<Index>(m)]);
				byRight += R[static_cast<Index>(n + m)] * (rightScale * right[static_cast<Index>(m)]);
			}
			values[0] = byLeft;
			values[1] = byRight;
			return 2;
		});
		return true;
	}

	// --- Derivative

	Derivative::Derivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: AbstractFunctionBase()
		, FunctionPolToPol(I, n, d, d)
		, m_order(k)
		, m_operator(compressed(Operators::getDerivativeMatrix(static_cast<int>(I), n, d, k)))
	{
	}

	Derivative::~Derivative() = default;

	SparseJacobian Derivative::differentialSparsityStructure() const
	{
		const auto I = static_cast<Index>(m_numberOfIntervals);
		// Number of nodal values per sub-interval, used to find the length that a row depends on.
		const auto block = static_cast<Index>(m_nglp * m_dimIn);
		const OperatorMatrix& M = m_operator;
		return buildPattern(codomainDimension(), domainDimension(), [&](Index row, auto&& sink) {
			if (row < I)
			{
				sink(row);
				return;
			}
			const Index s = row - I;
			// Maps a nodal row to its sub-interval's length column. With I = 3, n = 4 and d = 2,
			// row 14 is s = 11, and 11 / 8 = 1 selects L_1.
			sink(s / block);
			for (OperatorMatrix::InnerIterator e(M, s); e; ++e)
				sink(I + e.col());
		});
	}

	bool Derivative::valueImpl(const Polynomial& p, Polynomial& out) const
	{
		requireShape(p, m_numberOfIntervals, m_nglp, m_dimIn);
		Operators::fillDerivativeMatrix(p.intervalPartition(), p.numberOfGLPoints(), p.codomainDimension(), m_order, m_operator);
		// The output is checked only after M has been refilled, so a refusal leaves out unchanged
		// but not M.
		if (!hasShape(out, m_numberOfIntervals, m_nglp, m_dimOut))
		{
			LOG_ERROR("", "The output polynomial (" << shapeOf(out) << ") does not have the function's shape ("
													 << shapeText(m_numberOfIntervals, m_nglp, m_dimOut) << ")");
			return false;
		}
		out.intervalPartition() = p.intervalPartition();
		// The product goes into a vector of its own before out's nodal values are replaced, so no
		// input is overwritten while it is still being read.
		const Eigen::VectorXd derivative = m_operator * p.vectorXd();
		out.vectorXd() = derivative;
		return true;
	}

	bool Derivative::valueAndDifferentialSparseImpl(const Polynomial& p, Polynomial& out, SparseJacobianRef& J) const
	{
		// p is read again below for the length derivatives, after this call has written out; the
		// two must therefore be different objects here.
		if (!valueImpl(p, out))
			return false;
		if (J.rows() != codomainDimension() || J.cols() != domainDimension())
		{
			LOG_ERROR("", "The Jacobian is " << J.rows() << " x " << J.cols() << " instead of " << codomainDimension() << " x " << domainDimension());
			return false;
		}

		const std::size_t I = m_numberOfIntervals;
		const std::size_t n = m_nglp;
		const std::size_t d = m_dimIn;
		// The lengths pass through: a unit entry on each length's own column.
		for (Index row = 0; row < static_cast<Index>(I); ++row)
		{
			const RowSlot slot = rowSlot(J, row);
			const int* columns = J.innerIndexPtr() + J.outerIndexPtr()[row];
			// The binary search needs the row's column indices in increasing order. Unlike the
			// nodal rows, a length row may hold further entries: only the one on its own column is
			// set, and the others keep their values.
			const int* found = std::lower_bound(columns, columns + slot.count, static_cast<int>(row));
			if (found == columns + slot.count || *found != static_cast<int>(row))
			{
				LOG_ERROR("", "row empty");
				return false;
			}
			slot.values[found - columns] = 1.0;
		}

		// The matrix of order k without any length scaling, so one copy serves all sub-intervals
		// and the powers of 2 / L are applied row by row.
		const Collocation::RowMajorMatrix D = Collocation::collocationData(n)->derivativeMatrix(m_order);
		const IntervalPartitionXd& partition = p.intervalPartition();
		const double k = static_cast<double>(m_order);
		for (std::size_t s = 0; s < I * n * d; ++s)
		{
			const RowSlot slot = rowSlot(J, static_cast<Index>(I + s));
			// An empty row would also fail the next test, so it has to be caught first to get its
			// own message. Together the three tests ensure that exactly 1 + stored values are
			// written, without spilling into the next row or leaving old entries behind.
			if (slot.count == 0)
			{
				LOG_ERROR("", "row empty");
				return false;
			}
			const int stored = storedInRow(m_operator, static_cast<Index>(s));
			if (slot.count < 1 + stored)
			{
				LOG_ERROR("", " dev matrix empty");
				return false;
			}
			if (slot.count > 1 + stored)
			{
				LOG_ERROR("", "The Jacobian row " << I + s << " holds more entries than the derivative's pattern");
				return false;
			}
			// Splits s = (i n + m) d + q into sub-interval, node and coordinate. With n = 4 and d
			// = 2, s = 13 gives i = 13 / 8 = 1, m = (13 / 2) % 4 = 2 and q = 1.
			const std::size_t i = s / (n * d);
			const std::size_t m = (s / d) % n;
			const std::size_t q = s % d;
			const auto c = *p.glPointsAtIntervalOfCoordinate(i, q);
			// The derivative at node m before scaling by the length: row m of D times the nodal
			// values of coordinate q on sub-interval i.
			double sigma = 0.0;
			for (std::size_t j = 0; j < n; ++j)
				sigma += D(static_cast<Index>(m), static_cast<Index>(j)) * c[static_cast<Index>(j)];
			// The factor 0.5 below turns (2 / L)^(k + 1) into (2 / L)^k / L. For k = 1, L = 4 and
			// sigma = 8 it gives 0.25 * (-8) * 0.5 = -1, the same as -(1 / 4) * (1 / 2) * 8.
			const double L = partition(i);
			// -(k / L) (2 / L)^k sigma: the derivative of (2 / L)^k sigma by L.
			slot.values[0] = std::pow(2.0 / L, k + 1.0) * (-k * sigma) * 0.5;
			// Slot 0 belongs to L_i, whose column precedes all nodal columns, so M's row starts at
			// slot 1.
			std::copy_n(rowValues(m_operator, static_cast<Index>(s)), stored, slot.values + 1);
		}
		return true;
	}
}
