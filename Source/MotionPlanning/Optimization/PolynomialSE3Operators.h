#pragma once
// The SE(3) maps and the pose error applied node by node to whole trajectories, with sparse
// block-diagonal Jacobians (one block per node, node k's block at rows and columns of node k).
//
// Every evaluation walks the input's, the output's (and the target's) nodes in step from node 0
// and stops when one of them runs out. Unequal node counts are logged ("inot not completelly
// smanned": input left over; "output not arrived": output left over; "target not arrived":
// target left over), the walked nodes keep their new values and the result is false. A node
// whose map fails (a rotation the parametrisation refuses, a failing inner function) gets a
// zero Jacobian block, the walk goes on and the result is false.
//
// A Jacobian must hold exactly the pattern of `differentialSparsityStructure`, compressed:
// node blocks are written straight into its value array; another shape, an uncompressed
// matrix or another entry count is refused (false) before anything is written. The output's
// partition becomes a copy of the input's when both have as many sub-intervals. No evaluation
// allocates (a lift's inner function aside). One thread per object.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Eigen/Geometry>

#include <cstddef>
#include <memory>

namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators
{
	/// Pose trajectory -> the pose error of every node against the same node of a target
	/// trajectory (the `ErrorTo` value and row). Keeps a reference to the target, which must
	/// outlive it and keep its node count; later changes of its poses change the results.
	class ErrorToPolynomial : public AbstractFunctionSparseDifferential<SE3::PolynomialSE3, MPolynomial<double>>
	{
	public:
		/// Dimensions (N 6, N) for the target's N nodes.
		explicit ErrorToPolynomial(const SE3::PolynomialSE3& target);
		ErrorToPolynomial(const ErrorToPolynomial& other) = default;
		~ErrorToPolynomial() override;

		/// Row k: columns 6k ... 6k + 5.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const SE3::PolynomialSE3& x, MPolynomial<double>& y) const override;
		bool valueAndDifferentialSparseImpl(const SE3::PolynomialSE3& x, MPolynomial<double>& y, SparseJacobianRef& J) const override;
		/// Zero values on the target's partition.
		Any codomainBufferImpl() const override;
		bool evaluate(const SE3::PolynomialSE3& x, MPolynomial<double>& y, double* values) const;

		std::size_t m_nGL;
		IntervalPartitionXd m_partition;
		const SE3::PolynomialSE3& m_target;
	};

	/// Pose trajectory -> its coordinate polynomial (the chart at every node).
	class PolynomialChart : public AbstractFunctionSparseDifferential<SE3::PolynomialSE3, Polynomial>
	{
	public:
		/// n sub-intervals of nGL nodes: dimensions (N 6, N 6), N = n nGL.
		PolynomialChart(std::size_t n, std::size_t nGL);
		PolynomialChart(const PolynomialChart& other) = default;
		PolynomialChart(PolynomialChart&& other) = default;
		~PolynomialChart() override;

		/// Rows and columns 6k ... 6k + 5 for every node k.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const SE3::PolynomialSE3& x, Polynomial& y) const override;
		bool valueAndDifferentialSparseImpl(const SE3::PolynomialSE3& x, Polynomial& y, SparseJacobianRef& J) const override;
		/// A random polynomial of n sub-intervals, nGL nodes and six coordinates (N 6 draws of
		/// the C library generator per call).
		Any codomainBufferImpl() const override;
		bool evaluate(const SE3::PolynomialSE3& x, Polynomial& y, double* values) const;

		std::size_t m_nGL;
		std::size_t m_n;
		mutable Eigen::MatrixXd m_buffer;
	};

	/// Coordinate polynomial -> pose trajectory (the parametrisation at every node).
	class PolynomialParametrization : public AbstractFunctionSparseDifferential<Polynomial, SE3::PolynomialSE3>
	{
	public:
		PolynomialParametrization(std::size_t n, std::size_t nGL);
		PolynomialParametrization(const PolynomialParametrization& other) = default;
		PolynomialParametrization(PolynomialParametrization&& other) = default;
		~PolynomialParametrization() override;

		/// Rows and columns 6k ... 6k + 5 for every node k.
		SparseJacobian differentialSparsityStructure() const override;

	private:
		bool valueImpl(const Polynomial& x, SE3::PolynomialSE3& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, SE3::PolynomialSE3& y, SparseJacobianRef& J) const override;
		/// Identity poses on n sub-intervals of nGL nodes.
		Any codomainBufferImpl() const override;
		bool evaluate(const Polynomial& x, SE3::PolynomialSE3& y, double* values) const;

		std::size_t m_nGL;
		std::size_t m_n;
		mutable Eigen::MatrixXd m_buffer;
	};

	/// A function from R^m to poses applied at every node of an m-dimensional polynomial: a
	/// joint trajectory to a pose trajectory, say. Its inner function is counted and timed
	/// once per node and evaluation.
	class PolynomialLift : public AbstractFunctionSparseDifferential<Polynomial, SE3::PolynomialSE3>
	{
	public:
		using Inner = AbstractFunctionDenseDifferential<Eigen::VectorXd, Eigen::Isometry3d>;

		/// Refers to f, which must outlive the lift. Dimensions (N m, N c) from f's (m, c).
		PolynomialLift(const Inner& f, std::size_t n, std::size_t nGL);
		/// Owns f.
		PolynomialLift(std::unique_ptr<Inner> f, std::size_t n, std::size_t nGL);
		PolynomialLift(PolynomialLift&& other);
		PolynomialLift(const PolynomialLift&) = delete;
		~PolynomialLift() override;

		/// Rows c k ... c k + c - 1, columns m k ... m k + m - 1 for every node k.
		SparseJacobian differentialSparsityStructure() const override;

		const Inner& inner() const { return *m_function; }

	private:
		bool valueImpl(const Polynomial& x, SE3::PolynomialSE3& y) const override;
		bool valueAndDifferentialSparseImpl(const Polynomial& x, SE3::PolynomialSE3& y, SparseJacobianRef& J) const override;
		/// Identity poses on n sub-intervals of nGL nodes.
		Any codomainBufferImpl() const override;
		bool evaluate(const Polynomial& x, SE3::PolynomialSE3& y, double* values) const;

		std::unique_ptr<Inner> m_owned;
		const Inner* m_function;
		std::size_t m_nGL;
		std::size_t m_n;
		mutable DenseJacobian m_buffer;
	};
}
