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
// The templates are compiled once, for the pairs listed at the end of this header; a new pair
// is added there and in AbstractFunctionInstances.cpp.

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

	private:
		bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const override;
		bool valueImpl(AnyConstRef& x, AnyRef& y) const override;
		const int& codomainDimensionRef() const override;
		int& codomainDimensionRef() override;
		const int& domainDimensionRef() const override;
		int& domainDimensionRef() override;

		/// The typed views of x and y, each empty (and logged) when of another type.
		std::pair<std::optional<ConstViewOf<D>>, std::optional<MutableViewOf<C>>> getDomainAndCodomain(AnyConstRef& x, AnyRef& y) const;

		int m_domainDimension;
		int m_codomainDimension;
		mutable Vantorel::Timer m_valueTimer;
		mutable Vantorel::Timer m_differentialTimer;
		mutable std::uint64_t m_valueCount = 0;
		mutable std::uint64_t m_differentialCount = 0;
	};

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

	/// Functions from R^n to R^m: what an optimiser sees as constraints.
	template <>
	class AbstractFunction<Eigen::VectorXd, Eigen::VectorXd> : public AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>
	{
	public:
		AbstractFunction(int domainDimension, int codomainDimension);
		AbstractFunction(const AbstractFunction& other) = default;
		~AbstractFunction() override;
	};

	/// Functions from R^n to R: a vector function with one output coordinate whose value is
	/// also a `double`. Natively dense.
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

	protected:
		virtual bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y) const = 0;
		/// J is one row of n columns.
		virtual bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, DenseJacobianRef& J) const = 0;
		/// No native sparse form unless a subclass gives one.
		virtual bool valueAndDifferentialSparseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, SparseJacobianRef& J) const;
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

	// The pairs the tree is compiled for (AbstractFunctionInstances.cpp).
	extern template class AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>;

#define VANTOREL_FUNCTION_PAIR_DECLARATIONS(D, C, Kind)                 \
	extern template class AbstractFunctionTpl<D, C>;                              \
	extern template class AbstractFunction<D, C>;                                 \
	extern template class AbstractFunction##Kind##Differential<D, C>;

	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::VectorXd, Eigen::Isometry3d, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::VectorXd, IntervalPartitionXd, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::VectorXd, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::VectorXd, PartitionAndWaypoints, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::Isometry3d, Eigen::VectorXd, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Eigen::Isometry3d, double, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(PosePair, double, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(IntervalPartitionXd, double, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(IntervalPartitionXd, Polynomial, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(PartitionAndWaypoints, IntervalPartitionXd, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(PartitionAndWaypoints, Polynomial, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Polynomial, double, Dense)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Polynomial, Eigen::VectorXd, Sparse)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Polynomial, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(Polynomial, SE3::PolynomialSE3, Sparse)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(SE3::PolynomialSE3, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_DECLARATIONS(SE3::PolynomialSE3, MPolynomial<double>, Sparse)

#undef VANTOREL_FUNCTION_PAIR_DECLARATIONS
}
