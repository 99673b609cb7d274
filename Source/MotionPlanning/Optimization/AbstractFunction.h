#pragma once
// The typed levels of the differentiable function tree over a domain type D and a codomain
// type C:
//
//   AbstractFunctionBase                 untyped face (virtual base)
//   AbstractFunctionTpl<D, C>            dimensions, statistics, typed and untyped entries
//   AbstractFunction<D, C>               what concrete functions derive from
//   AbstractFunctionDenseDifferential    native dense Jacobian; sparse by conversion
//   AbstractFunctionSparseDifferential   native sparse Jacobian; dense by conversion
//
// `AbstractFunction<Eigen::VectorXd, double>` is a vector function with one output coordinate:
// it derives from `AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>`, not from a typed level
// of its own.
//
// A concrete function implements the typed `valueImpl`, its native Jacobian operation,
// `codomainBufferImpl` where its base has no default, and, for a sparse one,
// `differentialSparsityStructure`. Values reach the typed operations as the views of
// FunctionValueTraits.h: a domain `Eigen::VectorXd` as `const Eigen::Ref<const VectorXd>&`, a
// codomain one as `Eigen::Ref<VectorXd>&`, a class by reference.
//
// Counted entries (`value(x, y)`, `valueAndDifferential(x, y, J)`) add one to a call count and
// time the call with a host `Timer`; they check no size and allocate nothing. The untyped
// entries check the Jacobian's size and the value types and count nothing. The statistics live
// in mutable members: one function object is evaluated by one thread at a time.
//
// The templates are compiled once, in AbstractFunctionInstances.cpp, for the pairs of
// VANTOREL_FUNCTION_PAIRS below; a new pair is added to that list only.

#include "MotionPlanning/Optimization/AbstractFunctionBase.h"
#include "MotionPlanning/Optimization/Any.h"
#include "MotionPlanning/Optimization/FunctionValueTraits.h"

#include "MotionPlanning/IntervalPartitionXd.h"
#include "MotionPlanning/MPolynomial.h"
#include "MotionPlanning/Polynomial.h"
#include "MotionPlanning/PolynomialSE3.h"

#include <Core/Timer.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace Detail
	{
		using DenseJacobianBlock = Eigen::Map<AbstractFunctionBase::DenseJacobian, 0, Eigen::OuterStride<>>;

		/// The stored values of J seen as a row-major m x n matrix, which is what they are when
		/// J holds the full m x n pattern: J compressed, of m rows and n columns (a dimension 0
		/// takes any count) and storing exactly m * n entries. Empty otherwise, also for a
		/// negative dimension.
		std::optional<DenseJacobianBlock> fullPatternValues(AbstractFunctionBase::SparseJacobianRef& J, int m, int n);

		/// The full m x n pattern, every entry stored with the value 1 and compressed; empty
		/// when a dimension is 0 or negative.
		AbstractFunctionBase::SparseJacobian fullPattern(int m, int n);
	}

	/// The typed level: fixes D and C, holds the dimensions and the call statistics and adapts
	/// the untyped operations to the typed ones.
	template <typename D, typename C>
	class AbstractFunctionTpl : public virtual AbstractFunctionBase
	{
	public:
		/// How the typed operations take x (read) and y (written).
		using DomainArgument = ConstArgumentOf<D>;
		using CodomainArgument = MutableArgumentOf<C>;
		/// How the public entries take y: a view by value, a class by reference.
		using CodomainParameter = MutableParameterOf<C>;
		using ColumnMajorSparseJacobian = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

		/// Dimensions are stored as given: 0 accepts any size, a negative one refuses every size.
		AbstractFunctionTpl(int domainDimension, int codomainDimension);
		/// Copies and moves take the dimensions only; statistics start afresh.
		AbstractFunctionTpl(const AbstractFunctionTpl& other);
		AbstractFunctionTpl(AbstractFunctionTpl&& other);
		AbstractFunctionTpl& operator=(const AbstractFunctionTpl&) = delete;
		AbstractFunctionTpl& operator=(AbstractFunctionTpl&&) = delete;
		~AbstractFunctionTpl() override;

		int domainDimension() const override;
		int codomainDimension() const override;

		using AbstractFunctionBase::value;
		using AbstractFunctionBase::valueAndDifferential;

		/// The value at x in a fresh codomain buffer; empty when the buffer holds no C or the
		/// evaluation fails. Goes through the untyped entry: neither counted nor timed.
		std::optional<C> value(DomainArgument x) const;
		/// Counted value call.
		bool value(DomainArgument x, CodomainParameter y) const;
		/// Counted value-and-differential calls.
		bool valueAndDifferential(DomainArgument x, CodomainParameter y, DenseJacobianRef J) const;
		bool valueAndDifferential(DomainArgument x, CodomainParameter y, SparseJacobianRef J) const;
		/// Through a row-major copy of J that is assigned back whatever the result: counts two
		/// calls (this one and the sparse entry).
		bool valueAndDifferential(DomainArgument x, CodomainParameter y, ColumnMajorSparseJacobian& J) const;

		double getPassedMsForValue() const;
		double getPassedMsForValueAndDifferential() const;
		/// Milliseconds per counted call; NaN before the first call (0 / 0).
		double getMeanTimeMsForValue() const;
		double getMeanTimeMsForValueAndDifferential() const;
		/// Both counts to 0, both timers reset.
		void resetTimers();

		std::uint64_t valueCallCount() const { return m_valueCount; }
		std::uint64_t differentialCallCount() const { return m_differentialCount; }

	protected:
		/// True when the stored dimension is 0, or positive and equal to n (m).
		bool checkInputSize(int n) const;
		bool checkOutputSize(int m) const;
		bool checkInputAndOutputSize(int n, int m) const;

		virtual bool valueImpl(DomainArgument x, CodomainArgument y) const = 0;
		virtual bool valueAndDifferentialDenseImpl(DomainArgument x, CodomainArgument y, DenseJacobianRef& J) const = 0;
		virtual bool valueAndDifferentialSparseImpl(DomainArgument x, CodomainArgument y, SparseJacobianRef& J) const = 0;

		/// The stored dimensions, for subclasses that set them as they grow (stacks,
		/// compositions).
		const int& codomainDimensionRef() const override;
		int& codomainDimensionRef() override;
		const int& domainDimensionRef() const override;
		int& domainDimensionRef() override;

	private:
		bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const override;
		bool valueImpl(AnyConstRef& x, AnyRef& y) const override;

		/// The typed views of x and y, each empty (and logged) when of another type.
		std::pair<std::optional<ConstViewOf<D>>, std::optional<MutableViewOf<C>>> getDomainAndCodomain(AnyConstRef& x, AnyRef& y) const;

		int m_domainDimension;
		int m_codomainDimension;
		mutable Vantorel::Timer m_valueTimer;
		mutable Vantorel::Timer m_differentialTimer;
		mutable std::uint64_t m_valueCount = 0;
		mutable std::uint64_t m_differentialCount = 0;
	};

