/*
 * Lets a function written for one kind of Jacobian answer requests for the other. A sparse request
 * to the dense base becomes a dense view over J's stored values, which the concrete class then
 * fills directly. A dense request to the sparse base passes through a buffer kept between calls,
 * so a const evaluation changes the object and calls on one object must not overlap.
 */
#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	// --- dense

	FunctionRnToRmDenseDifferential::FunctionRnToRmDenseDifferential(int n, int m)
		: AbstractFunction(n, m)
	{
	}

	FunctionRnToRmDenseDifferential::~FunctionRnToRmDenseDifferential() = default;

	AbstractFunctionBase::DifferentialType FunctionRnToRmDenseDifferential::differentialType() const
	{
		return DifferentialType::Dense;
	}

	AbstractFunctionBase::SparseJacobian FunctionRnToRmDenseDifferential::differentialSparsityStructure() const
	{
		return Detail::fullPattern(codomainDimension(), domainDimension());
	}

	bool FunctionRnToRmDenseDifferential::valueAndDifferentialSparseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		std::optional<Detail::DenseJacobianBlock> block = Detail::fullPatternValues(J, codomainDimension(), domainDimension());
		if (!block)
			return false;
		DenseJacobianRef view(*block);
		return valueAndDifferentialDenseImpl(x, y, view);
	}

	// --- sparse

	FunctionRnToRmSparseDifferential::FunctionRnToRmSparseDifferential(int n, int m)
		: AbstractFunction(n, m)
	{
	}

	// AbstractFunctionBase is a virtual base, so it is named here: left out, it would be
	// default-constructed instead of copied from other.
	FunctionRnToRmSparseDifferential::FunctionRnToRmSparseDifferential(const FunctionRnToRmSparseDifferential& other)
		: AbstractFunctionBase(other)
		, AbstractFunction(other)
		, m_sparseDifferentialBuffer(other.m_sparseDifferentialBuffer)
	{
	}

	FunctionRnToRmSparseDifferential::~FunctionRnToRmSparseDifferential() = default;

	AbstractFunctionBase::DifferentialType FunctionRnToRmSparseDifferential::differentialType() const
	{
		return DifferentialType::Sparse;
	}

	bool FunctionRnToRmSparseDifferential::valueAndDifferentialDenseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		if (!checkInputSize(static_cast<int>(x.size())) || !checkOutputSize(static_cast<int>(y.size())))
			return false;
		if (!checkInputSize(static_cast<int>(J.cols())) || !checkOutputSize(static_cast<int>(J.rows())))
			return false;
		// Only stored entries are copied below, so positions outside the pattern would otherwise
		// keep the caller's old numbers.
		J.setZero();
		if (!m_sparseDifferentialBuffer)
		{
			// The pattern is asked for once and never refreshed, so a concrete class must keep its
			// structure fixed after the first dense request.
			m_sparseDifferentialBuffer.emplace(differentialSparsityStructure());
			m_sparseDifferentialBuffer->makeCompressed();
		}
		SparseJacobian& buffer = *m_sparseDifferentialBuffer;
		// Only with a dimension 0 can J differ from the pattern; there is nowhere to copy to.
		if (buffer.rows() != J.rows() || buffer.cols() != J.cols())
			return false;
		if (!valueAndDifferential(x, y, SparseJacobianRef(buffer)))
			return false;
		// The outer index is the row. Writing by (row, column) makes the result independent of how
		// J is laid out in memory.
		for (Eigen::Index row = 0; row < buffer.outerSize(); ++row)
			for (SparseJacobian::InnerIterator entry(buffer, row); entry; ++entry)
				J(row, entry.col()) = entry.value();
		return true;
	}
}
