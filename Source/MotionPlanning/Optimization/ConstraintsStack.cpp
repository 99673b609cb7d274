/*
 * Keeps two lists in step: a function stack that evaluates and differentiates the members, and a
 * list of references to the same members for their bounds. Each push goes to the function stack
 * first, and the reference list then follows its decision, so that row k of a value and row k of a
 * bound belong to the same member. Values, Jacobians and patterns are forwarded to the function
 * stack, while bounds are collected by walking the references.
 */
#include "MotionPlanning/Optimization/ConstraintsStack.h"

#include <Core/Log.h>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	ConstraintsStack::ConstraintsStack()
		: Constraints(0, 0)
		, m_stack(std::make_unique<FunctionRnToRmStack>(FunctionRnToRmStack::createEmpty()))
	{
	}

	// Delegating to the empty constructor creates the function stack before the first push needs
	// it.
	ConstraintsStack::ConstraintsStack(const MemberList& members)
		: ConstraintsStack()
	{
		for (const Constraints& c : members)
			push_back(c);
	}

	// Moving the pointer leaves the function stack at its address, so references to members it
	// owns remain valid in the moved list.
	ConstraintsStack::ConstraintsStack(ConstraintsStack&& other)
		: AbstractFunctionBase(other)
		, Constraints(std::move(other))
		, m_stack(std::move(other.m_stack))
		, m_constraints(std::move(other.m_constraints))
	{
	}

	ConstraintsStack::~ConstraintsStack()
	{
		// The member list first, then the function stack with the owned members.
		m_constraints.clear();
		m_stack.reset();
	}

	ConstraintsStack ConstraintsStack::createEmpty()
	{
		return ConstraintsStack();
	}

	void ConstraintsStack::recordIfAccepted(const Constraints& c, std::size_t countBefore)
	{
		// Growth of the count is the sign of acceptance: going from 2 to 3 records c, staying at 2
		// means it was dropped. A dropped owned member may already be destroyed, so c must not be
		// read in that case.
		if (m_stack->functions().size() > countBefore)
			m_constraints.emplace_back(c);
		codomainDimensionRef() = m_stack->codomainDimension();
		domainDimensionRef() = m_stack->domainDimension();
	}

	ConstraintsStack& ConstraintsStack::push_back(const Constraints& c)
	{
		// A stack containing itself would call itself without end when evaluated.
		if (isSelf(c))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			return *this;
		}
		const std::size_t countBefore = m_stack->functions().size();
		m_stack->push_back(c);
		recordIfAccepted(c, countBefore);
		return *this;
	}

	ConstraintsStack& ConstraintsStack::push_back(std::unique_ptr<Constraints> c)
	{
		if (!c)
			return *this;
		if (isSelf(*c))
		{
			LOG_WARN("", "Cannot add a composition to itself");
			// Whoever owns this stack owns it still; destroying it here would end this call.
			c.release();
			return *this;
		}
		// The reference is taken before the move empties c; the object itself stays where it is,
		// so the reference can be recorded once the function stack owns it.
		const Constraints& member = *c;
		const std::size_t countBefore = m_stack->functions().size();
		m_stack->push_back(std::unique_ptr<FunctionRnToRmStack::Member>(std::move(c)));
		recordIfAccepted(member, countBefore);
		return *this;
	}

	bool ConstraintsStack::empty() const
	{
		return m_stack->empty();
	}

	template <typename Read>
	bool ConstraintsStack::concatenatedBounds(Eigen::Ref<Eigen::VectorXd>& out, Read read) const
	{
		if (out.size() != codomainDimension())
			return false;
		// Members of 3 and 2 rows fill the segments starting at 0 and 3, and the offset ends at 5,
		// the codomain dimension checked above.
		Eigen::Index offset = 0;
		for (const Constraints& c : m_constraints)
		{
			const Eigen::Index rows = c.codomainDimension();
			// Each member gets a segment of exactly its own size; its answer is not consulted.
			read(c, Eigen::Ref<Eigen::VectorXd>(out.segment(offset, rows)));
			offset += rows;
		}
		return true;
	}

	bool ConstraintsStack::upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		return concatenatedBounds(out, [](const Constraints& c, Eigen::Ref<Eigen::VectorXd> segment) { return c.upperBoundsValue(segment); });
	}

	bool ConstraintsStack::lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const
	{
		return concatenatedBounds(out, [](const Constraints& c, Eigen::Ref<Eigen::VectorXd> segment) { return c.lowerBoundsValue(segment); });
	}

	AbstractFunctionBase::SparseJacobian ConstraintsStack::differentialSparsityStructure() const
	{
		return m_stack->differentialSparsityStructure();
	}

	AbstractFunctionBase::DifferentialType ConstraintsStack::differentialType() const
	{
		return m_stack->differentialType();
	}

	// The function stack is driven through its typed, counted entries with the caller's views:
	// the same evaluation as through its untyped entry, without a value holder per call.

	bool ConstraintsStack::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		return m_stack->value(x, y);
	}

	bool ConstraintsStack::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		return m_stack->valueAndDifferential(x, y, J);
	}

	bool ConstraintsStack::valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		return m_stack->valueAndDifferential(x, y, J);
	}
}
