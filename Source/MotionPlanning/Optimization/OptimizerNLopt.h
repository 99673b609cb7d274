#pragma once
// The optimiser over NLopt: MMA (method of moving asymptotes) for problems whose constraints
// are all inequalities, SLSQP (sequential quadratic programming) as soon as one is an equality
// or when the caller asks for it (`Algorithm::Slsqp`).
//
// The constraint stack's rows are routed once, at construction, each by its own bounds: a row
// whose lower bound equals its upper bound (read then), and every row of a member whose base
// kind (`Constraints::type()`) is equality, reaches NLopt as an equality h(x) = value - bound
// = 0 (the bounds read afresh at every evaluation); every other row becomes the two one-sided
// rows lower - value <= 0 and value - upper <= 0 (all lower rows first, then all upper rows,
// in stack order). One member may so give rows of both kinds. The stack is evaluated once per
// point: NLopt asks for the equality and the one-sided rows in two calls at the same point,
// and the second is served from the first's values and Jacobian. MMA keeps every iterate
// feasible and so cannot move along an equality; SLSQP can. NLopt is given the tolerance 1e-10
// for every row; the returned point is accepted when no row is violated by more than 1e-8, a
// margin above NLopt's own tolerance, so that a point NLopt accepts is not reported failed
// (MMA may end on a point of its last converged approximation slightly outside its tolerance).
//
// Stopping: the constructor sets "ftol_rel" 1e-10 and "maxeval" 100000, which the named
// setters override. A run succeeds when NLopt reports convergence (its generic success, stop
// value, ftol or xtol reached) and the returned point meets every row within 1e-8; a run
// ended by the evaluation or time limit has not converged and fails. Every
// failure is code 7, with a level-4 log line saying why; the NLopt result stays readable
// (`lastResult`), so a caller can tell "ftol reached" from "max eval reached".
//
// Threads: the NLopt callbacks run on the thread of `solve`. `stop` may be called from any
// thread while a solve runs: the run ends at its next callback. Nothing else is thread-safe.
// A failing or throwing evaluation in a callback is logged ("forced termination") and ends
// the run; nothing unwinds through NLopt.

#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/Optimizer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class OptimizerNLopt : public Optimizer
	{
	public:
		/// An NLopt result: domain "Ipopt", the result code as id, and the message
		/// "Ipopt error <code>: <text> (<file>:<line>)" with NLopt's text for the code
		/// ("ftol reached" for 3), "unknown error" for a code NLopt does not have.
		struct Error : public ErrorInheritanceHelper<Error, ErrorInterface>
		{
			Error(int code, int line, std::string file);

			std::string domain() const override;
			int id() const override;
			std::string message() const override;

			int line;
			std::string file;
			int code;
		};

		/// The NLopt algorithm of the runs.
		enum class Algorithm
		{
			/// MMA when no row is an equality, SLSQP as soon as one is.
			Automatic,
			/// SLSQP in every case. MMA's work per iteration grows with the number of constraint
			/// rows: on the minimum-time Panda trajectory through 5 waypoints, with its limits
			/// bounded on the whole trajectory (some 9,000 one-sided rows), MMA took 595
			/// evaluations and 299 s and ended at 12.08 s, SLSQP 14 evaluations and 0.04 s and
			/// ended at 11.18 s.
			Slsqp,
		};

		/// The variables are the cost's domain (its dimension, or the bounds' length for a
		/// cost of any size). Bounds of another length, a stack of another domain dimension
		/// and set-up calls that NLopt refuses are recorded here and make every `solve` fail.
		OptimizerNLopt(const Eigen::Ref<const Eigen::VectorXd>& lowerBounds, const Eigen::Ref<const Eigen::VectorXd>& upperBounds, const Cost& cost,
			const ConstraintsStack& constraints, Algorithm algorithm = Algorithm::Automatic);
		OptimizerNLopt(const OptimizerNLopt&) = delete;
		OptimizerNLopt& operator=(const OptimizerNLopt&) = delete;
		~OptimizerNLopt() override;

		/// Nothing to do: the rows are routed once, at construction.
		Result afterAddConstraintProcedure() override;
		/// Minimises from x and leaves NLopt's point in x; see the class comment for success.
		Result solve(Eigen::Ref<Eigen::VectorXd> x) override;
		/// Ends a running solve at its next callback (that solve then fails with code 7).
		/// Outside a run it changes nothing. Always succeeds.
		Result stop() override;

		/// "stopval", "ftol_rel", "ftol_abs", "ftol_maxtime" (seconds).
		Result setDoubleParameter(const std::string& name, double value) override;
		/// "maxeval", "population", "vector_storage".
		Result setIntegerParameter(const std::string& name, int value) override;
		/// No Boolean or string parameter exists: always code 8.
		Result setBoolParameter(const std::string& name, bool value) override;
		Result setStringParameter(const std::string& name, const std::string& value) override;

		/// The current setting of a parameter of the setters' tables; empty for other names.
		std::optional<double> doubleParameter(const std::string& name) const;
		std::optional<int> integerParameter(const std::string& name) const;

		/// The algorithm NLopt runs: "MMA" or "SLSQP".
		std::string algorithmName() const;

		/// NLopt's result of the last solve; empty before the first one and when the last one
		/// failed before running NLopt.
		std::optional<int> lastResult() const;
		/// The cost evaluations NLopt counted in the last solve.
		int lastEvaluationCount() const;

		/// The routing of the stack's rows (indices into the stack's rows, ascending): the rows
		/// NLopt receives as equalities, and the rows that each give two one-sided rows.
		const std::vector<int>& equalityRows() const;
		const std::vector<int>& boundedRows() const;
		/// The tolerances and the rows NLopt accepted (one-sided rows: twice the bounded rows).
		const std::vector<double>& equalityTolerances() const;
		const std::vector<double>& inequalityTolerances() const;
		int registeredEqualityRows() const;
		int registeredInequalityRows() const;

	private:
		/// Whether the point NLopt returned with its result meets every row within 1e-8.
		Result checkedPoint(const Eigen::Ref<const Eigen::VectorXd>& x, int result);

		struct State;
		std::unique_ptr<State> m_state;
	};
}
