// The optimiser's entries on plain arrays and the scalar function's entries: layouts, size
// refusals, what they count, and that they allocate nothing.

#include "MotionPlanning/Optimization/DenseLift.h"

#include "TestFunctions.h"

#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;
using Vantorel::Testing::AllocationCounter;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	/// y = A x with A(i, j) = 10 i + j + 1.
	DenseLiftRnToRm linear(int n, int m)
	{
		// The loops take their bounds from y and x, not from n and m, so the function also works
		// when built with codomain 0 and given outputs of different lengths. J is empty for
		// value-only calls.
		return DenseLiftRnToRm(n, m, [](const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd> y, std::optional<DenseJacobianRef> J) {
			for (Eigen::Index i = 0; i < y.size(); ++i)
			{
				// The sum starts from zero here because callers pass uninitialised outputs too.
				y[i] = 0.0;
				for (Eigen::Index j = 0; j < x.size(); ++j)
				{
					// The entries show their place: A(1, 0) = 11, A(2, 1) = 22. Swapped rows and
					// columns are therefore noticed at once.
					const double a = 10.0 * static_cast<double>(i) + static_cast<double>(j) + 1.0;
					y[i] += a * x[j];
					if (J)
						(*J)(i, j) = a;
				}
			}
			return true;
		});
	}

	/// Records the shape of the sparse Jacobian it is handed and writes each stored entry's
	/// column index into it.
	class SparseShapeProbe : public FunctionRnToRmSparseDifferential
	{
	public:
		SparseShapeProbe(int n, int m) : FunctionRnToRmSparseDifferential(n, m) {}
		// All m * n entries are stored, so for 3 inputs and 2 outputs the pattern has 6.
		SparseJacobian differentialSparsityStructure() const override { return Detail::fullPattern(codomainDimension(), domainDimension()); }

		// Mutable because the evaluation that records them is const. The -1 stands until a
		// differential call has reached the function.
		mutable Eigen::Index rows = -1;
		mutable Eigen::Index cols = -1;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			y.setConstant(1.0);
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			rows = J.rows();
			cols = J.cols();
			y.setConstant(1.0);
			// The loops follow J's own shape, so they handle one long row as well as m rows.
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator entry(J, k); entry; ++entry)
					entry.valueRef() = static_cast<double>(entry.col());
			return true;
		}
	};
}

TEST(RawArrayEntries, DenseJacobianIsRowMajor)
{
	// Unequal dimensions, 2 inputs and 3 outputs, make a column-major layout visible: there J[2]
	// would be 21 and not 11.
	const DenseLiftRnToRm f = linear(2, 3);
	const double x[2] = {1.0, -2.0};
	double y[3] = {};
	double J[6] = {};
	ASSERT_TRUE(f.valueAndDifferential(x, 2, y, 3, J));
	// dy_1/dx_0 = A(1, 0) = 11 sits at 1 * 2 + 0.
	EXPECT_EQ(J[2], 11.0);
	const double expected[6] = {1.0, 2.0, 11.0, 12.0, 21.0, 22.0};
	for (int k = 0; k < 6; ++k)
		EXPECT_EQ(J[k], expected[k]) << k;
	// Row 1 is (11, 12), so y[1] = 11 * 1 + 12 * (-2) = -13.
	EXPECT_EQ(y[1], 11.0 - 24.0);
	EXPECT_EQ(f.differentialCallCount(), 1u);

	ASSERT_TRUE(f.value(x, 2, y, 3));
	// Still one after both calls: the differential before it was counted only as a differential.
	EXPECT_EQ(f.valueCallCount(), 1u);
}

