/*
 * Turns a two-sided constraint into stacked one-sided rows, letting the wrapped constraint write
 * straight into the caller's output. Each evaluation checks the row counts, has c fill the upper
 * half of y and, if asked for, the lower half of J, and negates that half into the other. It then
 * hands y to finishValue, which reads the bounds and forms both blocks of rows. The length of the
 * scratch vectors fixes m for all of these steps.
 */
#include "MotionPlanning/Optimization/LessThanZeroWrapper.h"

#include <algorithm>
#include <stdexcept>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		const Constraints& checked(const Constraints* c)
		{
			if (c == nullptr)
				throw std::invalid_argument("LessThanZeroWrapper: no constraint");
			return *c;
		}

		Eigen::Index rowsOf(const Constraints& c)
		{
			// A negative dimension counts as no rows, so the scratch vectors never get a negative
			// length.
			return std::max(c.codomainDimension(), 0);
		}
	}

	LessThanZeroWrapper::LessThanZeroWrapper(const Constraints& c)
		: Constraints(c.domainDimension(), 2 * static_cast<int>(rowsOf(c)), Type::LessThanZero)
		, m_constraint(&c)
		, m_scratchUpperBounds(rowsOf(c))
		, m_scratchLowerBounds(rowsOf(c))
	{
	}

	// The move empties c, so the later initialisers go through m_ownedConstraint and m_constraint;
	// this relies on the order in which the header declares the members.
	LessThanZeroWrapper::LessThanZeroWrapper(std::unique_ptr<Constraints> c)
		: Constraints(checked(c.get()).domainDimension(), 2 * static_cast<int>(rowsOf(*c)), Type::LessThanZero)
		, m_ownedConstraint(std::move(c))
		, m_constraint(m_ownedConstraint.get())
		, m_scratchUpperBounds(rowsOf(*m_constraint))
		, m_scratchLowerBounds(rowsOf(*m_constraint))
	{
	}

	// Moving the unique_ptr leaves the owned object at its address, so the copied pointer stays
	// valid whether c is owned or only referred to.
	LessThanZeroWrapper::LessThanZeroWrapper(LessThanZeroWrapper&& other)
		: AbstractFunctionBase(other)
		, Constraints(std::move(other))
		, m_ownedConstraint(std::move(other.m_ownedConstraint))
		, m_constraint(other.m_constraint)
		, m_scratchUpperBounds(std::move(other.m_scratchUpperBounds))
		, m_scratchLowerBounds(std::move(other.m_scratchLowerBounds))
	{
		// From here on other is fit only for destruction: its evaluations would dereference this
		// pointer.
		other.m_constraint = nullptr;
	}

	LessThanZeroWrapper::~LessThanZeroWrapper() = default;

	bool LessThanZeroWrapper::lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		if (!checkOutputSize(static_cast<int>(out.size())))
			return false;
		out.setConstant(lowerBound);
		return true;
	}

	bool LessThanZeroWrapper::upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		if (!checkOutputSize(static_cast<int>(out.size())))
			return false;
		out.setZero();
		return true;
	}

	AbstractFunctionBase::SparseJacobian LessThanZeroWrapper::differentialSparsityStructure() const
	{
		const SparseJacobian S = m_constraint->differentialSparsityStructure();
		SparseJacobian pattern(2 * S.rows(), S.cols());
		if (S.rows() > 0)
		{
			pattern.topRows(S.rows()) = S;
			pattern.bottomRows(S.rows()) = S;
		}
		// In compressed form the outer offsets alone delimit the rows, which is the case counts ==
		// nullptr in the sparse evaluation.
		pattern.makeCompressed();
		return pattern;
	}

	AbstractFunctionBase::DifferentialType LessThanZeroWrapper::differentialType() const
	{
		return m_constraint->differentialType();
	}

	bool LessThanZeroWrapper::finishValue(Eigen::Ref<Eigen::VectorXd>& y) const
	{
		const Eigen::Index m = rows();
		if (!m_constraint->lowerBoundsValue(Eigen::Ref<Eigen::VectorXd>(m_scratchLowerBounds)))
			return false;
		if (!m_constraint->upperBoundsValue(Eigen::Ref<Eigen::VectorXd>(m_scratchUpperBounds)))
			return false;
		// The first m rows still hold c(x).
		for (Eigen::Index i = 0; i < m; ++i)
			y[m + i] = y[i] - m_scratchUpperBounds[i];
		// Must come second, as it overwrites the c(x) that the loop above reads. With c(x) = 5 and
		// bounds 2 and 4, row m + i becomes 1 (violated) and row i becomes -3.
		for (Eigen::Index i = 0; i < m; ++i)
			y[i] = m_scratchLowerBounds[i] - y[i];
		return true;
	}

	bool LessThanZeroWrapper::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		const Eigen::Index m = rows();
		if (y.size() != 2 * m)
			return false;
		if (!m_constraint->value(x, y.head(m)))
			return false;
		return finishValue(y);
	}

	bool LessThanZeroWrapper::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		const Eigen::Index m = rows();
		if (y.size() != 2 * m || J.rows() != 2 * m)
			return false;
		// c's Jacobian lands in the lower block with its sign unchanged, so only the upper block
		// needs a pass of its own.
		if (!m_constraint->valueAndDifferential(x, y.head(m), DenseJacobianRef(J.bottomRows(m))))
			return false;
		J.topRows(m) = -J.bottomRows(m);
		return finishValue(y);
	}

	bool LessThanZeroWrapper::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		const Eigen::Index m = rows();
		if (y.size() != 2 * m || J.rows() != 2 * m)
			return false;
		int* outer = J.outerIndexPtr();
		int* inner = J.innerIndexPtr();
		int* counts = J.innerNonZeroPtr();
		double* values = J.valuePtr();
		// Rows m .. 2m - 1 as a matrix of their own over the caller's arrays: its row offsets
		// are positions in the whole index and value arrays.
		Eigen::Index stored = 0;
		// With m = 2 and outer = 0, 2, 3, 5, 6, the lower half stores 6 - 3 = 3 entries, starting
		// at position 3.
		if (counts == nullptr)
			stored = outer[2 * m] - outer[m];
		else
			for (Eigen::Index r = m; r < 2 * m; ++r)
				stored += counts[r];
		Eigen::Map<SparseJacobian> lower(m, J.cols(), stored, outer + m, inner, values, counts == nullptr ? nullptr : counts + m);
		if (!m_constraint->valueAndDifferential(x, y.head(m), SparseJacobianRef(lower)))
			return false;
		// Row i has row m + i's pattern: its stored values are the negated ones, in order.
		for (Eigen::Index i = 0; i < m; ++i)
		{
			const Eigen::Index count = counts == nullptr ? outer[i + 1] - outer[i] : counts[i];
			const Eigen::Index countBelow = counts == nullptr ? outer[m + i + 1] - outer[m + i] : counts[m + i];
			// The copy goes by position within the row, so unequal lengths are refused; column
			// indices are not compared.
			if (count != countBelow)
				return false;
			for (Eigen::Index k = 0; k < count; ++k)
				values[outer[i] + k] = -values[outer[m + i] + k];
		}
		return finishValue(y);
	}
}
