/*
 * Evaluates linear maps on a polynomial's nodal values as a stored row-major sparse matrix times
 * the value vector, and hands the same matrix out as the Jacobian. Constructors build the matrix
 * on a standard partition and compress it; where entries depend on the interval lengths, valueImpl
 * first rewrites them from the evaluated polynomial's partition. Sparse evaluations of these
 * matrix members go through valueAndOperator, which checks the caller's pattern, runs the value
 * step and only then copies the entries, so that the Jacobian belongs to the polynomial just
 * evaluated. The two converters hold no matrix and write ones, and the integral keeps a dense row
 * of weights.
 */
#include "MotionPlanning/Optimization/PolynomialOperators.h"

#include "MotionPlanning/PolynomialOperators.h"

#include <stdexcept>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialOperators
{
	namespace Builders = MotionPlanning::PolynomialOperators;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	namespace
	{
		/// Every operator addresses the I n d nodal values: none of the counts may be 0.
		std::size_t positive(std::size_t count, const char* what)
		{
			// Throwing here stops construction early: the base class computes its dimensions
			// through valueCount before a derived class builds its matrix, so no builder is called
			// with a zero count.
			if (count == 0)
				throw std::invalid_argument(std::string("Polynomial operator: ") + what + " must not be 0");
			return count;
		}

		int valueCount(std::size_t I, std::size_t n, std::size_t d)
		{
			return static_cast<int>(positive(I, "the sub-interval count") * positive(n, "the point count") * positive(d, "the dimension"));
		}

		/// U: [0, I] in sub-intervals of length 1.
		IntervalPartitionXd unitLengths(std::size_t I)
		{
			// I = 3 gives the break points 0, 1, 2, 3. Entries that depend on the lengths hold for
			// this partition only until the first evaluation replaces them.
			return IntervalPartitionXd(0.0, static_cast<double>(I), static_cast<int>(I));
		}

		// Compression removes the spare room between rows, so the difference of two neighbouring
		// outer indices of M is exactly that row's entry count. carriesPattern and copyValues read
		// M this way and would miscount on an uncompressed matrix.
		OperatorMatrix compressed(OperatorMatrix M)
		{
			M.makeCompressed();
			return M;
		}

		// The three counts are compared one by one because equal products do not mean equal
		// shapes: I = 2, n = 3 and I = 3, n = 2 hold equally many values but place their nodes
		// differently.
		bool hasShape(const Polynomial& x, std::size_t I, std::size_t n, std::size_t d)
		{
			return x.intervalPartition().size() == I && x.numberOfGLPoints() == n && x.codomainDimension() == d
				&& x.size() == static_cast<std::int64_t>(I * n * d);
		}

		// An uncompressed Eigen matrix keeps separate per-row counts, and its outer differences
		// then include reserved but unused slots. In compressed mode the count array is null and
		// the outer difference is the count. Both forms are handled, so the caller's J need not be
		// compressed.
		Eigen::Index storedInRow(const SparseJacobianRef& J, Eigen::Index row)
		{
			const int* counts = J.innerNonZeroPtr();
			return counts != nullptr ? counts[row] : J.outerIndexPtr()[row + 1] - J.outerIndexPtr()[row];
		}

		/// Whether J has M's shape and, row by row, as many stored entries.
		bool carriesPattern(const SparseJacobianRef& J, const OperatorMatrix& M)
		{
			if (J.rows() != M.rows() || J.cols() != M.cols())
				return false;
			// Only the number of entries per row is compared, not their column indices. J
			// therefore has to be created from differentialSparsityStructure, whose columns are in
			// the same order as M's, for the positional copy to land in the right places.
			for (Eigen::Index row = 0; row < M.rows(); ++row)
				if (storedInRow(J, row) != M.outerIndexPtr()[row + 1] - M.outerIndexPtr()[row])
					return false;
			return true;
		}

		/// M's stored values, row by row and in order, into J's stored entries.
		void copyValues(const OperatorMatrix& M, SparseJacobianRef& J)
		{
			double* values = J.valuePtr();
			const int* outer = J.outerIndexPtr();
			for (Eigen::Index row = 0; row < M.rows(); ++row)
			{
				// M and J are indexed through their own row starts, because an uncompressed J may
				// have gaps between rows. If row 1 starts at 3 in M and at 5 in J, its entry k = 1
				// goes from position 4 to position 6.
				const int from = M.outerIndexPtr()[row];
				const Eigen::Index count = storedInRow(J, row);
				for (Eigen::Index k = 0; k < count; ++k)
					values[outer[row] + k] = M.valuePtr()[from + k];
			}
		}

		/// y = M x.
		void apply(const OperatorMatrix& M, const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y)
		{
			// The product is accumulated straight into y without a temporary, so y must be zeroed
			// first and must not overlap the values of x.
			y.setZero();
			y.noalias() += M * x.vectorXd();
		}

		/// The sparse evaluation of an operator member: J checked first, so that a wrong
		/// pattern leaves everything unwritten; then the value and the copy of M.
		template <typename Value>
		bool valueAndOperator(const OperatorMatrix& M, SparseJacobianRef& J, Value value)
		{
			if (!carriesPattern(J, M))
				return false;
			// The value step has to come before the copy: for the length-dependent operators it is
			// what rewrites M for the current partition. Copying first would hand out the
			// derivative of the previously evaluated polynomial. When the step fails, J keeps its
			// old entries.
			if (!value())
				return false;
			copyValues(M, J);
			return true;
		}

		/// Every stored entry of an identity Jacobian set to 1; false, nothing written, unless
		/// it stores exactly `count` entries.
		bool identityJacobianFits(const SparseJacobianRef& J, int count)
		{
			// This function only counts. The ones are written by writeIdentity, which callers run
			// after the value has succeeded, so a refused evaluation leaves J as it was.
			Eigen::Index stored = 0;
			for (Eigen::Index row = 0; row < J.rows(); ++row)
				stored += storedInRow(J, row);
			return stored == count;
		}

		// Sets what J already stores and inserts nothing, so the columns are those of the caller's
		// pattern. Call it only after identityJacobianFits has accepted J.
		void writeIdentity(SparseJacobianRef& J)
		{
			for (Eigen::Index row = 0; row < J.rows(); ++row)
			{
				double* values = J.valuePtr() + J.outerIndexPtr()[row];
				const Eigen::Index count = storedInRow(J, row);
				for (Eigen::Index k = 0; k < count; ++k)
					values[k] = 1.0;
			}
		}

		OperatorMatrix identity(int size)
		{
			OperatorMatrix I(size, size);
			I.setIdentity();
			I.makeCompressed();
			return I;
		}
	}

	// --- intermediate bases

	FunctionPolToVec::FunctionPolToVec(std::size_t I, std::size_t n, std::size_t d, int codomainDimension)
		: AbstractFunctionSparseDifferential(valueCount(I, n, d), codomainDimension)
		, m_I(I)
		, m_n(n)
		, m_d(d)
	{
	}

	FunctionPolToVec::~FunctionPolToVec() = default;

	Any FunctionPolToVec::codomainBufferImpl() const
	{
		// Random() yields an Eigen expression; the explicit VectorXd evaluates it, so the Any
		// holds a real vector. A dimension of 0, as for continuity with a single sub-interval,
		// gives an empty vector.
		return makeAny(Eigen::VectorXd(Eigen::VectorXd::Random(std::max(codomainDimension(), 0))));
	}

	bool FunctionPolToVec::fits(const Polynomial& x, const Eigen::Ref<Eigen::VectorXd>& y) const
	{
		return hasShape(x, m_I, m_n, m_d) && y.size() == codomainDimension();
	}

	FunctionPolToPol::FunctionPolToPol(std::size_t I, std::size_t n, std::size_t dIn, std::size_t dOut)
		: AbstractFunctionSparseDifferential(valueCount(I, n, dIn), valueCount(I, n, dOut))
		, m_I(I)
		, m_n(n)
		, m_dIn(dIn)
		, m_dOut(dOut)
	{
	}

	FunctionPolToPol::~FunctionPolToPol() = default;

	Any FunctionPolToPol::codomainBufferImpl() const
	{
		return makeAny(Polynomial(m_I, m_n, m_dOut));
	}

	FunctionVecToPol::FunctionVecToPol(int domainDimension, std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionSparseDifferential(domainDimension, valueCount(I, n, d))
		, m_I(I)
		, m_n(n)
		, m_d(d)
	{
	}

	FunctionVecToPol::~FunctionVecToPol() = default;

	Any FunctionVecToPol::codomainBufferImpl() const
	{
		return makeAny(Polynomial(m_I, m_n, m_d));
	}

	// --- end points

	InitialPoint::InitialPoint(std::size_t I, std::size_t n, std::size_t d)
		: FunctionPolToVec(I, n, d, static_cast<int>(d))
		, m_operator(compressed(Builders::getInitialPointMatrix(unitLengths(I), n, d)))
	{
	}

	InitialPoint::~InitialPoint() = default;

	AbstractFunctionBase::SparseJacobian InitialPoint::differentialSparsityStructure() const
	{
		// Returned by value, so the caller owns a matrix with the right pattern and can overwrite
		// its entries without touching m_operator.
		return m_operator;
	}

	bool InitialPoint::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		if (!fits(x, y))
			return false;
		apply(m_operator, x, y);
		return true;
	}

	bool InitialPoint::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		// The qualified call bypasses virtual dispatch, so the value computed is the one that
		// belongs to this class's m_operator even if a further derived class overrides valueImpl.
		// The lambda defers it until J has been accepted.
		return valueAndOperator(m_operator, J, [&] { return InitialPoint::valueImpl(x, y); });
	}

	FinalPoint::FinalPoint(std::size_t I, std::size_t n, std::size_t d)
		: FunctionPolToVec(I, n, d, static_cast<int>(d))
		, m_operator(compressed(Builders::getFinalPointMatrix(unitLengths(I), n, d)))
	{
	}

	FinalPoint::~FinalPoint() = default;

	AbstractFunctionBase::SparseJacobian FinalPoint::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool FinalPoint::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		if (!fits(x, y))
			return false;
		apply(m_operator, x, y);
		return true;
	}

	bool FinalPoint::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return FinalPoint::valueImpl(x, y); });
	}

	// --- end-point derivatives

	InitialPointDerivative::InitialPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: FunctionPolToVec(I, n, d, static_cast<int>(d))
		, m_operator(compressed(Builders::getInitialPointDerivativeMatrix(unitLengths(I), n, d, k)))
		, m_k(k)
	{
	}

	InitialPointDerivative::~InitialPointDerivative() = default;

	AbstractFunctionBase::SparseJacobian InitialPointDerivative::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool InitialPointDerivative::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		// Its builder takes any partition: the shape is checked here, before the refresh.
		if (!fits(x, y))
			return false;
		// Rewrites the stored entries in place through the view, from the lengths of x's
		// partition. The pattern must stay the same, since valueAndOperator compared J with it
		// before this call and copies by position after it.
		Builders::fillInitialPointDerivativeMatrix(x.intervalPartition(), m_n, m_d, m_k, Builders::SparseMatrixView(m_operator));
		apply(m_operator, x, y);
		return true;
	}

	bool InitialPointDerivative::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return InitialPointDerivative::valueImpl(x, y); });
	}

	FinalPointDerivative::FinalPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: FunctionPolToVec(I, n, d, static_cast<int>(d))
		, m_k(k)
		, m_operator(compressed(Builders::getFinalPointDerivativeMatrix(unitLengths(I), n, d, k)))
	{
	}

	FinalPointDerivative::~FinalPointDerivative() = default;

	AbstractFunctionBase::SparseJacobian FinalPointDerivative::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool FinalPointDerivative::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		// The refresh with the polynomial's own counts throws std::invalid_argument for a
		// polynomial of another shape; it is the caller's to catch.
		Builders::fillFinalPointDerivativeMatrix(
			x.intervalPartition(), x.numberOfGLPoints(), x.codomainDimension(), m_k, Builders::SparseMatrixView(m_operator));
		// The refresh looks only at x, so the size of y is still unchecked at this point.
		// Returning here leaves y unwritten, although m_operator already holds the values for x's
		// partition.
		if (!fits(x, y))
			return false;
		apply(m_operator, x, y);
		return true;
	}

	bool FinalPointDerivative::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return FinalPointDerivative::valueImpl(x, y); });
	}

	// --- junctions

	LeftJunctionPoint::LeftJunctionPoint(std::size_t I, std::size_t n, std::size_t d, std::size_t j)
		: FunctionPolToVec(I, n, d, static_cast<int>(d))
		, m_operator(compressed(Builders::getLeftJunctionPointMatrix(unitLengths(I), n, d, j)))
	{
	}

	LeftJunctionPoint::~LeftJunctionPoint() = default;

	AbstractFunctionBase::SparseJacobian LeftJunctionPoint::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool LeftJunctionPoint::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		if (!fits(x, y))
			return false;
		apply(m_operator, x, y);
		return true;
	}

	bool LeftJunctionPoint::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return LeftJunctionPoint::valueImpl(x, y); });
	}

	// One block of d rows for each junction and each order 0 to k: I = 3, k = 1, d = 2 gives 2 * 2
	// * 2 = 8 rows. For I = 0 the unsigned I - 1 wraps around, but the base constructor throws on
	// the zero count before the result is used.
	ContinuityError::ContinuityError(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: FunctionPolToVec(I, n, d, static_cast<int>((I - 1) * (k + 1) * d))
		, m_k(k)
		, m_operator(compressed(Builders::getContinuityErrorMatrix(unitLengths(I), n, d, k)))
	{
	}

	ContinuityError::~ContinuityError() = default;

	AbstractFunctionBase::SparseJacobian ContinuityError::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool ContinuityError::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		// As for the final-point derivative: another shape throws from the refresh.
		Builders::fillContinuityErrorMatrix(x.intervalPartition(), x.numberOfGLPoints(), x.codomainDimension(), m_k, Builders::SparseMatrixView(m_operator));
		// The required length of y is read from the matrix itself. With I = 1 it is 0, and an
		// empty y is then a valid output.
		if (!hasShape(x, m_I, m_n, m_d) || y.size() != m_operator.rows())
			return false;
		apply(m_operator, x, y);
		return true;
	}

	bool ContinuityError::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return ContinuityError::valueImpl(x, y); });
	}

	// --- conversions

	PolynomialToVector::PolynomialToVector(std::size_t I, std::size_t n, std::size_t d)
		: FunctionPolToVec(I, n, d, valueCount(I, n, d))
	{
	}

	PolynomialToVector::~PolynomialToVector() = default;

	AbstractFunctionBase::SparseJacobian PolynomialToVector::differentialSparsityStructure() const
	{
		return identity(domainDimension());
	}

	bool PolynomialToVector::valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		if (x.size() != domainDimension() || y.size() != codomainDimension())
			return false;
		y = x.vectorXd();
		return true;
	}

	bool PolynomialToVector::valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		// J is checked before the value is computed, so that a Jacobian with the wrong entry count
		// leaves y untouched as well.
		if (!identityJacobianFits(J, domainDimension()))
			return false;
		if (!PolynomialToVector::valueImpl(x, y))
			return false;
		writeIdentity(J);
		return true;
	}

	// partition is taken by value, so the caller's object is independent of this one. Its size is
	// read for the base class before it is moved into m_partition; bases are initialised before
	// members, which keeps that order valid.
	VectorToPolynomial::VectorToPolynomial(IntervalPartitionXd partition, std::size_t n, std::size_t d)
		: FunctionVecToPol(valueCount(partition.size(), n, d), partition.size(), n, d)
		, m_partition(std::move(partition))
	{
	}

	VectorToPolynomial::~VectorToPolynomial() = default;

	AbstractFunctionBase::SparseJacobian VectorToPolynomial::differentialSparsityStructure() const
	{
		return identity(domainDimension());
	}

	bool VectorToPolynomial::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const
	{
		// Assigning a partition of another sub-interval count would leave y's values behind.
		if (x.size() != domainDimension() || y.size() != codomainDimension() || y.intervalPartition().size() != m_I)
			return false;
		// The evaluation point carries no time information, so the output's lengths come from the
		// stored partition and replace whatever y had before.
		y.intervalPartition() = m_partition;
		y.vectorXd() = x;
		return true;
	}

	bool VectorToPolynomial::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const
	{
		if (!identityJacobianFits(J, domainDimension()))
			return false;
		if (!VectorToPolynomial::valueImpl(x, y))
			return false;
		writeIdentity(J);
		return true;
	}

	// --- derivative polynomial

	Derivative::Derivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k)
		: FunctionPolToPol(I, n, d, d)
		, m_k(k)
		, m_operator(compressed(Builders::getDerivativeMatrix(static_cast<int>(I), n, d, k)))
		, m_product(m_operator.rows())
	{
	}

	Derivative::~Derivative() = default;

	AbstractFunctionBase::SparseJacobian Derivative::differentialSparsityStructure() const
	{
		return m_operator;
	}

	bool Derivative::valueImpl(const Polynomial& x, Polynomial& y) const
	{
		// Its builder would take the polynomial's own counts: the shapes are checked here.
		if (!hasShape(x, m_I, m_n, m_dIn) || !hasShape(y, m_I, m_n, m_dOut))
			return false;
		Builders::fillDerivativeMatrix(x.intervalPartition(), m_n, m_dIn, m_k, Builders::SparseMatrixView(m_operator));
		y.intervalPartition() = x.intervalPartition();
		// The product goes into a member sized once in the constructor and is copied to y
		// afterwards. Writing it directly would destroy the input halfway through if x and y were
		// the same polynomial, since each row of M reads several values of x.
		m_product.noalias() = m_operator * x.vectorXd();
		y.vectorXd() = m_product;
		return true;
	}

	bool Derivative::valueAndDifferentialSparseImpl(const Polynomial& x, Polynomial& y, SparseJacobianRef& J) const
	{
		return valueAndOperator(m_operator, J, [&] { return Derivative::valueImpl(x, y); });
	}

	// --- integral

	Integral::Integral(std::size_t I, std::size_t n)
		: AbstractFunctionDenseDifferential(valueCount(I, n, 1), 1)
		, m_weights(Builders::getIntegralRowVector(IntervalPartitionXd(0.0, 1.0, static_cast<int>(I)), n))
		, m_I(I)
		, m_n(n)
	{
	}

	Integral::~Integral() = default;

	Any Integral::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	bool Integral::valueImpl(const Polynomial& x, double& y) const
	{
		// The weights are computed for x's own partition with the constructor's point count, and
		// the size test follows. Two sub-intervals of 3 points give 6 weights, so a polynomial
		// with 2 coordinates and 12 values is refused.
		Builders::fillIntegralRowVector(x.intervalPartition(), m_n, m_weights);
		if (x.size() != m_weights.size())
			return false;
		y = x.size() == 0 ? 0.0 : m_weights.dot(x.vectorXd().transpose());
		return true;
	}

	bool Integral::valueAndDifferentialDenseImpl(const Polynomial& x, double& y, DenseJacobianRef& J) const
	{
		// Runs first because it refreshes m_weights for x's partition; both the shape test on J
		// and the row copied into it below rely on those weights.
		if (!Integral::valueImpl(x, y))
			return false;
		if (J.rows() != 1 || J.cols() != m_weights.size())
			return false;
		J.row(0) = m_weights;
		return true;
	}
}
