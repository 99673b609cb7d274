/*
 * Copies a polynomial with variable lengths into a plain vector, either lengths and nodal values
 * together or the nodal values alone. The value path checks shape and output size before it
 * writes, so the block assignments always fit. The derivative path runs the value path first, then
 * sets the stored entries of the caller's Jacobian to 1. It compares only the number of entries,
 * so the caller has to pass a matrix with the pattern from differentialSparsityStructure.
 */
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConversions.h"

#include <Core/Log.h>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		using Index = Eigen::Index;

		/// A shape and an output size that fit; logged when not.
		bool accept(const Polynomial& p, std::size_t I, std::size_t n, std::size_t d, const Eigen::Ref<Eigen::VectorXd>& out, int codomain)
		{
			if (!hasShape(p, I, n, d))
			{
				LOG_ERROR("", "The polynomial (number of intervals " << p.intervalPartition().size() << ", nglp " << p.numberOfGLPoints() << ", dim "
																	<< p.codomainDimension() << ") does not have the function's shape (number of intervals "
																	<< I << ", nglp " << n << ", dim " << d << ")");
				return false;
			}
			if (out.size() != codomain)
			{
				LOG_ERROR("", "The output vector has " << out.size() << " entries instead of " << codomain);
				return false;
			}
			return true;
		}

		/// Every stored value of J set to 1, compressed or not.
		void writeOnes(SparseJacobianRef& J)
		{
			// The iterator visits stored entries only, so gaps between the rows of an uncompressed
			// matrix are skipped; a plain run over the value array would count them as entries.
			for (Index row = 0; row < J.outerSize(); ++row)
				for (SparseJacobianRef::InnerIterator e(J, row); e; ++e)
					e.valueRef() = 1.0;
		}

		/// One stored 1 per row r, at column offset + r.
		SparseJacobian shiftedIdentity(Index rows, Index cols, Index offset)
		{
			SparseJacobian pattern(rows, cols);
			if (rows == 0)
				return pattern;
			// Room for one entry per row lets each insert below go in without moving others. With
			// I = 2, n = 3, d = 1 and offset 2, the 6 x 8 pattern has row 0 at column 2 and row 5
			// at column 7.
			pattern.reserve(Eigen::VectorXi::Ones(rows));
			for (Index r = 0; r < rows; ++r)
				pattern.insert(r, offset + r) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}
	}

	// --- PolynomialToVector

	PolynomialToVector::PolynomialToVector(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, static_cast<std::uint64_t>(decisionVectorDimension(I, n, d)))
	{
	}

	PolynomialToVector::~PolynomialToVector() = default;

	SparseJacobian PolynomialToVector::differentialSparsityStructure() const
	{
		return shiftedIdentity(codomainDimension(), domainDimension(), 0);
	}

	bool PolynomialToVector::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		if (!accept(p, m_numberOfIntervals, m_nglp, m_dim, out, codomainDimension()))
			return false;
		// Lengths come first: for I = 2, n = 3, d = 2 the 14 entries split into 2 lengths and 12
		// nodal values.
		const auto I = static_cast<Index>(m_numberOfIntervals);
		out.head(I) = p.intervalPartition().asVector();
		out.tail(out.size() - I) = p.vectorXd();
		return true;
	}

	bool PolynomialToVector::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		if (!valueImpl(p, out))
			return false;
		// The identity stores one entry per column, hence the comparison with the domain size.
		if (J.nonZeros() != domainDimension())
			return false;
		writeOnes(J);
		return true;
	}

	// --- PolynomialWithPartitionToVectorOfCoefficients

	PolynomialWithPartitionToVectorOfCoefficients::PolynomialWithPartitionToVectorOfCoefficients(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, FunctionPolToVec(I, n, d, I * n * d)
	{
	}

	PolynomialWithPartitionToVectorOfCoefficients::~PolynomialWithPartitionToVectorOfCoefficients() = default;

	SparseJacobian PolynomialWithPartitionToVectorOfCoefficients::differentialSparsityStructure() const
	{
		return shiftedIdentity(codomainDimension(), domainDimension(), static_cast<Index>(m_numberOfIntervals));
	}

	bool PolynomialWithPartitionToVectorOfCoefficients::valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const
	{
		if (!accept(p, m_numberOfIntervals, m_nglp, m_dim, out, codomainDimension()))
			return false;
		out = p.vectorXd();
		return true;
	}

	bool PolynomialWithPartitionToVectorOfCoefficients::valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const
	{
		if (!valueImpl(p, out))
			return false;
		if (J.nonZeros() != codomainDimension())
			return false;
		writeOnes(J);
		return true;
	}
}
