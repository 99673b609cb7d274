#pragma once
// Scalar functionals of trajectories whose sub-interval lengths are variables: duration,
// integral, squared L2 norm and weighted Sobolev semi-norms, with dense gradients over the
// decision vector (the derivatives by the lengths first; see PolynomialWithIntervalPartition.h).
// Integrals are Gauss–Lobatto quadratures on the nodes of every sub-interval: exact up to
// degree 2n - 3, so the squared norm of a polynomial of degree n - 1 is the lumped nodal sum.
//
// A polynomial of another shape than the constructor's is refused with false and nothing
// written, except where noted. Evaluations are const but rewrite working storage (row vector,
// mass matrix, buffers): one thread per object.

#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;

	/// T = sum of the lengths; gradient 1 on every length, 0 on the nodal values.
	class ExecutionTime : public AbstractFunctionDenseDifferential<Polynomial, double>
	{
	public:
		ExecutionTime(std::size_t I, std::size_t n, std::size_t d);
		ExecutionTime(const ExecutionTime& other) = default;
		ExecutionTime(ExecutionTime&& other) = default;
		~ExecutionTime() override;

	private:
		bool valueImpl(const Polynomial& p, double& value) const override;
		bool valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;

		std::size_t m_numberOfIntervals;
		std::size_t m_nglp;
		std::size_t m_dim;
	};

	/// The integral over the partition of a scalar polynomial (d = 1): sum_i (L_i / 2) sum_j w_j
	/// c_ij. Domain I (n + 1). A gradient asked of a polynomial with fewer sub-intervals than I
	/// throws std::bad_optional_access after "Cannot access to  interval " is logged.
	class Integral : public AbstractFunctionDenseDifferential<Polynomial, double>
	{
	public:
		Integral(std::size_t I, std::size_t n);
		Integral(const Integral& other) = default;
		Integral(Integral&& other) = default;
		~Integral() override;

		/// The number 0.
		Any codomainBufferImpl() const override;

	private:
		bool valueImpl(const Polynomial& p, double& value) const override;
		bool valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const override;

		mutable Eigen::Matrix<double, 1, Eigen::Dynamic, Eigen::RowMajor> m_integralRow;
		std::size_t m_numberOfIntervals;
		std::size_t m_nglp;
	};

	/// The squared L2 norm, sum_i (L_i / 2) sum_j w_j |c_ij|^2 (no square root). A polynomial
	/// with another number of nodal values logs "Mismatch in norm matrix size." (level 4,
	/// category "Robotics.MotionPlanning.Polynomial.Operators").
	class L2Norm : public AbstractFunctionDenseDifferential<Polynomial, double>
	{
	public:
		L2Norm(std::size_t I, std::size_t n, std::size_t d);
		L2Norm(const L2Norm& other) = default;
		~L2Norm() override;

	private:
		bool valueImpl(const Polynomial& p, double& value) const override;
		bool valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;
		/// Refills the mass matrix for p's lengths; false (logged) for another shape.
		bool refill(const Polynomial& p) const;

		std::size_t m_numberOfIntervals;
		std::size_t m_nglp;
		std::size_t m_dim;
		mutable OperatorMatrix m_mass;
	};

	/// sum_k weight_k |p^(order_k)|^2, each squared norm in L2Norm's quadrature; the gradient by
	/// the chain rule through each Derivative's sparse Jacobian. An empty list of (weight,
	/// order) pairs is the constant 0 with a zero gradient.
	class SobolevSemiNorm : public AbstractFunctionDenseDifferential<Polynomial, double>
	{
	public:
		SobolevSemiNorm(std::size_t I, std::size_t n, std::size_t d, const std::vector<std::pair<double, std::size_t>>& weightsAndOrders);
		SobolevSemiNorm(const SobolevSemiNorm& other) = default;
		~SobolevSemiNorm() override;

	private:
		bool valueImpl(const Polynomial& p, double& value) const override;
		bool valueAndDifferentialDenseImpl(const Polynomial& p, double& value, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;

		std::size_t m_numberOfIntervals;
		std::size_t m_nglp;
		std::size_t m_dim;
		std::vector<std::pair<Derivative, double>> m_derivatives;
		mutable SparseJacobian m_derivativeJacobian;
		mutable AbstractFunctionBase::DenseJacobian m_normGradient;
		mutable Polynomial m_derivative;
		L2Norm m_norm;
	};
}
