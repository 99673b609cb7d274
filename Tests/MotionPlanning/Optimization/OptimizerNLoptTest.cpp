// The optimiser over NLopt's MMA and SLSQP: the constraint split, the settings, the errors, the
// runs (published optima of problems with equalities and active inequalities) and their
// stopping, and the asynchronous solve.

#include "MotionPlanning/Optimization/OptimizerNLopt.h"
#include "MotionPlanning/Optimization/DenseLift.h"
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include "MotionPlanning/Optimization/ConstraintTestFunctions.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using Result = Optimizer::Result;
	// wait_for returns as soon as the future is ready, so a passing test does not spend this time.
	// It only turns a hung solve into a failed assertion.
	constexpr auto generousDeadline = std::chrono::seconds(60);
	const std::string sourceFile = "Source/MotionPlanning/Optimization/OptimizerNLopt.cpp";

	/// (x0 - 1)^2 + (x1 - 2)^2, counting its evaluations; `hook` runs before each one and
	/// may fail it (false) or throw.
	class ToyCost : public AbstractFunction<Eigen::VectorXd, double>
	{
	public:
		ToyCost() : AbstractFunction(2) {}

		// Mutable because the evaluation functions are const, and atomic because an asynchronous
		// solve may count on another thread while the test reads. Calls for the value alone and
		// for the value with its gradient share this one counter.
		mutable std::atomic<int> evaluations{0};
		// Receives the count of the current evaluation, starting at 1. An empty hook lets the
		// evaluation succeed. Set it before the solve starts, since it is read without a lock.
		std::function<bool(int)> hook;

	protected:
		bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& f) const override
		{
			// A refused evaluation returns before f is written, so the caller must not use f after
			// false.
			if (!run())
				return false;
			f = value(x);
			return true;
		}
		bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& f, DenseJacobianRef& J) const override
		{
			if (!run())
				return false;
			f = value(x);
			// The gradient is one row with a column per variable. At (0, 0) it is (-2, -4), which
			// points away from the minimum at (1, 2).
			J(0, 0) = 2.0 * (x[0] - 1.0);
			J(0, 1) = 2.0 * (x[1] - 2.0);
			return true;
		}

	private:
		bool run() const
		{
			// The count goes up before the hook runs, so an evaluation that fails or throws is
			// counted too. The test of a cost failing at its first call relies on this when it
			// expects exactly 1.
			const int count = ++evaluations;
			return !hook || hook(count);
		}
		static double value(const Eigen::Ref<const Eigen::VectorXd>& x) { return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0); }
	};

	// Repeats the cost's formula outside the class, so that checking a result neither raises the
	// evaluation count nor runs the hook. At (0, 1) it gives 1 + 1 = 2.
	double toyValue(const Eigen::VectorXd& x)
	{
		return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0);
	}

	/// x0 + x1 within [lower, upper], on a function the test keeps.
	struct SumBound
	{
		// Equal limits make the row an equality. Limits of -1e23 or 1e23 leave that side without
		// effect, as the toy bounds of +-10 keep the sum within +-20, yet the row still counts as
		// two registered inequalities.
		SumBound(double lower, double upper) : constraint(rowSum(2), std::vector<double>{lower}, std::vector<double>{upper}) {}
		SimpleConstraints constraint;
	};

	/// x0 + x1 = 1 reporting the equality kind through the base, as no library class does.
	class BaseKindEquality : public Constraints
	{
	public:
		// The constructor names AbstractFunctionBase because it is a virtual base, which the most
		// derived class has to initialise itself. The other arguments are two variables, one row
		// and the kind.
		BaseKindEquality() : AbstractFunctionBase(), Constraints(2, 1, Type::Equality), m_sum(rowSum(2)) {}

		using Constraints::lowerBoundsValue;
		using Constraints::upperBoundsValue;
		// Both limits come from the same fill, so they are exactly equal and leave the row no
		// room. The optimiser's split therefore finds an equality in the limits as well as in the
		// reported kind.
		bool upperBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override { return fill(out); }
		bool lowerBoundsValue(Eigen::Ref<Eigen::VectorXd> out) const override { return fill(out); }
		SparseJacobian differentialSparsityStructure() const override { return m_sum->differentialSparsityStructure(); }
		DifferentialType differentialType() const override { return DifferentialType::Dense; }

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override { return m_sum->value(x, y); }
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override
		{
			// The dense and the sparse variant forward to the same overloaded name. The type of J
			// picks the overload, so the signature of each override must keep its own Jacobian
			// type.
			return m_sum->valueAndDifferential(x, y, J);
		}
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override
		{
			return m_sum->valueAndDifferential(x, y, J);
		}

	private:
		static bool fill(Eigen::Ref<Eigen::VectorXd>& out)
		{
			// A target of the wrong length is refused before anything is written to it.
			if (out.size() != 1)
				return false;
			out[0] = 1.0;
			return true;
		}
		// Owning the function through a unique_ptr makes this class non-copyable, so tests pass it
		// by reference and keep it as a local that outlives the optimiser.
		std::unique_ptr<DenseLiftRnToRm> m_sum;
	};

	/// The toy problem: bounds +-10, a stack the test fills.
	struct Toy
	{
		// Fill the stack before building an optimiser on it: the split into equality and bounded
		// rows can already be read right after construction.
		ToyCost cost;
		ConstraintsStack stack;
		Eigen::VectorXd lower = Eigen::VectorXd::Constant(2, -10.0);
		Eigen::VectorXd upper = Eigen::VectorXd::Constant(2, 10.0);
	};

	// Checks the error that the optimiser's own functions return: code 7 for a failed solve, 8 for
	// a refused setter. The ASSERT leaves only this helper, so the calling test goes on, but
	// error() is not read on a success.
	void expectOptimizerError(const Result& result, int code, const std::string& file = sourceFile)
	{
		ASSERT_FALSE(result.hasValue());
		EXPECT_EQ(result.error().domain(), "Optimizer");
		EXPECT_EQ(result.error().id(), code);
		// The parentheses are escaped because they are part of the text. The source line may be
		// any number, so edits that shift lines in the optimiser do not break the tests. The whole
		// message has to match, not just a part of it.
		const std::regex form("Optimizer error " + std::to_string(code) + ": unknown error \\(" + file + ":[0-9]+\\)");
		EXPECT_TRUE(std::regex_match(result.error().message(), form)) << result.error().message();
	}
}

