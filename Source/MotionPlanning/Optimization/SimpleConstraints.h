#pragma once
// One function with a lower and an upper bound vector: the constraint that every builder
// returns. The function and each bound vector are either owned or the caller's (referred to,
// never copied); the caller keeps referred objects alive, and unchanged in size, for the
// life of the constraint, and a change of a referred bound vector's values changes what the
// bound operations report. One vector passed as both bounds makes an equality.
//
// Beside the base kind (always general, 3), the constraint decides its own kind once, from
// the bounds at construction: equality (0) when no row's bounds differ by 1e-4 or more,
// otherwise general (3), or degenerate (4) when some row's upper bound is not above its lower
// bound. The constructor taking an owned function and moved bounds skips that last row test
// and so yields only 0 or 3.

#include "MotionPlanning/Optimization/Constraints.h"

#include <memory>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class SimpleConstraints : public Constraints
	{
	public:
		using Function = AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>;

		// Every constructor throws std::invalid_argument when the two bound vectors differ in
		// length, or differ from the function's codomain dimension when that is fixed (not 0),
		// or when an owned function is null.

		/// Referred function, owned bounds.
		SimpleConstraints(const Function& function, std::vector<double>&& lowerBounds, std::vector<double>&& upperBounds);
		/// Referred function, referred bounds.
		SimpleConstraints(const Function& function, const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds);
		/// Owned function, owned bounds.
		SimpleConstraints(std::unique_ptr<Function> function, std::vector<double>&& lowerBounds, std::vector<double>&& upperBounds);
		/// Owned function, referred bounds.
		SimpleConstraints(std::unique_ptr<Function> function, const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds);

		// One temporary and one named bound vector would bind the temporary to a referred
		// bound that dangles after the statement: refused at compile time.
		SimpleConstraints(const Function&, const std::vector<double>&, std::vector<double>&&) = delete;
		SimpleConstraints(const Function&, std::vector<double>&&, const std::vector<double>&) = delete;
		SimpleConstraints(std::unique_ptr<Function>, const std::vector<double>&, std::vector<double>&&) = delete;
		SimpleConstraints(std::unique_ptr<Function>, std::vector<double>&&, const std::vector<double>&) = delete;

		/// Takes the owned function and bounds over; referred ones stay referred. The source
		/// may only be destroyed afterwards.
		SimpleConstraints(SimpleConstraints&& other);
		~SimpleConstraints() override;

		/// A heap object move-constructed from this one.
		std::unique_ptr<SimpleConstraints> moveToUniquePtr() &&;

		/// The function in use.
		const Function& function() const { return *m_function; }

		/// The own kind (0, 3 or 4). Hides the base's: through a `Constraints` reference this
		/// object reports 3.
		Type type() const { return m_ownType; }

		using Constraints::lowerBoundsValue;
		using Constraints::upperBoundsValue;
		bool upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;
		bool lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override;

		/// Those of the function in use.
		SparseJacobian differentialSparsityStructure() const override;
		DifferentialType differentialType() const override;

	protected:
		/// Through the function's public, counted entries.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		/// Checks the lengths and sets the own kind; rowTest selects the degenerate-row test.
		void settle(bool rowTest);

		Type m_ownType = Type::General;
		std::vector<double> m_ownedLowerBounds;
		std::vector<double> m_ownedUpperBounds;
		const std::vector<double>* m_upperBounds;
		const std::vector<double>* m_lowerBounds;
		std::unique_ptr<Function> m_ownedFunction;
		const Function* m_function;
	};
}
