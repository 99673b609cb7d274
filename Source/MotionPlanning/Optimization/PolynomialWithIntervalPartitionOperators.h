#pragma once
// End points, junction points, end derivatives, continuity jumps and derivatives of a
// polynomial whose sub-interval lengths are variables (see PolynomialWithIntervalPartition.h for
// the decision vector). Each function holds an operator matrix M over the nodal values, built
// once with its final pattern; the functions whose value depends on the lengths rewrite M's
// values in place at every evaluation and add, in front of M's entries of every Jacobian row,
// the derivatives by the lengths that row depends on.
//
// Patterns: row by row in increasing column order, so the length columns (below I) come first;
// every stored entry of M is kept, zeros included. A Jacobian handed to an evaluation must hold
// exactly that pattern: its values are written in stored order.
//
// Input of another shape than the constructor's: the point functions (`InitialPoint`,
// `FinalPoint`, `LeftJunctionPoint`) return false; the length-dependent ones throw
// std::invalid_argument, as their operator fills do. An output vector of another size than the
// codomain is refused with false. One thread per object: M is working storage.
//
// These are the variable-partition twins of the fixed-partition functions of the same names in
// `Optimization::PolynomialOperators`.

#include "MotionPlanning/Optimization/PolynomialWithIntervalPartition.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialWithIntervalPartition
{
	using OperatorMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

	/// p(t_start): node 0 of sub-interval 0. Codomain d; the Jacobian is the constant [0 | M].
	class InitialPoint : public FunctionPolToVec
	{
	public:
		InitialPoint(std::size_t I, std::size_t n, std::size_t d);
		InitialPoint(const InitialPoint& other) = default;
		InitialPoint(InitialPoint&& other) = default;
		~InitialPoint() override;

		SparseJacobian differentialSparsityStructure() const override;

		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

	private:
		OperatorMatrix m_operator;
	};

	/// p(t_end): node n - 1 of sub-interval I - 1. Codomain d; the Jacobian is [0 | M].
	class FinalPoint : public FunctionPolToVec
	{
	public:
		FinalPoint(std::size_t I, std::size_t n, std::size_t d);
		FinalPoint(const FinalPoint& other) = default;
		FinalPoint(FinalPoint&& other) = default;
		~FinalPoint() override;

		SparseJacobian differentialSparsityStructure() const override;

		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

	private:
		OperatorMatrix m_operator;
	};

	/// The left-hand value at the junction that closes sub-interval j: node n - 1 of
	/// sub-interval j (j = I - 1 gives the final point). Throws std::invalid_argument for j >= I.
	class LeftJunctionPoint : public FunctionPolToVec
	{
	public:
		LeftJunctionPoint(std::size_t I, std::size_t n, std::size_t d, std::size_t j);
		LeftJunctionPoint(const LeftJunctionPoint& other) = default;
		LeftJunctionPoint(LeftJunctionPoint&& other) = default;
		~LeftJunctionPoint() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

		OperatorMatrix m_operator;
	};

	/// The k-th time derivative at the start, (2 / L_0)^k D^(k)(0, ·) c over sub-interval 0.
	/// Every row stores L_0's column first, -k v_r / L_0 (0 for k = 0).
	class InitialPointDerivative : public FunctionPolToVec
	{
	public:
		InitialPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		InitialPointDerivative(const InitialPointDerivative& other) = default;
		InitialPointDerivative(InitialPointDerivative&& other) = default;
		~InitialPointDerivative() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

		mutable OperatorMatrix m_operator;
		std::size_t m_order;
	};

	/// The k-th time derivative at the end, over sub-interval I - 1; every row stores the column
	/// of L_{I-1} first.
	class FinalPointDerivative : public FunctionPolToVec
	{
	public:
		FinalPointDerivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		FinalPointDerivative(const FinalPointDerivative& other) = default;
		FinalPointDerivative(FinalPointDerivative&& other) = default;
		~FinalPointDerivative() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

		std::size_t m_order;
		mutable OperatorMatrix m_operator;
	};

	/// The jumps (right-hand minus left-hand limit) of the derivatives of orders 0 ... K at the
	/// I - 1 interior junctions: codomain (I - 1)(K + 1) d, row f (I - 1) d + e d + q for order
	/// f, junction e (between sub-intervals e and e + 1) and coordinate q. Rows of order f >= 1
	/// store the columns of L_e and L_{e+1} first; order-0 rows depend on no length. With I = 1
	/// the value and the pattern are empty.
	class ContinuityError : public FunctionPolToVec
	{
	public:
		ContinuityError(std::size_t I, std::size_t n, std::size_t d, std::size_t K);
		ContinuityError(const ContinuityError& other) = default;
		ContinuityError(ContinuityError&& other) = default;
		~ContinuityError() override;

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Eigen::Ref<Eigen::VectorXd>& out, SparseJacobianRef& J) const override;

		std::size_t m_highestOrder;
		mutable OperatorMatrix m_operator;
	};

	/// The k-th time derivative as a polynomial on the same partition, of the same shape (exact
	/// in the same nodal basis). Rows 0 ... I - 1 of the Jacobian are unit rows on the length
	/// columns (the lengths pass through); row I + s stores L_i's column, then M's row s.
	///
	/// A Jacobian row at or beyond I that stores nothing is refused with "row empty", one with
	/// fewer entries than its pattern with " dev matrix empty" (the value and the earlier rows
	/// already written).
	class Derivative : public FunctionPolToPol
	{
	public:
		Derivative(std::size_t I, std::size_t n, std::size_t d, std::size_t k);
		Derivative(const Derivative& other) = default;
		Derivative(Derivative&& other) = default;
		~Derivative() override;

		/// The order k.
		std::size_t degree() const { return m_order; }

		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& p, Polynomial& out) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& p, Polynomial& out, SparseJacobianRef& J) const override;

		std::size_t m_order;
		mutable OperatorMatrix m_operator;
	};
}
