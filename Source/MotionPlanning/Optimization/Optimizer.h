#pragma once
// The general optimiser: minimises a scalar cost over R^n subject to bounds on every variable
// and to a set of constraints, all functions of the differentiable-function framework. A
// backend (OptimizerNLopt) implements the operations; this class fixes the problem and adds
// the asynchronous solve.
//
// The cost and the constraints are referred to: the caller keeps them alive, and unchanged,
// for the optimiser's lifetime. The bound vectors are copied.
//
// Threads: `solveAsync` runs `solve` on a task of `std::async` that holds the optimiser by
// reference. While it runs, the caller neither destroys the optimiser nor calls its other
// operations, except a backend's `stop`, and waits on the future for the status.

#include "ErrorInterface.h"
#include "MotionPlanning/Optimization/AbstractFunction.h"
#include "MotionPlanning/Optimization/Constraints.h"

#include <Core/Expected.h>

#include <future>
#include <string>
#include <variant>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	class Optimizer
	{
	public:
		/// Empty on success, the error otherwise.
		using Result = Utils::Expected<std::monostate, ErrorFrontEnd>;
		using Cost = AbstractFunction<Eigen::VectorXd, double>;

		/// An error of the optimiser: domain "Optimizer", the code as id, and the message
		/// "Optimizer error <code>: <text> (<file>:<line>)", the text being "unknown error"
		/// for every code (no code has a text of its own). Codes: 7 a failed solve, 8 a
		/// refused parameter.
		struct Error : public ErrorInheritanceHelper<Error, ErrorInterface>
		{
			/// A failed solve.
			static constexpr int SolveFailed = 7;
			/// A refused parameter, or a name outside the setter's table.
			static constexpr int ParameterRefused = 8;

			/// file is the raising source relative to the repository, line its line.
			Error(int code, int line, std::string file);

			std::string domain() const override;
			int id() const override;
			std::string message() const override;

			int line;
			std::string file;
			int code;
		};

		Optimizer(const Eigen::Ref<const Eigen::VectorXd>& lowerBounds, const Eigen::Ref<const Eigen::VectorXd>& upperBounds, const Cost& cost,
			const Constraints& constraints);
		Optimizer(const Optimizer& other) = default;
		Optimizer& operator=(const Optimizer&) = delete;

		/// Called after the constraints change; what it does is the backend's.
		virtual Result afterAddConstraintProcedure() = 0;
		/// x is the starting point on entry and the result on return.
		virtual Result solve(Eigen::Ref<Eigen::VectorXd> x) = 0;
		/// Asks a running solve to end.
		virtual Result stop() = 0;
		virtual ~Optimizer();
		/// Backend settings by name; code 8 for a name outside the backend's table.
		virtual Result setStringParameter(const std::string& name, const std::string& value) = 0;
		virtual Result setIntegerParameter(const std::string& name, int value) = 0;
		virtual Result setDoubleParameter(const std::string& name, double value) = 0;
		virtual Result setBoolParameter(const std::string& name, bool value) = 0;

		/// Runs `solve` on a copy of x0 in a task of its own; the future yields its status
		/// (code 7 for anything `solve` throws), never the point. The copy is the task's.
		std::future<Result> solveAsync(Eigen::VectorXd x0);

		const Cost& cost() const { return m_cost; }
		const Constraints& constraints() const { return m_constraints; }
		const Eigen::VectorXd& lowerBounds() const { return m_lowerBounds; }
		const Eigen::VectorXd& upperBounds() const { return m_upperBounds; }

	private:
		const Cost& m_cost;
		const Constraints& m_constraints;
		// Copies: a view of a caller's expression such as VectorXd::Zero(n) dangles as soon as
		// the constructor returns.
		Eigen::VectorXd m_lowerBounds;
		Eigen::VectorXd m_upperBounds;
	};
}
