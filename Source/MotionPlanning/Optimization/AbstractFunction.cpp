#include "MotionPlanning/Optimization/AbstractFunction.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	// --- R^n -> R^m

	AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::AbstractFunction(int domainDimension, int codomainDimension)
		: AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>(domainDimension, codomainDimension)
	{
	}

	AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::~AbstractFunction() = default;

	// --- R^n -> R

	AbstractFunction<Eigen::VectorXd, double>::AbstractFunction(int n)
		: AbstractFunction(n, 1)
	{
	}

	AbstractFunction<Eigen::VectorXd, double>::AbstractFunction(int domainDimension, int codomainDimension)
		: AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>(domainDimension, codomainDimension)
	{
	}

	AbstractFunction<Eigen::VectorXd, double>::~AbstractFunction() = default;

	AbstractFunctionBase::DifferentialType AbstractFunction<Eigen::VectorXd, double>::differentialType() const
	{
		return DifferentialType::Dense;
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferentialSparseDoubleImpl(
		const Eigen::Ref<const Eigen::VectorXd>&, double&, SparseJacobianRef&) const
	{
		return false;
	}
}
