#pragma once
// The vertical concatenation of constraints into one constraint: its value, Jacobian and
// bounds hold member 0's rows first, then member 1's, and so on. The interpolation assembles
// its linear system in one, and the optimiser takes one as its constraint set.
//
// Members are referred to (the caller keeps them alive, longer than the stack) or owned.
// The first member fixes the domain dimension; a member with another domain dimension or
// without rows is dropped silently (an owned one destroyed), so that values and bounds keep
// the same rows. Members are never removed, and a stack that is itself a member or wrapped
// takes no further pushes. One thread at a time.

#include "MotionPlanning/Optimization/Constraints.h"
#include "MotionPlanning/Optimization/FunctionRnToRmStack.h"

#include <functional>
#include <memory>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class ConstraintsStack : public Constraints
	{
	public:
		using MemberList = std::vector<std::reference_wrapper<const Constraints>>;

		/// Empty: no member, dimensions 0 and 0.
		ConstraintsStack();
		/// An empty stack followed by one push per entry, in order.
		explicit ConstraintsStack(const MemberList& members);
		/// Takes the members over; the source may only be destroyed afterwards.
		ConstraintsStack(ConstraintsStack&& other);
		~ConstraintsStack() override;

		static ConstraintsStack createEmpty();

		/// Appends c by reference. Pushing the stack onto itself is logged (level 3, "Cannot
		/// add a composition to itself") and changes nothing.
		ConstraintsStack& push_back(const Constraints& c);
		/// Appends c and owns it. The stack itself handed in is logged as above and released,
		/// not destroyed.
		ConstraintsStack& push_back(std::unique_ptr<Constraints> c);

		/// The accepted members in push order.
		MemberList constraints() const { return m_constraints; }
		bool empty() const;

		using Constraints::lowerBoundsValue;
		using Constraints::upperBoundsValue;
		/// The members' bounds, concatenated; false, nothing written, for an out of another
		/// size than the codomain dimension.
		bool upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;
		bool lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;

		/// The members' patterns stacked in push order.
		SparseJacobian differentialSparsityStructure() const override;
		/// Dense only while every member is.
		DifferentialType differentialType() const override;

	private:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

		bool isSelf(const Constraints& c) const { return &c == this; }
		/// Records c when the function stack took it, and copies the dimensions.
		void recordIfAccepted(const Constraints& c, std::size_t countBefore);
		template <typename Read>
		bool concatenatedBounds(Eigen::Ref<Eigen::VectorXd>& out, Read read) const;

		std::unique_ptr<FunctionRnToRmStack> m_stack;
		MemberList m_constraints;
	};
}
