/*
 * Turns a requested flange pose into joint positions, streams a motion to them and judges the
 * result by the flange pose the robot stream publishes afterwards. `moveToPose` solves first, then
 * checks for a stop and starts the motion under `m_mutex`, and waits for its end without the lock.
 * `requestMotionStop` takes the same lock from another thread, so it cannot fall between the check
 * and the start. The solver is a separate `RobotInstance`, whose base pose is copied from the
 * stream's instance before solving.
 */
#include "Support/Robotics/HandEyeRobotSide.h"

#include "JointPositionMotionGenerator.h"
#include "Model/RobotModel.h"
#include "RobotControlInterfaces.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <cmath>
#include <stdexcept>

namespace Vantorel::Testing
{
	using namespace Vantorel::Robotics;

	RateLimits HandEyeRobotSide::defaultHardRateLimits()
	{
		// Angles go in as radians: 30 degrees is about 0.524.
		const double degrees = M_PI / 180.0;
		return RateLimits{50.0, 30.0 * degrees, 50.0, 30.0 * degrees};
	}

	HandEyeRobotSide::HandEyeRobotSide(RobotStateStream& stream, RateLimits limits)
		: m_stream(stream)
		, m_limits(limits)
	{
		const auto instance = stream.robotInstance();
		if (!instance)
			throw std::invalid_argument("HandEyeRobotSide: the robot stream has no instance");
		m_instance = std::make_shared<RobotInstance>(instance->robotModel());
		m_instance->set_world_T_base(instance->world_T_base());
	}

	HandEyeRobotSide::~HandEyeRobotSide() = default;

	std::optional<Eigen::VectorXd> HandEyeRobotSide::lastJoints() const
	{
		const auto state = m_stream.lastRobotState();
		if (!state)
			return std::nullopt;
		return state->jointState().position.measured;
	}

	std::optional<Eigen::Isometry3d> HandEyeRobotSide::flangeOfLastState() const
	{
		const auto state = m_stream.lastRobotState();
		if (!state)
			return std::nullopt;
		// As the robot tracking stream finds it, so that both report the same pose.
		if (auto flange = state->world_T_flange())
			return flange;
		// Without a flange pose in the state, the model's flange link is looked up by name
		// instead.
		const auto name = m_instance->robotModel()->flangeName();
		return name ? state->world_T_namedLink(*name) : std::nullopt;
	}

	std::optional<Eigen::VectorXd> HandEyeRobotSide::solve(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed) const
	{
		// The stream's base may have moved since construction.
		if (const auto instance = m_stream.robotInstance())
			m_instance->set_world_T_base(instance->world_T_base());
		Eigen::VectorXd start = seed;
		if (start.size() == 0)
			start = lastJoints().value_or(Eigen::VectorXd());
		// The solver works to a wall-clock budget of a few milliseconds, which a loaded machine
		// can use up before it converges: a pose counts as unreachable only after three tries.
		for (int attempt = 0; attempt < 3; ++attempt)
		{
			// A result with a NaN or infinite joint counts as a failed try.
			const RobotInstance::IkResult solution = m_instance->inverseKinematics(world_T_flange, start);
			if (solution && solution.value().allFinite())
				return solution.value();
		}
		return std::nullopt;
	}

	std::optional<Eigen::Isometry3d> HandEyeRobotSide::flangePoseOf(const Eigen::VectorXd& q) const
	{
		const auto state = m_instance->forwardKinematics(q);
		if (!state || !state->base_T_flange)
			return std::nullopt;
		// Uses the base pose last copied by the constructor or `solve`; it is not refreshed here.
		return m_instance->world_T_base() * *state->base_T_flange;
	}

