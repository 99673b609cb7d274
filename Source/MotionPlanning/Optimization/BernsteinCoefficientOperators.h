#pragma once
// The Bernstein coefficients of a piecewise polynomial, on equal pieces of every sub-interval,
// as functions of the differentiable-function framework: the fixed-partition operator and its
// variable-partition twin.
//
// Each polynomial piece lies between the smallest and the largest of its coefficients (see
// MotionPlanning/BernsteinCoefficients.h), so a box on the coefficients bounds the polynomial
// everywhere on its interval, not only at its nodes, while staying linear in the nodal values.
// Output row (i P + q) d + c holds coefficient q (P = pieces (n - 1) + 1 per sub-interval) of
// coordinate c on sub-interval i; the coefficients do not depend on the lengths, so the map is
// the same sparse matrix M for every partition, and M is the Jacobian (over the nodal values).
//
// A polynomial of another shape than the constructor's or an output of another size is refused
// (false, nothing written); so is a Jacobian whose stored entries differ in number from M's
// pattern. The constructors throw std::invalid_argument for I, n, d or pieces of 0.

#include "MotionPlanning/Optimization/PolynomialOperators.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace PolynomialOperators
	{
		/// Polynomial on a fixed partition (domain: the I n d nodal values) -> coefficients.
		class BernsteinCoefficients : public FunctionPolToVec
		{
		public:
			BernsteinCoefficients(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces);
			BernsteinCoefficients(const BernsteinCoefficients& other) = default;
			~BernsteinCoefficients() override;

			SparseJacobian differentialSparsityStructure() const override;

		private:
			bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
			bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

			OperatorMatrix m_operator;
		};
	}

	namespace PolynomialWithIntervalPartition
	{
		/// Polynomial with variable lengths (domain: the I lengths, then the nodal values) ->
		/// coefficients; the length columns of the Jacobian store nothing.
		class BernsteinCoefficients : public FunctionPolToVec
		{
		public:
			BernsteinCoefficients(std::size_t I, std::size_t n, std::size_t d, std::size_t pieces);
			BernsteinCoefficients(const BernsteinCoefficients& other) = default;
			~BernsteinCoefficients() override;

			SparseJacobian differentialSparsityStructure() const override;

		private:
			bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
			bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

			/// M over the nodal values, and M behind I empty length columns.
			Eigen::SparseMatrix<double, Eigen::RowMajor, int> m_operator;
			Eigen::SparseMatrix<double, Eigen::RowMajor, int> m_jacobian;
		};
	}
}
