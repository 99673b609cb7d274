/*
 * Connects plain arrays and scalar-valued functions to the typed vector operations. The array
 * entries check the sizes, lay Eigen maps over the caller's memory and pass them to the counted
 * typed entries, so results land in that memory directly. For functions to R, the vector
 * operations hand y's first entry to the scalar ones, and a sparse Jacobian request becomes a
 * dense one that writes into the sparse matrix's own value array. That last step relies on the
 * full, compressed pattern which the two helpers at the top check and build.
 */
#include "MotionPlanning/Optimization/AbstractFunction.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace Detail
	{
		std::optional<DenseJacobianBlock> fullPatternValues(AbstractFunctionBase::SparseJacobianRef& J, int m, int n)
		{
			if (m < 0 || n < 0)
				return std::nullopt;
			// Uncompressed storage or another shape with m * n entries would put values in the
			// wrong places.
			if (!J.isCompressed() || J.nonZeros() != static_cast<Eigen::Index>(m) * n)
				return std::nullopt;
			// The entry count alone does not settle the shape: a 3 x 2 matrix with 6 entries
			// passes the test above for m = 2, n = 3 and is refused here.
			if ((m != 0 && J.rows() != m) || (n != 0 && J.cols() != n))
				return std::nullopt;
			// A sparse Ref may view a range of rows inside a larger matrix, so its first value
			// sits at the first row offset, which need not be 0. Without storage the pointer stays
			// null instead of being offset.
			double* values = J.valuePtr() == nullptr ? nullptr : J.valuePtr() + J.outerIndexPtr()[0];
			// With all n columns stored in each row, entry (i, j) is value i * n + j, hence the
			// stride n. The map is built in place inside the optional because assigning to an
			// Eigen map copies coefficients rather than redirecting it.
			return std::optional<DenseJacobianBlock>(std::in_place, values, m, n, Eigen::OuterStride<>(n));
		}

		AbstractFunctionBase::SparseJacobian fullPattern(int m, int n)
		{
			AbstractFunctionBase::SparseJacobian pattern(std::max(m, 0), std::max(n, 0));
			if (m <= 0 || n <= 0)
				return pattern;
			// Room for n entries in each row, together with inserting in ascending column order,
			// keeps `insert` from reallocating or shifting entries.
			pattern.reserve(Eigen::VectorXi::Constant(m, n));
			for (int i = 0; i < m; ++i)
				for (int j = 0; j < n; ++j)
					pattern.insert(i, j) = 1.0;
			// Reserving per row leaves the matrix uncompressed, a state that `fullPatternValues`
			// refuses.
			pattern.makeCompressed();
			return pattern;
		}
	}

	// --- R^n -> R^m

	AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::AbstractFunction(int domainDimension, int codomainDimension)
		: AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>(domainDimension, codomainDimension)
	{
	}

	AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::~AbstractFunction() = default;

	Any AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::codomainBufferImpl() const
	{
		// `eval` turns the lazy Zero expression into a real vector, so the buffer holds an
		// `Eigen::VectorXd` and not an expression type. A negative dimension gives an empty
		// vector.
		return makeAny(Eigen::VectorXd::Zero(std::max(codomainDimension(), 0)).eval());
	}

	bool AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::value(const double* x, int n, double* y, int m) const
	{
		// Checked before any view exists, so a refused call reaches neither the arrays nor the
		// call statistics.
		if (!checkInputSize(n) || !checkOutputSize(m))
			return false;
		const Eigen::Map<const Eigen::VectorXd> xView(x, n);
		Eigen::Map<Eigen::VectorXd> yView(y, m);
		return value(xView, yView);
	}

	bool AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::valueAndDifferential(const double* x, int n, double* y, int m, double* jacobian) const
	{
		if (!checkInputSize(n) || !checkOutputSize(m))
			return false;
		const Eigen::Map<const Eigen::VectorXd> xView(x, n);
		Eigen::Map<Eigen::VectorXd> yView(y, m);
		// Row-major over the caller's array: for n = 3, entry (1, 2) is jacobian[5].
		Detail::DenseJacobianBlock J(jacobian, m, n, Eigen::OuterStride<>(n));
		return valueAndDifferential(xView, yView, DenseJacobianRef(J));
	}

	bool AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>::valueAndDifferential(
		const double* x, int n, double* y, int m, double* values, int* rowOffsets, int* columnIndices, int storedCount) const
	{
		if (!checkInputSize(n) || !checkOutputSize(m))
			return false;
		const Eigen::Map<const Eigen::VectorXd> xView(x, n);
		Eigen::Map<Eigen::VectorXd> yView(y, m);
		if (rowOffsets != nullptr)
		{
			Eigen::Map<SparseJacobian> J(m, n, storedCount, rowOffsets, columnIndices, values);
			return valueAndDifferential(xView, yView, SparseJacobianRef(J));
		}
		// The whole Jacobian as one row; its two row offsets live here.
		int singleRow[2] = {0, storedCount};
		// For m = 2, n = 3 this is a 1 x 6 matrix with entry (1, 2) in column 5. The cast makes
		// the product an Eigen::Index computation instead of an int one. The map refers to the
		// local offsets, so it must not outlive this call.
		Eigen::Map<SparseJacobian> J(1, static_cast<Eigen::Index>(m) * n, storedCount, singleRow, columnIndices, values);
		return valueAndDifferential(xView, yView, SparseJacobianRef(J));
	}

	// --- R^n -> R

	AbstractFunction<Eigen::VectorXd, double>::AbstractFunction(int n)
		: AbstractFunction(n, 1)
	{
	}

	AbstractFunction<Eigen::VectorXd, double>::AbstractFunction(int domainDimension, int codomainDimension)
		: AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>(domainDimension, codomainDimension)
	{
	}

	AbstractFunction<Eigen::VectorXd, double>::~AbstractFunction() = default;

	AbstractFunctionBase::DifferentialType AbstractFunction<Eigen::VectorXd, double>::differentialType() const
	{
		return DifferentialType::Dense;
	}

	AbstractFunctionBase::SparseJacobian AbstractFunction<Eigen::VectorXd, double>::differentialSparsityStructure() const
	{
		return Detail::fullPattern(1, domainDimension());
	}

	Any AbstractFunction<Eigen::VectorXd, double>::codomainBufferImpl() const
	{
		return makeAny(1.0);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferentialSparseDoubleImpl(
		const Eigen::Ref<const Eigen::VectorXd>&, double&, SparseJacobianRef&) const
	{
		return false;
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		// Guards the access to y[0], which is passed by reference so that the scalar operation
		// writes straight into the caller's vector.
		if (y.size() < 1)
			return false;
		return valueDoubleImpl(x, y[0]);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferentialDenseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		if (y.size() < 1)
			return false;
		return valueAndDifferentialDenseDoubleImpl(x, y[0], J);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferentialSparseImpl(
		const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const
	{
		if (!checkInputSize(static_cast<int>(x.size())) || !checkOutputSize(static_cast<int>(y.size())))
			return false;
		// J is tested against the stored dimensions as well as x and y, since the dense operation
		// relies on its shape.
		if (!checkInputSize(static_cast<int>(J.cols())) || !checkOutputSize(static_cast<int>(J.rows())))
			return false;
		const int n = domainDimension();
		const int m = codomainDimension();
		// The checks above let a stored dimension 0 match any size, but without concrete
		// dimensions there is no m x n block to lay over J.
		if (n == 0 || m == 0 || y.size() < 1)
			return false;
		// For n = 4 and m = 1, J must be a compressed 1 x 4 matrix with 4 stored entries; with 3
		// the request fails before anything is written.
		std::optional<Detail::DenseJacobianBlock> block = Detail::fullPatternValues(J, m, n);
		if (!block)
			return false;
		// Refers to J's value array without copying, so the derivatives need no conversion back
		// afterwards.
		DenseJacobianRef view(*block);
		return valueAndDifferentialDenseDoubleImpl(x, y[0], view);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::value(const Eigen::Ref<const Eigen::VectorXd>& x, double& f) const
	{
		if (!checkInputSize(static_cast<int>(x.size())))
			return false;
		// Calls the scalar operation directly, bypassing the typed entry that counts and times.
		return valueDoubleImpl(x, f);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::value(const double* x, int n, double& f) const
	{
		if (!checkInputSize(n))
			return false;
		const Eigen::Map<const Eigen::VectorXd> xView(x, n);
		return valueDoubleImpl(xView, f);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferential(const Eigen::Ref<const Eigen::VectorXd>& x, double& f, DenseJacobianRef J) const
	{
		// J's width is compared with x itself, not the stored dimension, so it must fit even when
		// the domain dimension is 0 and accepts any x.
		if (!checkInputSize(static_cast<int>(x.size())) || J.rows() != 1 || J.cols() != x.size())
			return false;
		return valueAndDifferentialDenseDoubleImpl(x, f, J);
	}

	bool AbstractFunction<Eigen::VectorXd, double>::valueAndDifferential(const double* x, int n, double& f, double* gradient) const
	{
		if (!checkInputSize(n))
			return false;
		const Eigen::Map<const Eigen::VectorXd> xView(x, n);
		Detail::DenseJacobianBlock row(gradient, 1, n, Eigen::OuterStride<>(n));
		// A named Ref is needed because the scalar operation takes J by non-const reference; its
		// writes go through to `gradient`.
		DenseJacobianRef J(row);
		return valueAndDifferentialDenseDoubleImpl(xView, f, J);
	}
}
