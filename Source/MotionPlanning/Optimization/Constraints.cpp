/*
 * Implements the constructors of the constraint base and its array forms of the bound queries. The
 * array forms wrap the caller's memory in a view and call the virtual overloads, so a subclass
 * implements only those and writes straight into the array.
 */
#include "MotionPlanning/Optimization/Constraints.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	Constraints::Constraints(int domainDimension, int codomainDimension)
		: Constraints(domainDimension, codomainDimension, Type::General)
	{
	}

	Constraints::Constraints(int domainDimension, int codomainDimension, Type type)
		: AbstractFunction(domainDimension, codomainDimension)
		, m_type(type)
	{
	}

	// The kind is still readable after the move, which takes only the function base.
	Constraints::Constraints(Constraints&& other)
		: AbstractFunctionBase(other)
		, AbstractFunction(std::move(other))
		, NotCopyable()
		, m_type(other.m_type)
	{
	}

	Constraints::~Constraints() = default;

	bool Constraints::upperBoundsValue(double* out, int size) const
	{
		Eigen::Map<Eigen::VectorXd> view(out, size);
		return upperBoundsValue(Eigen::Ref<Eigen::VectorXd>(view));
	}

	bool Constraints::lowerBoundsValue(double* out, int size) const
	{
		Eigen::Map<Eigen::VectorXd> view(out, size);
		return lowerBoundsValue(Eigen::Ref<Eigen::VectorXd>(view));
	}
}
