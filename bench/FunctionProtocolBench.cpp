// What the evaluation protocol of the function tree costs around a function's own work, on a
// dense 7 -> 6 map (vector -> pose) and a sparse banded 200 -> 200 map (vector -> the nodal
// values of a polynomial), both defined here. Each map is evaluated through the counted typed
// entry, the type-erased entry, `differential(x)` and the conversion to the other Jacobian kind,
// beside a direct call of its typed implementation: the in-run anchor. Compare BM_*Counted*
// with BM_*Anchor*: the counted entry should add no more than two clock reads and a virtual
// call (BM_TwoClockReads measures the reads on this machine). Every case reports its heap allocations per call ("allocs").

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include "Support/AllocationCounter.h"

#include "FunctionBenchSupport.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::AllocationCounter;

namespace
{
	using Vantorel::Bench::measured;
	using Vantorel::Bench::point;
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	/// Translation A_t x and rotation vector A_r x; its Jacobian is taken as A. A kinematics-sized
	/// workload, not a true derivative: what is measured is the protocol around it.
	class LinearPose : public AbstractFunctionDenseDifferential<Eigen::VectorXd, Eigen::Isometry3d>
	{
	public:
		// The codomain dimension is 6, the pose's degrees of freedom, not the size of its matrix.
		// The coefficients run from A(0, 0) = 0.1 by +0.1 per row and -0.05 per column, so A(5, 6)
		// = 0.6 - 0.3 = 0.3.
		LinearPose()
			: AbstractFunctionDenseDifferential(7, 6)
			, m_a(Eigen::Matrix<double, 6, 7>::NullaryExpr([](Eigen::Index i, Eigen::Index j) { return 0.1 * static_cast<double>(i + 1) - 0.05 * static_cast<double>(j); }))
		{
		}

		/// The anchors: the implementation called directly, not inlined into the loop (where
		/// its loop-invariant work could be hoisted), without a virtual call.
		__attribute__((noinline)) bool directValue(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const
		{
			// The class-qualified name turns off virtual dispatch; a plain `valueImpl(x, y)` would
			// go through the vtable and blur the anchor.
			return LinearPose::valueImpl(x, y);
		}
		__attribute__((noinline)) bool directJacobian(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y, DenseJacobianRef& J) const
		{
			return LinearPose::valueAndDifferentialDenseImpl(x, y, J);
		}

	private:
		// A default-constructed `Isometry3d` leaves its rotation unset, so the buffer is made from
		// an explicit identity.
		Any codomainBufferImpl() const override { return makeAny(Eigen::Isometry3d(Eigen::Isometry3d::Identity())); }

		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const override
		{
			// Copying x into a fixed-size vector keeps the whole product on the stack, so the
			// function's own work adds nothing to the allocation count. x must have exactly 7
			// elements.
			const Eigen::Matrix<double, 6, 1> v = m_a * Eigen::Matrix<double, 7, 1>(x);
			const Eigen::Vector3d w = v.tail<3>();
			const double angle = w.norm();
			// Callers may pass a pose whose rotation was never set. Starting from the identity
			// gives the right rotation when the angle is zero and the branch below is skipped.
			y.setIdentity();
			// The rotation vector is split into angle and unit axis: w = (0, 0, 0.5) turns by 0.5
			// rad about z. For w = 0 the division would yield NaN, hence the guard.
			if (angle > 0.0)
				y.linear() = Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
			y.translation() = v.head<3>();
			return true;
		}

		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y, DenseJacobianRef& J) const override
		{
			// J is a view and cannot be resized, so it has to be 6 x 7 already. The Jacobian is a
			// constant copy, and the value is computed as well, so Jacobian cases include the cost
			// of a value.
			J = m_a;
			return valueImpl(x, y);
		}

		// Rows 0 to 2 produce the translation and rows 3 to 5 the rotation vector.
		Eigen::Matrix<double, 6, 7> m_a;
	};

	/// y_k = sum over |k - j| <= 1 of B(k, j) x_j into the 200 nodal values of a scalar
	/// polynomial of 25 pieces with 8 nodes each; tridiagonal pattern.
	class BandedToPolynomial : public AbstractFunctionSparseDifferential<Eigen::VectorXd, Polynomial>
	{
	public:
		// Has to equal pieces times nodes times components of the polynomials used below: 25 * 8 *
		// 1 = 200. Changing one without the other breaks the indexing in `valueImpl`.
		static constexpr int N = 200;

		BandedToPolynomial() : AbstractFunctionSparseDifferential(N, N) {}

