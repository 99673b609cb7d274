#pragma once
// The SE(3) chart, its parametrisation and a pose error as differentiable functions, for
// composing and stacking with the rest of the function tree. Pose Jacobians use the tangent
// convention of SE3.h: six columns (dt, dphi) per pose, the rotation perturbed on the left.
//
// All four have dense Jacobians and take J of exactly codomain x domain (anything else: false,
// nothing written). `Chart` and `Parametrization` keep a 6 x 6 work matrix made on their first
// differential evaluation; after it no evaluation of these functions allocates. One thread
// per object.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Eigen/Geometry>

#include <optional>

namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators
{
	/// Pose -> its six chart coordinates; J = blockdiag(I, J_l(omega)^-1).
	class Chart : public AbstractFunctionDenseDifferential<Eigen::Isometry3d, Eigen::VectorXd>
	{
	public:
		Chart();
		Chart(const Chart& other) = default;
		/// The moved-from chart keeps no work matrix.
		Chart(Chart&& other);
		~Chart() override;

		bool valueImpl(const Eigen::Isometry3d& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Isometry3d& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;

	private:
		/// Six zeros.
		Any codomainBufferImpl() const override;

		mutable std::optional<Eigen::MatrixXd> m_buffer;
	};

	/// Six coordinates -> pose; J = blockdiag(I, J_l(omega)). A rotation vector of norm 3.1 or
	/// more is refused (logged): false, neither the pose nor J written.
	class Parametrization : public AbstractFunctionDenseDifferential<Eigen::VectorXd, Eigen::Isometry3d>
	{
	public:
		Parametrization();
		Parametrization(const Parametrization& other) = default;
		/// The moved-from parametrisation keeps no work matrix.
		Parametrization(Parametrization&& other);
		~Parametrization() override;

		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y, DenseJacobianRef& J) const override;

	private:
		/// The identity pose.
		Any codomainBufferImpl() const override;

		mutable std::optional<Eigen::MatrixXd> m_buffer;
	};

	/// (P1, P2) -> (3 - s)^2 + |t1 - t2|^2 with s = tr(R1^T R2): 0 for equal poses, symmetric.
	/// The 1 x 12 row holds the derivatives by the tangents of P1, then of P2.
	class Error : public AbstractFunctionDenseDifferential<PosePair, double>
	{
	public:
		Error();
		Error(const Error& other) = default;
		~Error() override;

	private:
		bool valueImpl(const ConstViewOf<PosePair>& x, double& e) const override;
		/// The value through the counted `value`, then the row.
		bool valueAndDifferentialDenseImpl(const ConstViewOf<PosePair>& x, double& e, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;
	};

	/// P -> `Error`(P, target) for a target fixed at construction; its row is the first half
	/// of `Error`'s.
	class ErrorTo : public AbstractFunctionDenseDifferential<Eigen::Isometry3d, double>
	{
	public:
		explicit ErrorTo(const Eigen::Isometry3d& target);
		ErrorTo(const ErrorTo& other) = default;
		~ErrorTo() override;

	private:
		bool valueImpl(const Eigen::Isometry3d& x, double& e) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Isometry3d& x, double& e, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;

		Eigen::Isometry3d m_target;
	};

	namespace Detail
	{
		/// (3 - s)^2 + |t - tT|^2 and, when row is given, the six derivatives by the tangent
		/// of (R, t): 2 (t - tT), then c tr(G_k RT R^T) with c = 2 (3 - s).
		double poseError(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& target, double* row);
	}
}
