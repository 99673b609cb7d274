#include "MotionPlanning/Optimization/OptimizerNLopt.h"

#include <Core/Log.h>

#include <fmt/format.h>
#include <nlopt.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		/// Error messages name this source relative to the repository, wherever it was built.
		const char* const sourceFile = "Source/MotionPlanning/Optimization/OptimizerNLopt.cpp";

		/// The tolerance NLopt is given for every constraint row.
		constexpr double rowTolerance = 1e-10;
		/// The violation the check of the returned point accepts: above NLopt's own tolerance,
		/// so that a point NLopt accepts is never reported failed, also when MMA, which may keep
		/// a point of its last converged approximation, ends slightly outside that tolerance.
		constexpr double acceptedViolation = 1e-8;

		/// Appends every row of the stack (numbered in stack order) to the equalities when its
		/// bounds are equal or its member is of base kind equality, to the bounded rows
		/// otherwise; a member whose bounds cannot be read gives bounded rows only. Returns
		/// the number of rows.
		int routeRows(const ConstraintsStack& stack, std::vector<int>& equalities, std::vector<int>& bounded)
		{
			int offset = 0;
			for (const Constraints& member : stack.constraints())
			{
				const int rows = std::max(member.codomainDimension(), 0);
				Eigen::VectorXd lower(rows);
				Eigen::VectorXd upper(rows);
				const bool whole = member.type() == Constraints::Type::Equality;
				const bool readable = rows > 0 && member.lowerBoundsValue(Eigen::Ref<Eigen::VectorXd>(lower)) && member.upperBoundsValue(Eigen::Ref<Eigen::VectorXd>(upper));
				for (int r = 0; r < rows; ++r)
					(whole || (readable && lower[r] == upper[r]) ? equalities : bounded).push_back(offset + r);
				offset += rows;
			}
			return offset;
		}

		/// NLopt's result codes and their texts.
		const std::map<int, std::string> nloptResultTexts = {
			{-1, "generic failure code"},
			{-2, "invalid arguments"},
			{-3, "out of memory"},
			{-4, "roundoff limited"},
			{-5, "forced stop"},
			{1, "generic success code"},
			{2, "stop value reached"},
			{3, "ftol reached"},
			{4, "xtol reached"},
			{5, "max eval reached"},
			{6, "max time reached"},
		};

		std::string resultText(int code)
		{
			const auto text = nloptResultTexts.find(code);
			return text == nloptResultTexts.end() ? std::string("unknown error") : text->second;
		}

		Optimizer::Result failure(int code, int line)
		{
			return makeError(Optimizer::Error(code, line, sourceFile));
		}
	}

	// --- the NLopt result error

	OptimizerNLopt::Error::Error(int code, int line, std::string file)
		: line(line)
		, file(std::move(file))
		, code(code)
	{
	}

	std::string OptimizerNLopt::Error::domain() const
	{
		return "Ipopt";
	}

	int OptimizerNLopt::Error::id() const
	{
		return code;
	}

	std::string OptimizerNLopt::Error::message() const
	{
		const auto text = nloptResultTexts.find(code);
		if (text != nloptResultTexts.end())
			return fmt::format("Ipopt error {}: {} ({}:{})", code, text->second, file, line);
		return fmt::format("Ipopt error {}: unknown error ({}:{})", code, file, line);
	}

	// --- the backend state

	struct OptimizerNLopt::State
	{
		State(const Cost& cost, const ConstraintsStack& constraints)
			: cost(cost)
			, constraints(constraints)
		{
		}

		~State()
		{
			if (handle != nullptr)
				nlopt_destroy(handle);
		}

		/// Records a refused set-up step; every later solve fails with it.
		void setupFailed(const std::string& what) { setupFailures.push_back(what); }

		/// Records a set-up call's result; true when NLopt accepted it.
		bool check(nlopt_result result, const std::string& call)
		{
			if (result > 0)
				return true;
			setupFailed(call + " was refused: " + resultText(result) + " (" + std::to_string(result) + ")");
			return false;
		}

		/// Whether a callback may evaluate: false once the run has been ended, and when a stop
		/// has been asked for (the run is then ended here, on the solving thread).
		bool mayEvaluate()
		{
			if (forced)
				return false;
			if (stopRequested.load())
			{
				forced = true;
				stoppedOnRequest = true;
				nlopt_force_stop(handle);
				return false;
			}
			return true;
		}

		/// After an evaluation: a failure ends the run, logged; a stop asked for meanwhile too.
		void evaluated(bool ok)
		{
			if (!ok)
			{
				LOG_ERROR("", "forced termination");
				forced = true;
				nlopt_force_stop(handle);
				return;
			}
			mayEvaluate();
		}

		/// Runs an evaluation; an exception counts as a failure, logged with its text.
		template <typename Evaluation>
		bool guarded(const char* what, Evaluation evaluation)
		{
			try
			{
				return evaluation();
			}
			catch (const std::exception& e)
			{
				LOG_ERROR("", "The " << what << " threw an exception: " << e.what());
			}
			catch (...)
			{
				LOG_ERROR("", "The " << what << " threw an exception of unknown type");
			}
			return false;
		}

		// The callbacks NLopt calls, with the state as data. None lets an exception out.

		static double objective(unsigned n, const double* x, double* gradient, void* data)
		{
			State& state = *static_cast<State*>(data);
			double f = 0.0;
			if (!state.mayEvaluate())
				return f;
			const bool ok = state.guarded("cost", [&] {
				const int size = static_cast<int>(n);
				return gradient != nullptr ? state.cost.valueAndDifferential(x, size, f, gradient) : state.cost.value(x, size, f);
			});
			state.evaluated(ok);
			return ok ? f : 0.0;
		}

		static void equalityFunction(unsigned m, double* result, unsigned n, const double* x, double* gradient, void* data)
		{
			State& state = *static_cast<State*>(data);
			if (!state.rowsAt(x, n, gradient != nullptr, "equality constraint"))
			{
				std::fill(result, result + m, 0.0);
				return;
			}
			// NLopt drives h(x) = value - target to 0, the target being the row's upper bound.
			for (std::size_t k = 0; k < state.equalityRowIndices.size(); ++k)
			{
				const int row = state.equalityRowIndices[k];
				result[k] = state.values[row] - state.upper[row];
				if (gradient != nullptr)
					state.copyJacobianRow(row, 1.0, gradient + k * n);
			}
		}

		static void inequalityFunction(unsigned m, double* result, unsigned n, const double* x, double* gradient, void* data)
		{
			State& state = *static_cast<State*>(data);
			if (!state.rowsAt(x, n, gradient != nullptr, "inequality constraint"))
			{
				std::fill(result, result + m, 0.0);
				return;
			}
			// lower - value <= 0 for every bounded row, then value - upper <= 0.
			const std::size_t count = state.boundedRowIndices.size();
			for (std::size_t k = 0; k < count; ++k)
			{
				const int row = state.boundedRowIndices[k];
				result[k] = state.lower[row] - state.values[row];
				result[count + k] = state.values[row] - state.upper[row];
				if (gradient != nullptr)
				{
					state.copyJacobianRow(row, -1.0, gradient + k * n);
					state.copyJacobianRow(row, 1.0, gradient + (count + k) * n);
				}
			}
		}

		/// The stack's values and bounds (and its Jacobian when asked for) at x, evaluated
		/// unless the last evaluation was at the same point and has what is asked for; false
		/// (the run ended) when they could not be.
		bool rowsAt(const double* x, unsigned n, bool withJacobian, const char* what)
		{
			if (!mayEvaluate())
				return false;
			const bool ok = guarded(what, [&] { return evaluateStack(x, static_cast<int>(n), withJacobian); });
			evaluated(ok);
			return ok && !forced;
		}

		bool evaluateStack(const double* x, int n, bool withJacobian)
		{
			const Eigen::Map<const Eigen::VectorXd> point(x, n);
			if (evaluatedPoint && (evaluatedJacobian || !withJacobian) && evaluatedAt.size() == n && evaluatedAt == point)
				return true;
			evaluatedPoint = false;
			const int rows = static_cast<int>(values.size());
			const bool ok = withJacobian ? constraints.valueAndDifferential(x, n, values.data(), rows, jacobian.data())
										 : constraints.value(x, n, values.data(), rows);
			if (!ok || !constraints.lowerBoundsValue(Eigen::Ref<Eigen::VectorXd>(lower)) || !constraints.upperBoundsValue(Eigen::Ref<Eigen::VectorXd>(upper)))
				return false;
			evaluatedAt = point;
			evaluatedPoint = true;
			evaluatedJacobian = withJacobian;
			return true;
		}

		/// Row `row` of the stack's Jacobian times sign into the n entries at out.
		void copyJacobianRow(int row, double sign, double* out) const
		{
			const std::size_t n = static_cast<std::size_t>(evaluatedAt.size());
			const double* in = jacobian.data() + static_cast<std::size_t>(row) * n;
			for (std::size_t j = 0; j < n; ++j)
				out[j] = sign * in[j];
		}

		const Cost& cost;
		const ConstraintsStack& constraints;
		nlopt_opt handle = nullptr;
		nlopt_algorithm algorithm = NLOPT_LD_MMA;
		/// The stack's rows by their routing, ascending.
		std::vector<int> equalityRowIndices;
		std::vector<int> boundedRowIndices;
		std::vector<double> equalityTolerances;
		std::vector<double> inequalityTolerances;

		/// The last evaluation of the stack, sized at construction: its point, whether it is
		/// valid and has the Jacobian (m x n, row-major), the values and the bounds then read.
		Eigen::VectorXd evaluatedAt;
		bool evaluatedPoint = false;
		bool evaluatedJacobian = false;
		Eigen::VectorXd values;
		Eigen::VectorXd lower;
		Eigen::VectorXd upper;
		std::vector<double> jacobian;

		int variables = 0;
		int equalityRows = 0;
		int inequalityRows = 0;
		std::vector<std::string> setupFailures;

		/// Written by `stop` on any thread while `running`; read by the callbacks.
		std::atomic<bool> running{false};
		std::atomic<bool> stopRequested{false};
		/// The solving thread's own: the run has been ended by a callback.
		bool forced = false;
		bool stoppedOnRequest = false;
		std::optional<int> lastResult;
		int lastEvaluations = 0;
	};
}

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	OptimizerNLopt::OptimizerNLopt(const Eigen::Ref<const Eigen::VectorXd>& lowerBounds, const Eigen::Ref<const Eigen::VectorXd>& upperBounds,
		const Cost& cost, const ConstraintsStack& constraints, Algorithm algorithm)
		: Optimizer(lowerBounds, upperBounds, cost, constraints)
		, m_state(std::make_unique<State>(cost, constraints))
	{
		State& state = *m_state;
		// A cost of any size takes the bounds' length.
		state.variables = cost.domainDimension() != AbstractFunctionBase::DynamicDimension ? cost.domainDimension()
																						   : static_cast<int>(this->lowerBounds().size());
		const int n = state.variables;

		// Each row by its own bounds: equal bounds (or a member of base kind equality) make an
		// equality h(x) = value - bound = 0, any other bounds two one-sided rows g(x) <= 0.
		const int stackRows = routeRows(constraints, state.equalityRowIndices, state.boundedRowIndices);
		state.values = Eigen::VectorXd::Zero(stackRows);
		state.lower = Eigen::VectorXd::Zero(stackRows);
		state.upper = Eigen::VectorXd::Zero(stackRows);
		state.evaluatedAt = Eigen::VectorXd::Zero(std::max(n, 0));
		state.jacobian.assign(static_cast<std::size_t>(stackRows) * static_cast<std::size_t>(std::max(n, 0)), 0.0);

		// MMA keeps every iterate feasible and cannot move along an equality; with equality rows
		// (or on request) the run is SLSQP's, which follows them. The augmented Lagrangian
		// around MMA was measured too: it ends Hock-Schittkowski 71 at its evaluation limit,
		// short of the optimum, where SLSQP reaches it in 15 evaluations.
		const unsigned variables = static_cast<unsigned>(std::max(n, 0));
		const bool slsqp = algorithm == Algorithm::Slsqp || !state.equalityRowIndices.empty();
		state.algorithm = slsqp ? NLOPT_LD_SLSQP : NLOPT_LD_MMA;
		state.handle = nlopt_create(state.algorithm, variables);
		if (state.handle == nullptr)
		{
			state.setupFailed("NLopt could not create an optimiser of " + std::to_string(n) + " variables");
			return;
		}

		// NLopt copies n values from each bound vector: only vectors of that length are read.
		const auto lengthMismatch = [n](const char* what, Eigen::Index length) {
			return std::string(what) + " have " + std::to_string(length) + " entries, the cost's domain dimension is " + std::to_string(n);
		};
		if (this->lowerBounds().size() == n)
			state.check(nlopt_set_lower_bounds(state.handle, this->lowerBounds().data()), "nlopt_set_lower_bounds");
		else
			state.setupFailed(lengthMismatch("The lower bounds", this->lowerBounds().size()));
		if (this->upperBounds().size() == n)
			state.check(nlopt_set_upper_bounds(state.handle, this->upperBounds().data()), "nlopt_set_upper_bounds");
		else
			state.setupFailed(lengthMismatch("The upper bounds", this->upperBounds().size()));
		state.check(nlopt_set_min_objective(state.handle, State::objective, &state), "nlopt_set_min_objective");

		if (constraints.domainDimension() != AbstractFunctionBase::DynamicDimension && constraints.domainDimension() != n)
			state.setupFailed("The constraints' domain dimension is " + std::to_string(constraints.domainDimension())
				+ ", the cost's domain dimension is " + std::to_string(n));

		const int equalityRows = static_cast<int>(state.equalityRowIndices.size());
		if (equalityRows > 0)
		{
			state.equalityTolerances.assign(static_cast<std::size_t>(equalityRows), rowTolerance);
			if (state.check(nlopt_add_equality_mconstraint(state.handle, static_cast<unsigned>(equalityRows), State::equalityFunction, &state,
								state.equalityTolerances.data()),
					"nlopt_add_equality_mconstraint of " + std::to_string(equalityRows) + " rows"))
				state.equalityRows = equalityRows;
		}
		const int inequalityRows = 2 * static_cast<int>(state.boundedRowIndices.size());
		if (inequalityRows > 0)
		{
			state.inequalityTolerances.assign(static_cast<std::size_t>(inequalityRows), rowTolerance);
			if (state.check(nlopt_add_inequality_mconstraint(state.handle, static_cast<unsigned>(inequalityRows), State::inequalityFunction, &state,
								state.inequalityTolerances.data()),
					"nlopt_add_inequality_mconstraint of " + std::to_string(inequalityRows) + " rows"))
				state.inequalityRows = inequalityRows;
		}

		// Without a stopping criterion MMA would run on for ever.
		if (!setDoubleParameter("ftol_rel", 1e-10))
			state.setupFailed("NLopt refused the relative tolerance 1e-10");
		if (!setIntegerParameter("maxeval", 100000))
			state.setupFailed("NLopt refused the evaluation limit 100000");
	}

	OptimizerNLopt::~OptimizerNLopt() = default;

	Optimizer::Result OptimizerNLopt::afterAddConstraintProcedure()
	{
		return Result();
	}

	Optimizer::Result OptimizerNLopt::solve(Eigen::Ref<Eigen::VectorXd> x)
	{
		State& state = *m_state;
		state.lastResult.reset();
		state.lastEvaluations = 0;
		state.forced = false;
		// The bounds may have changed since the last run: nothing is served from it.
		state.evaluatedPoint = false;
		state.stoppedOnRequest = false;

		if (!state.setupFailures.empty())
		{
			std::ostringstream reasons;
			for (std::size_t i = 0; i < state.setupFailures.size(); ++i)
				reasons << (i == 0 ? "" : "; ") << state.setupFailures[i];
			LOG_ERROR("", "The optimiser cannot run: " << reasons.str());
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}
		if (x.size() != state.variables)
		{
			LOG_ERROR("", "The start point has " << x.size() << " entries, the cost's domain dimension is " << state.variables);
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}

		double minimum = 0.0;
		state.stopRequested = false;
		state.running = true;
		const nlopt_result result = nlopt_optimize(state.handle, x.data(), &minimum);
		state.running = false;
		state.stopRequested = false;
		state.lastResult = static_cast<int>(result);
		state.lastEvaluations = nlopt_get_numevals(state.handle);

		if (state.stoppedOnRequest)
		{
			LOG_ERROR("", "The optimisation was stopped on request");
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}
		// A limit of evaluations or time ends the run wherever it is, not at an optimum.
		if (result < 0 || result == NLOPT_MAXEVAL_REACHED || result == NLOPT_MAXTIME_REACHED)
		{
			LOG_ERROR("", "NLopt ended the optimisation with result " << static_cast<int>(result) << ": " << resultText(result));
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}

		// Every positive result is a success of NLopt's, also one that ends at a point that
		// violates a constraint (MMA then reports a converged tolerance): check the point.
		return checkedPoint(x, static_cast<int>(result));
	}

	Optimizer::Result OptimizerNLopt::checkedPoint(const Eigen::Ref<const Eigen::VectorXd>& x, int result)
	{
		State& state = *m_state;
		if (state.equalityRowIndices.empty() && state.boundedRowIndices.empty())
			return Result();
		const bool ok = state.guarded("constraint", [&] { return state.evaluateStack(x.data(), static_cast<int>(x.size()), false); });
		if (!ok)
		{
			LOG_ERROR("", "The constraints could not be evaluated at the point NLopt returned");
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}
		// The worst row of each kind, numbered as NLopt's rows are.
		double equalityViolation = 0.0;
		std::size_t worstEquality = 0;
		for (std::size_t k = 0; k < state.equalityRowIndices.size(); ++k)
		{
			const int row = state.equalityRowIndices[k];
			const double violation = std::abs(state.values[row] - state.upper[row]);
			if (!(violation <= equalityViolation))
			{
				equalityViolation = violation;
				worstEquality = k;
			}
		}
		if (!(equalityViolation <= acceptedViolation))
		{
			LOG_ERROR("", "NLopt ended with result " << result << " (" << resultText(result) << ") at a point that violates equality row "
													 << worstEquality << " by " << equalityViolation);
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}
		const std::size_t count = state.boundedRowIndices.size();
		double oneSidedViolation = -std::numeric_limits<double>::infinity();
		std::size_t worstOneSided = 0;
		for (std::size_t k = 0; k < count; ++k)
		{
			const int row = state.boundedRowIndices[k];
			const double below = state.lower[row] - state.values[row];
			const double above = state.values[row] - state.upper[row];
			if (!(below <= oneSidedViolation))
			{
				oneSidedViolation = below;
				worstOneSided = k;
			}
			if (!(above <= oneSidedViolation))
			{
				oneSidedViolation = above;
				worstOneSided = count + k;
			}
		}
		if (count > 0 && !(oneSidedViolation <= acceptedViolation))
		{
			LOG_ERROR("", "NLopt ended with result " << result << " (" << resultText(result) << ") at a point that violates one-sided constraint row "
													 << worstOneSided << " by " << oneSidedViolation);
			return failure(Optimizer::Error::SolveFailed, __LINE__);
		}
		return Result();
	}

	Optimizer::Result OptimizerNLopt::stop()
	{
		// Only a run in progress is stopped; the solving thread itself ends it.
		if (m_state->running.load())
			m_state->stopRequested = true;
		return Result();
	}

	Optimizer::Result OptimizerNLopt::setDoubleParameter(const std::string& name, double value)
	{
		nlopt_opt handle = m_state->handle;
		if (handle == nullptr)
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		nlopt_result result = NLOPT_FAILURE;
		if (name == "stopval")
			result = nlopt_set_stopval(handle, value);
		else if (name == "ftol_rel")
			result = nlopt_set_ftol_rel(handle, value);
		else if (name == "ftol_abs")
			result = nlopt_set_ftol_abs(handle, value);
		else if (name == "ftol_maxtime")
			result = nlopt_set_maxtime(handle, value);
		else
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		if (result != NLOPT_SUCCESS)
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		return Result();
	}

	Optimizer::Result OptimizerNLopt::setIntegerParameter(const std::string& name, int value)
	{
		nlopt_opt handle = m_state->handle;
		if (handle == nullptr)
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		nlopt_result result = NLOPT_FAILURE;
		if (name == "maxeval")
			result = nlopt_set_maxeval(handle, value);
		else if (name == "population")
			result = nlopt_set_population(handle, static_cast<unsigned>(value));
		else if (name == "vector_storage")
			result = nlopt_set_vector_storage(handle, static_cast<unsigned>(value));
		else
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		if (result != NLOPT_SUCCESS)
			return failure(Optimizer::Error::ParameterRefused, __LINE__);
		return Result();
	}

	Optimizer::Result OptimizerNLopt::setBoolParameter(const std::string&, bool)
	{
		return failure(Optimizer::Error::ParameterRefused, __LINE__);
	}

	Optimizer::Result OptimizerNLopt::setStringParameter(const std::string&, const std::string&)
	{
		return failure(Optimizer::Error::ParameterRefused, __LINE__);
	}

	std::optional<double> OptimizerNLopt::doubleParameter(const std::string& name) const
	{
		const nlopt_opt handle = m_state->handle;
		if (handle == nullptr)
			return std::nullopt;
		if (name == "stopval")
			return nlopt_get_stopval(handle);
		if (name == "ftol_rel")
			return nlopt_get_ftol_rel(handle);
		if (name == "ftol_abs")
			return nlopt_get_ftol_abs(handle);
		if (name == "ftol_maxtime")
			return nlopt_get_maxtime(handle);
		return std::nullopt;
	}

	std::optional<int> OptimizerNLopt::integerParameter(const std::string& name) const
	{
		const nlopt_opt handle = m_state->handle;
		if (handle == nullptr)
			return std::nullopt;
		if (name == "maxeval")
			return nlopt_get_maxeval(handle);
		if (name == "population")
			return static_cast<int>(nlopt_get_population(handle));
		if (name == "vector_storage")
			return static_cast<int>(nlopt_get_vector_storage(handle));
		return std::nullopt;
	}

	std::string OptimizerNLopt::algorithmName() const
	{
		return m_state->algorithm == NLOPT_LD_SLSQP ? "SLSQP" : "MMA";
	}

	std::optional<int> OptimizerNLopt::lastResult() const
	{
		return m_state->lastResult;
	}

	int OptimizerNLopt::lastEvaluationCount() const
	{
		return m_state->lastEvaluations;
	}

	const std::vector<int>& OptimizerNLopt::equalityRows() const
	{
		return m_state->equalityRowIndices;
	}

	const std::vector<int>& OptimizerNLopt::boundedRows() const
	{
		return m_state->boundedRowIndices;
	}

	const std::vector<double>& OptimizerNLopt::equalityTolerances() const
	{
		return m_state->equalityTolerances;
	}

	const std::vector<double>& OptimizerNLopt::inequalityTolerances() const
	{
		return m_state->inequalityTolerances;
	}

	int OptimizerNLopt::registeredEqualityRows() const
	{
		return m_state->equalityRows;
	}

	int OptimizerNLopt::registeredInequalityRows() const
	{
		return m_state->inequalityRows;
	}
}