// --- errors

TEST(OptimizerErrors, MessagesNameCodeTextAndSourceLine)
{
	// The arguments are code, line and file, while the message prints the code first and then
	// file:line.
	const Optimizer::Error optimizer(8, 123, sourceFile);
	EXPECT_EQ(optimizer.domain(), "Optimizer");
	EXPECT_EQ(optimizer.id(), 8);
	EXPECT_EQ(optimizer.message(), "Optimizer error 8: unknown error (" + sourceFile + ":123)");

	struct Case
	{
		int code;
		std::string text;
	};
	// Negative codes are failures and positive ones successes. 42 and 0 have no entry in the table
	// and must fall back to "unknown error" rather than fail or print nothing.
	const std::vector<Case> cases = {{-1, "generic failure code"}, {-2, "invalid arguments"}, {-3, "out of memory"}, {-4, "roundoff limited"},
		{-5, "forced stop"}, {1, "generic success code"}, {2, "stop value reached"}, {3, "ftol reached"}, {4, "xtol reached"},
		{5, "max eval reached"}, {6, "max time reached"}, {42, "unknown error"}, {0, "unknown error"}};
	for (const Case& c : cases)
	{
		const OptimizerNLopt::Error error(c.code, 77, sourceFile);
		EXPECT_EQ(error.domain(), "Ipopt");
		EXPECT_EQ(error.id(), c.code);
		EXPECT_EQ(error.message(), "Ipopt error " + std::to_string(c.code) + ": " + c.text + " (" + sourceFile + ":77)");
	}

	// Copies made through the error front end keep every field.
	const ErrorFrontEnd frontEnd(std::unique_ptr<ErrorInterface>(OptimizerNLopt::Error(3, 9, sourceFile).clone()));
	// The error that was cloned was a temporary of the statement above and is gone by now, so the
	// text can only come from the clone.
	EXPECT_EQ(frontEnd.message(), "Ipopt error 3: ftol reached (" + sourceFile + ":9)");
}

// --- construction: split, registrations, settings

