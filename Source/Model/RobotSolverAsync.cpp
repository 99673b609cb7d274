/*
 * Runs kinematics on a single worker thread and delivers each answer through a callback or a
 * future. A request copies its inputs into a closure, the worker calls the solver, and an
 * exception from that call turns into an error result before the callback runs. The future forms
 * wrap the callback forms, so both share one path through the queue.
 */
#include "Model/RobotSolverAsync.h"

#include "Errors.h"
#include "Model/RobotSolver.h"

#include <Core/Log.h>
#include <Core/ThreadPool.h>

#include <exception>
#include <stdexcept>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr const char* kRequestCategory = "RobotSolverAsync";
		constexpr const char* kThreadCategory = "AsyncRobotSolver";

		/// The answer to a request made while stopped: logged, then handed to the callback at once.
		template <typename Result>
		void answerStopped(const std::function<void(const Result&)>& callback, const std::string& text, int line)
		{
			LOG_ERROR(kRequestCategory, text);
			// The line comes from the caller, so the error points at the request method and not at
			// this helper.
			const Result result = makeError(SimpleErrorMessage("RobotSolverAsync: " + text, __FILE__, line));
			callback(result);
		}

		/// Runs the solver call; an exception becomes the error of the result, so that the
		/// callback (and with it a waiting future) is always answered.
		template <typename Result>
		Result computeGuarded(const std::function<Result()>& compute)
		{
			try
			{
				return compute();
			}
			catch (...)
			{
				return makeError(ErrorException(std::current_exception()));
			}
		}

		template <typename Pointer>
		const Pointer& required(const Pointer& pointer, const char* what)
		{
			// Thrown inside the queued computation, so computeGuarded turns a null chain or group
			// into an error result instead of a crash on the worker.
			if (!pointer)
				throw std::invalid_argument(std::string("RobotSolverAsync: the request names no ") + what);
			return pointer;
		}
	}

	RobotSolverAsync::RobotSolverAsync(const RobotTree* tree) : m_tree(tree), m_solver(std::make_unique<RobotSolver>(tree)) {}

	RobotSolverAsync::~RobotSolverAsync()
	{
		// The worker ends (after the queued requests) before the solver it uses goes away.
		m_pool.reset();
		m_solver.reset();
	}

	bool RobotSolverAsync::start()
	{
		if (m_pool)
		{
			LOG_ERROR(kThreadCategory, "A thread is already running, stop it first.");
			return false;
		}
		// A single thread keeps results in request order; with more, a short solve could overtake
		// a long one.
		m_pool = std::make_unique<Threading::ThreadPool>(1);
		return true;
	}

	bool RobotSolverAsync::stop()
	{
		if (!m_pool)
		{
			LOG_ERROR(kThreadCategory, "The thread is not running, start it first.");
			return false;
		}
		// Only the pool goes; the solver stays, with the chain and group solvers it has built,
		// ready for the next start.
		m_pool.reset();
		return true;
	}

	template <typename Result>
	void RobotSolverAsync::enqueue(std::function<Result()> compute, const std::function<void(const Result&)>& callback)
	{
		// The closure owns the computation and a copy of the callback, as it runs after the caller
		// has returned.
		m_pool->enqueue([compute = std::move(compute), callback]() { callback(computeGuarded(compute)); });
	}

	void RobotSolverAsync::requestFk(const std::shared_ptr<const RobotGroup>& /*group*/, const FkCallback& callback, const Eigen::VectorXd& jointPositions)
	{
		if (!m_pool)
			return answerStopped(callback, "Call start before requesting a FK", __LINE__);
		// The closure holds a plain pointer, which relies on the destructor ending the pool before
		// the solver; the joint vector is copied because the caller's may be gone by then.
		const RobotSolver* solver = m_solver.get();
		enqueue<FkResult>([solver, jointPositions]() { return solver->treeFk(jointPositions); }, callback);
	}

	void RobotSolverAsync::requestIk(const std::shared_ptr<const RobotChain>& chain, const IkCallback& callback, const Eigen::Isometry3d& target,
		const std::optional<Eigen::VectorXd>& seed)
	{
		if (!m_pool)
			return answerStopped(callback, "Call start before requesting an IK", __LINE__);
		const RobotSolver* solver = m_solver.get();
		enqueue<IkResult>([solver, chain, target, seed]() { return solver->chainIkPos(required(chain, "chain"), target, seed); }, callback);
	}

	void RobotSolverAsync::requestIk(const std::shared_ptr<const RobotGroup>& group, const IkCallback& callback,
		const std::map<std::string, Eigen::Isometry3d>& targets, const std::optional<Eigen::VectorXd>& seed)
	{
		if (!m_pool)
			return answerStopped(callback, "Call start before requesting an IK", __LINE__);
		const RobotSolver* solver = m_solver.get();
		enqueue<IkResult>([solver, group, targets, seed]() { return solver->groupIk(required(group, "group"), targets, seed); }, callback);
	}

	std::future<RobotSolverAsync::FkResult> RobotSolverAsync::requestFk(const std::shared_ptr<const RobotGroup>& group, const Eigen::VectorXd& jointPositions)
	{
		// std::function needs a copyable callable and a promise can only be moved, so the lambda
		// shares it. While stopped, the promise is already set when the future is returned.
		auto promise = std::make_shared<std::promise<FkResult>>();
		auto future = promise->get_future();
		requestFk(group, [promise](const FkResult& result) { promise->set_value(result); }, jointPositions);
		return future;
	}

	std::future<RobotSolverAsync::IkResult> RobotSolverAsync::requestIk(const std::shared_ptr<const RobotGroup>& group,
		const std::map<std::string, Eigen::Isometry3d>& targets, const std::optional<Eigen::VectorXd>& seed)
	{
		auto promise = std::make_shared<std::promise<IkResult>>();
		auto future = promise->get_future();
		requestIk(group, [promise](const IkResult& result) { promise->set_value(result); }, targets, seed);
		return future;
	}
}