TEST(RawArrayEntries, SizesOtherThanTheDimensionsAreRefusedUntouched)
{
	// 3 inputs and 2 outputs. Each call below has at least one wrong size, and the arrays are
	// large enough for the sizes stated.
	const DenseLiftRnToRm f = linear(3, 2);
	const double x[4] = {1.0, 2.0, 3.0, 4.0};
	double y[4] = {7.0, 7.0, 7.0, 7.0};
	double J[16];
	// The 7.0 in y and J exposes a write that happens before the refusal.
	std::fill(std::begin(J), std::end(J), 7.0);
	EXPECT_FALSE(f.value(x, 4, y, 2));
	EXPECT_FALSE(f.value(x, 3, y, 3));
	EXPECT_FALSE(f.valueAndDifferential(x, 4, y, 2, J));
	EXPECT_FALSE(f.valueAndDifferential(x, 3, y, 1, J));
	int offsets[3] = {0, 3, 6};
	int columns[6] = {0, 1, 2, 0, 1, 2};
	EXPECT_FALSE(f.valueAndDifferential(x, 2, y, 2, J, offsets, columns, 6));
	for (double v : y)
		EXPECT_EQ(v, 7.0);
	for (double v : J)
		EXPECT_EQ(v, 7.0);
	// Refused calls leave both counters alone.
	EXPECT_EQ(f.valueCallCount(), 0u);
	EXPECT_EQ(f.differentialCallCount(), 0u);

	// Codomain 0 takes any m.
	const DenseLiftRnToRm any = linear(3, 0);
	double wide[5];
	EXPECT_TRUE(any.value(x, 3, wide, 5));
	// Row 4 is (41, 42, 43), so the last output is 41 + 84 + 129 = 254.
	EXPECT_EQ(wide[4], 41.0 * 1.0 + 42.0 * 2.0 + 43.0 * 3.0);
	// The length may change from call to call on the same function, here from 5 to 1.
	EXPECT_TRUE(any.value(x, 3, wide, 1));
}

TEST(RawArrayEntries, SparseArraysWithAndWithoutRowOffsets)
{
	const SparseShapeProbe f(3, 2);
	const double x[3] = {};
	double y[2];
	double values[6] = {};
	// Row 0 owns entries 0 to 2 and row 1 entries 3 to 5. The last offset equals the entry count.
	int offsets[3] = {0, 3, 6};
	int columns[6] = {0, 1, 2, 0, 1, 2};
	ASSERT_TRUE(f.valueAndDifferential(x, 3, y, 2, values, offsets, columns, 6));
	EXPECT_EQ(f.rows, 2);
	EXPECT_EQ(f.cols, 3);
	// Entry 4 is the second one of row 1, in column 1, and the probe writes column indices.
	EXPECT_EQ(values[4], 1.0);

	// No row offsets: one row of m * n columns, entry (i, j) at column i * n + j.
	int flat[6] = {0, 1, 2, 3, 4, 5};
	// With n = 3, entry (1, 0) sits at column 1 * 3 + 0 = 3. The probe therefore writes 0 to 5 in
	// order, where the two-row layout would give 0, 1, 2, 0, 1, 2.
	ASSERT_TRUE(f.valueAndDifferential(x, 3, y, 2, values, nullptr, flat, 6));
	EXPECT_EQ(f.rows, 1);
	EXPECT_EQ(f.cols, 6);
	for (int k = 0; k < 6; ++k)
		EXPECT_EQ(values[k], static_cast<double>(k));
	EXPECT_EQ(f.differentialCallCount(), 2u);

	// A dense function given the flat layout: not its m x n pattern, refused.
	const DenseLiftRnToRm dense = linear(3, 2);
	EXPECT_FALSE(dense.valueAndDifferential(x, 3, y, 2, values, nullptr, flat, 6));
	ASSERT_TRUE(dense.valueAndDifferential(x, 3, y, 2, values, offsets, columns, 6));
	EXPECT_EQ(values[3], 11.0);
}

TEST(ScalarEntries, GradientRowAndNoCounts)
{
	const SumOfSquares f(3);
	const double x[3] = {1.0, 2.0, 3.0};
	double value = 0.0;
	double gradient[3] = {};
	ASSERT_TRUE(f.valueAndDifferential(x, 3, value, gradient));
	// 1 + 4 + 9 = 14, and the gradient is 2x = (2, 4, 6).
	EXPECT_EQ(value, 14.0);
	EXPECT_EQ(gradient[0], 2.0);
	EXPECT_EQ(gradient[2], 6.0);
	ASSERT_TRUE(f.value(x, 3, value));
	const Eigen::Vector3d xv(1.0, 2.0, 3.0);
	ASSERT_TRUE(f.value(xv, value));
	DenseJacobian row(1, 3);
	ASSERT_TRUE(f.valueAndDifferential(xv, value, DenseJacobianRef(row)));
	EXPECT_EQ(row, DenseJacobian(Eigen::RowVector3d(2.0, 4.0, 6.0)));
	// Four evaluations have succeeded by now, yet the base class counters stay at zero: the scalar
	// entries do not count.
	EXPECT_EQ(f.valueCallCount(), 0u);
	EXPECT_EQ(f.differentialCallCount(), 0u);

	// An n other than the domain dimension, or a J that is not one row of x's size.
	value = -1.0;
	EXPECT_FALSE(f.value(x, 2, value));
	EXPECT_FALSE(f.valueAndDifferential(x, 4, value, gradient));
	EXPECT_FALSE(f.value(Eigen::Vector2d(1.0, 1.0), value));
	DenseJacobian two(2, 3);
	EXPECT_FALSE(f.valueAndDifferential(xv, value, DenseJacobianRef(two)));
	EXPECT_EQ(value, -1.0);
	// The function's own tally holds the four successful evaluations, two of each kind, so the
	// refused calls never reached it.
	EXPECT_EQ(f.calls.value + f.calls.dense, 4);
}

