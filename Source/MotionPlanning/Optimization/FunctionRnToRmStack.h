#pragma once
// The vertical stack of R^n -> R^(m_i) functions: one R^n -> R^(m_0 + ... + m_(k-1)) function
// whose member i fills rows [o_i, o_i + m_i) of the value and the Jacobian, o_i being the sum
// of the codomain dimensions before it. The optimiser's constraint stack is built on it.
//
// Members are kept by reference (the caller keeps owning them) or owned. Each evaluation
// writes straight into the caller's buffers (vector segments, row blocks, sparse maps over the
// caller's arrays) and allocates nothing; each member's own counts and timers are updated, so
// a member is not evaluated by another user meanwhile.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Core/NotCopyable.h>

#include <functional>
#include <memory>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class FunctionRnToRmStack : public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>, public Vantorel::Utils::NotCopyable
	{
	public:
		using Member = AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>;
		using MemberList = std::vector<std::reference_wrapper<const Member>>;

		/// An empty stack of the given dimensions. Members add their codomain dimensions to m
		/// and fill rows from row 0 on: a stack of members only starts with m = 0.
		FunctionRnToRmStack(int n, int m);
		/// A stack of f alone, with f's dimensions (nothing when f is refused).
		explicit FunctionRnToRmStack(std::unique_ptr<Member> f);
		/// The functions in order, with the first one's domain; the vector is left empty. An
		/// empty vector gives the `createEmpty` stack.
		explicit FunctionRnToRmStack(std::vector<std::unique_ptr<Member>> fs);
		/// Takes over members, kind and dimensions.
		FunctionRnToRmStack(FunctionRnToRmStack&& other);
		~FunctionRnToRmStack() override;

		/// Dimensions 0 and 0 (any domain until the first member), dense.
		static FunctionRnToRmStack createEmpty();
		/// A heap stack move-constructed from this one.
		std::unique_ptr<FunctionRnToRmStack> moveToUniquePtr() &&;

		/// Appends f, which the caller keeps owning and keeps alive as long as the stack. A
		/// stack of domain 0 first adopts f's domain; f is accepted only with the stack's domain
		/// and a codomain of at least 1, silently ignored otherwise. The stack becomes sparse
		/// with the first member of another kind. Appending the stack to itself is logged
		/// (level 3) and changes nothing.
		FunctionRnToRmStack& push_back(const Member& f);
		/// The same, taking f over; a refused f is destroyed. The stack itself handed in is
		/// logged and released, not destroyed.
		FunctionRnToRmStack& push_back(std::unique_ptr<Member> f);

		bool empty() const;
		/// The members in row order.
		const MemberList& functions() const;

		DifferentialType differentialType() const override;
		/// The members' patterns, block by block in row order; the rows past the members
		/// (from the m given at construction) stay empty.
		SparseJacobian differentialSparsityStructure() const override;

	protected:
		/// Member values into y's segments. A failing member is logged (level 4) with its
		/// index; earlier members' rows keep their new values.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		/// Members' counted dense evaluations into J's row blocks; failures logged as above.
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		/// Members' counted sparse evaluations into maps over J's rows: J must hold the stack's
		/// pattern. A failing member makes it false without a message.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		bool isSelf(const Member& f) const;
		/// The acceptance rules; true when f is to be appended.
		bool admit(const Member& f);
		bool sizesFit(Eigen::Index x, Eigen::Index y) const;

		MemberList m_functions;
		std::vector<std::unique_ptr<Member>> m_owned;
		DifferentialType m_differentialType = DifferentialType::Dense;
	};
}
