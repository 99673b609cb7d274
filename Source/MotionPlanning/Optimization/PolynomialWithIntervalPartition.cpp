/*
 * Holds the decision-vector layout and the checks shared by functions on piecewise polynomials
 * with variable timing. Constructors pass their sizes through these checks while the base is being
 * initialised, so a zero size throws before an object exists. The base classes keep the shape and
 * build output buffers from it. The entry map tests the vector and the output, then splits the
 * vector into lengths and nodal values, so the next function of a chain receives a polynomial of
 * the agreed shape.
 */
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <Core/Log.h>

#include <limits>
#include <sstream>
#include <stdexcept>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		/// Sub-interval lengths at or below this are refused: the time scale factors (2 / L)^k
		/// of the derivatives would blow up.
		constexpr double MinimumLength = 0.001;

		std::string sizesText(std::uint64_t I, std::uint64_t n, std::uint64_t d)
		{
			std::ostringstream text;
			text << "number of intervals " << I << ", nglp " << n << ", dim " << d;
			return text.str();
		}

		void requirePositiveSizes(std::uint64_t I, std::uint64_t n, std::uint64_t d)
		{
			if (I == 0 || n == 0 || d == 0)
				throw std::invalid_argument("Every size of a polynomial must be positive: " + sizesText(I, n, d));
		}

		/// The framework keeps dimensions as 32-bit signed integers.
		int toDimension(std::uint64_t size)
		{
			// Compared as unsigned 64-bit, before the cast can change the value: 2147483647
			// passes, 2147483648 throws.
			if (size > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
				throw std::invalid_argument("Dimension " + std::to_string(size) + " exceeds the largest dimension of a function");
			return static_cast<int>(size);
		}

		/// The decision-vector size of a shape whose sizes are checked first, so that a zero size
		/// is reported as such rather than as an overflow.
		int checkedDecisionVectorSize(std::uint64_t I, std::uint64_t n, std::uint64_t d)
		{
			requirePositiveSizes(I, n, d);
			if (n > std::numeric_limits<std::uint64_t>::max() / d || n * d + 1 > std::numeric_limits<std::uint64_t>::max() / I)
				throw std::invalid_argument("The decision vector does not fit a function's dimension: " + sizesText(I, n, d));
			return toDimension(decisionVectorSize(I, n, d));
		}

		/// Another dimension of a function of that shape, checked after the shape's sizes.
		int checkedDimension(std::uint64_t I, std::uint64_t n, std::uint64_t d, std::uint64_t size)
		{
			// The two arguments of the base constructor are evaluated in no fixed order, so this
			// repeats the check in checkedDecisionVectorSize: a zero size gives the same message
			// whichever runs first.
			requirePositiveSizes(I, n, d);
			return toDimension(size);
		}
	}

	std::uint64_t decisionVectorSize(std::uint64_t I, std::uint64_t n, std::uint64_t d)
	{
		// Each sub-interval adds its n d nodal values and its one length: I = 3, n = 5, d = 2
		// gives 3 * 11 = 33. Nothing is checked here; decisionVectorDimension tests the sizes
		// first.
		return I * (n * d + 1);
	}

	int decisionVectorDimension(std::uint64_t I, std::uint64_t n, std::uint64_t d)
	{
		return checkedDecisionVectorSize(I, n, d);
	}

	bool hasShape(const Polynomial& p, std::uint64_t I, std::uint64_t n, std::uint64_t d)
	{
		return p.intervalPartition().size() == I && p.numberOfGLPoints() == n && p.codomainDimension() == d
			&& static_cast<std::uint64_t>(p.size()) == I * n * d;
	}

	// --- FunctionVecToPol

	FunctionVecToPol::FunctionVecToPol(std::uint64_t domainDimension, std::uint64_t I, std::uint64_t n, std::uint64_t d)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(checkedDimension(I, n, d, domainDimension), checkedDecisionVectorSize(I, n, d))
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dim(d)
	{
	}

	FunctionVecToPol::FunctionVecToPol(const FunctionVecToPol& other) = default;
	FunctionVecToPol::~FunctionVecToPol() = default;

	Any FunctionVecToPol::codomainBufferImpl() const
	{
		// Built with the stored shape, so it passes the hasShape test that
		// VectorToPolynomial::valueImpl applies to its output.
		return makeAny(Polynomial(m_numberOfIntervals, m_nglp, m_dim));
	}

	// --- FunctionPolToVec

	FunctionPolToVec::FunctionPolToVec(std::uint64_t I, std::uint64_t n, std::uint64_t d, std::uint64_t m)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(checkedDecisionVectorSize(I, n, d), checkedDimension(I, n, d, m))
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dim(d)
	{
	}

	FunctionPolToVec::FunctionPolToVec(const FunctionPolToVec& other) = default;
	FunctionPolToVec::~FunctionPolToVec() = default;

	Any FunctionPolToVec::codomainBufferImpl() const
	{
		// The conversion evaluates Eigen's lazy random expression, so makeAny receives a plain
		// vector.
		return makeAny(Eigen::VectorXd(Eigen::VectorXd::Random(codomainDimension())));
	}

	// --- FunctionPolToPol

	FunctionPolToPol::FunctionPolToPol(std::uint64_t I, std::uint64_t n, std::uint64_t dIn, std::uint64_t dOut)
		: AbstractFunctionBase()
		, AbstractFunctionSparseDifferential(checkedDecisionVectorSize(I, n, dIn), checkedDecisionVectorSize(I, n, dOut))
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dimIn(dIn)
		, m_dimOut(dOut)
	{
	}

	FunctionPolToPol::FunctionPolToPol(const FunctionPolToPol& other) = default;
	FunctionPolToPol::~FunctionPolToPol() = default;

	Any FunctionPolToPol::codomainBufferImpl() const
	{
		return makeAny(Polynomial(m_numberOfIntervals, m_nglp, m_dimOut));
	}

	// --- VectorToPolynomial

	VectorToPolynomial::VectorToPolynomial(std::uint64_t I, std::uint64_t n, std::uint64_t d)
		: AbstractFunctionBase()
		, FunctionVecToPol(static_cast<std::uint64_t>(checkedDecisionVectorSize(I, n, d)), I, n, d)
	{
	}

	VectorToPolynomial::VectorToPolynomial(const VectorToPolynomial& other) = default;
	// The framework bases start their statistics afresh either way: a move is a copy.
	VectorToPolynomial::VectorToPolynomial(VectorToPolynomial&& other)
		: AbstractFunctionBase()
		, FunctionVecToPol(other)
	{
	}
	VectorToPolynomial::~VectorToPolynomial() = default;

	SparseJacobian VectorToPolynomial::differentialSparsityStructure() const
	{
		SparseJacobian identity(codomainDimension(), domainDimension());
		identity.setIdentity();
		identity.makeCompressed();
		return identity;
	}

	bool VectorToPolynomial::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& p) const
	{
		const auto I = static_cast<Eigen::Index>(m_numberOfIntervals);
		// Domain and codomain dimensions are both N here, so either can measure x. Testing first
		// keeps the reads through x[i], head and tail within bounds.
		if (x.size() != codomainDimension())
		{
			LOG_ERROR("", "The decision vector has " << x.size() << " entries instead of " << codomainDimension());
			return false;
		}
		if (!hasShape(p, m_numberOfIntervals, m_nglp, m_dim))
		{
			LOG_ERROR("", "The output polynomial does not have the shape (" << sizesText(m_numberOfIntervals, m_nglp, m_dim) << ")");
			return false;
		}
		// All lengths are tested before the first write, so a refusal at the last one still leaves
		// p as it was.
		for (Eigen::Index i = 0; i < I; ++i)
		{
			// Written so that NaN is refused as well.
			if (!(x[i] > MinimumLength))
			{
				LOG_ERROR("", "Cannot have too small interval lenghts");
				return false;
			}
		}
		// Lengths become breakpoints counted from time 0: 0.5 and 1.5 give 0, 0.5 and 2.
		p.intervalPartition() = IntervalPartitionXd(0.0, Eigen::VectorXd(x.head(I)));
		p.vectorXd() = x.tail(x.size() - I);
		return true;
	}

	bool VectorToPolynomial::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& p, SparseJacobianRef& J) const
	{
		// The number of entries is compared, not their places: J must come from
		// differentialSparsityStructure, because the loop below sets whatever is stored to 1.
		if (J.nonZeros() != domainDimension())
			return false;
		// A refused x leaves J untouched.
		if (!valueImpl(x, p))
			return false;
		for (Eigen::Index row = 0; row < J.outerSize(); ++row)
			for (SparseJacobianRef::InnerIterator e(J, row); e; ++e)
				e.valueRef() = 1.0;
		return true;
	}
}
