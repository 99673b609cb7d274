#include "MotionPlanning/Optimization/OptimizerNLopt.h"

#include <Core/Log.h>

#include <fmt/format.h>
#include <nlopt.h>

#include <algorithm>
#include <atomic>
#include <exception>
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

		/// Whether every row of a constraint has its lower bound equal to its upper bound (a
		/// constraint of no rows or whose bounds cannot be read is none).
		bool boundsAreEqual(const Constraints& constraint)
		{
			const int rows = constraint.codomainDimension();
			if (rows <= 0)
				return false;
			Eigen::VectorXd lower(rows);
			Eigen::VectorXd upper(rows);
			if (!constraint.lowerBoundsValue(Eigen::Ref<Eigen::VectorXd>(lower)) || !constraint.upperBoundsValue(Eigen::Ref<Eigen::VectorXd>(upper)))
				return false;
			return (lower.array() == upper.array()).all();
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
			, equalities(ConstraintsStack::createEmpty())
			, inequalities(ConstraintsStack::createEmpty())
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
			if (!state.constraintRows(state.equalities, "equality constraint", m, result, n, x, gradient))
				return;
			// NLopt drives h(x) = value - target to 0; the targets are read afresh, as the
			// bounds may refer to vectors the caller changes between runs.
			const bool ok = state.guarded("equality constraint", [&] {
				return state.equalities.upperBoundsValue(state.equalityTargets.data(), static_cast<int>(state.equalityTargets.size()));
			});
			state.evaluated(ok);
			if (ok)
				for (unsigned r = 0; r < m; ++r)
					result[r] -= state.equalityTargets[r];
		}

		static void inequalityFunction(unsigned m, double* result, unsigned n, const double* x, double* gradient, void* data)
		{
			State& state = *static_cast<State*>(data);
			state.constraintRows(*state.wrapper, "inequality constraint", m, result, n, x, gradient);
		}

		/// Evaluates the rows; false (the run ended) when they could not be.
		bool constraintRows(const Constraints& function, const char* what, unsigned m, double* result, unsigned n, const double* x, double* gradient)
		{
			if (!mayEvaluate())
			{
				std::fill(result, result + m, 0.0);
				return false;
			}
			const bool ok = guarded(what, [&] {
				const int rows = static_cast<int>(m);
				const int size = static_cast<int>(n);
				return gradient != nullptr ? function.valueAndDifferential(x, size, result, rows, gradient) : function.value(x, size, result, rows);
			});
			evaluated(ok);
			return ok && !forced;
		}

		const Cost& cost;
		const ConstraintsStack& constraints;
		ConstraintsStack equalities;
		ConstraintsStack inequalities;
		std::unique_ptr<LessThanZeroWrapper> wrapper;
		nlopt_opt handle = nullptr;
		nlopt_algorithm algorithm = NLOPT_LD_MMA;
		std::vector<double> equalityTolerances;
		std::vector<double> inequalityTolerances;
		/// The equality rows' targets (their upper bounds), read at every evaluation.
		std::vector<double> equalityTargets;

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

		// A member whose every row has equal bounds (or of base kind equality) is an equality:
		// NLopt receives its rows as h(x) = value - bound = 0. Every other member becomes
		// one-sided rows g(x) <= 0.
		for (const Constraints& member : constraints.constraints())
		{
			if (member.type() == Constraints::Type::Equality || boundsAreEqual(member))
				state.equalities.push_back(member);
			else
				state.inequalities.push_back(member);
		}
		state.wrapper = std::make_unique<LessThanZeroWrapper>(state.inequalities);

		// MMA keeps every iterate feasible and cannot move along an equality; with equality rows
		// (or on request) the run is SLSQP's, which follows them. The augmented Lagrangian
		// around MMA was measured too: it ends Hock-Schittkowski 71 at its evaluation limit,
		// short of the optimum, where SLSQP reaches it in 15 evaluations.
		const unsigned variables = static_cast<unsigned>(std::max(n, 0));
		const bool slsqp = algorithm == Algorithm::Slsqp || state.equalities.codomainDimension() > 0;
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

		const int equalityRows = std::max(state.equalities.codomainDimension(), 0);
		if (equalityRows > 0)
		{
			state.equalityTolerances.assign(static_cast<std::size_t>(equalityRows), rowTolerance);
			state.equalityTargets.assign(static_cast<std::size_t>(equalityRows), 0.0);
			if (state.check(nlopt_add_equality_mconstraint(state.handle, static_cast<unsigned>(equalityRows), State::equalityFunction, &state,
								state.equalityTolerances.data()),
					"nlopt_add_equality_mconstraint of " + std::to_string(equalityRows) + " rows"))
				state.equalityRows = equalityRows;
		}
		const int inequalityRows = std::max(state.wrapper->codomainDimension(), 0);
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
		if (state.equalityRows > 0)
		{
			Eigen::VectorXd h(state.equalityRows);
			Eigen::VectorXd target(state.equalityRows);
			const bool ok = state.guarded("equality constraint", [&] {
				return state.equalities.value(x.data(), static_cast<int>(x.size()), h.data(), state.equalityRows)
					&& state.equalities.upperBoundsValue(target.data(), state.equalityRows);
			});
			if (!ok)
			{
				LOG_ERROR("", "The constraints could not be evaluated at the point NLopt returned");
				return failure(Optimizer::Error::SolveFailed, __LINE__);
			}
			Eigen::Index worst = 0;
			const double violation = (h - target).cwiseAbs().maxCoeff(&worst);
			if (!(violation <= acceptedViolation))
			{
				LOG_ERROR("", "NLopt ended with result " << static_cast<int>(result) << " (" << resultText(result)
														 << ") at a point that violates equality row " << worst << " by " << violation);
				return failure(Optimizer::Error::SolveFailed, __LINE__);
			}
		}
		const int rows = std::max(state.wrapper->codomainDimension(), 0);
		if (rows > 0)
		{
			Eigen::VectorXd g(rows);
			const bool ok = state.guarded("inequality constraint", [&] { return state.wrapper->value(x.data(), static_cast<int>(x.size()), g.data(), rows); });
			if (!ok)
			{
				LOG_ERROR("", "The constraints could not be evaluated at the point NLopt returned");
				return failure(Optimizer::Error::SolveFailed, __LINE__);
			}
			Eigen::Index worst = 0;
			const double violation = g.maxCoeff(&worst);
			if (!(violation <= acceptedViolation))
			{
				LOG_ERROR("", "NLopt ended with result " << static_cast<int>(result) << " (" << resultText(result)
														 << ") at a point that violates one-sided constraint row " << worst << " by " << violation);
				return failure(Optimizer::Error::SolveFailed, __LINE__);
			}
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

	const ConstraintsStack& OptimizerNLopt::equalityConstraints() const
	{
		return m_state->equalities;
	}

	const LessThanZeroWrapper& OptimizerNLopt::inequalityConstraints() const
	{
		return *m_state->wrapper;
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
