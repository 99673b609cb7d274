#pragma once
// A bounded constraint c (m rows) in the one-sided form g(x) <= 0 that the optimiser backend
// accepts: 2m rows, row i being lower[i] - c(x)[i] and row m + i being c(x)[i] - upper[i], so
// that g's Jacobian is [-Jc; Jc]. Its own bounds are -1e23 (lower) and 0 (upper) on every row.
//
// The wrapped constraint is referred to or owned; its dimensions are read once, here, so it
// must not grow afterwards. c's bounds are read afresh at every evaluation into scratch
// vectors allocated at construction; the upper Jacobian block is a negated copy of the lower
// one, not a second evaluation. One thread at a time.

#include "MotionPlanning/Optimization/Constraints.h"

#include <memory>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class LessThanZeroWrapper : public Constraints
	{
	public:
		/// What the wrapper reports as its lower bound on every row.
		static constexpr double lowerBound = -1e23;

		/// Refers to c, which the caller keeps alive.
		explicit LessThanZeroWrapper(const Constraints& c);
		/// Owns c (not null).
		explicit LessThanZeroWrapper(std::unique_ptr<Constraints> c);
		LessThanZeroWrapper(LessThanZeroWrapper&& other);
		~LessThanZeroWrapper() override;

		const Constraints& constraint() const { return *m_constraint; }

		using Constraints::lowerBoundsValue;
		using Constraints::upperBoundsValue;
		/// -1e23 (lower) and 0 (upper) everywhere; false, nothing written, for an out whose
		/// size differs from a fixed codomain dimension.
		bool lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;
		bool upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;

		/// c's pattern S placed twice: [S; S].
		SparseJacobian differentialSparsityStructure() const override;
		DifferentialType differentialType() const override;

	protected:
		/// False as soon as c's evaluation or one of its bound calls fails (y then partly
		/// written), and for a y or J of another row count than 2m.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		/// J must hold the pattern [S; S].
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		/// Steps after c's value is in y's first m rows: the bounds, then the one-sided rows.
		bool finishValue(Eigen::Ref<Eigen::VectorXd>& y) const;
		Eigen::Index rows() const { return m_scratchUpperBounds.size(); }

		std::unique_ptr<Constraints> m_ownedConstraint;
		const Constraints* m_constraint;
		mutable Eigen::VectorXd m_scratchUpperBounds;
		mutable Eigen::VectorXd m_scratchLowerBounds;
	};
}
