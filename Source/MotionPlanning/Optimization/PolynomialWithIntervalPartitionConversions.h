#pragma once
// A polynomial with variable lengths back to plain vectors, so that functions and constraints
// written for vectors can follow a function whose result is a polynomial (the nodal values of a
// derivative are VectorToPolynomial, Derivative, then PolynomialWithPartitionToVectorOfCoefficients;
// a velocity bound on the whole trajectory takes BernsteinCoefficients instead).
//
// Both refuse (false, logged, nothing written) a polynomial of another shape than the
// constructor's and an output of another size than the codomain. Their Jacobians are 0/1
// selections; a Jacobian whose number of stored entries differs from the pattern's gives false
// with the value already written. One thread per object.

#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	/// The whole decision vector [L_0 ... L_{I-1}, nodal values]: the inverse of
	/// VectorToPolynomial, with the N x N identity as Jacobian.
	class PolynomialToVector : public FunctionPolToVec
	{
	public:
		PolynomialToVector(std::size_t I, std::size_t n, std::size_t d);
		PolynomialToVector(const PolynomialToVector& other) = default;
		PolynomialToVector(PolynomialToVector&& other) = default;
		~PolynomialToVector() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;
	};

	/// The nodal values alone (I n d entries): row r of the Jacobian holds the single column
	/// I + r; the length columns stay empty, so polynomials that differ only in their lengths
	/// give the same value.
	class PolynomialWithPartitionToVectorOfCoefficients : public FunctionPolToVec
	{
	public:
		PolynomialWithPartitionToVectorOfCoefficients(std::size_t I, std::size_t n, std::size_t d);
		PolynomialWithPartitionToVectorOfCoefficients(const PolynomialWithPartitionToVectorOfCoefficients& other) = default;
		~PolynomialWithPartitionToVectorOfCoefficients() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;
	};
}
