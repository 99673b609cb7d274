#pragma once
// Small functions of the tree with hand-written Jacobians, each counting the calls of its
// typed operations, for the protocol's tests. None allocates while it evaluates.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Eigen/Geometry>

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing
{
	/// The calls that reached a function's typed operations.
	struct Calls
	{
		int value = 0;
		int dense = 0;
		int sparse = 0;
		int pattern = 0;
	};

	/// R^n -> pose, dense: translation = A x (the first three rows of M), rotation about z by
	/// (M x)(5). Its "Jacobian" is the fixed 6 x n matrix M: a stand-in whose numbers the
	/// conversions must carry over unchanged, not a true derivative.
	class PoseOfVector : public AbstractFunctionDenseDifferential<Eigen::VectorXd, Eigen::Isometry3d>
	{
	public:
		PoseOfVector(int n, int m = 6)
			: AbstractFunctionDenseDifferential(n, m)
			, M(Eigen::MatrixXd::NullaryExpr(6, n > 0 ? n : 1, [](Eigen::Index i, Eigen::Index j) { return 1.0 + 10.0 * static_cast<double>(i) + static_cast<double>(j); }))
		{
		}

		Eigen::MatrixXd M;
		mutable Calls calls;
		mutable bool fail = false;

	private:
		Any codomainBufferImpl() const override { return makeAny(Eigen::Isometry3d(Eigen::Isometry3d::Identity())); }

		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const override
		{
			++calls.value;
			return evaluate(x, y);
		}

		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y, DenseJacobianRef& J) const override
		{
			++calls.dense;
			if (!evaluate(x, y))
				return false;
			for (Eigen::Index i = 0; i < J.rows(); ++i)
				for (Eigen::Index j = 0; j < J.cols(); ++j)
					J(i, j) = M(i % 6, j % M.cols());
			return true;
		}

		bool evaluate(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const
		{
			if (fail)
				return false;
			const Eigen::Index n = std::min<Eigen::Index>(x.size(), M.cols());
			y.setIdentity();
			// Written out: a product expression could make a temporary.
			for (int i = 0; i < 3; ++i)
				y.translation()[i] = M.row(i).head(n).dot(x.head(n));
			y.linear() = Eigen::AngleAxisd(M.row(5).head(n).dot(x.head(n)), Eigen::Vector3d::UnitZ()).toRotationMatrix();
			return true;
		}
	};

	/// R^n -> the n nodal values of a scalar polynomial, sparse: y = B x with a tridiagonal B,
	/// B(k, j) = 1 + k + 2 j on the band.
	class BandedToPolynomial : public AbstractFunctionSparseDifferential<Eigen::VectorXd, Polynomial>
	{
	public:
		/// n = pieces * nodes; the pattern is `patternSize` square (n unless a test says).
		BandedToPolynomial(std::size_t pieces, std::size_t nodes, int dimension, int patternSize)
			: AbstractFunctionSparseDifferential(dimension, dimension)
			, m_pieces(pieces)
			, m_nodes(nodes)
			, m_patternSize(patternSize)
		{
		}
		BandedToPolynomial(std::size_t pieces, std::size_t nodes)
			: BandedToPolynomial(pieces, nodes, static_cast<int>(pieces * nodes), static_cast<int>(pieces * nodes))
		{
		}

		static double band(Eigen::Index k, Eigen::Index j) { return 1.0 + static_cast<double>(k) + 2.0 * static_cast<double>(j); }

		/// B as a dense matrix: the independent reference for the Jacobians.
		Eigen::MatrixXd denseB() const
		{
			Eigen::MatrixXd B = Eigen::MatrixXd::Zero(m_patternSize, m_patternSize);
			for (Eigen::Index k = 0; k < m_patternSize; ++k)
				for (Eigen::Index j = std::max<Eigen::Index>(0, k - 1); j <= std::min<Eigen::Index>(m_patternSize - 1, k + 1); ++j)
					B(k, j) = band(k, j);
			return B;
		}

		SparseJacobian differentialSparsityStructure() const override
		{
			++calls.pattern;
			SparseJacobian pattern(m_patternSize, m_patternSize);
			pattern.reserve(Eigen::VectorXi::Constant(m_patternSize, 3));
			for (int k = 0; k < m_patternSize; ++k)
				for (int j = std::max(0, k - 1); j <= std::min(m_patternSize - 1, k + 1); ++j)
					pattern.insert(k, j) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

		mutable Calls calls;
		mutable bool fail = false;

	private:
		Any codomainBufferImpl() const override { return makeAny(Polynomial(m_pieces, m_nodes, 1)); }

		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const override
		{
			++calls.value;
			return evaluate(x, y);
		}

		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const override
		{
			++calls.sparse;
			if (!evaluate(x, y))
				return false;
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator entry(J, k); entry; ++entry)
					entry.valueRef() = band(entry.row(), entry.col());
			return true;
		}

		bool evaluate(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const
		{
			if (fail)
				return false;
			const Eigen::Index n = std::min<Eigen::Index>(x.size(), y.size());
			for (Eigen::Index k = 0; k < n; ++k)
			{
				double sum = 0.0;
				for (Eigen::Index j = std::max<Eigen::Index>(0, k - 1); j <= std::min<Eigen::Index>(n - 1, k + 1); ++j)
					sum += band(k, j) * x[j];
				y(static_cast<std::size_t>(k)) = sum;
			}
			return true;
		}

		std::size_t m_pieces;
		std::size_t m_nodes;
		int m_patternSize;
	};

	/// R^n -> R, f(x) = sum of x_j^2, gradient 2 x: the scalar operations only, everything
	/// else from the scalar base.
	class SumOfSquares : public AbstractFunction<Eigen::VectorXd, double>
	{
	public:
		explicit SumOfSquares(int n) : AbstractFunction(n) {}

		mutable Calls calls;
		mutable bool fail = false;

	protected:
		bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y) const override
		{
			++calls.value;
			y = x.squaredNorm();
			return !fail;
		}
		bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, DenseJacobianRef& J) const override
		{
			++calls.dense;
			y = x.squaredNorm();
			J.row(0) = 2.0 * x.transpose();
			return !fail;
		}
	};

	/// The distance between two poses' translations, dense; records the addresses it was given.
	class TranslationDistance : public AbstractFunctionDenseDifferential<PosePair, double>
	{
	public:
		TranslationDistance() : AbstractFunctionDenseDifferential(12, 1) {}

		mutable const Eigen::Isometry3d* first = nullptr;
		mutable const Eigen::Isometry3d* second = nullptr;

	private:
		Any codomainBufferImpl() const override { return makeAny(0.0); }

		bool valueImpl(const ConstViewOf<PosePair>& x, double& y) const override
		{
			first = &std::get<0>(x).get();
			second = &std::get<1>(x).get();
			y = (first->translation() - second->translation()).norm();
			return true;
		}
		bool valueAndDifferentialDenseImpl(const ConstViewOf<PosePair>& x, double& y, DenseJacobianRef& J) const override
		{
			J.setZero();
			return valueImpl(x, y);
		}
	};
}