/// Every (domain, codomain) pair the tree is compiled for, with the level its concrete
/// functions derive from: `Dense` or `Sparse` for AbstractFunction##Kind##Differential, `Vector`
/// for the vector pair, whose own subclasses are specialised and only the typed level is
/// compiled. This header declares and AbstractFunctionInstances.cpp defines the instances of
/// the one list: PAIR is called once per entry with (D, C, Kind).
#define VANTOREL_FUNCTION_PAIRS(PAIR)                              \
	PAIR(Eigen::VectorXd, Eigen::VectorXd, Vector)                  \
	PAIR(Eigen::VectorXd, Eigen::Isometry3d, Dense)                 \
	PAIR(Eigen::VectorXd, IntervalPartitionXd, Dense)               \
	PAIR(Eigen::VectorXd, Polynomial, Sparse)                       \
	PAIR(Eigen::VectorXd, PartitionAndWaypoints, Dense)             \
	PAIR(Eigen::Isometry3d, Eigen::VectorXd, Dense)                 \
	PAIR(Eigen::Isometry3d, double, Dense)                          \
	PAIR(PosePair, double, Dense)                                   \
	PAIR(IntervalPartitionXd, double, Dense)                        \
	PAIR(IntervalPartitionXd, Polynomial, Dense)                    \
	PAIR(PartitionAndWaypoints, IntervalPartitionXd, Dense)         \
	PAIR(PartitionAndWaypoints, Polynomial, Dense)                  \
	PAIR(Polynomial, double, Dense)                                 \
	PAIR(MPolynomial<double>, Eigen::VectorXd, Sparse)              \
	PAIR(Polynomial, Eigen::VectorXd, Sparse)                       \
	PAIR(Polynomial, Polynomial, Sparse)                            \
	PAIR(Polynomial, SE3::PolynomialSE3, Sparse)                    \
	PAIR(SE3::PolynomialSE3, Polynomial, Sparse)                    \
	PAIR(SE3::PolynomialSE3, MPolynomial<double>, Sparse)

	// The vector pair's typed level is declared here, before its specialised subclasses; the
	// other pairs' levels at the end of this header.
#define VANTOREL_DECLARE_TYPED_LEVEL_Vector(D, C) extern template class AbstractFunctionTpl<D, C>;
#define VANTOREL_DECLARE_TYPED_LEVEL_Dense(D, C)
#define VANTOREL_DECLARE_TYPED_LEVEL_Sparse(D, C)
#define VANTOREL_DECLARE_TYPED_LEVEL(D, C, Kind) VANTOREL_DECLARE_TYPED_LEVEL_##Kind(D, C)
	VANTOREL_FUNCTION_PAIRS(VANTOREL_DECLARE_TYPED_LEVEL)