TEST(ScalarEntries, VectorFormsOfAScalarFunction)
{
	const SumOfSquares f(3);
	EXPECT_EQ(f.differentialType(), AbstractFunctionBase::DifferentialType::Dense);
	const SparseJacobian pattern = f.differentialSparsityStructure();
	EXPECT_EQ(pattern.rows(), 1);
	EXPECT_EQ(pattern.cols(), 3);
	EXPECT_EQ(pattern.nonZeros(), 3);
	EXPECT_EQ(anyCast<double>(f.codomainBuffer())->get(), 1.0);
	// Its buffer holds a double, so the optional-vector value has nothing to return.
	EXPECT_FALSE(f.value(Eigen::Vector3d(1.0, 2.0, 3.0)));

	const Eigen::Vector3d x(1.0, 2.0, 3.0);
	Eigen::VectorXd y(1);
	SparseJacobian full = pattern;
	ASSERT_TRUE(f.valueAndDifferential(x, y, SparseJacobianRef(full)));
	EXPECT_EQ(y[0], 14.0);
	EXPECT_EQ(DenseJacobian(full), DenseJacobian(Eigen::RowVector3d(2.0, 4.0, 6.0)));

	// Column 1 is missing, so the gradient's middle entry would have no place. The call is refused
	// and the 5.0 values survive.
	SparseJacobian lacking(1, 3);
	lacking.insert(0, 0) = 5.0;
	lacking.insert(0, 2) = 5.0;
	lacking.makeCompressed();
	EXPECT_FALSE(f.valueAndDifferential(x, y, SparseJacobianRef(lacking)));
	EXPECT_EQ(lacking.coeff(0, 2), 5.0);

	// Through the raw vector entries it is a function with one output.
	const double raw[3] = {1.0, 2.0, 3.0};
	double out[1];
	double J[3];
	ASSERT_TRUE(f.valueAndDifferential(raw, 3, out, 1, J));
	EXPECT_EQ(out[0], 14.0);
	EXPECT_EQ(J[1], 4.0);
	// Its codomain is 1, not the 0 that accepts any length, so two outputs are refused.
	EXPECT_FALSE(f.value(raw, 3, out, 2));
}

TEST(RawArrayEntries, AllocateNothing)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	const DenseLiftRnToRm f = linear(3, 2);
	const SumOfSquares scalar(3);
	const SparseShapeProbe sparse(3, 2);
	const double x[3] = {1.0, 2.0, 3.0};
	double y[2];
	double J[6];
	int offsets[3] = {0, 3, 6};
	int columns[6] = {0, 1, 2, 0, 1, 2};
	double value = 0.0;
	double gradient[3];
	const Eigen::Vector3d xv(1.0, 2.0, 3.0);
	// The dynamic Eigen objects allocate on construction and so have to exist before the counter
	// does.
	Eigen::VectorXd yv(2);
	DenseJacobian Jv(2, 3);

	AllocationCounter counter;
	bool ok = f.value(x, 3, y, 2);
	// The call stands left of && so that it still runs after an earlier failure. The other way
	// round, short-circuiting would skip it and its allocations would go uncounted.
	ok = f.valueAndDifferential(x, 3, y, 2, J) && ok;
	ok = f.valueAndDifferential(x, 3, y, 2, J, offsets, columns, 6) && ok;
	ok = sparse.valueAndDifferential(x, 3, y, 2, J, offsets, columns, 6) && ok;
	ok = sparse.valueAndDifferential(x, 3, y, 2, J, nullptr, columns, 6) && ok;
	ok = scalar.value(x, 3, value) && ok;
	ok = scalar.valueAndDifferential(x, 3, value, gradient) && ok;
	ok = f.value(xv, yv) && ok;
	ok = f.valueAndDifferential(xv, yv, DenseJacobianRef(Jv)) && ok;
	// The count is read before ok is checked, and the results are collected in a plain bool to
	// keep test macros out of the counted stretch.
	EXPECT_EQ(counter.count(), 0u);
	EXPECT_TRUE(ok);
}
