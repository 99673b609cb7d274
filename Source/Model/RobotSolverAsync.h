#pragma once
// Forward and inverse kinematics of one robot model, computed on a worker thread of its own.

#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotSolverImpl.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Vantorel::Threading
{
	class ThreadPool;
}

namespace Vantorel::Robotics
{
	class RobotSolver;
	class RobotTree;

	/// Queues kinematics requests on one worker thread with a private RobotSolver, so that
	/// the GUI or a stream thread never waits for a solution. Results arrive through a
	/// callback, run on the worker thread, or through a future. Units and frames are those of
	/// RobotSolver::treeFk, chainIkPos and groupIk.
	///
	/// A new object is stopped: requests made while stopped answer at once, on the caller's
	/// thread, with an error. Every failure of a request, a thrown exception included, reaches
	/// the caller as the error of the result. Requests run one at a time in the order made; a
	/// callback that blocks delays every later request.
	///
	/// Thread rules: one thread at a time calls the constructor, start, stop, the requests and
	/// the destructor. The destructor lets queued requests finish and returns only when the
	/// worker has ended, so no callback runs after it. The tree must outlive this object.
	class RobotSolverAsync
	{
	public:
		using FkResult = SolverResult<std::map<std::string, Eigen::Isometry3d>>;
		using IkResult = SolverResult<Eigen::VectorXd>;
		using FkCallback = std::function<void(const FkResult&)>;
		using IkCallback = std::function<void(const IkResult&)>;

		/// Throws std::runtime_error("RobotSolver: Unsupported solver") for a tree not backed by KDL.
		explicit RobotSolverAsync(const RobotTree* tree);
		~RobotSolverAsync();
		RobotSolverAsync(const RobotSolverAsync&) = delete;
		RobotSolverAsync& operator=(const RobotSolverAsync&) = delete;

		/// Starts the worker; false (and an error logged) when it is running already.
		bool start();
		/// Ends the worker after the queued requests; false (and an error logged) when it is not running.
		bool stop();

		/// The pose of every segment of the tree (millimetres); the group does not restrict it and may be empty.
		void requestFk(const std::shared_ptr<const RobotGroup>& group, const FkCallback& callback, const Eigen::VectorXd& jointPositions);
		std::future<FkResult> requestFk(const std::shared_ptr<const RobotGroup>& group, const Eigen::VectorXd& jointPositions);

		/// Position IK of a chain: target in millimetres, result the chain's joint vector.
		void requestIk(const std::shared_ptr<const RobotChain>& chain, const IkCallback& callback, const Eigen::Isometry3d& target,
			const std::optional<Eigen::VectorXd>& seed);
		/// Position IK of a group, one target per end segment: result the tree's joint vector.
		void requestIk(const std::shared_ptr<const RobotGroup>& group, const IkCallback& callback, const std::map<std::string, Eigen::Isometry3d>& targets,
			const std::optional<Eigen::VectorXd>& seed);
		std::future<IkResult> requestIk(const std::shared_ptr<const RobotGroup>& group, const std::map<std::string, Eigen::Isometry3d>& targets,
			const std::optional<Eigen::VectorXd>& seed);

	private:
		template <typename Result>
		void enqueue(std::function<Result()> compute, const std::function<void(const Result&)>& callback);

		const RobotTree* m_tree;
		std::unique_ptr<RobotSolver> m_solver;
		// Empty while stopped: the pointer is the running state.
		std::unique_ptr<Threading::ThreadPool> m_pool;
	};
}
