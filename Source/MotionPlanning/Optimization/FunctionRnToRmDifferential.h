#pragma once
// Bases of R^n -> R^m functions by the kind of Jacobian they compute natively. Each supplies
// the other kind: the dense one writes its Jacobian straight into the values of a sparse matrix
// that holds its full pattern; the sparse one evaluates into a buffer holding its pattern (made
// once, on the first dense request, and copied with the function) and copies the entries out.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <optional>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	/// A concrete class supplies the typed `valueImpl` and `valueAndDifferentialDenseImpl`.
	class FunctionRnToRmDenseDifferential : public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>
	{
	public:
		FunctionRnToRmDenseDifferential(int n, int m);
		FunctionRnToRmDenseDifferential(const FunctionRnToRmDenseDifferential& other) = default;
		~FunctionRnToRmDenseDifferential() override;

		DifferentialType differentialType() const override;
		/// The full m x n pattern, every entry 1, compressed.
		SparseJacobian differentialSparsityStructure() const override;

	protected:
		/// J must be compressed, m x n (a dimension 0 takes any count) and store exactly m * n
		/// entries: its values are then the dense Jacobian row by row, written by the typed
		/// dense operation (not counted again). Otherwise false, nothing written.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;
	};

	/// A concrete class supplies the typed `valueImpl`, `valueAndDifferentialSparseImpl` and
	/// `differentialSparsityStructure`.
	class FunctionRnToRmSparseDifferential : public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>
	{
	public:
		FunctionRnToRmSparseDifferential(int n, int m);
		/// Copies the sparse differential buffer when the source has one.
		FunctionRnToRmSparseDifferential(const FunctionRnToRmSparseDifferential& other);
		~FunctionRnToRmSparseDifferential() override;

		DifferentialType differentialType() const override;

	protected:
		/// After the size checks of x, y and J: J set to zero, one counted sparse evaluation
		/// into the buffer, the entries copied into J. False (J zero) when the evaluation fails
		/// or J's shape is not the pattern's; false, untouched, when a size check refuses.
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;

	private:
		mutable std::optional<SparseJacobian> m_sparseDifferentialBuffer;
	};
}
