/*
 * Builds a constant sparse matrix from nodal values to Bernstein coefficients once, in the
 * constructor, and evaluates it by a matrix-vector product. The three helpers serve both classes:
 * one checks the shape and counts the rows, one fills the matrix, one copies its values into a
 * caller's Jacobian. The map is linear, so a differential computes no derivative; it hands out the
 * stored entries whatever the input is. The variable-partition class holds a second matrix whose
 * columns are shifted past the lengths.
 */
#include "MotionPlanning/Optimization/BernsteinCoefficientOperators.h"

#include "MotionPlanning/BernsteinCoefficients.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		using Index = Eigen::Index;
		using Matrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

		// Both constructors call this while initialising their function base, so a zero size
		// throws before any coefficient matrix is built.
		std::size_t rowCount(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces)
		{
			if (I == 0 || n == 0 || d == 0 || pieces == 0)
				throw std::invalid_argument("BernsteinCoefficients: " + std::to_string(I) + " sub-intervals, " + std::to_string(n) + " points, "
					+ std::to_string(d) + " coordinates, " + std::to_string(pieces) + " pieces");
			return I * Collocation::bernsteinCoefficientCount(n, pieces) * d;
		}

		/// The block-diagonal map of the nodal values (from column `offset` on) to the
		/// coefficients, every entry of each block stored.
		Matrix coefficientOperator(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces, Index offset)
		{
			const Collocation::RowMajorMatrix B = Collocation::bernsteinCoefficientMatrix(n, pieces);
			const auto P = static_cast<Index>(B.rows());
			const auto N = static_cast<Index>(n);
			const auto D = static_cast<Index>(d);
			std::vector<Eigen::Triplet<double, int>> entries;
			entries.reserve(I * static_cast<std::size_t>(P) * n * d);
			// With I = 2, n = 3, d = 2, pieces = 1 and offset 0, P is 3: the entry i = 1, q = 2, c
			// = 1 goes to row (3 + 2) * 2 + 1 = 11 and takes columns 7, 9 and 11 for j = 0, 1, 2.
			// Coordinates never mix, since row and column share c.
			for (Index i = 0; i < static_cast<Index>(I); ++i)
				for (Index q = 0; q < P; ++q)
					for (Index c = 0; c < D; ++c)
						for (Index j = 0; j < N; ++j)
							entries.emplace_back(static_cast<int>((i * P + q) * D + c), static_cast<int>(offset + (i * N + j) * D + c), B(q, j));
			Matrix M(static_cast<Index>(rowCount(I, n, d, pieces)), offset + static_cast<Index>(I * n * d));
			// Zeros of B are stored as well, so the entry count is I P n d whatever the offset,
			// which the count checks below rely on.
			M.setFromTriplets(entries.begin(), entries.end());
			M.makeCompressed();
			return M;
		}

		/// J's stored values := M's, row by row; false, nothing written, for another pattern size.
		bool copyJacobian(const Matrix& M, AbstractFunctionBase::SparseJacobianRef& J)
		{
			// Only row and entry counts are compared, not column positions, so J has to carry the
			// pattern that differentialSparsityStructure returned.
			if (J.rows() != M.rows() || J.nonZeros() != M.nonZeros())
				return false;
			for (Index row = 0; row < M.rows(); ++row)
			{
				Matrix::InnerIterator from(M, row);
				// Both iterators advance together, so the k-th stored entry of a row in M goes to
				// the k-th stored entry of that row in J.
				for (AbstractFunctionBase::SparseJacobianRef::InnerIterator to(J, row); to && from; ++to, ++from)
					to.valueRef() = from.value();
			}
			return true;
		}
	}

	namespace PolynomialOperators
	{
		BernsteinCoefficients::BernsteinCoefficients(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces)
			: FunctionPolToVec(I, n, d, static_cast<int>(rowCount(I, n, d, pieces)))
			, m_operator(coefficientOperator(I, n, d, pieces, 0))
		{
		}

		BernsteinCoefficients::~BernsteinCoefficients() = default;

		AbstractFunctionBase::SparseJacobian BernsteinCoefficients::differentialSparsityStructure() const
		{
			return m_operator;
		}

		bool BernsteinCoefficients::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
		{
			if (!fits(x, y))
				return false;
			y = m_operator * x.vectorXd();
			return true;
		}

		bool BernsteinCoefficients::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
		{
			// The Jacobian is checked before y is written, so that a refusal leaves both outputs
			// untouched.
			if (!fits(x, y) || J.rows() != m_operator.rows() || J.nonZeros() != m_operator.nonZeros())
				return false;
			y = m_operator * x.vectorXd();
			return copyJacobian(m_operator, J);
		}
	}

	namespace PolynomialWithIntervalPartition
	{
		BernsteinCoefficients::BernsteinCoefficients(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces)
			: AbstractFunctionBase()
			, FunctionPolToVec(I, n, d, rowCount(I, n, d, pieces))
			, m_operator(coefficientOperator(I, n, d, pieces, 0))
			, m_jacobian(coefficientOperator(I, n, d, pieces, static_cast<Index>(I)))
		{
		}

		BernsteinCoefficients::~BernsteinCoefficients() = default;

		SparseJacobian BernsteinCoefficients::differentialSparsityStructure() const
		{
			return m_jacobian;
		}

		bool BernsteinCoefficients::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
		{
			if (!hasShape(p, m_numberOfIntervals, m_nglp, m_dim) || out.size() != codomainDimension())
				return false;
			out = m_operator * p.vectorXd();
			return true;
		}

		bool BernsteinCoefficients::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
		{
			if (J.rows() != m_jacobian.rows() || J.nonZeros() != m_jacobian.nonZeros())
				return false;
			// The value runs first and stops the copy if it refuses the shapes, so J is written
			// only after out.
			return valueImpl(p, out) && copyJacobian(m_jacobian, J);
		}
	}
}
