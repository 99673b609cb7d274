// The one translation unit that compiles the function tree's templates, for every pair of
// domain and codomain types the system uses. AbstractFunction.h declares the same list.

#include "MotionPlanning/Optimization/AbstractFunctionImpl.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	template class AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>;

#define VANTOREL_FUNCTION_PAIR_INSTANCES(D, C, Kind) \
	template class AbstractFunctionTpl<D, C>;                  \
	template class AbstractFunction<D, C>;                     \
	template class AbstractFunction##Kind##Differential<D, C>;

	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::VectorXd, Eigen::Isometry3d, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::VectorXd, IntervalPartitionXd, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::VectorXd, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::VectorXd, PartitionAndWaypoints, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::Isometry3d, Eigen::VectorXd, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Eigen::Isometry3d, double, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(PosePair, double, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(IntervalPartitionXd, double, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(IntervalPartitionXd, Polynomial, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(PartitionAndWaypoints, IntervalPartitionXd, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(PartitionAndWaypoints, Polynomial, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Polynomial, double, Dense)
	VANTOREL_FUNCTION_PAIR_INSTANCES(MPolynomial<double>, Eigen::VectorXd, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Polynomial, Eigen::VectorXd, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Polynomial, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(Polynomial, SE3::PolynomialSE3, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(SE3::PolynomialSE3, Polynomial, Sparse)
	VANTOREL_FUNCTION_PAIR_INSTANCES(SE3::PolynomialSE3, MPolynomial<double>, Sparse)

#undef VANTOREL_FUNCTION_PAIR_INSTANCES
}
