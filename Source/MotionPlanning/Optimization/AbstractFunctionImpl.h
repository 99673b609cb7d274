/*
 * Gives one mathematical function two faces, a typed one on vectors or numbers and an untyped one
 * on `Any` views, and bridges dense and sparse Jacobians. The typed entries count and time a call,
 * then hand over to the virtual `Impl` methods; the untyped `Impl` overloads check shapes, unwrap
 * their arguments and forward to those same typed `Impl` methods. A function with a dense
 * differential serves sparse requests by writing into the stored values of the sparse matrix, and
 * one with a sparse differential serves dense requests through a kept sparse buffer. Evaluations
 * are const yet update counters, timers and that buffer, so one object holds state shared between
 * calls.
 */
#pragma once
// Member definitions of the function tree's templates. Included only by
// AbstractFunctionInstances.cpp, which compiles them once for every pair; everyone else sees
// the declarations in AbstractFunction.h.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <algorithm>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	// --- AbstractFunctionTpl: construction and dimensions

	template <typename D, typename C>
	AbstractFunctionTpl<D, C>::AbstractFunctionTpl(int domainDimension, int codomainDimension)
		: m_domainDimension(domainDimension)
		, m_codomainDimension(codomainDimension)
		, m_valueTimer(false)
		, m_differentialTimer(false)
	{
	}

	// Copies the dimensions but builds the timers anew, so time measured on the source does not
	// show up in the copy.
	template <typename D, typename C>
	AbstractFunctionTpl<D, C>::AbstractFunctionTpl(const AbstractFunctionTpl& other)
		: AbstractFunctionBase(other)
		, m_domainDimension(other.m_domainDimension)
		, m_codomainDimension(other.m_codomainDimension)
		, m_valueTimer(false)
		, m_differentialTimer(false)
	{
	}

	// `other` has a name and is therefore an lvalue here: the base is copied, and the source keeps
	// its dimensions and remains usable.
	template <typename D, typename C>
	AbstractFunctionTpl<D, C>::AbstractFunctionTpl(AbstractFunctionTpl&& other)
		: AbstractFunctionBase(other)
		, m_domainDimension(other.m_domainDimension)
		, m_codomainDimension(other.m_codomainDimension)
		, m_valueTimer(false)
		, m_differentialTimer(false)
	{
	}

	template <typename D, typename C>
	AbstractFunctionTpl<D, C>::~AbstractFunctionTpl() = default;

	template <typename D, typename C>
	int AbstractFunctionTpl<D, C>::domainDimension() const
	{
		return m_domainDimension;
	}

	template <typename D, typename C>
	int AbstractFunctionTpl<D, C>::codomainDimension() const
	{
		return m_codomainDimension;
	}

	template <typename D, typename C>
	const int& AbstractFunctionTpl<D, C>::codomainDimensionRef() const
	{
		return m_codomainDimension;
	}

	// Hands out the field itself, so a dimension changed through it takes effect at the next size
	// check. `domainDimensionRef` does the same for the domain.
	template <typename D, typename C>
	int& AbstractFunctionTpl<D, C>::codomainDimensionRef()
	{
		return m_codomainDimension;
	}

	template <typename D, typename C>
	const int& AbstractFunctionTpl<D, C>::domainDimensionRef() const
	{
		return m_domainDimension;
	}

	template <typename D, typename C>
	int& AbstractFunctionTpl<D, C>::domainDimensionRef()
	{
		return m_domainDimension;
	}

	// --- size checks

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::checkInputSize(int n) const
	{
		// `DynamicDimension` switches the check off and accepts whatever size comes in. Otherwise
		// the dimension must be positive and equal to n: a dimension of 3 accepts 3 and refuses 4.
		if (domainDimensionRef() == DynamicDimension)
			return true;
		const int dimension = domainDimension();
		return dimension > 0 && dimension == n;
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::checkOutputSize(int m) const
	{
		if (codomainDimensionRef() == DynamicDimension)
			return true;
		const int dimension = codomainDimension();
		return dimension > 0 && dimension == m;
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::checkInputAndOutputSize(int n, int m) const
	{
		return checkInputSize(n) && checkOutputSize(m);
	}

	// --- counted entries

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::value(DomainArgument x, CodomainParameter y) const
	{
		// Counted before the evaluation, so a failed call enters the count and the time as well.
		++m_valueCount;
		m_valueTimer.start();
		const bool ok = valueImpl(x, y);
		m_valueTimer.pause();
		return ok;
	}

	// J is a view taken by value: what the implementation writes through it lands in the caller's
	// matrix. The named parameter also supplies the lvalue that the `Impl` method's non-const
	// reference needs.
	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueAndDifferential(DomainArgument x, CodomainParameter y, DenseJacobianRef J) const
	{
		++m_differentialCount;
		m_differentialTimer.start();
		const bool ok = valueAndDifferentialDenseImpl(x, y, J);
		m_differentialTimer.pause();
		return ok;
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueAndDifferential(DomainArgument x, CodomainParameter y, SparseJacobianRef J) const
	{
		++m_differentialCount;
		m_differentialTimer.start();
		const bool ok = valueAndDifferentialSparseImpl(x, y, J);
		m_differentialTimer.pause();
		return ok;
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueAndDifferential(DomainArgument x, CodomainParameter y, ColumnMajorSparseJacobian& J) const
	{
		++m_differentialCount;
		m_differentialTimer.start();
		// The evaluation works on row-major storage, so it runs on a converted copy that starts
		// with the pattern and values of J.
		SparseJacobian rowMajor(J);
		// A dense function reaches the stored values as one block, which needs compressed storage
		// without gaps between rows.
		rowMajor.makeCompressed();
		const bool ok = valueAndDifferential(x, y, SparseJacobianRef(rowMajor));
		// Copied back whatever `ok` says, so after a failure J holds whatever the evaluation left
		// in the copy.
		J = rowMajor;
		m_differentialTimer.pause();
		return ok;
	}

	// --- untyped entries

	template <typename D, typename C>
	std::optional<C> AbstractFunctionTpl<D, C>::value(DomainArgument x) const
	{
		Any buffer = codomainBuffer();
		// The buffer must really hold a C before anything is written, because the dereference of
		// `heldValue` below relies on it.
		if (!anyCast<C>(buffer))
			return std::nullopt;
		// Qualified with the base to go through the untyped entry. The view refers to the local
		// buffer, so the result is read from there afterwards.
		if (!AbstractFunctionBase::value(makeAnyConstRef(x), makeAnyRef(buffer)))
			return std::nullopt;
		return std::optional<C>(std::in_place, *Detail::heldValue<C>(buffer));
	}

	// Tries both casts before returning, so two wrong types give two log lines. Either half may be
	// empty, and callers test both before dereferencing.
	template <typename D, typename C>
	std::pair<std::optional<ConstViewOf<D>>, std::optional<MutableViewOf<C>>> AbstractFunctionTpl<D, C>::getDomainAndCodomain(AnyConstRef& x, AnyRef& y) const
	{
		std::pair<std::optional<ConstViewOf<D>>, std::optional<MutableViewOf<C>>> views(anyConstRefCast<D>(x), anyRefCast<C>(y));
		if (!views.first)
			logIncorrectValue("domain", typeid(D), x);
		if (!views.second)
			logIncorrectValue("codomain", typeid(C), y);
		return views;
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueImpl(AnyConstRef& x, AnyRef& y) const
	{
		auto [domain, codomain] = getDomainAndCodomain(x, y);
		if (!domain || !codomain)
			return false;
		return valueImpl(ValueTraits<D>::constArgument(*domain), ValueTraits<C>::mutableArgument(*codomain));
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const
	{
		// Columns belong to the domain and rows to the codomain: a function from R^3 to R^2 takes
		// a J of 2 x 3. The shape is tested before the unwrapping, so a wrong shape returns false
		// without a type message.
		if (!checkInputSize(static_cast<int>(J.cols())) || !checkOutputSize(static_cast<int>(J.rows())))
			return false;
		auto [domain, codomain] = getDomainAndCodomain(x, y);
		if (!domain || !codomain)
			return false;
		return valueAndDifferentialDenseImpl(ValueTraits<D>::constArgument(*domain), ValueTraits<C>::mutableArgument(*codomain), J);
	}

	template <typename D, typename C>
	bool AbstractFunctionTpl<D, C>::valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const
	{
		if (!checkInputSize(static_cast<int>(J.cols())) || !checkOutputSize(static_cast<int>(J.rows())))
			return false;
		auto [domain, codomain] = getDomainAndCodomain(x, y);
		if (!domain || !codomain)
			return false;
		return valueAndDifferentialSparseImpl(ValueTraits<D>::constArgument(*domain), ValueTraits<C>::mutableArgument(*codomain), J);
	}

	// --- statistics

	template <typename D, typename C>
	double AbstractFunctionTpl<D, C>::getPassedMsForValue() const
	{
		return m_valueTimer.getPassedMs();
	}

	template <typename D, typename C>
	double AbstractFunctionTpl<D, C>::getPassedMsForValueAndDifferential() const
	{
		return m_differentialTimer.getPassedMs();
	}

	template <typename D, typename C>
	double AbstractFunctionTpl<D, C>::getMeanTimeMsForValue() const
	{
		// With 10 ms over 4 calls this gives 2.5. Right after `resetTimers` the divisor is 0 and
		// the result is not a finite number.
		return m_valueTimer.getPassedMs() / static_cast<double>(m_valueCount);
	}

	template <typename D, typename C>
	double AbstractFunctionTpl<D, C>::getMeanTimeMsForValueAndDifferential() const
	{
		return m_differentialTimer.getPassedMs() / static_cast<double>(m_differentialCount);
	}

	// Counts and times go back together, since the means divide one by the other; clearing only
	// one of them would distort the means.
	template <typename D, typename C>
	void AbstractFunctionTpl<D, C>::resetTimers()
	{
		m_valueCount = 0;
		m_differentialCount = 0;
		m_valueTimer.reset();
		m_differentialTimer.reset();
	}

	// --- dense differential

	template <typename D, typename C>
	AbstractFunctionDenseDifferential<D, C>::AbstractFunctionDenseDifferential(int domainDimension, int codomainDimension)
		: AbstractFunction<D, C>(domainDimension, codomainDimension)
	{
	}

	template <typename D, typename C>
	AbstractFunctionDenseDifferential<D, C>::~AbstractFunctionDenseDifferential() = default;

	template <typename D, typename C>
	auto AbstractFunctionDenseDifferential<D, C>::differentialType() const -> DifferentialType
	{
		return DifferentialType::Dense;
	}

	template <typename D, typename C>
	auto AbstractFunctionDenseDifferential<D, C>::differentialSparsityStructure() const -> SparseJacobian
	{
		return Detail::fullPattern(this->codomainDimension(), this->domainDimension());
	}

	template <typename D, typename C>
	auto AbstractFunctionDenseDifferential<D, C>::differential(DomainArgument x) const -> std::optional<DenseJacobian>
	{
		// Value and Jacobian are computed together; the value lands in this buffer and is dropped
		// at the end.
		Any buffer = this->codomainBuffer();
		const int m = this->codomainDimension();
		const int n = this->domainDimension();
		// A negative dimension fails the size check below anyway; it must not size a matrix.
		DenseJacobian J = DenseJacobian::Zero(std::max(m, 0), std::max(n, 0));
		if (!anyCast<C>(buffer))
			return std::nullopt;
		if (m < 0 || n < 0)
			return std::nullopt;
		if (!AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(buffer), DenseJacobianRef(J)))
			return std::nullopt;
		return J;
	}

	// The block is a dense view of the values J stores, so the dense evaluation fills J directly
	// and nothing is copied back. This works only when J stores every entry: for 2 x 3 that means
	// 6 values, zeros included.
	template <typename D, typename C>
	bool AbstractFunctionDenseDifferential<D, C>::valueAndDifferentialSparseImpl(DomainArgument x, CodomainArgument y, SparseJacobianRef& J) const
	{
		std::optional<Detail::DenseJacobianBlock> block = Detail::fullPatternValues(J, this->codomainDimension(), this->domainDimension());
		if (!block)
			return false;
		return this->valueAndDifferential(x, y, DenseJacobianRef(*block));
	}

	// --- sparse differential

	template <typename D, typename C>
	AbstractFunctionSparseDifferential<D, C>::AbstractFunctionSparseDifferential(int domainDimension, int codomainDimension)
		: AbstractFunction<D, C>(domainDimension, codomainDimension)
	{
	}

	// The virtual base is named here because the most derived class constructs it; the initialiser
	// inside `AbstractFunctionTpl` is skipped in that case. A buffer already built is copied too,
	// which spares the copy from asking for the pattern again.
	template <typename D, typename C>
	AbstractFunctionSparseDifferential<D, C>::AbstractFunctionSparseDifferential(const AbstractFunctionSparseDifferential& other)
		: AbstractFunctionBase(other)
		, AbstractFunction<D, C>(other)
		, m_sparseDifferentialBuffer(other.m_sparseDifferentialBuffer)
	{
	}

	template <typename D, typename C>
	AbstractFunctionSparseDifferential<D, C>::~AbstractFunctionSparseDifferential() = default;

	template <typename D, typename C>
	auto AbstractFunctionSparseDifferential<D, C>::differentialType() const -> DifferentialType
	{
		return DifferentialType::Sparse;
	}

	template <typename D, typename C>
	auto AbstractFunctionSparseDifferential<D, C>::differential(DomainArgument x) const -> std::optional<SparseJacobian>
	{
		Any buffer = this->codomainBuffer();
		// The pattern is fetched for this call and the evaluation fills in its values, so the
		// caller receives a matrix of its own.
		SparseJacobian J = this->differentialSparsityStructure();
		if (!anyCast<C>(buffer))
			return std::nullopt;
		if (!AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(buffer), SparseJacobianRef(J)))
			return std::nullopt;
		return J;
	}

	template <typename D, typename C>
	bool AbstractFunctionSparseDifferential<D, C>::valueAndDifferentialDenseImpl(DomainArgument x, CodomainArgument y, DenseJacobianRef& J) const
	{
		// Only stored entries are copied below, so the remaining ones must be 0 beforehand. A
		// failure after this point leaves J zeroed.
		J.setZero();
		if (!m_sparseDifferentialBuffer)
		{
			// Built at the first dense request, when the derived class's pattern can be reached; a
			// virtual call from the constructor would not get there. The pattern is then kept, so
			// it must not change between evaluations.
			m_sparseDifferentialBuffer.emplace(this->differentialSparsityStructure());
			m_sparseDifferentialBuffer->makeCompressed();
		}
		SparseJacobian& buffer = *m_sparseDifferentialBuffer;
		// Only with a dimension 0 can J differ from the pattern; there is nowhere to copy to.
		if (buffer.rows() != J.rows() || buffer.cols() != J.cols())
			return false;
		// The buffer is not cleared between calls: a stored entry that the sparse evaluation does
		// not write keeps its previous number and would be copied into J.
		if (!this->valueAndDifferential(x, y, SparseJacobianRef(buffer)))
			return false;
		// The outer index is the row because the storage is row-major. If row 0 stores only column
		// 2, just J(0, 2) is written and the rest of that row stays 0.
		for (Eigen::Index row = 0; row < buffer.outerSize(); ++row)
			for (typename SparseJacobian::InnerIterator entry(buffer, row); entry; ++entry)
				J(row, entry.col()) = entry.value();
		return true;
	}
}
