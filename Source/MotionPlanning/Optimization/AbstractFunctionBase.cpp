/*
 * Forwards the public, non-virtual calls to private virtual implementations. The views arrive by
 * value, so the implementations can take them as plain references to named objects.
 */
#include "MotionPlanning/Optimization/AbstractFunctionBase.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	Any AbstractFunctionBase::codomainBuffer() const
	{
		return codomainBufferImpl();
	}

	bool AbstractFunctionBase::value(AnyConstRef x, AnyRef y) const
	{
		return valueImpl(x, y);
	}

	bool AbstractFunctionBase::valueAndDifferential(AnyConstRef x, AnyRef y, DenseJacobianRef J) const
	{
		return valueAndDifferentialDenseImpl(x, y, J);
	}

	bool AbstractFunctionBase::valueAndDifferential(AnyConstRef x, AnyRef y, SparseJacobianRef J) const
	{
		return valueAndDifferentialSparseImpl(x, y, J);
	}

	bool AbstractFunctionBase::valueAndVariantDifferential(AnyConstRef x, AnyRef y, VariantJacobianRef J) const
	{
		// `std::get_if` returns null instead of throwing, so a variant left valueless falls
		// through both tests to the final return.
		if (DenseJacobianRef* dense = std::get_if<0>(&J))
			return valueAndDifferentialDenseImpl(x, y, *dense);
		if (SparseJacobianRef* sparse = std::get_if<1>(&J))
			return valueAndDifferentialSparseImpl(x, y, *sparse);
		return false;
	}
}