#undef VANTOREL_DECLARE_TYPED_LEVEL
#undef VANTOREL_DECLARE_TYPED_LEVEL_Sparse
#undef VANTOREL_DECLARE_TYPED_LEVEL_Dense
#undef VANTOREL_DECLARE_TYPED_LEVEL_Vector

	/// The level concrete functions derive from.
	template <typename D, typename C>
	class AbstractFunction : public AbstractFunctionTpl<D, C>
	{
	public:
		AbstractFunction(int domainDimension, int codomainDimension)
			: AbstractFunctionTpl<D, C>(domainDimension, codomainDimension)
		{
		}
		AbstractFunction(const AbstractFunction& other) = default;
		~AbstractFunction() override = default;
	};

	/// Functions from R^n to R^m: what an optimiser sees as constraints. Adds entries on the
	/// caller's plain arrays in the optimiser's layouts; they view the arrays in place, count
	/// and time like the typed entries, and allocate nothing.
	template <>
	class AbstractFunction<Eigen::VectorXd, Eigen::VectorXd> : public AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>
	{
	public:
		AbstractFunction(int domainDimension, int codomainDimension);
		AbstractFunction(const AbstractFunction& other) = default;
		~AbstractFunction() override;

		using AbstractFunctionTpl::value;
		using AbstractFunctionTpl::valueAndDifferential;

		/// x of n doubles, y of m. False, with nothing written or counted, when n or m differs
		/// from a non-zero domain or codomain dimension.
		bool value(const double* x, int n, double* y, int m) const;
		/// jacobian: m * n doubles, row-major, entry (i, j) at i * n + j.
		bool valueAndDifferential(const double* x, int n, double* y, int m, double* jacobian) const;
		/// Compressed rows: rowOffsets (m + 1), columnIndices and values (storedCount each).
		/// Without row offsets (null) the whole Jacobian is one row of m * n columns, entry
		/// (i, j) at column i * n + j. The arrays must hold the function's pattern.
		bool valueAndDifferential(const double* x, int n, double* y, int m, double* values, int* rowOffsets, int* columnIndices, int storedCount) const;

		/// Whether the function's Jacobian at x agrees with a 9-point central finite difference
		/// of the given step: the largest entry error, relative to the smaller of the two
		/// largest entries unless either matrix stays below the tolerance everywhere, must be
		/// below the tolerance. Verbose, a failure logs the first row whose error exceeds 5e-4.
		/// Costs 9 n value calls and one value-and-differential call. A wrong size of x or a
		/// failing evaluation is logged (level 4) and false. With n = 0 or m = 0 there is
		/// nothing to compare: true once the Jacobian is evaluated.
		bool finiteDifferenceDifferentialCheck(const Eigen::Ref<const Eigen::VectorXd, 0, Eigen::InnerStride<1>>& x, double step, double tolerance, bool verbose) const;

	private:
		/// A zero vector of the codomain dimension (empty for dimension 0).
		Any codomainBufferImpl() const override;
	};

	/// Functions from R^n to R: a vector function with one output coordinate whose value is
	/// also a `double`. Natively dense, with the full 1 x n pattern; a concrete class supplies
	/// the scalar operations, to which the vector-typed ones are forwarded.
	template <>
	class AbstractFunction<Eigen::VectorXd, double> : public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>
	{
	public:
		/// Domain n, codomain 1.
		explicit AbstractFunction(int n);
		AbstractFunction(int domainDimension, int codomainDimension);
		AbstractFunction(const AbstractFunction& other) = default;
		~AbstractFunction() override;

		DifferentialType differentialType() const override;
		/// 1 x n, every entry stored with the value 1.
		SparseJacobian differentialSparsityStructure() const override;

		using AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::value;
		using AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::valueAndDifferential;

		/// The scalar entries: neither counted nor timed. Each refuses (false, nothing written)
		/// an x whose size differs from a non-zero domain dimension; the Jacobian entries also a
		/// J that is not one row of x's size.
		bool value(const Eigen::Ref<const Eigen::VectorXd>& x, double& f) const;
		bool value(const double* x, int n, double& f) const;
		bool valueAndDifferential(const Eigen::Ref<const Eigen::VectorXd>& x, double& f, DenseJacobianRef J) const;
		/// gradient: n doubles, entry j the derivative by x_j.
		bool valueAndDifferential(const double* x, int n, double& f, double* gradient) const;

	protected:
		virtual bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y) const = 0;
		/// J is one row of n columns.
		virtual bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, DenseJacobianRef& J) const = 0;
		/// No native sparse form unless a subclass gives one.
		virtual bool valueAndDifferentialSparseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, SparseJacobianRef& J) const;

		/// The vector forms: y's first entry is the value (false for an empty y).
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		/// With sizes that fit the function, a non-empty function and J holding the full 1 x n
		/// pattern, the dense scalar operation writes into J's values; otherwise false.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		/// The number 1.
		Any codomainBufferImpl() const override;
	};

	/// A function whose Jacobian is natively dense. Its pattern is full; a sparse request is
	/// answered by writing the dense Jacobian straight into the sparse matrix's values.
	template <typename D, typename C>
	class AbstractFunctionDenseDifferential : public AbstractFunction<D, C>
	{
	public:
		using DenseJacobian = AbstractFunctionBase::DenseJacobian;
		using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
		using DifferentialType = AbstractFunctionBase::DifferentialType;
		using SparseJacobian = AbstractFunctionBase::SparseJacobian;
		using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
		using DomainArgument = typename AbstractFunctionTpl<D, C>::DomainArgument;
		using CodomainArgument = typename AbstractFunctionTpl<D, C>::CodomainArgument;

		AbstractFunctionDenseDifferential(int domainDimension, int codomainDimension);
		AbstractFunctionDenseDifferential(const AbstractFunctionDenseDifferential& other) = default;
		~AbstractFunctionDenseDifferential() override;

		DifferentialType differentialType() const override;
		/// codomain x domain, every entry stored with the value 1; empty with a dimension 0.
		SparseJacobian differentialSparsityStructure() const override;

		/// The codomain x domain Jacobian at x through the untyped entry; empty on failure.
		std::optional<DenseJacobian> differential(DomainArgument x) const;

	protected:
		/// J must be compressed, of the function's shape (a dimension 0 takes any) and store
		/// exactly codomain x domain entries (the full pattern); otherwise false, nothing
		/// written. Then one counted dense call writes into J's values.
		bool valueAndDifferentialSparseImpl(DomainArgument x, CodomainArgument y, SparseJacobianRef& J) const override;
	};

	/// A function whose Jacobian is natively sparse. A dense request evaluates into a buffer
	/// that holds the pattern, made on the first such request and kept (also by copies).
	template <typename D, typename C>
	class AbstractFunctionSparseDifferential : public AbstractFunction<D, C>
	{
	public:
		using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
		using DifferentialType = AbstractFunctionBase::DifferentialType;
		using SparseJacobian = AbstractFunctionBase::SparseJacobian;
		using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
		using DomainArgument = typename AbstractFunctionTpl<D, C>::DomainArgument;
		using CodomainArgument = typename AbstractFunctionTpl<D, C>::CodomainArgument;

		AbstractFunctionSparseDifferential(int domainDimension, int codomainDimension);
		AbstractFunctionSparseDifferential(const AbstractFunctionSparseDifferential& other);
		~AbstractFunctionSparseDifferential() override;

		DifferentialType differentialType() const override;

		/// The Jacobian at x with the pattern of `differentialSparsityStructure`; empty on
		/// failure.
		std::optional<SparseJacobian> differential(DomainArgument x) const;

	protected:
		/// J is set to zero; one counted sparse call evaluates into the buffer, whose entries
		/// are then copied into J. False (J zero) when the evaluation fails or J's shape is not
		/// the pattern's.
		bool valueAndDifferentialDenseImpl(DomainArgument x, CodomainArgument y, DenseJacobianRef& J) const override;

	private:
		mutable std::optional<SparseJacobian> m_sparseDifferentialBuffer;
	};

	// The levels of the other pairs of VANTOREL_FUNCTION_PAIRS.
#define VANTOREL_DECLARE_LEVELS_Vector(D, C)
#define VANTOREL_DECLARE_LEVELS_Dense(D, C)                  \
	extern template class AbstractFunctionTpl<D, C>; \
	extern template class AbstractFunction<D, C>;    \
	extern template class AbstractFunctionDenseDifferential<D, C>;
#define VANTOREL_DECLARE_LEVELS_Sparse(D, C)                 \
	extern template class AbstractFunctionTpl<D, C>; \
	extern template class AbstractFunction<D, C>;    \
	extern template class AbstractFunctionSparseDifferential<D, C>;
#define VANTOREL_DECLARE_LEVELS(D, C, Kind) VANTOREL_DECLARE_LEVELS_##Kind(D, C)
	VANTOREL_FUNCTION_PAIRS(VANTOREL_DECLARE_LEVELS)
#undef VANTOREL_DECLARE_LEVELS
#undef VANTOREL_DECLARE_LEVELS_Sparse
#undef VANTOREL_DECLARE_LEVELS_Dense
#undef VANTOREL_DECLARE_LEVELS_Vector
}