TEST(OptimizerNLopt, EqualitiesReachNLoptAsEqualityRowsAndEveryOtherBoundAsOneSidedRows)
{
	Toy toy;
	const auto twoRows = denseAffine(Eigen::MatrixXd::Identity(2, 2), Eigen::VectorXd::Zero(2));
	const auto fiveRows = denseAffine(Eigen::MatrixXd::Ones(5, 2), Eigen::VectorXd::Zero(5));
	const BaseKindEquality baseKind;
	const SimpleConstraints bound(*fiveRows, std::vector<double>(5, -1.0), std::vector<double>(5, 1.0));
	// Bounds closer than the kind rule's 1e-4 still leave room: one-sided rows, not an equality.
	const SimpleConstraints band(*twoRows, std::vector<double>{0.0, 0.0}, std::vector<double>{2e-5, 5e-5});
	// Guards the premise of the case: the constraint calls itself an equality although its rows
	// have room of 2e-5 and 5e-5. The split has to go by each row's limits, not by the kind of the
	// whole constraint.
	ASSERT_EQ(band.type(), Constraints::Type::Equality);
	const auto sum = rowSum(2);
	const std::vector<double> target{0.25};
	// The same vector serves as both limits, so the row has no room at all and is an equality.
	const SimpleConstraints line(*sum, target, target);
	toy.stack.push_back(baseKind).push_back(bound).push_back(band).push_back(line);

	const OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	// Rows: baseKind 0, bound 1-5, band 6-7, line 8.
	EXPECT_EQ(optimizer.equalityRows(), (std::vector<int>{0, 8}));
	// Rows are numbered through the whole stack in the order of push_back: 1 + 5 + 2 + 1 = 9 rows,
	// so the last one is row 8.
	EXPECT_EQ(optimizer.boundedRows(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
	EXPECT_EQ(optimizer.registeredEqualityRows(), 2);
	// NLopt takes one tolerance per registered row, so the vector must be as long as the number of
	// registered rows.
	EXPECT_EQ(optimizer.equalityTolerances(), std::vector<double>(2, 1e-10));
	// A bounded row becomes two inequalities, one for each limit: 7 rows give 14. The equality
	// rows add nothing here.
	EXPECT_EQ(optimizer.registeredInequalityRows(), 14);
	EXPECT_EQ(optimizer.inequalityTolerances(), std::vector<double>(14, 1e-10));
}

// Values are read back after being set, which shows that a setter reached the optimiser and did
// not merely report success.
TEST(OptimizerNLopt, NamedSettersAcceptTheirTableOnly)
{
	Toy toy;
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);

	// Set by the constructor, so that MMA always stops.
	EXPECT_EQ(optimizer.doubleParameter("ftol_rel"), 1e-10);
	// The evaluation limit is the fallback for a run that does not converge. The first run test
	// compares its evaluation count with this same number.
	EXPECT_EQ(optimizer.integerParameter("maxeval"), 100000);

	EXPECT_TRUE(optimizer.setDoubleParameter("ftol_maxtime", 2.0));
	EXPECT_EQ(optimizer.doubleParameter("ftol_maxtime"), 2.0);
	EXPECT_TRUE(optimizer.setIntegerParameter("maxeval", 100));
	EXPECT_EQ(optimizer.integerParameter("maxeval"), 100);
	EXPECT_TRUE(optimizer.setDoubleParameter("stopval", -5.0));
	EXPECT_EQ(optimizer.doubleParameter("stopval"), -5.0);
	EXPECT_TRUE(optimizer.setDoubleParameter("ftol_abs", 1e-7));
	EXPECT_EQ(optimizer.doubleParameter("ftol_abs"), 1e-7);
	EXPECT_TRUE(optimizer.setDoubleParameter("ftol_rel", 1e-6));
	EXPECT_TRUE(optimizer.setIntegerParameter("population", 12));
	EXPECT_EQ(optimizer.integerParameter("population"), 12);
	EXPECT_TRUE(optimizer.setIntegerParameter("vector_storage", 7));
	EXPECT_EQ(optimizer.integerParameter("vector_storage"), 7);
	EXPECT_TRUE(optimizer.afterAddConstraintProcedure());

	// Names are matched exactly: a trailing space, other capitals or an extra character are
	// refused, as is a known name given to the setter of another type. The list is built in full
	// before the checks, so the reads further down see the state after all the refused calls.
	const std::vector<Result> refused = {optimizer.setDoubleParameter("maxtime", 2.0), optimizer.setDoubleParameter("ftol_rel ", 1.0),
		optimizer.setIntegerParameter("MaxEval", 100), optimizer.setIntegerParameter("maxeval2", 100), optimizer.setDoubleParameter("maxeval", 100.0),
		optimizer.setBoolParameter("maxeval", true), optimizer.setBoolParameter("", false), optimizer.setStringParameter("ftol_rel", "1e-3"),
		optimizer.setStringParameter("algorithm", "MMA")};
	for (const Result& result : refused)
		expectOptimizerError(result, 8);
	EXPECT_EQ(optimizer.integerParameter("maxeval"), 100) << "a refused call changes nothing";
	// An unknown name reads as an empty optional, so it cannot be mistaken for a parameter whose
	// value is zero.
	EXPECT_EQ(optimizer.doubleParameter("maxtime"), std::nullopt);
}

// --- runs

TEST(OptimizerNLopt, MinimisesUnderAOneSidedBoundWithoutAnySetting)
{
	Toy toy;
	// Only the upper limit matters here. The free minimum (1, 2) has the sum 3, so the limit of 1
	// is active at the optimum.
	const SumBound sum(-1e23, 1.0);
	toy.stack.push_back(sum.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	// Without an equality row the automatic choice is MMA. The next test shows that one equality
	// row switches it to SLSQP.
	EXPECT_EQ(optimizer.algorithmName(), "MMA");
	// Empty until NLopt has run, so "not run yet" differs from each result code.
	EXPECT_EQ(optimizer.lastResult(), std::nullopt);

	// The vector is both input and output: it holds the start point before the solve and the end
	// point after it.
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	const Result result = optimizer.solve(x);
	// The streamed part is evaluated only when the assertion fails, so error() is not called on a
	// successful result.
	ASSERT_TRUE(result) << result.error().message();
	// The closed form: the projection of (1, 2) onto x0 + x1 = 1.
	EXPECT_NEAR(x[0], 0.0, 1e-6);
	EXPECT_NEAR(x[1], 1.0, 1e-6);
	EXPECT_NEAR(toyValue(x), 2.0, 1e-6);
	ASSERT_TRUE(optimizer.lastResult().has_value());
	EXPECT_GT(*optimizer.lastResult(), 0);
	EXPECT_NE(*optimizer.lastResult(), 1) << "MMA converges by a tolerance, which must count as success";
	EXPECT_GT(optimizer.lastEvaluationCount(), 0);
	// Fewer evaluations than the constructor's maxeval show that convergence ended the run, not
	// the limit.
	EXPECT_LT(optimizer.lastEvaluationCount(), 100000);
}

TEST(OptimizerNLopt, AnEqualityIsFollowedToTheOptimum)
{
	// x0 + x1 = 1: the run moves along the line to the projection of (1, 2), not to the
	// first feasible point (0.5, 0.5).
	Toy toy;
	// Equal limits turn the bound of the previous test into an equality. The optimum stays the
	// same, because that bound was active there anyway.
	const SumBound sum(1.0, 1.0);
	toy.stack.push_back(sum.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	EXPECT_EQ(optimizer.algorithmName(), "SLSQP");
	EXPECT_EQ(optimizer.registeredEqualityRows(), 1);
	// The equality must not also appear as a pair of opposite inequalities, which would have made
	// this count 2.
	EXPECT_EQ(optimizer.registeredInequalityRows(), 0);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	const Result result = optimizer.solve(x);
	ASSERT_TRUE(result) << result.error().message();
	EXPECT_NEAR(x[0], 0.0, 1e-6);
	EXPECT_NEAR(x[1], 1.0, 1e-6);
	EXPECT_NEAR(toyValue(x), 2.0, 1e-6);
}

namespace
{
	double valueAt(const AbstractFunction<Eigen::VectorXd, double>& f, const Eigen::VectorXd& x)
	{
		// If the evaluation fails and leaves the value unwritten, NaN makes the caller's
		// comparison fail as well, instead of comparing a leftover number.
		double value = std::numeric_limits<double>::quiet_NaN();
		EXPECT_TRUE(f.value(Eigen::Ref<const Eigen::VectorXd>(x), value));
		return value;
	}

	/// f(x) = (1 - x0)^2 + 100 (x1 - x0^2)^2.
	DenseLiftRnToR rosenbrock()
	{
		// J is empty when only the value is wanted. At (0, 0), a = 1 and b = 0, which gives f = 1
		// and the gradient (-2, 0).
		return DenseLiftRnToR(2, [](const auto& x, double& f, std::optional<AbstractFunctionBase::DenseJacobianRef> J) {
			const double a = 1.0 - x[0];
			const double b = x[1] - x[0] * x[0];
			f = a * a + 100.0 * b * b;
			if (J)
			{
				(*J)(0, 0) = -2.0 * a - 400.0 * x[0] * b;
				(*J)(0, 1) = 200.0 * b;
			}
			return true;
		});
	}

	/// A constraint of one row from a callback: value and gradient of x.
	std::unique_ptr<DenseLiftRnToRm> scalarConstraint(int n, std::function<double(const Eigen::VectorXd&, Eigen::RowVectorXd&)> g)
	{
		// The callback is captured by copy, so the returned function does not depend on the
		// caller's object. The gradient is sized before the call, because callbacks that fill it
		// with << need the right length, and it is computed even when J is empty.
		return std::make_unique<DenseLiftRnToRm>(n, 1, [g](const auto& x, Eigen::Ref<Eigen::VectorXd, 0, Eigen::InnerStride<1>> y, std::optional<AbstractFunctionBase::DenseJacobianRef> J) {
			Eigen::RowVectorXd gradient(x.size());
			y[0] = g(x, gradient);
			if (J)
				*J = gradient;
			return true;
		});
	}
}

namespace
{
	using RowFunction = std::function<double(const Eigen::VectorXd&, Eigen::RowVectorXd&)>;

	/// min x0 x3 (x0 + x1 + x2) + x2 on 1 <= x <= 5 (Hock-Schittkowski 71), under
	/// x0 x1 x2 x3 >= 25 and |x|^2 = 40.
	DenseLiftRnToR hockSchittkowski71()
	{
		// At the start point (1, 5, 5, 1) used below, f = 1 * 11 + 5 = 16 and the gradient is (12,
		// 1, 2, 11). That f is below the optimum of about 17.01, which is possible because the
		// start violates the equality.
		return DenseLiftRnToR(4, [](const auto& x, double& f, std::optional<AbstractFunctionBase::DenseJacobianRef> J) {
			f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
			if (J)
			{
				(*J)(0, 0) = x[3] * (2.0 * x[0] + x[1] + x[2]);
				(*J)(0, 1) = x[0] * x[3];
				(*J)(0, 2) = x[0] * x[3] + 1.0;
				(*J)(0, 3) = x[0] * (x[0] + x[1] + x[2]);
			}
			return true;
		});
	}

	// Each gradient entry multiplies the other three variables rather than dividing the product by
	// its own, so a zero does no harm. At (1, 5, 5, 1) the product is 25 and the gradient (25, 5,
	// 5, 25). g must already have four entries.
	double hs71Product(const Eigen::VectorXd& x, Eigen::RowVectorXd& g)
	{
		g << x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2];
		return x.prod();
	}

	// At (1, 5, 5, 1) the value is 52, so the start point lies off the sphere |x|^2 = 40 and the
	// solver has to return to it.
	double squaredNorm(const Eigen::VectorXd& x, Eigen::RowVectorXd& g)
	{
		g = 2.0 * x.transpose();
		return x.squaredNorm();
	}

	/// One constraint function whose rows are the given functions, counting its evaluations.
	std::unique_ptr<DenseLiftRnToRm> rowsOf(int n, std::vector<RowFunction> rows, std::shared_ptr<int> evaluations)
	{
		// The row count is taken here, before the lambda copies the functions. The order of the
		// functions fixes the order of the rows, and the limits given to SimpleConstraints have to
		// follow it.
		const int m = static_cast<int>(rows.size());
		return std::make_unique<DenseLiftRnToRm>(n, m,
			[rows, evaluations](const auto& x, Eigen::Ref<Eigen::VectorXd, 0, Eigen::InnerStride<1>> y, std::optional<AbstractFunctionBase::DenseJacobianRef> J) {
				// Counts once per call, not once per row, so a caller can see whether rows of one
				// function were evaluated together. The shared pointer lets the test read and
				// reset the counter that the lambda holds.
				++*evaluations;
				// One buffer serves all the rows, so each row function has to write every entry.
				// One left out would keep the value of the row before.
				Eigen::RowVectorXd gradient(x.size());
				for (std::size_t r = 0; r < rows.size(); ++r)
				{
					y[Eigen::Index(r)] = rows[r](x, gradient);
					if (J)
						J->row(Eigen::Index(r)) = gradient;
				}
				return true;
			});
	}
}

TEST(OptimizerNLopt, AProblemReachesTheSameOptimumWithItsRowsInOneConstraintOrInTwo)
{
	// Each problem has an equality row and a one-sided or two-sided row: as two constraints the
	// equality is a member of its own; as one constraint the member holds rows of both kinds,
	// which must be told apart row by row, not given to NLopt as two opposite inequalities.
	const auto sum = [](const Eigen::VectorXd& x, Eigen::RowVectorXd& g) {
		g << 1.0, 1.0;
		return x[0] + x[1];
	};
	const auto difference = [](const Eigen::VectorXd& x, Eigen::RowVectorXd& g) {
		g << 1.0, -1.0;
		return x[0] - x[1];
	};
	struct Problem
	{
		const char* name;
		DenseLiftRnToR cost;
		RowFunction equality;
		double target;
		RowFunction inequality;
		double lower, upper;
		Eigen::VectorXd start, lowerBounds, upperBounds;
		double optimum;
		// Left empty when only the optimal value is to be compared. The check of the point is then
		// skipped.
		Eigen::VectorXd optimalPoint;
	};
	const std::vector<Problem> problems = {
		{"Hock-Schittkowski 71", hockSchittkowski71(), squaredNorm, 40.0, hs71Product, 25.0, 1e23, Eigen::Vector4d(1.0, 5.0, 5.0, 1.0),
			Eigen::VectorXd::Constant(4, 1.0), Eigen::VectorXd::Constant(4, 5.0), 17.0140173, Eigen::Vector4d(1.0, 4.7429994, 3.8211503, 1.3794082)},
		// On x0 + x1 = 1 the lower of the two local minima, f = 0.1456070 at x0 = 0.6188...;
		// |x0 - x1| <= 5 does not bind there.
		{"Rosenbrock on a line", rosenbrock(), sum, 1.0, difference, -5.0, 5.0, Eigen::Vector2d(0.0, 0.0), Eigen::VectorXd::Constant(2, -10.0),
			Eigen::VectorXd::Constant(2, 10.0), 0.1456070, Eigen::VectorXd()},
	};
	for (const Problem& p : problems)
	{
		SCOPED_TRACE(p.name);
		const int n = static_cast<int>(p.start.size());
		// One counter is shared by the functions of both layouts. It is set to zero before each
		// solve, so a count belongs to a single run.
		auto evaluations = std::make_shared<int>(0);
		const auto equalityRow = rowsOf(n, {p.equality}, evaluations);
		const auto inequalityRow = rowsOf(n, {p.inequality}, evaluations);
		const SimpleConstraints equality(*equalityRow, std::vector<double>{p.target}, std::vector<double>{p.target});
		const SimpleConstraints inequality(*inequalityRow, std::vector<double>{p.lower}, std::vector<double>{p.upper});
		ConstraintsStack two;
		// The inequality comes first here and in the joined constraint below, so both layouts have
		// the bounded row at 0 and the equality at 1, and the same expectations fit both.
		two.push_back(inequality).push_back(equality);
		const auto bothRows = rowsOf(n, {p.inequality, p.equality}, evaluations);
		// The limits are listed in the order of the rows: first the range of the inequality, then
		// the target twice, once as lower and once as upper limit.
		const SimpleConstraints both(*bothRows, std::vector<double>{p.lower, p.target}, std::vector<double>{p.upper, p.target});
		ConstraintsStack one;
		one.push_back(both);

		std::vector<Eigen::VectorXd> ends;
		// The order matters to the comparisons after the loop: ends[0] comes from the two
		// constraints and ends[1] from the single one.
		for (const ConstraintsStack* stack : {&two, &one})
		{
			OptimizerNLopt optimizer(p.lowerBounds, p.upperBounds, p.cost, *stack);
			EXPECT_EQ(optimizer.equalityRows(), std::vector<int>{1});
			EXPECT_EQ(optimizer.boundedRows(), std::vector<int>{0});
			EXPECT_EQ(optimizer.algorithmName(), "SLSQP");
			// A fresh copy for each layout, because solve overwrites the vector and both runs must
			// begin at the same point.
			Eigen::VectorXd x = p.start;
			*evaluations = 0;
			const Result result = optimizer.solve(x);
			ASSERT_TRUE(result) << (stack == &one ? "one" : "two") << " constraint(s): " << result.error().message();
			EXPECT_NEAR(valueAt(p.cost, x), p.optimum, 1e-6) << x.transpose();
			ends.push_back(x);
			// Only the joined layout can meet this limit. With two constraints the shared counter
			// goes up once for each of them, about twice per point.
			if (stack == &one)
			{
				// NLopt asks for both kinds of rows at every point: one evaluation serves both.
				EXPECT_LE(*evaluations, optimizer.lastEvaluationCount() + 1);
			}
		}
		// Compares the largest difference of a coordinate, so two different points with the same
		// cost would not pass.
		EXPECT_LT((ends[0] - ends[1]).cwiseAbs().maxCoeff(), 1e-6) << ends[0].transpose() << " / " << ends[1].transpose();
		if (p.optimalPoint.size() > 0)
		{
			EXPECT_LT((ends[1] - p.optimalPoint).cwiseAbs().maxCoeff(), 1e-5) << ends[1].transpose();
		}
	}
}

TEST(OptimizerNLopt, HockSchittkowski71ReachesItsPublishedOptimum)
{
	// min x0 x3 (x0 + x1 + x2) + x2 with x0 x1 x2 x3 >= 25, |x|^2 = 40, 1 <= x <= 5.
	const DenseLiftRnToR cost = hockSchittkowski71();
	const auto product = scalarConstraint(4, hs71Product);
	const auto squares = scalarConstraint(4, squaredNorm);
	const SimpleConstraints atLeast25(*product, std::vector<double>{25.0}, std::vector<double>{1e23});
	const SimpleConstraints equal40(*squares, std::vector<double>{40.0}, std::vector<double>{40.0});
	ConstraintsStack stack;
	stack.push_back(atLeast25).push_back(equal40);
	const Eigen::VectorXd lower = Eigen::VectorXd::Constant(4, 1.0);
	const Eigen::VectorXd upper = Eigen::VectorXd::Constant(4, 5.0);
	OptimizerNLopt optimizer(lower, upper, cost, stack);
	Eigen::VectorXd x(4);
	// The product is exactly 25 here, so the inequality just holds, but |x|^2 = 52 violates the
	// equality. The run therefore begins at an infeasible point.
	x << 1.0, 5.0, 5.0, 1.0;
	const Result result = optimizer.solve(x);
	ASSERT_TRUE(result) << result.error().message();
	EXPECT_NEAR(valueAt(cost, x), 17.0140173, 1e-6);
	// Feasibility is checked apart from the value, since a point slightly off a constraint could
	// still come close to the published cost.
	EXPECT_NEAR(x.squaredNorm(), 40.0, 1e-7);
	EXPECT_GE(x.prod(), 25.0 - 1e-8);
	const Eigen::Vector4d published(1.0, 4.7429994, 3.8211503, 1.3794082);
	EXPECT_LT((x - published).cwiseAbs().maxCoeff(), 1e-5) << x.transpose();
}

TEST(OptimizerNLopt, RosenbrockOnALineSucceedsOnlyAtOneOfItsLocalMinima)
{
	// On x0 + x1 = 1 the Rosenbrock function has two local minima, f = 0.1456070 and
	// f = 6.840357; a success anywhere else would report a point that is not optimal.
	const DenseLiftRnToR cost = rosenbrock();
	const SumBound line(1.0, 1.0);
	ConstraintsStack stack;
	stack.push_back(line.constraint);
	const Eigen::VectorXd lower = Eigen::VectorXd::Constant(2, -10.0);
	const Eigen::VectorXd upper = Eigen::VectorXd::Constant(2, 10.0);
	// The second, third and fourth starts lie on the line x0 + x1 = 1. The others have the sums 0,
	// 0 and 10, so those runs also have to find the line.
	const std::vector<Eigen::Vector2d> starts{{0.0, 0.0}, {-0.25, 1.25}, {-2.0, 3.0}, {2.0, -1.0}, {-1.0, 1.0}, {5.0, 5.0}};
	int successes = 0;
	for (const Eigen::Vector2d& start : starts)
	{
		OptimizerNLopt optimizer(lower, upper, cost, stack);
		Eigen::VectorXd x = start;
		CapturingLogSink log;
		// A failed solve is allowed here: the test asks that a reported success is true, not that
		// each start succeeds.
		if (!optimizer.solve(x))
			continue;
		++successes;
		const double f = valueAt(cost, x);
		EXPECT_NEAR(x.sum(), 1.0, 1e-8) << start.transpose();
		EXPECT_TRUE(std::abs(f - 0.1456070) < 1e-6 || std::abs(f - 6.840357) < 1e-6) << "from " << start.transpose() << ": f = " << f << " at " << x.transpose();
	}
	// Without this minimum the test would also pass if all six starts failed, as the checks in the
	// loop would then not run.
	EXPECT_GE(successes, 4) << "most starts reach a minimum";
}

TEST(OptimizerNLopt, ALimitThatEndsTheRunBeforeConvergenceIsAFailure)
{
	const DenseLiftRnToR cost = rosenbrock();
	ConstraintsStack stack;
	const Eigen::VectorXd lower = Eigen::VectorXd::Constant(2, -10.0);
	const Eigen::VectorXd upper = Eigen::VectorXd::Constant(2, 10.0);
	OptimizerNLopt optimizer(lower, upper, cost, stack);
	// Five evaluations are too few from this start, where f = 2.2^2 + 100 * 0.44^2 = 24.2, while
	// the minimum is 0 at (1, 1).
	ASSERT_TRUE(optimizer.setIntegerParameter("maxeval", 5));
	Eigen::VectorXd x = Eigen::Vector2d(-1.2, 1.0);
	CapturingLogSink log;
	expectOptimizerError(optimizer.solve(x), 7);
	// NLopt gives this outcome a positive code, which by its sign is a success. The solve must
	// still fail, because the point reached is not an optimum.
	EXPECT_EQ(optimizer.lastResult(), 5);
	EXPECT_EQ(log.countContaining("max eval reached"), 1);
}

TEST(OptimizerNLopt, RosenbrockInTheUnitDiskSucceedsAtItsOptimum)
{
	// The optimum lies on the circle, where the one-sided row is active.
	const DenseLiftRnToR cost = rosenbrock();
	const auto squares = scalarConstraint(2, [](const Eigen::VectorXd& x, Eigen::RowVectorXd& g) {
		g = 2.0 * x.transpose();
		return x.squaredNorm();
	});
	// The free minimum (1, 1) has |x|^2 = 2 and lies outside the disk, which makes the upper limit
	// of 1 active.
	const SimpleConstraints disk(*squares, std::vector<double>{-1e23}, std::vector<double>{1.0});
	ConstraintsStack stack;
	stack.push_back(disk);
	const Eigen::VectorXd lower = Eigen::VectorXd::Constant(2, -1.5);
	// The box of +-1.5 contains the whole unit disk, so the variable bounds cannot take part in
	// the result.
	const Eigen::VectorXd upper = Eigen::VectorXd::Constant(2, 1.5);
	// Automatic picks MMA, as there is no equality row. Naming SLSQP overrides that choice, and
	// both must reach the same point.
	for (const auto algorithm : {OptimizerNLopt::Algorithm::Automatic, OptimizerNLopt::Algorithm::Slsqp})
	{
		OptimizerNLopt optimizer(lower, upper, cost, stack, algorithm);
		EXPECT_EQ(optimizer.registeredEqualityRows(), 0);
		EXPECT_EQ(optimizer.algorithmName(), algorithm == OptimizerNLopt::Algorithm::Slsqp ? "SLSQP" : "MMA");
		Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
		const Result result = optimizer.solve(x);
		ASSERT_TRUE(result) << result.error().message();
		EXPECT_NEAR(valueAt(cost, x), 0.0456748, 1e-6);
		EXPECT_NEAR(x[0], 0.7864152, 1e-5);
		EXPECT_NEAR(x[1], 0.6176983, 1e-5);
	}
}

TEST(OptimizerNLopt, ConvergenceAtAnInfeasiblePointIsAFailure)
{
	Toy toy;
	const SumBound atMostOne(-1e23, 1.0);
	// The sum cannot be at most 1 and at least 3 at once, so no feasible point exists.
	const SumBound atLeastThree(3.0, 1e23);
	toy.stack.push_back(atMostOne.constraint).push_back(atLeastThree.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	CapturingLogSink log;
	const Result result = optimizer.solve(x);
	expectOptimizerError(result, 7);
	ASSERT_TRUE(optimizer.lastResult().has_value());
	// NLopt itself ends with a success code, so the solve has to test the end point against the
	// constraints before it reports success.
	EXPECT_EQ(*optimizer.lastResult(), 3) << "NLopt reports ftol reached";
	// The end point is written to x although the solve failed. Its sum is 1, which meets the first
	// limit and misses the second by 2.
	EXPECT_NEAR(x[0], 0.5, 1e-6);
	EXPECT_NEAR(x[1], 0.5, 1e-6);
	EXPECT_EQ(log.countContaining("violates one-sided constraint row"), 1);
}

TEST(OptimizerNLopt, AnEmptyStackLeavesOnlyTheVariableBounds)
{
	Toy toy;
	// The cost would like x0 = 1, so x0 stops at its upper bound of 0.5, while x1 is free to reach
	// 2.
	toy.upper << 0.5, 10.0;
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	EXPECT_EQ(optimizer.registeredInequalityRows(), 0);
	EXPECT_EQ(optimizer.registeredEqualityRows(), 0);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	ASSERT_TRUE(optimizer.solve(x));
	EXPECT_NEAR(x[0], 0.5, 1e-6);
	EXPECT_NEAR(x[1], 2.0, 1e-6);
}

TEST(OptimizerNLopt, SolveAsyncYieldsTheStatusAndKeepsTheCallersVector)
{
	Toy toy;
	const SumBound sum(-1e23, 1.0);
	toy.stack.push_back(sum.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	const Eigen::VectorXd start = Eigen::VectorXd::Zero(2);
	std::future<Result> future = optimizer.solveAsync(start);
	// get() would wait without a limit, so readiness is asserted first.
	ASSERT_EQ(future.wait_for(generousDeadline), std::future_status::ready);
	EXPECT_TRUE(future.get());
	EXPECT_EQ(start, Eigen::VectorXd::Zero(2));

	// A failing start fails alike.
	const SumBound impossible(3.0, 1e23);
	// The new constraint contradicts the first one. A second optimiser is built after the push,
	// because the rows were already split when the first was constructed.
	toy.stack.push_back(impossible.constraint);
	OptimizerNLopt failing(toy.lower, toy.upper, toy.cost, toy.stack);
	// The direct solve works on a copy, so that start is still the same point when the
	// asynchronous solve uses it.
	Eigen::VectorXd x = start;
	const Result direct = failing.solve(x);
	std::future<Result> asynchronous = failing.solveAsync(start);
	ASSERT_EQ(asynchronous.wait_for(generousDeadline), std::future_status::ready);
	const Result viaFuture = asynchronous.get();
	ASSERT_FALSE(direct.hasValue());
	ASSERT_FALSE(viaFuture.hasValue());
	EXPECT_EQ(viaFuture.error().id(), direct.error().id());
}

// --- failing and throwing evaluations

TEST(OptimizerNLopt, ACostFailingAtItsFirstCallEndsTheRun)
{
	Toy toy;
	const SumBound sum(-1e23, 1.0);
	toy.stack.push_back(sum.constraint);
	toy.cost.hook = [](int) { return false; };
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	CapturingLogSink log;
	const Result result = optimizer.solve(x);
	expectOptimizerError(result, 7);
	// One failed evaluation is enough to end the run: the cost is not tried again at this or
	// another point.
	EXPECT_EQ(toy.cost.evaluations.load(), 1);
	EXPECT_EQ(optimizer.lastResult(), -5) << "NLopt's forced stop";
	// Counted by hand, because level and category of the matching message are checked too. Exactly
	// one is expected, so the failure is not reported twice.
	int forced = 0;
	for (const Vantorel::Testing::LoggedMessage& message : log.messages())
		if (message.message == "forced termination")
		{
			++forced;
			EXPECT_EQ(message.level, 4);
			EXPECT_EQ(message.category, "");
		}
	EXPECT_EQ(forced, 1);
}

TEST(OptimizerNLopt, ThrowingCallbacksAreCaughtInsideAndFailTheSolve)
{
	// The first two are standard exceptions of different kinds. The int does not derive from
	// std::exception and needs a handler for everything. The last one throws at the third
	// evaluation, when the run is already under way. None of them may pass through NLopt, which is
	// a C interface.
	const std::vector<std::function<bool(int)>> throwers = {
		[](int) -> bool { throw std::bad_any_cast(); },
		[](int) -> bool { throw std::invalid_argument("bad shape"); },
		[](int) -> bool { throw 42; },
		[](int count) -> bool {
			if (count == 3)
				throw std::runtime_error("late");
			return true;
		},
	};
	for (std::size_t i = 0; i < throwers.size(); ++i)
	{
		SCOPED_TRACE(i);
		Toy toy;
		const SumBound sum(-1e23, 1.0);
		toy.stack.push_back(sum.constraint);
		toy.cost.hook = throwers[i];
		OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
		CapturingLogSink log;
		Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
		// Declared outside the macro so that the result assigned inside it can still be checked
		// afterwards.
		Result result = Result();
		EXPECT_NO_THROW(result = optimizer.solve(x));
		expectOptimizerError(result, 7);
		EXPECT_EQ(log.count("forced termination"), 1);

		// The hook receives this count, and the last thrower throws only at 3. Without the reset
		// the second solve would count on past 3 and finish without an exception.
		toy.cost.evaluations = 0;
		std::future<Result> future = optimizer.solveAsync(Eigen::VectorXd::Zero(2));
		ASSERT_EQ(future.wait_for(generousDeadline), std::future_status::ready);
		Result viaFuture = Result();
		// get() rethrows an exception stored in the future, so this shows that it was caught
		// within the solve and turned into an error.
		EXPECT_NO_THROW(viaFuture = future.get());
		ASSERT_FALSE(viaFuture.hasValue());
		EXPECT_EQ(viaFuture.error().id(), 7);
	}

	// A throwing constraint as well.
	Toy toy;
	// The cost has no hook here, so the failure can only come from the constraint's evaluation.
	const DenseLiftRnToRm throwing(2, 1, [](const Eigen::Ref<const Eigen::VectorXd>&, Eigen::Ref<Eigen::VectorXd>, std::optional<DenseJacobianRef>) -> bool {
		throw std::bad_any_cast();
	});
	const SimpleConstraints constraint(throwing, std::vector<double>{-1.0}, std::vector<double>{1.0});
	toy.stack.push_back(constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	expectOptimizerError(optimizer.solve(x), 7);
}

// --- bad input

TEST(OptimizerNLopt, LengthsOtherThanTheCostsDomainAreRefusedWithoutReadingThem)
{
	Toy toy;
	const Eigen::VectorXd three = Eigen::VectorXd::Constant(3, 10.0);
	const Eigen::VectorXd one = Eigen::VectorXd::Constant(1, -10.0);
	// Each case pairs one vector of the wrong length with a correct one, so the expected message
	// must name the faulty side.
	struct Case
	{
		const Eigen::VectorXd* lower;
		const Eigen::VectorXd* upper;
		std::string message;
	};
	const std::vector<Case> cases = {
		{&one, &toy.upper, "The lower bounds have 1 entries, the cost's domain dimension is 2"},
		{&toy.lower, &three, "The upper bounds have 3 entries, the cost's domain dimension is 2"},
	};
	for (const Case& c : cases)
	{
		// Construction accepts the wrong lengths without reporting them. The error appears only
		// when solve is called.
		OptimizerNLopt optimizer(*c.lower, *c.upper, toy.cost, toy.stack);
		CapturingLogSink log;
		Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
		expectOptimizerError(optimizer.solve(x), 7);
		EXPECT_EQ(log.countContaining(c.message), 1) << c.message;
		// The lengths are checked before the first evaluation, and x stays as the caller passed
		// it.
		EXPECT_EQ(toy.cost.evaluations.load(), 0);
		EXPECT_EQ(x, Eigen::VectorXd::Zero(2));
	}

	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	CapturingLogSink log;
	Eigen::VectorXd x = Eigen::VectorXd::Constant(3, 1.0);
	expectOptimizerError(optimizer.solve(x), 7);
	EXPECT_EQ(log.countContaining("The start point has 3 entries, the cost's domain dimension is 2"), 1);
	// The refusal logs one message and nothing else, which also makes the access to the first
	// message below valid.
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 4);
	EXPECT_EQ(x, Eigen::VectorXd::Constant(3, 1.0));
	EXPECT_EQ(toy.cost.evaluations.load(), 0);
}

TEST(OptimizerNLopt, BoundsAreCopiesNotViewsOfTheCallersExpressions)
{
	Toy toy;
	// Both bounds are temporaries that end with this statement, so a stored reference or view to
	// them would dangle by the time of the solve.
	OptimizerNLopt optimizer(Eigen::VectorXd::Constant(2, -3.0), Eigen::VectorXd::Constant(2, 0.5), toy.cost, toy.stack);
	// Heap blocks of the temporaries' size, reused by the allocator when they were freed.
	std::vector<Eigen::VectorXd> scribble(8, Eigen::VectorXd::Constant(2, 99.0));
	EXPECT_EQ(optimizer.lowerBounds(), Eigen::VectorXd::Constant(2, -3.0));
	EXPECT_EQ(optimizer.upperBounds(), Eigen::VectorXd::Constant(2, 0.5));
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	ASSERT_TRUE(optimizer.solve(x));
	// The cost's minimum (1, 2) lies beyond the upper bound in both coordinates, so both stop at
	// 0.5.
	EXPECT_NEAR(x[0], 0.5, 1e-6);
	EXPECT_NEAR(x[1], 0.5, 1e-6);
}

// --- set-up failures

TEST(OptimizerNLopt, ARefusedRegistrationFailsTheSolveInsteadOfDroppingTheConstraint)
{
	// Three equality rows on two variables: NLopt refuses them.
	Toy toy;
	const BaseKindEquality equality;
	const auto twoRows = denseAffine(Eigen::MatrixXd::Identity(2, 2), Eigen::VectorXd::Zero(2));
	const std::vector<double> origin(2, 0.0);
	const SimpleConstraints atOrigin(*twoRows, origin, origin);
	const SumBound bound(-1e23, 5.0);
	toy.stack.push_back(equality).push_back(atOrigin).push_back(bound.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);
	// The split still lists the three equality rows, while the registered count is 0. The
	// difference between the two shows the refusal.
	EXPECT_EQ(optimizer.equalityRows().size(), 3u);
	EXPECT_EQ(optimizer.registeredEqualityRows(), 0);
	// The inequality is registered in spite of the refusal: one bounded row, two sides. A solve
	// that went ahead would run with only this constraint and could return a point that breaks the
	// equalities.
	EXPECT_EQ(optimizer.registeredInequalityRows(), 2);

	CapturingLogSink log;
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	expectOptimizerError(optimizer.solve(x), 7);
	EXPECT_EQ(log.countContaining("nlopt_add_equality_mconstraint of 3 rows was refused: invalid arguments (-2)"), 1);
	// at() throws if the log is empty, so a missing message fails the test instead of reading past
	// the end.
	EXPECT_EQ(log.messages().at(0).level, 4);
	EXPECT_EQ(toy.cost.evaluations.load(), 0);
	// NLopt was not started, so there is no result code to report. Only the message tells why the
	// solve failed.
	EXPECT_EQ(optimizer.lastResult(), std::nullopt);
}

// --- stop

TEST(OptimizerNLopt, StopEndsARunningSolveAtItsNextCallback)
{
	Toy toy;
	const SumBound sum(-1e23, 1.0);
	toy.stack.push_back(sum.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);

	// Outside a run: nothing changes, the next solve runs to its end.
	EXPECT_TRUE(optimizer.stop());
	Eigen::VectorXd x = Eigen::VectorXd::Zero(2);
	ASSERT_TRUE(optimizer.solve(x));
	// exchange reads the count of the full run and sets it to zero in one step, so the hook's
	// count of 5 below refers to the next run.
	const int fullRun = toy.cost.evaluations.exchange(0);
	ASSERT_GT(fullRun, 6) << "the unstopped run must be longer than the stopped one";

	// The stop comes from inside the cost, on the thread that is running the solve, so stop() must
	// return without waiting for the run to end.
	toy.cost.hook = [&optimizer](int count) {
		if (count == 5)
		{
			EXPECT_TRUE(optimizer.stop());
		}
		return true;
	};
	// Begins again at the first run's start point. From the optimum left in x, the run might end
	// before its fifth evaluation.
	x.setZero();
	CapturingLogSink log;
	expectOptimizerError(optimizer.solve(x), 7);
	// The fifth evaluation still completes, since the hook returns true after asking for the stop.
	// At most one more may follow before the run ends.
	EXPECT_LE(toy.cost.evaluations.load(), 6);
	EXPECT_GE(toy.cost.evaluations.load(), 5);
	// The same code as after a failed evaluation. Only the log messages tell a requested stop from
	// a failure.
	EXPECT_EQ(optimizer.lastResult(), -5);
	EXPECT_EQ(log.count("forced termination"), 0) << "a requested stop is no failed evaluation";
	EXPECT_EQ(log.count("The optimisation was stopped on request"), 1);
}

TEST(OptimizerNLopt, StopFromTheCallersThreadMakesTheAsyncFutureReady)
{
	Toy toy;
	const SumBound sum(-1e23, 1.0);
	toy.stack.push_back(sum.constraint);
	OptimizerNLopt optimizer(toy.lower, toy.upper, toy.cost, toy.stack);

	// The cost holds the run at its first evaluation until the caller has called stop().
	std::promise<void> started;
	std::promise<void> stopped;
	// A shared_future can be copied, which the hook needs because std::function accepts only
	// copyable callables. A plain future can only be moved.
	std::shared_future<void> stopCalled = stopped.get_future().share();
	toy.cost.hook = [&started, stopCalled](int count) {
		// Only the first evaluation signals and waits. Calling set_value a second time on the same
		// promise would throw.
		if (count == 1)
		{
			started.set_value();
			EXPECT_EQ(stopCalled.wait_for(generousDeadline), std::future_status::ready);
		}
		return true;
	};
	std::future<Result> future = optimizer.solveAsync(Eigen::VectorXd::Zero(2));
	// Waits until the run is inside the cost. A stop called before the run began would have no
	// effect, as the previous test shows.
	ASSERT_EQ(started.get_future().wait_for(generousDeadline), std::future_status::ready);
	EXPECT_TRUE(optimizer.stop());
	// Released only after stop() has returned, so the evaluation goes on with the request already
	// made, whatever the timing of the two threads.
	stopped.set_value();
	ASSERT_EQ(future.wait_for(generousDeadline), std::future_status::ready);
	const Result result = future.get();
	ASSERT_FALSE(result.hasValue());
	EXPECT_EQ(result.error().id(), 7);
	// The held evaluation is the first, and at most one more may start before the run notices the
	// request.
	EXPECT_LE(toy.cost.evaluations.load(), 2);
}
