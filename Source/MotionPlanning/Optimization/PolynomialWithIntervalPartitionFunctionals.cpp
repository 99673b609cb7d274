#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionFunctionals.h"

#include "MotionPlanning/Collocation.h"
#include "MotionPlanning/PolynomialOperators.h"

#include <Core/Log.h>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	namespace
	{
		namespace Operators = ::Vantorel::Robotics::MotionPlanning::PolynomialOperators;

		using Index = Eigen::Index;

		/// The category of the operator matrices' own messages, which L2Norm repeats.
		const char* const OperatorsCategory = "Robotics.MotionPlanning.Polynomial.Operators";

		bool acceptShape(const Polynomial& p, std::size_t I, std::size_t n, std::size_t d)
		{
			if (hasShape(p, I, n, d))
				return true;
			LOG_ERROR("", "The polynomial (number of intervals " << p.intervalPartition().size() << ", nglp " << p.numberOfGLPoints() << ", dim "
																<< p.codomainDimension() << ") does not have the functional's shape (number of intervals " << I
																<< ", nglp " << n << ", dim " << d << ")");
			return false;
		}

		/// A gradient is one row over the whole decision vector.
		bool acceptGradient(const DenseJacobianRef& J, int domain)
		{
			if (J.rows() == 1 && J.cols() == domain)
				return true;
			LOG_ERROR("", "The gradient is " << J.rows() << " x " << J.cols() << " instead of 1 x " << domain);
			return false;
		}
	}

	// --- ExecutionTime

	ExecutionTime::ExecutionTime(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(decisionVectorDimension(I, n, d), 1)
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dim(d)
	{
	}

	ExecutionTime::~ExecutionTime() = default;

	Any ExecutionTime::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	bool ExecutionTime::valueImpl(const Polynomial& p, double& value) const
	{
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		value = p.intervalPartition().sum();
		return true;
	}

	bool ExecutionTime::valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const
	{
		// The gradient is checked before the value is computed, so a row of the wrong size leaves
		// the value untouched.
		if (!acceptGradient(J, domainDimension()) || !valueImpl(p, value))
			return false;
		// The sum does not depend on the nodal values, so their columns stay 0. For I = 3 the row
		// starts with 1, 1, 1.
		J.setZero();
		J.leftCols(static_cast<Index>(m_numberOfIntervals)).setOnes();
		return true;
	}

	// --- Integral

	Integral::Integral(std::size_t I, std::size_t n)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(decisionVectorDimension(I, n, 1), 1)
		, m_integralRow(Operators::getIntegralRowVector(IntervalPartitionXd(0.0, 1.0, static_cast<int>(I)), n))
		, m_numberOfIntervals(I)
		, m_nglp(n)
	{
	}

	Integral::~Integral() = default;

	Any Integral::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	bool Integral::valueImpl(const Polynomial& p, double& value) const
	{
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, 1))
			return false;
		// The row built in the constructor belongs to a fixed partition from 0 to 1, so its
		// weights have to be refilled for the lengths of p on every call.
		Operators::fillIntegralRowVector(p.intervalPartition(), m_nglp, m_integralRow);
		value = p.size() == 0 ? 0.0 : m_integralRow.dot(p.vectorXd());
		return true;
	}

	bool Integral::valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const
	{
		// The derivative by L_i reads sub-interval i: a missing one is logged by the polynomial
		// and its empty segment is not read past.
		if (p.intervalPartition().size() < m_numberOfIntervals)
			static_cast<void>(p.intervalSegment(p.intervalPartition().size()).value());
		if (!acceptGradient(J, domainDimension()) || !valueImpl(p, value))
			return false;
		const auto I = static_cast<Index>(m_numberOfIntervals);
		const auto n = static_cast<Index>(m_nglp);
		// The integral is linear in the nodal values, so its gradient by them is the row that
		// valueImpl has just filled.
		J.rightCols(I * n) = m_integralRow;
		// Sub-interval i contributes L_i / 2 times the weighted sum of its nodal values, as the
		// weights refer to [-1, 1] and add up to 2. A constant 3 on a length of 0.5 contributes
		// 0.5 * 0.5 * 6 = 1.5, and its derivative by the length is 0.5 * 6 = 3.
		const auto weights = Collocation::collocationData(m_nglp)->weights();
		for (Index i = 0; i < I; ++i)
			J(0, i) = 0.5 * weights.dot(p.vectorXd().segment(i * n, n));
		return true;
	}

	// --- L2Norm

	L2Norm::L2Norm(std::size_t I, std::size_t n, std::size_t d)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(decisionVectorDimension(I, n, d), 1)
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dim(d)
		, m_mass(Operators::getIntegralNormMatrix(I, n, d).value())
	{
		m_mass.makeCompressed();
	}

	L2Norm::~L2Norm() = default;

	Any L2Norm::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	bool L2Norm::refill(const Polynomial& p) const
	{
		// The matrix fill refuses another size without a word: the reason is given here.
		if (p.size() != m_mass.rows())
		{
			VANTOREL_LOG(4, OperatorsCategory, "Mismatch in norm matrix size.");
			return false;
		}
		// Equal size does not mean equal shape: (I, n, d) = (2, 3, 2) and (3, 2, 2) both have 12
		// nodal values, but their matrix blocks differ.
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		return Operators::fillIntegralNormMatrix(p.intervalPartition(), p.numberOfGLPoints(), p.codomainDimension(), m_mass);
	}

	bool L2Norm::valueImpl(const Polynomial& p, double& value) const
	{
		if (!refill(p))
			return false;
		// This is the quadratic form c^T M c, the squared norm; no root is taken, which keeps the
		// gradient by the nodal values linear in c.
		value = p.size() == 0 ? 0.0 : p.vectorXd().dot(m_mass * p.vectorXd());
		return true;
	}

	bool L2Norm::valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const
	{
		if (!acceptGradient(J, domainDimension()) || !valueImpl(p, value))
			return false;
		// Uses the matrix that valueImpl has just refilled; the product serves both the length
		// derivatives and the nodal part.
		const Eigen::VectorXd Mc = m_mass * p.vectorXd();
		const auto I = static_cast<Index>(m_numberOfIntervals);
		// Nodal values of one sub-interval are contiguous: with n = 3 and d = 2, sub-interval 1
		// covers entries 6 to 11. Its share of the norm divided by its length is the derivative,
		// so a share of 6 at length 2 gives 3. The lengths must be nonzero.
		const auto block = static_cast<Index>(m_nglp * m_dim);
		const IntervalPartitionXd& partition = p.intervalPartition();
		// Sub-interval i contributes c_i^T (M c)_i, which is proportional to L_i.
		for (Index i = 0; i < I; ++i)
			J(0, i) = p.vectorXd().segment(i * block, block).dot(Mc.segment(i * block, block)) / partition(static_cast<std::size_t>(i));
		// The factor 2 relies on M being symmetric.
		J.rightCols(I * block) = 2.0 * Mc.transpose();
		return true;
	}

	// --- SobolevSemiNorm

	namespace
	{
		// Swaps the pair order: weight first in the input, operator first in the result. Repeated
		// orders are kept and their weights add up, so (1.0, 2) and (0.5, 2) act like (1.5, 2).
		std::vector<std::pair<Derivative, double>> weightedDerivatives(std::size_t I, std::size_t n, std::size_t d,
			const std::vector<std::pair<double, std::size_t>>& weightsAndOrders)
		{
			std::vector<std::pair<Derivative, double>> derivatives;
			derivatives.reserve(weightsAndOrders.size());
			for (const auto& [weight, order] : weightsAndOrders)
				derivatives.emplace_back(Derivative(I, n, d, order), weight);
			return derivatives;
		}
	}

	// The Jacobian buffer takes its pattern from the first derivative, so m_derivatives has to be
	// initialised before it, which the declaration order of the members decides. With no
	// derivatives the buffer stays empty and unused, because the loops below do not run.
	SobolevSemiNorm::SobolevSemiNorm(std::size_t I, std::size_t n, std::size_t d, const std::vector<std::pair<double, std::size_t>>& weightsAndOrders)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(decisionVectorDimension(I, n, d), 1)
		, m_numberOfIntervals(I)
		, m_nglp(n)
		, m_dim(d)
		, m_derivatives(weightedDerivatives(I, n, d, weightsAndOrders))
		// The pattern of a derivative does not depend on its order: one buffer serves all.
		, m_derivativeJacobian(m_derivatives.empty() ? SparseJacobian() : m_derivatives.front().first.differentialSparsityStructure())
		, m_normGradient(AbstractFunctionBase::DenseJacobian::Zero(1, domainDimension()))
		, m_derivative(I, n, d)
		, m_norm(I, n, d)
	{
	}

	SobolevSemiNorm::~SobolevSemiNorm() = default;

	Any SobolevSemiNorm::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	bool SobolevSemiNorm::valueImpl(const Polynomial& p, double& value) const
	{
		if (!acceptShape(p, m_numberOfIntervals, m_nglp, m_dim))
			return false;
		// The sum builds up in the output itself, so a failure partway leaves a partial sum there.
		// An empty list gives 0.
		value = 0.0;
		for (const auto& [derivative, weight] : m_derivatives)
		{
			double norm = 0.0;
			// Every order writes its derivative into the same m_derivative, so the norm has to be
			// taken before the next pass. Weights 2 and 0.5 with squared norms 3 and 4 give 8.
			if (!derivative.value(p, m_derivative) || !m_norm.value(m_derivative, norm))
				return false;
			value += weight * norm;
		}
		return true;
	}

	bool SobolevSemiNorm::valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const
	{
		if (!acceptGradient(J, domainDimension()) || !valueImpl(p, value))
			return false;
		// The loop adds to the row, so leftovers from an earlier call must be cleared first.
		J.setZero();
		for (const auto& [derivative, weight] : m_derivatives)
		{
			double norm = 0.0;
			// Each derivative is computed again, since after valueImpl the shared buffer holds
			// only the last order. The norm obtained here is dropped because value is already
			// complete.
			if (!derivative.valueAndDifferential(p, m_derivative, SparseJacobianRef(m_derivativeJacobian))
				|| !m_norm.valueAndDifferential(m_derivative, norm, DenseJacobianRef(m_normGradient)))
				return false;
			// Chain rule: the norm's gradient by the derivative polynomial times that polynomial's
			// Jacobian by p. The length columns are covered too, both directly through the norm
			// and through the derivative's dependence on the lengths.
			J.row(0) += weight * (m_normGradient * m_derivativeJacobian);
		}
		return true;
	}
}