		// Builds the positions only; the ones are placeholders that
		// `valueAndDifferentialSparseImpl` overwrites. The first and last rows have two entries
		// and the others three, so 598 are stored.
		SparseJacobian differentialSparsityStructure() const override
		{
			SparseJacobian pattern(N, N);
			pattern.reserve(Eigen::VectorXi::Constant(N, 3));
			for (int k = 0; k < N; ++k)
				for (int j = std::max(0, k - 1); j <= std::min(N - 1, k + 1); ++j)
					pattern.insert(k, j) = 1.0;
			// Squeezes out the slots reserved but not used in the first and last rows, leaving the
			// values contiguous behind `valuePtr()`.
			pattern.makeCompressed();
			return pattern;
		}

		// Same role as the anchors in `LinearPose`: the qualified call bypasses the vtable, and
		// the call itself is kept out of line.
		__attribute__((noinline)) bool directValue(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const
		{
			return BandedToPolynomial::valueImpl(x, y);
		}
		__attribute__((noinline)) bool directJacobian(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const
		{
			return BandedToPolynomial::valueAndDifferentialSparseImpl(x, y, J);
		}

	private:
		// Coefficient shared by value and Jacobian, which keeps them consistent. It varies with
		// the position, not just with k - j: band(0, 0) = 1, band(1, 0) = 1.01 and band(199, 199)
		// = 1 + 1.99 - 3.98 = -0.99.
		static double band(Eigen::Index k, Eigen::Index j) { return 1.0 + 0.01 * static_cast<double>(k) - 0.02 * static_cast<double>(j); }

		// The shape must match the polynomials the benchmarks pass in, since `valueImpl` addresses
		// all N nodal values.
		Any codomainBufferImpl() const override { return makeAny(Polynomial(25, 8, 1)); }

		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y) const override
		{
			// Writes the nodal values through one flat index from 0 to 199 and never reshapes y,
			// so y must arrive with its 200 values in place. The max and min clip the band at both
			// ends: row 0 reads x_0 and x_1, row 199 reads x_198 and x_199.
			for (Eigen::Index k = 0; k < N; ++k)
			{
				double sum = 0.0;
				for (Eigen::Index j = std::max<Eigen::Index>(0, k - 1); j <= std::min<Eigen::Index>(N - 1, k + 1); ++j)
					sum += band(k, j) * x[j];
				y(static_cast<std::size_t>(k)) = sum;
			}
			return true;
		}

		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Polynomial& y, SparseJacobianRef& J) const override
		{
			// Walks the stored entries and asks each for its row and column, so the loop does not
			// depend on the storage order. Nothing is inserted: an entry missing from J's pattern
			// would be silently left out.
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (SparseJacobianRef::InnerIterator entry(J, k); entry; ++entry)
					entry.valueRef() = band(entry.row(), entry.col());
			return valueImpl(x, y);
		}
	};


	/// Runs the loop and reports the heap allocations per iteration.
}

// --- what the counted entry may add: two clock reads

static void BM_TwoClockReads(benchmark::State& state)
{
	// Goes through the same `measured` loop as the other cases, so its time can be set directly
	// against the gap between a counted case and its anchor.
	measured(state, [] {
		const auto start = std::chrono::steady_clock::now();
		const auto end = std::chrono::steady_clock::now();
		// Without a use of the difference, the compiler could drop the arithmetic on the two
		// readings.
		benchmark::DoNotOptimize(end - start);
		return true;
	});
}
BENCHMARK(BM_TwoClockReads);

// --- dense 7 -> 6

