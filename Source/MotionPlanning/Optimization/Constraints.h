#pragma once
// A constraint of an optimisation or interpolation problem: a differentiable function c from
// R^n to R^m with a lower and an upper bound vector of m entries, met at x when
// lower[i] <= c(x)[i] <= upper[i] for every row i.
//
// Bounds are reported through virtual operations and read afresh at every call, so a
// constraint whose bounds refer to vectors owned elsewhere follows later changes of those
// vectors. The kind (`Type`) is decided once, when the object is built.
//
// Evaluations write call counters and timers (and scratch storage of some subclasses): one
// object is evaluated by one thread at a time. Nothing here locks.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Core/NotCopyable.h>

#include <cstdint>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class Constraints : public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>, public Vantorel::Utils::NotCopyable
	{
	public:
		/// What the bounds of a constraint say about it.
		enum class Type : std::int32_t
		{
			/// Every row's lower and upper bound agree (largest difference below 1e-4).
			Equality = 0,
			/// Already of the form g(x) <= 0: lower bounds -1e23, upper bounds 0.
			LessThanZero = 1,
			/// Not produced here; kept so that the numbering stays that of the kinds.
			Reserved = 2,
			/// General two-sided bounds.
			General = 3,
			/// Some row's upper bound is not above its lower bound, while the bounds are not
			/// all equal: a constraint no point may meet, or an equality hidden in a row.
			Degenerate = 4
		};

		/// A constraint of general kind with these dimensions (0 accepts any size).
		Constraints(int domainDimension, int codomainDimension);
		/// Takes the function base over and copies the kind.
		Constraints(Constraints&& other);
		~Constraints() override;

		/// The kind set when this object was built. Not virtual: through a `Constraints`
		/// reference every subclass reports the kind its constructor handed to this base.
		Type type() const { return m_type; }

		/// The bounds into out, which must have the codomain dimension; false otherwise,
		/// nothing written.
		virtual bool upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const = 0;
		virtual bool lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const = 0;
		/// The same on a caller's array of size doubles.
		bool upperBoundsValue(double* out, int size) const;
		bool lowerBoundsValue(double* out, int size) const;

	protected:
		/// For subclasses of another base kind.
		Constraints(int domainDimension, int codomainDimension, Type type);

	private:
		Type m_type;
	};
}