	bool HandEyeRobotSide::moveToPose(const Eigen::Isometry3d& pose, const bool& captureMove)
	{
		Move move;
		move.target = pose;
		move.captureMove = captureMove;
		// Takes the lock itself, so the early returns below, which already hold it, append to
		// `m_moves` directly.
		const auto record = [this, &move](bool reached) {
			move.reached = reached;
			std::lock_guard<std::mutex> lock(m_mutex);
			m_moving = false;
			m_moves.push_back(move);
			return reached;
		};

		// Solved before locking, so a stop request need not wait for the solver; one that arrives
		// meanwhile is caught below.
		const std::optional<Eigen::VectorXd> goal = solve(pose);
		MotionResult result;
		std::function<void(int)> hook;
		std::chrono::steady_clock::duration deadline{};
		int index = 0;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// This call's later position in `moves`: the third call gets 2.
			index = static_cast<int>(m_moves.size());
			if (m_stopRequested)
			{
				move.refusedAfterStop = true;
				m_moves.push_back(move);
				return false;
			}
			if (!goal)
			{
				move.unsolved = true;
				m_moves.push_back(move);
				return false;
			}
			auto* joints = m_stream.controlInterface<JointStreamingControlInterface>();
			if (!joints)
			{
				m_moves.push_back(move);
				return false;
			}
			JointPositionMotionGenerator::Parameters parameters;
			parameters.target = *goal;
			parameters.rateLimits = m_limits;
			result = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
			m_moving = result.future.has_value();
			// Hook and deadline are copied so that both are used without the lock; the hook can
			// then call `requestMotionStop` without a deadlock.
			hook = m_hook;
			deadline = m_deadline;
		}
		if (!result.future)
			return record(false);
		if (hook)
			hook(index);
		if (result.future->wait_for(deadline) != std::future_status::ready)
		{
			if (auto* status = m_stream.controlInterface<StatusInterface>())
				status->stopMotion();
			// Braking takes time, so the flange is read once the future is ready.
			result.future->wait();
			move.reachedFlange = flangeOfLastState();
			return record(false);
		}
		const bool endedWell = result.future->get();
		move.reachedFlange = flangeOfLastState();
		// A requested stop makes the move fail even if the flange got to the target.
		bool reached = endedWell && !stopRequested() && move.reachedFlange;
		if (reached)
		{
			const double distance = (move.reachedFlange->translation() - pose.translation()).norm();
			// The angle of the rotation left between the reached and the target orientation, in
			// degrees. A move that ends 0.08 mm and 0.03 degrees off counts as reached, one that
			// ends 0.08 mm and 0.06 degrees off does not.
			const double angle = Eigen::AngleAxisd(move.reachedFlange->linear().transpose() * pose.linear()).angle() * 180.0 / M_PI;
			reached = distance <= kReachedMm && angle <= kReachedDeg;
		}
		return record(reached);
	}

	std::optional<Eigen::Isometry3d> HandEyeRobotSide::lastFlangePose() { return flangeOfLastState(); }

	std::optional<Eigen::Isometry3d> HandEyeRobotSide::lastEffectorPose()
	{
		const auto flange = flangeOfLastState();
		const auto instance = m_stream.robotInstance();
		if (!flange || !instance)
			return std::nullopt;
		// The effector transform comes from the stream's instance, because the solver's own
		// instance was given just the model and the base pose.
		return *flange * instance->flange_T_effector();
	}

	void HandEyeRobotSide::requestMotionStop()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stopRequested = true;
		// Without a running motion no stop command is sent; the flag alone refuses the next move.
		if (m_moving)
			if (auto* status = m_stream.controlInterface<StatusInterface>())
				status->stopMotion();
	}

	void HandEyeRobotSide::resetMotionStop()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stopRequested = false;
	}

	void HandEyeRobotSide::setMotionStartedHook(std::function<void(int)> hook)
	{
		// A hook set while a motion runs applies from the next one, since `moveToPose` has already
		// copied its own.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_hook = std::move(hook);
	}

	void HandEyeRobotSide::setMotionDeadline(std::chrono::steady_clock::duration deadline)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_deadline = deadline;
	}

	std::vector<HandEyeRobotSide::Move> HandEyeRobotSide::moves() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_moves;
	}

	bool HandEyeRobotSide::stopRequested() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_stopRequested;
	}
}