static void BM_Dense_Value_Anchor(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	measured(state, [&] {
		const bool ok = f.directValue(x, y);
		// Passing the pointer makes the pose's memory observable, so the writes to it cannot be
		// removed as dead stores.
		benchmark::DoNotOptimize(y.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Value_Anchor);

static void BM_Dense_Value_Counted(benchmark::State& state)
{
	// Input, output and function match the anchor case; only the entry point differs, so the
	// difference in time belongs to `value`.
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	measured(state, [&] {
		const bool ok = f.value(x, y);
		benchmark::DoNotOptimize(y.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Value_Counted);

static void BM_Dense_Value_TypeErased(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	measured(state, [&] {
		// The qualification selects the base class's overload on erased arguments instead of the
		// typed `value`. Both wrappers are built inside the loop, so their cost counts as part of
		// this entry.
		const bool ok = f.AbstractFunctionBase::value(makeAnyConstRef(x), makeAnyRef(y));
		benchmark::DoNotOptimize(y.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Value_TypeErased);

static void BM_Dense_Jacobian_Anchor(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	DenseJacobian J(6, 7);
	// The view is made once, ahead of the loop, so the anchor times the bare implementation. The
	// counted case builds its view in each iteration.
	DenseJacobianRef ref(J);
	measured(state, [&] {
		const bool ok = f.directJacobian(x, y, ref);
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Jacobian_Anchor);

static void BM_Dense_Jacobian_Counted(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	DenseJacobian J(6, 7);
	measured(state, [&] {
		// The timed work includes building the temporary view over J, but not J's storage, which
		// is allocated before the loop and reused.
		const bool ok = f.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Jacobian_Counted);

static void BM_Dense_Jacobian_TypeErased(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	DenseJacobian J(6, 7);
	measured(state, [&] {
		const bool ok = f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(y), DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Dense_Jacobian_TypeErased);

static void BM_Dense_Jacobian_DifferentialOfX(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	measured(state, [&] {
		// No output buffers are passed in: the result is returned anew in each iteration, so
		// whatever it costs to create it is part of the time and of "allocs". An empty result
		// counts as a failed evaluation.
		const auto J = f.differential(x);
		benchmark::DoNotOptimize(J);
		return J.has_value();
	});
}
BENCHMARK(BM_Dense_Jacobian_DifferentialOfX);

static void BM_Dense_Jacobian_AsSparse(benchmark::State& state)
{
	const LinearPose f;
	const Eigen::VectorXd x = point(7);
	Eigen::Isometry3d y;
	// `LinearPose` implements only a dense Jacobian, so a sparse request has to be converted. The
	// target gets its pattern here, before timing, because the loop reuses the same matrix.
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Dense_Jacobian_AsSparse);

// --- sparse banded 200 -> 200

static void BM_Sparse_Value_Anchor(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	// 25 pieces of 8 nodes with one component give the 200 values the function writes; the
	// polynomial is reused, so its construction is not timed.
	Polynomial y(25, 8, 1);
	measured(state, [&] {
		const bool ok = f.directValue(x, y);
		// The address of the first nodal value stands for the polynomial's storage, as `y.data()`
		// does for the pose.
		benchmark::DoNotOptimize(&y(0));
		return ok;
	});
}
BENCHMARK(BM_Sparse_Value_Anchor);

static void BM_Sparse_Value_Counted(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	measured(state, [&] {
		const bool ok = f.value(x, y);
		benchmark::DoNotOptimize(&y(0));
		return ok;
	});
}
BENCHMARK(BM_Sparse_Value_Counted);

static void BM_Sparse_Value_TypeErased(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	measured(state, [&] {
		// Same wrappers as in the dense case around a larger evaluation, so a fixed cost per call
		// shows up as a smaller share here.
		const bool ok = f.AbstractFunctionBase::value(makeAnyConstRef(x), makeAnyRef(y));
		benchmark::DoNotOptimize(&y(0));
		return ok;
	});
}
BENCHMARK(BM_Sparse_Value_TypeErased);

static void BM_Sparse_Jacobian_Anchor(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	// The implementation fills only entries that exist, so J starts as a copy of the pattern. An
	// empty 200 x 200 matrix would stay empty and the loop would measure almost nothing but the
	// value.
	SparseJacobian J = f.differentialSparsityStructure();
	SparseJacobianRef ref(J);
	measured(state, [&] {
		const bool ok = f.directJacobian(x, y, ref);
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Sparse_Jacobian_Anchor);

static void BM_Sparse_Jacobian_Counted(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		// Later iterations overwrite the same 598 values; the pattern made before the loop stays
		// as it is.
		const bool ok = f.valueAndDifferential(x, y, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Sparse_Jacobian_Counted);

static void BM_Sparse_Jacobian_TypeErased(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	SparseJacobian J = f.differentialSparsityStructure();
	measured(state, [&] {
		const bool ok = f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(y), SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Sparse_Jacobian_TypeErased);

static void BM_Sparse_Jacobian_DifferentialOfX(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	measured(state, [&] {
		// The sparse counterpart of the dense `differential(x)` case: no Jacobian is supplied, so
		// the cost of providing one with its pattern falls inside the loop.
		const auto J = f.differential(x);
		benchmark::DoNotOptimize(J);
		return J.has_value();
	});
}
BENCHMARK(BM_Sparse_Jacobian_DifferentialOfX);

static void BM_Sparse_Jacobian_AsDense(benchmark::State& state)
{
	const BandedToPolynomial f;
	const Eigen::VectorXd x = point(BandedToPolynomial::N);
	Polynomial y(25, 8, 1);
	// The dense target holds 40000 entries, of which the band covers 598, so this case moves far
	// more memory than the sparse one.
	DenseJacobian J(BandedToPolynomial::N, BandedToPolynomial::N);
	f.valueAndDifferential(x, y, DenseJacobianRef(J)); // the first request makes the pattern buffer
	measured(state, [&] {
		const bool ok = f.valueAndDifferential(x, y, DenseJacobianRef(J));
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Sparse_Jacobian_AsDense);

BENCHMARK_MAIN();
