#pragma once
// The untyped face of every differentiable function: values cross it as `AnyConstRef` (the
// argument) and `AnyRef` (the result), so that functions of different domain and codomain
// types can be chained, stacked and driven by generic code. Always a virtual base: a class
// that joins several typed bases holds one of these.
//
// A Jacobian has one row per codomain coordinate and one column per domain coordinate. The
// caller owns and sizes it; a function writes into it and never resizes it. A sparse Jacobian
// handed in already holds the function's pattern (`differentialSparsityStructure`); the
// function writes values into the stored entries and never changes the structure.
//
// Evaluations are const but update statistics and buffers of the function object: one
// object is evaluated by one thread at a time. Nothing here takes a lock.

#include "MotionPlanning/Optimization/Any.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <variant>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class AbstractFunctionBaseComposition;

	class AbstractFunctionBase
	{
		/// A composition drives its members through the operations below with views it keeps,
		/// so that chaining them copies no value holder, and writes its own dimensions.
		friend class AbstractFunctionBaseComposition;

	public:
		/// The kind of Jacobian a function computes natively; the other kind is converted.
		enum class DifferentialType : int
		{
			/// A dense row-major matrix.
			Dense = 0,
			/// A compressed row-major sparse matrix with the function's pattern.
			Sparse = 1
		};

		/// A domain or codomain dimension that accepts inputs and outputs of any size.
		static constexpr int DynamicDimension = 0;

		using DenseJacobian = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
		using SparseJacobian = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
		using DenseJacobianRef = Eigen::Ref<DenseJacobian, 0, Eigen::OuterStride<>>;
		using SparseJacobianRef = Eigen::Ref<SparseJacobian, 0, Eigen::OuterStride<>>;
		/// Either Jacobian view: index 0 dense, index 1 sparse.
		using VariantJacobianRef = std::variant<DenseJacobianRef, SparseJacobianRef>;

		virtual ~AbstractFunctionBase() = default;

		virtual int domainDimension() const = 0;
		virtual int codomainDimension() const = 0;
		/// The Jacobian's non-zero pattern: codomain x domain, the stored entries being the
		/// possible non-zeros.
		virtual SparseJacobian differentialSparsityStructure() const = 0;
		virtual DifferentialType differentialType() const = 0;

		/// A fresh value of the codomain type that an evaluation can write into.
		Any codomainBuffer() const;

		/// The value at x into y. False when x or y is not of the function's types (logged) or
		/// the evaluation fails. Neither counted nor timed.
		bool value(AnyConstRef x, AnyRef y) const;
		/// The value and the Jacobian. False, silently, when J's columns or rows differ from a
		/// non-zero domain or codomain dimension; false, logged, for wrong types. Neither
		/// counted nor timed by itself; a request of the other kind than the function's own
		/// counts the conversion's typed call.
		bool valueAndDifferential(AnyConstRef x, AnyRef y, DenseJacobianRef J) const;
		bool valueAndDifferential(AnyConstRef x, AnyRef y, SparseJacobianRef J) const;
		/// Dispatches on the view held; false for a variant that holds none.
		bool valueAndVariantDifferential(AnyConstRef x, AnyRef y, VariantJacobianRef J) const;

		AbstractFunctionBase(const AbstractFunctionBase&) = default;
		/// Copies nothing: a function's identity is in its typed levels.
		AbstractFunctionBase& operator=(const AbstractFunctionBase&) { return *this; }

	protected:
		AbstractFunctionBase() = default;

	private:
		virtual bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const = 0;
		virtual bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const = 0;
		virtual bool valueImpl(AnyConstRef& x, AnyRef& y) const = 0;
		virtual Any codomainBufferImpl() const = 0;
		/// The dimensions as stored by the typed level, for classes that see only this base.
		virtual const int& codomainDimensionRef() const = 0;
		virtual int& codomainDimensionRef() = 0;
		virtual const int& domainDimensionRef() const = 0;
		virtual int& domainDimensionRef() = 0;
	};
}
