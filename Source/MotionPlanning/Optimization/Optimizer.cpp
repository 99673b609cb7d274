/*
 * Holds the backend-independent part of the optimiser: its error texts, the stored problem and the
 * asynchronous solve. solveAsync calls the virtual solve on another thread and turns an escaping
 * exception into a log entry and an Error.
 */
#include "MotionPlanning/Optimization/Optimizer.h"

#include <Core/Log.h>

#include <fmt/format.h>

#include <exception>
#include <map>
#include <utility>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	namespace
	{
		const char* const sourceFile = "Source/MotionPlanning/Optimization/Optimizer.cpp";

		/// Texts of the optimiser's own codes; none has one, so every message says "unknown
		/// error".
		const std::map<int, std::string> errorTexts;
	}

	Optimizer::Error::Error(int code, int line, std::string file)
		: line(line)
		, file(std::move(file))
		, code(code)
	{
	}

	std::string Optimizer::Error::domain() const
	{
		return "Optimizer";
	}

	int Optimizer::Error::id() const
	{
		return code;
	}

	std::string Optimizer::Error::message() const
	{
		const auto text = errorTexts.find(code);
		if (text != errorTexts.end())
			return fmt::format("Optimizer error {}: {} ({}:{})", code, text->second, file, line);
		return fmt::format("Optimizer error {}: unknown error ({}:{})", code, file, line);
	}

	Optimizer::Optimizer(const Eigen::Ref<const Eigen::VectorXd>& lowerBounds, const Eigen::Ref<const Eigen::VectorXd>& upperBounds,
		const Cost& cost, const Constraints& constraints)
		: m_cost(cost)
		, m_constraints(constraints)
		, m_lowerBounds(lowerBounds)
		, m_upperBounds(upperBounds)
	{
	}

	Optimizer::~Optimizer() = default;

	std::future<Optimizer::Result> Optimizer::solveAsync(Eigen::VectorXd x0)
	{
		// The lambda is mutable because solve writes its result into x. A future from std::async
		// waits in its destructor, so discarding the returned one makes the call block until the
		// solve ends.
		return std::async(std::launch::async, [this, x = std::move(x0)]() mutable -> Result {
			// Nothing may leave through the future but a status.
			try
			{
				return solve(x);
			}
			catch (const std::exception& e)
			{
				LOG_ERROR("", "The optimisation ended with an exception: " << e.what());
			}
			catch (...)
			{
				LOG_ERROR("", "The optimisation ended with an exception of unknown type");
			}
			// Reached only after a catch; an error that solve returns itself passes through
			// unchanged.
			return makeError(Error(Error::SolveFailed, __LINE__, sourceFile));
		});
	}
}
