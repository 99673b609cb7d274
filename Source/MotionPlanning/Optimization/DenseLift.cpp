/*
 * Adapts a callback to the differentiable-function interface. A plain-array callback is wrapped
 * once, at construction, in a lambda of the view form, so evaluation knows a single kind of
 * callback. A value call passes an empty optional and a differential call passes the Jacobian
 * view, and the callback's answer is returned unchanged.
 */
#include "MotionPlanning/Optimization/DenseLift.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		// An empty optional becomes the null pointer that tells a plain-array callback to skip the
		// Jacobian.
		double* jacobianData(std::optional<AbstractFunctionBase::DenseJacobianRef>& J)
		{
			return J ? J->data() : nullptr;
		}
	}

	// --- R^n -> R

	DenseLiftRnToR::DenseLiftRnToR(int n, Callback callback)
		: AbstractFunction(n)
		, m_callback(std::move(callback))
	{
	}

	// The scalar result is presented as an output array of one entry, so m is 1 and out points at
	// v.
	DenseLiftRnToR::DenseLiftRnToR(int n, RawLiftCallback callback)
		: AbstractFunction(n)
		, m_callback([raw = std::move(callback)](const Eigen::Ref<const Eigen::VectorXd>& x, double& v, std::optional<DenseJacobianRef> J) {
			return raw(static_cast<int>(x.size()), x.data(), 1, &v, jacobianData(J));
		})
	{
	}

	DenseLiftRnToR::~DenseLiftRnToR() = default;

	bool DenseLiftRnToR::valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& v) const
	{
		return m_callback(x, v, std::nullopt);
	}

	bool DenseLiftRnToR::valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& v, DenseJacobianRef& J) const
	{
		return m_callback(x, v, std::optional<DenseJacobianRef>(std::in_place, J));
	}

	// --- R^n -> R^m

	DenseLiftRnToRm::DenseLiftRnToRm(int n, int m, Callback callback)
		: AbstractFunctionBase()
		, FunctionRnToRmDenseDifferential(n, m)
		, m_callback(std::move(callback))
	{
	}

	DenseLiftRnToRm::DenseLiftRnToRm(int n, int m, RawLiftCallback callback)
		: AbstractFunctionBase()
		, FunctionRnToRmDenseDifferential(n, m)
		, m_callback([raw = std::move(callback)](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			// Both sizes come from the views of the current call, not from the constructor's n and
			// m.
			return raw(static_cast<int>(x.size()), x.data(), static_cast<int>(y.size()), y.data(), jacobianData(J));
		})
	{
	}

	DenseLiftRnToRm::~DenseLiftRnToRm() = default;

	bool DenseLiftRnToRm::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		return m_callback(x, y, std::nullopt);
	}

	bool DenseLiftRnToRm::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		// The optional is built in place from the view J, and its presence is what asks the
		// callback for derivatives.
		return m_callback(x, y, std::optional<DenseJacobianRef>(std::in_place, J));
	}
}
