#pragma once
// Differentiable functions of piecewise polynomials whose time partition is itself a variable:
// an optimiser moves the lengths of the sub-intervals (the timing) together with the nodal
// values (the shape).
//
// Decision vector. A polynomial of I sub-intervals, n Gauss–Lobatto points per sub-interval and
// d coordinates is the vector of N = I (n d + 1) doubles
//
//   x[i]                          L_i, the length of sub-interval i (i < I)
//   x[I + (i n + j) d + k]        coordinate k at node j of sub-interval i
//
// which is what `Polynomial::intervalPartitionAndValues()` returns; the partition it describes
// starts at time 0. Wherever a function of this family takes or gives a `Polynomial`, its
// framework dimension on that side is N and its Jacobian's rows or columns follow this layout:
// derivatives by the lengths stand in the first I columns.
//
// Every constructor takes the sizes in the order (I, n, d) and refuses a size of 0 (and sizes
// whose N does not fit the framework's 32-bit dimensions) with std::invalid_argument.
// Evaluations are const but rewrite working storage and statistics: one thread per object.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <cstdint>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	/// N = I (n d + 1), the length of the decision vector of shape (I, n, d).
	std::uint64_t decisionVectorSize(std::uint64_t I, std::uint64_t n, std::uint64_t d);

	/// N as a framework dimension. Throws std::invalid_argument for a size of 0 or an N beyond
	/// the framework's 32-bit dimensions.
	int decisionVectorDimension(std::uint64_t I, std::uint64_t n, std::uint64_t d);

	/// Whether p has I sub-intervals, n points per sub-interval and d coordinates.
	bool hasShape(const Polynomial& p, std::uint64_t I, std::uint64_t n, std::uint64_t d);

	/// Vectors to polynomials of shape (I, n, d); codomain dimension N.
	class FunctionVecToPol : public AbstractFunctionSparseDifferential<Eigen::VectorXd, Polynomial>
	{
	public:
		FunctionVecToPol(std::uint64_t domainDimension, std::uint64_t I, std::uint64_t n, std::uint64_t d);
		FunctionVecToPol(const FunctionVecToPol& other);
		~FunctionVecToPol() override;

	protected:
		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_nglp;
		std::uint64_t m_dim;

	private:
		/// The zero polynomial of shape (I, n, d) on [0, 2 I], every length 2.
		Any codomainBufferImpl() const override;
	};

	/// Polynomials of shape (I, n, d) to vectors of m entries; domain dimension N.
	class FunctionPolToVec : public AbstractFunctionSparseDifferential<Polynomial, Eigen::VectorXd>
	{
	public:
		FunctionPolToVec(std::uint64_t I, std::uint64_t n, std::uint64_t d, std::uint64_t m);
		FunctionPolToVec(const FunctionPolToVec& other);
		~FunctionPolToVec() override;

	protected:
		/// m values uniform in [-1, 1]; every evaluation overwrites them.
		Any codomainBufferImpl() const override;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_nglp;
		std::uint64_t m_dim;
	};

	/// Polynomials of shape (I, n, d_in) to polynomials of shape (I, n, d_out).
	class FunctionPolToPol : public AbstractFunctionSparseDifferential<Polynomial, Polynomial>
	{
	public:
		FunctionPolToPol(std::uint64_t I, std::uint64_t n, std::uint64_t dIn, std::uint64_t dOut);
		FunctionPolToPol(const FunctionPolToPol& other);
		~FunctionPolToPol() override;

	protected:
		/// The zero polynomial of shape (I, n, d_out).
		Any codomainBufferImpl() const override;

		std::uint64_t m_numberOfIntervals;
		std::uint64_t m_nglp;
		std::uint64_t m_dimIn;
		std::uint64_t m_dimOut;
	};

	/// The decision vector as a polynomial: the entry function of every chain of this family.
	/// Its Jacobian is the N x N identity.
	///
	/// Refuses (false, the output unchanged) a length that is not greater than 0.001, NaN
	/// included, with "Cannot have too small interval lenghts"; an x of another size than N or
	/// an output of another shape than (I, n, d) likewise, logged, with nothing read or written.
	class VectorToPolynomial : public FunctionVecToPol
	{
	public:
		VectorToPolynomial(std::uint64_t I, std::uint64_t n, std::uint64_t d);
		VectorToPolynomial(const VectorToPolynomial& other);
		VectorToPolynomial(VectorToPolynomial&& other);
		~VectorToPolynomial() override;

		/// One stored 1.0 per row, on the diagonal, compressed.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& p) const override;
		/// False without evaluating when J does not store exactly N entries; otherwise the value,
		/// then every stored entry set to 1.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& p, SparseJacobianRef& J) const override;
	};
}
