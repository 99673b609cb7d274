#pragma once
// Differentiable functions made from a callback that computes the value and, when asked, the
// dense Jacobian. The callback takes Eigen views, or plain arrays (n, x, m, out, jacobian) with
// the Jacobian row by row and a null pointer when only the value is wanted. A lift without a
// callback throws `std::bad_function_call` when it is evaluated.

#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"

#include <functional>
#include <optional>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	/// The raw-array callback: (n, x, m, out, jacobian or null) -> success.
	using RawLiftCallback = std::function<bool(int, const double*, int, double*, double*)>;

	/// R^n -> R from a callback; its Jacobian is the gradient as a 1 x n row.
	class DenseLiftRnToR : public AbstractFunction<Eigen::VectorXd, double>
	{
	public:
		using Callback = std::function<bool(const Eigen::Ref<const Eigen::VectorXd, 0, Eigen::InnerStride<1>>&, double&, std::optional<DenseJacobianRef>)>;

		DenseLiftRnToR(int n, Callback callback);
		DenseLiftRnToR(int n, RawLiftCallback callback);
		DenseLiftRnToR(const DenseLiftRnToR& other) = default;
		DenseLiftRnToR(DenseLiftRnToR&& other) = default;
		~DenseLiftRnToR() override;

	protected:
		bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& v) const override;
		bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& v, DenseJacobianRef& J) const override;

	private:
		Callback m_callback;
	};

	/// R^n -> R^m from a callback.
	class DenseLiftRnToRm : public FunctionRnToRmDenseDifferential
	{
	public:
		using Callback = std::function<bool(const Eigen::Ref<const Eigen::VectorXd, 0, Eigen::InnerStride<1>>&, Eigen::Ref<Eigen::VectorXd, 0, Eigen::InnerStride<1>>, std::optional<DenseJacobianRef>)>;

		DenseLiftRnToRm(int n, int m, Callback callback);
		DenseLiftRnToRm(int n, int m, RawLiftCallback callback);
		DenseLiftRnToRm(const DenseLiftRnToRm& other) = default;
		DenseLiftRnToRm(DenseLiftRnToRm&& other) = default;
		~DenseLiftRnToRm() override;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;

	private:
		Callback m_callback;
	};
}
