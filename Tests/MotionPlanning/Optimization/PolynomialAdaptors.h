#pragma once
// Test-only adaptors between vectors and polynomials, so that chains of polynomial operators
// can be driven (and checked against finite differences) as R^n -> R^m compositions. Identity
// maps with identity patterns.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing
{
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	inline SparseJacobian identityPattern(int n)
	{
		SparseJacobian I(n, n);
		I.setIdentity();
		I.makeCompressed();
		return I;
	}

	inline void writeIdentity(SparseJacobianRef& J)
	{
		for (Eigen::Index k = 0; k < J.outerSize(); ++k)
			for (SparseJacobianRef::InnerIterator e(J, k); e; ++e)
				e.valueRef() = 1.0;
	}

	/// A vector as the nodal values of a polynomial of n pieces, nGL nodes and dim coordinates.
	class VectorToPolynomial : public AbstractFunctionSparseDifferential<Eigen::VectorXd, Polynomial>
	{
	public:
		VectorToPolynomial(std::size_t n, std::size_t nGL, std::size_t dim)
			: AbstractFunctionSparseDifferential(static_cast<int>(n * nGL * dim), static_cast<int>(n * nGL * dim)), m_n(n), m_nGL(nGL), m_dim(dim)
		{
		}
		SparseJacobian differentialSparsityStructure() const override { return identityPattern(domainDimension()); }

	private:
		Any codomainBufferImpl() const override { return makeAny(Polynomial(m_n, m_nGL, m_dim)); }
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const override
		{
			if (x.size() != y.size())
				return false;
			y.vectorXd() = x;
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const override
		{
			writeIdentity(J);
			return valueImpl(x, y);
		}
		std::size_t m_n, m_nGL, m_dim;
	};

	/// The nodal values of a polynomial (or of a scalar one) as a vector.
	template <typename P>
	class PolynomialToVector : public AbstractFunctionSparseDifferential<P, Eigen::VectorXd>
	{
	public:
		using SparseJacobian = AbstractFunctionBase::SparseJacobian;
		using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

		explicit PolynomialToVector(int size) : AbstractFunctionSparseDifferential<P, Eigen::VectorXd>(size, size) {}
		SparseJacobian differentialSparsityStructure() const override { return identityPattern(this->domainDimension()); }

	private:
		Any codomainBufferImpl() const override { return makeAny(Eigen::VectorXd::Zero(this->codomainDimension()).eval()); }
		bool valueImpl(const P& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			if (x.size() != y.size())
				return false;
			y = x.vectorXd();
			return true;
		}
		bool valueAndDifferentialSparseImpl(const P& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			writeIdentity(J);
			return valueImpl(x, y);
		}
	};
}
