// The one translation unit that compiles the function tree's templates, for every pair of
// VANTOREL_FUNCTION_PAIRS (AbstractFunction.h, which declares the same instances).

#include "MotionPlanning/Optimization/AbstractFunctionImpl.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
#define VANTOREL_DEFINE_LEVELS_Vector(D, C) template class AbstractFunctionTpl<D, C>;
#define VANTOREL_DEFINE_LEVELS_Dense(D, C)  \
	template class AbstractFunctionTpl<D, C>; \
	template class AbstractFunction<D, C>;    \
	template class AbstractFunctionDenseDifferential<D, C>;
#define VANTOREL_DEFINE_LEVELS_Sparse(D, C) \
	template class AbstractFunctionTpl<D, C>; \
	template class AbstractFunction<D, C>;    \
	template class AbstractFunctionSparseDifferential<D, C>;
#define VANTOREL_DEFINE_LEVELS(D, C, Kind) VANTOREL_DEFINE_LEVELS_##Kind(D, C)

	VANTOREL_FUNCTION_PAIRS(VANTOREL_DEFINE_LEVELS)

#undef VANTOREL_DEFINE_LEVELS
#undef VANTOREL_DEFINE_LEVELS_Sparse
#undef VANTOREL_DEFINE_LEVELS_Dense
#undef VANTOREL_DEFINE_LEVELS_Vector
}
