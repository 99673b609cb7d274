#pragma once
// Linear maps on the nodal values of a piecewise polynomial on a fixed partition, as functions
// of the differentiable-function framework: the value or a time derivative at the start or at
// the end, the value at a junction, the jumps across all junctions, the derivative polynomial,
// the integral, and the converters between a plain vector of nodal values and a `Polynomial`.
//
// Each operator member holds its sparse matrix M, built once by the operator builders of
// MotionPlanning::PolynomialOperators (a different namespace; names repeat, so both are
// always qualified). M is also the member's Jacobian: a sparse evaluation copies M's stored
// values row by row, positionally, into the caller's Jacobian, which must carry M's pattern
// (`differentialSparsityStructure`); nothing is inserted, and explicit zeros of M (interior
// diagonal entries of the Gauss-Lobatto first-derivative matrix, for one) stay stored.
//
// Operators are built on construction partitions, with I sub-intervals of n Gauss-Lobatto
// points and d coordinates: U = [0, I] in lengths 1 for the point and continuity members,
// lengths 2 for `Derivative`, U01 = [0, 1] in lengths 1/I for `Integral`. The members whose
// values depend on the lengths (`InitialPointDerivative`, `FinalPointDerivative`,
// `ContinuityError`, `Derivative`, `Integral`) rewrite them in place at every evaluation for
// the evaluated polynomial's partition: M is a cache of the last evaluated partition, written
// inside const operations, so one object serves one evaluation at a time.
//
// Sizes: every constructor throws std::invalid_argument for I, n or d of 0 (and
// `LeftJunctionPoint` for j >= I), so that no operator addresses a column outside the
// I n d nodal values. An evaluated polynomial of another shape than the constructor's is
// refused (false, nothing written), except by `ContinuityError` and `FinalPointDerivative`,
// whose refresh throws the builders' std::invalid_argument.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include "MotionPlanning/IntervalPartitionXd.h"
#include "MotionPlanning/Polynomial.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialOperators
{
	using OperatorMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

	/// Polynomial -> vector.
	class FunctionPolToVec : public AbstractFunctionSparseDifferential<Polynomial, Eigen::VectorXd>
	{
	public:
		/// Domain I n d, codomain as given.
		FunctionPolToVec(std::size_t I, std::size_t n, std::size_t d, int codomainDimension);
		FunctionPolToVec(const FunctionPolToVec& other) = default;
		~FunctionPolToVec() override;

	protected:
		/// A vector of the codomain dimension with pseudo-random entries in [-1, 1] (drawn from
		/// the C library generator); an evaluation overwrites all of it.
		Any codomainBufferImpl() const override;
		/// Whether x has the constructor's shape and y the codomain dimension.
		bool fits(const Polynomial& x, const Eigen::Ref<Eigen::VectorXd>& y) const;

		std::size_t m_I;
		std::size_t m_n;
		std::size_t m_d;
	};

	/// Polynomial -> polynomial on the same partition.
	class FunctionPolToPol : public AbstractFunctionSparseDifferential<Polynomial, Polynomial>
	{
	public:
		/// Domain I n dIn, codomain I n dOut.
		FunctionPolToPol(std::size_t I, std::size_t n, std::size_t dIn, std::size_t dOut);
		FunctionPolToPol(const FunctionPolToPol& other) = default;
		~FunctionPolToPol() override;

	protected:
		/// The zero polynomial of I sub-intervals of length 2, n points, dOut coordinates.
		Any codomainBufferImpl() const override;

		std::size_t m_I;
		std::size_t m_n;
		std::size_t m_dIn;
		std::size_t m_dOut;
	};

	/// Vector -> polynomial.
	class FunctionVecToPol : public AbstractFunctionSparseDifferential<Eigen::VectorXd, Polynomial>
	{
	public:
		/// Codomain I n d.
		FunctionVecToPol(int domainDimension, std::size_t I, std::size_t n, std::size_t d);
		FunctionVecToPol(const FunctionVecToPol& other) = default;
		~FunctionVecToPol() override;

	protected:
		/// The zero polynomial of I sub-intervals of length 2, n points, d coordinates.
		Any codomainBufferImpl() const override;

		std::size_t m_I;
		std::size_t m_n;
		std::size_t m_d;
	};

	/// The value at node 0 of sub-interval 0: d rows.
	class InitialPoint : public FunctionPolToVec
	{
	public:
		InitialPoint(std::size_t I, std::size_t n, std::size_t d);
		InitialPoint(const InitialPoint& other) = default;
		~InitialPoint() override;

		SparseJacobian differentialSparsityStructure() const override;
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		OperatorMatrix m_operator;
	};

	/// The value at the last node of the last sub-interval: d rows.
	class FinalPoint : public FunctionPolToVec
	{
	public:
		FinalPoint(std::size_t I, std::size_t n, std::size_t d);
		FinalPoint(const FinalPoint& other) = default;
		~FinalPoint() override;

		SparseJacobian differentialSparsityStructure() const override;
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		OperatorMatrix m_operator;
	};

	/// The k-th time derivative at the start: d rows (k = 0 is `InitialPoint`).
	class InitialPointDerivative : public FunctionPolToVec
	{
	public:
		InitialPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		InitialPointDerivative(const InitialPointDerivative& other) = default;
		~InitialPointDerivative() override;

		/// M with the values of the last evaluated partition (of U before any evaluation).
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

		mutable OperatorMatrix m_operator;
		std::size_t m_k;
	};

	/// The k-th time derivative at the end: d rows (k = 0 is `FinalPoint`).
	class FinalPointDerivative : public FunctionPolToVec
	{
	public:
		FinalPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		FinalPointDerivative(const FinalPointDerivative& other) = default;
		~FinalPointDerivative() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

		std::size_t m_k;
		mutable OperatorMatrix m_operator;
	};

	/// The value at the last node of sub-interval j, the left-hand value at the junction of
	/// sub-intervals j and j + 1 (j = I - 1: the final point): d rows.
	class LeftJunctionPoint : public FunctionPolToVec
	{
	public:
		LeftJunctionPoint(std::size_t I, std::size_t n, std::size_t d, std::size_t j);
		LeftJunctionPoint(const LeftJunctionPoint& other) = default;
		~LeftJunctionPoint() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

		OperatorMatrix m_operator;
	};

	/// The jumps (right minus left) of the time derivatives of orders 0 to k at the I - 1
	/// junctions: row (q (I - 1) + j) d + c for order q, junction j, coordinate c. With I = 1
	/// there are no rows.
	class ContinuityError : public FunctionPolToVec
	{
	public:
		ContinuityError(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		ContinuityError(const ContinuityError& other) = default;
		~ContinuityError() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

		std::size_t m_k;
		mutable OperatorMatrix m_operator;
	};

	/// The nodal values as a vector (identity).
	class PolynomialToVector : public FunctionPolToVec
	{
	public:
		PolynomialToVector(std::size_t I, std::size_t n, std::size_t d);
		PolynomialToVector(const PolynomialToVector& other) = default;
		~PolynomialToVector() override;

		/// The identity pattern.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		/// False, nothing written, unless J stores exactly I n d entries.
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;
	};

	/// The k-th time derivative as a polynomial on the same partition (k = 0: the input).
	class Derivative : public FunctionPolToPol
	{
	public:
		Derivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		Derivative(const Derivative& other) = default;
		~Derivative() override;

		/// Block diagonal; lengths 2 before any evaluation.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, Polynomial& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, Polynomial& y, SparseJacobianRef& J) const override;

		std::size_t m_k;
		mutable OperatorMatrix m_operator;
		/// M x, before it is copied into the output.
		mutable Eigen::VectorXd m_product;
	};

	/// A vector of I n d nodal values as the polynomial on a partition of I sub-intervals
	/// (identity on the values).
	class VectorToPolynomial : public FunctionVecToPol
	{
	public:
		/// Keeps a copy of the partition.
		VectorToPolynomial(IntervalPartitionXd partition, std::size_t n, std::size_t d);
		VectorToPolynomial(const VectorToPolynomial& other) = default;
		~VectorToPolynomial() override;

		/// The identity pattern.
		SparseJacobian differentialSparsityStructure() const override;

		const IntervalPartitionXd& partition() const { return m_partition; }

	private:
		/// The output takes the stored partition and the values; false for an x or an output
		/// of another size or sub-interval count.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const override;
		/// False, nothing written, unless J stores exactly I n d entries.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const override;

		IntervalPartitionXd m_partition;
	};

	/// The integral of a scalar polynomial (d = 1) over its partition, by Gauss-Lobatto
	/// quadrature: w x with w_(i n + m) = weight_m L_i / 2.
	class Integral : public AbstractFunctionDenseDifferential<Polynomial, double>
	{
	public:
		Integral(std::size_t I, std::size_t n);
		Integral(const Integral& other) = default;
		~Integral() override;

		/// 0.
		Any codomainBufferImpl() const override;

	private:
		/// False for a polynomial whose value count differs from its partition's I n.
		bool valueImpl(const Polynomial& x, double& y) const override;
		/// The row w; false for a J of another column count.
		bool valueAndDifferentialDenseImpl(const Polynomial& x, double& y, DenseJacobianRef& J) const override;

		mutable Eigen::Matrix<double, 1, Eigen::Dynamic, Eigen::RowMajor> m_weights;
		std::size_t m_I;
		std::size_t m_n;
	};
}
