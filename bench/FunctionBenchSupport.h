/*
 * Times evaluations under a heap-allocation counter and supplies a linear map to evaluate. A
 * caller sizes its input with `point`, prepares its buffers outside the loop, and hands `measured`
 * a callable that returns whether the evaluation succeeded. In `Banded` the value and the Jacobian
 * both draw their coefficients from `entry`, so the two agree.
 */
#pragma once
// What the function benchmarks share: a banded sparse test function, a start point, and a
// loop that counts heap allocations per evaluation.

#include "MotionPlanning/Optimization/FunctionRnToRmDifferential.h"

#include "Support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace Vantorel::Bench
{
	using Vantorel::Robotics::MotionPlanning::Optimization::AbstractFunctionBase;
	using Vantorel::Robotics::MotionPlanning::Optimization::FunctionRnToRmSparseDifferential;
	using Vantorel::Testing::AllocationCounter;

	/// y_k = sum over |k - j| <= 1 of c (1 + k - j) x_j, tridiagonal.
	class Banded : public FunctionRnToRmSparseDifferential
	{
	public:
		Banded(int n, double c) : FunctionRnToRmSparseDifferential(n, n), m_c(c) {}

		AbstractFunctionBase::SparseJacobian differentialSparsityStructure() const override
		{
			const int n = domainDimension();
			AbstractFunctionBase::SparseJacobian pattern(n, n);
			// Three slots per row or column are enough for a tridiagonal matrix, so the inserts
			// below need no regrowth. The inserted ones only mark positions.
			pattern.reserve(Eigen::VectorXi::Constant(n, 3));
			for (int k = 0; k < n; ++k)
				for (int j = std::max(0, k - 1); j <= std::min(n - 1, k + 1); ++j)
					pattern.insert(k, j) = 1.0;
			pattern.makeCompressed();
			return pattern;
		}

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override
		{
			const Eigen::Index n = x.size();
			for (Eigen::Index k = 0; k < n; ++k)
			{
				double sum = 0.0;
				for (Eigen::Index j = std::max<Eigen::Index>(0, k - 1); j <= std::min<Eigen::Index>(n - 1, k + 1); ++j)
					sum += entry(k, j) * x[j];
				y[k] = sum;
			}
			return true;
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, AbstractFunctionBase::SparseJacobianRef& J) const override
		{
			// Only entries already stored in J are written, so J must come in with the pattern
			// above.
			for (Eigen::Index k = 0; k < J.outerSize(); ++k)
				for (AbstractFunctionBase::SparseJacobianRef::InnerIterator it(J, k); it; ++it)
					it.valueRef() = entry(it.row(), it.col());
			return valueImpl(x, y);
		}

	private:
		// The diagonal gives c, the entry below it 2c and the entry above it 0, which stays in the
		// pattern as a stored zero.
		double entry(Eigen::Index k, Eigen::Index j) const { return m_c * (1.0 + static_cast<double>(k - j)); }
		double m_c;
	};

	template <typename Body>
	void measured(benchmark::State& state, Body&& body)
	{
		bool ok = true;
		AllocationCounter counter;
		// The body stands before `&&`, so it still runs after an earlier failure and every
		// iteration does the same work.
		for (auto _ : state)
			ok = body() && ok;
		state.counters["allocs"] = benchmark::Counter(static_cast<double>(counter.count()), benchmark::Counter::kAvgIterations);
		if (!ok)
			state.SkipWithError("an evaluation failed");
	}

	inline Eigen::VectorXd point(Eigen::Index n)
	{
		return Eigen::VectorXd::LinSpaced(n, -0.3, 0.4);
	}
}
