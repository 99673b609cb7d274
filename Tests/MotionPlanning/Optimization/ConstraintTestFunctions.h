#pragma once
// Affine functions y = A x + b for the constraint and optimiser tests: one with a natively
// sparse Jacobian whose pattern is A's non-zeros, and dense ones made from callbacks.

#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"

#include <memory>

namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing
{
	/// y = A x + b with the pattern of A's non-zero entries.
	class SparseAffine : public FunctionRnToRmSparseDifferential
	{
	public:
		SparseAffine(Eigen::MatrixXd A, Eigen::VectorXd b)
			: AbstractFunctionBase()
			, FunctionRnToRmSparseDifferential(static_cast<int>(A.cols()), static_cast<int>(A.rows()))
			, A(std::move(A))
			, b(std::move(b))
		{
		}

		SparseJacobian differentialSparsityStructure() const override
		{
			SparseJacobian pattern = A.sparseView();
			for (Eigen::Index k = 0; k < pattern.outerSize(); ++k)
				for (SparseJacobian::InnerIterator e(pattern, k); e; ++e)
					e.valueRef() = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

		Eigen::MatrixXd A;
		Eigen::VectorXd b;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			y = A * x + b;
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			y = A * x + b;
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator e(J, k); e; ++e)
					e.valueRef() = A(e.row(), e.col());
			return true;
		}
	};

	/// y = A x + b, dense.
	inline std::unique_ptr<DenseLiftRnToRm> denseAffine(const Eigen::MatrixXd& A, const Eigen::VectorXd& b)
	{
		return std::make_unique<DenseLiftRnToRm>(static_cast<int>(A.cols()), static_cast<int>(A.rows()),
			[A, b](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<AbstractFunctionBase::DenseJacobianRef> J) {
				y = A * x + b;
				if (J)
					*J = A;
				return true;
			});
	}

	/// The row sum x_0 + ... + x_(n-1), dense.
	inline std::unique_ptr<DenseLiftRnToRm> rowSum(int n)
	{
		return denseAffine(Eigen::MatrixXd::Ones(1, n), Eigen::VectorXd::Zero(1));
	}
}
