#include "Franka/FrankaMotionCycle.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "Robotics.FrankaRunner";

		/// The command that keeps the robot where the state says it is: the one a motion must start with.
		franka::JointPositions commandAt(const franka::RobotState& state, const franka::JointPositions*) { return franka::JointPositions(state.q); }
		franka::CartesianPose commandAt(const franka::RobotState& state, const franka::CartesianPose*) { return franka::CartesianPose(state.O_T_EE); }

		/// Whether the robot takes the command: finite joint positions.
		bool isSendable(const franka::JointPositions& command)
		{
			return std::all_of(command.q.begin(), command.q.end(), [](double value) { return std::isfinite(value); });
		}

		/// Whether the robot takes the command: a finite rigid transform (orthonormal right-handed
		/// rotation, bottom row 0 0 0 1), to the rounding a robot allows.
		bool isSendable(const franka::CartesianPose& command)
		{
			return Vantorel::Math::isRigidTransform(Eigen::Map<const Eigen::Matrix4d>(command.O_T_EE.data()));
		}

		/// The command after `last` at the velocity from `previous` to `last`: what a failed
		/// generator is replaced by in the cycle that ends its motion, so that the commanded
		/// velocity does not jump to zero at once (the robot brakes on its own once finished).
		franka::JointPositions continued(const franka::JointPositions& last, const franka::JointPositions& previous)
		{
			std::array<double, 7> q;
			for (std::size_t i = 0; i < 7; ++i)
				q[i] = 2.0 * last.q[i] - previous.q[i];
			return franka::JointPositions(q);
		}

		franka::CartesianPose continued(const franka::CartesianPose& last, const franka::CartesianPose& previous)
		{
			const Eigen::Isometry3d L = frankaPoseToIsom3(last.O_T_EE);
			const Eigen::Isometry3d P = frankaPoseToIsom3(previous.O_T_EE);
			return franka::CartesianPose(isom3ToFrankaPose(L * (P.inverse(Eigen::Isometry) * L)));
		}

		/// How far the robot's last desired value is from `command`: the largest joint
		/// difference (rad), or for a pose the larger of the distance (mm) and the angle (rad).
		double distanceLeft(const franka::RobotState& state, const franka::JointPositions& command)
		{
			double largest = 0.0;
			for (std::size_t i = 0; i < 7; ++i)
				largest = std::max(largest, std::abs(command.q[i] - state.q_d[i]));
			return largest;
		}

		/// A command of the size the generator writes: its joint vector has the robot's size.
		void prepareCommand(Eigen::VectorXd& command, const ControlIterationInfo& info)
		{
			if (info.state)
				command = info.state->jointState().position.commandedOrDesiredOrMeasured();
		}

		void prepareCommand(Eigen::Isometry3d& command, const ControlIterationInfo&) { command.setIdentity(); }

		double distanceLeft(const franka::RobotState& state, const franka::CartesianPose& command)
		{
			const Eigen::Isometry3d desired = frankaPoseToIsom3(state.O_T_EE_c);
			const Eigen::Isometry3d commanded = frankaPoseToIsom3(command.O_T_EE);
			const double distance = (commanded.translation() - desired.translation()).norm();
			const double angle = Eigen::AngleAxisd(commanded.linear() * desired.linear().transpose()).angle();
			return std::max(distance, angle);
		}
	}

	void logFrankaCycleEvent(const FrankaCycleEvent& event)
	{
		switch (event.kind)
		{
		case FrankaCycleEvent::Kind::JointTooFast:
			VANTOREL_LOG(4, kCategory, "Exceeded joint velocity");
			return;
		case FrankaCycleEvent::Kind::GeneratorFailed:
			VANTOREL_LOG(4, kCategory, "The motion generator failed after " << event.iteration << " iterations; stopping the motion");
			return;
		case FrankaCycleEvent::Kind::CommandNotSendable:
			VANTOREL_LOG(4, kCategory,
				"The motion generator gave a command the robot cannot take after " << event.iteration << " iterations; stopping the motion");
			return;
		case FrankaCycleEvent::Kind::Finished:
			VANTOREL_LOG(2, kCategory, "motion finished after " << event.iteration << " iterations");
			return;
		case FrankaCycleEvent::Kind::EndedShort:
		{
			constexpr int cycles = FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions>::kMaxSettlingCycles;
			VANTOREL_LOG(4, kCategory, "The robot did not reach the end of the motion within " << cycles << " cycles (" << event.left << " left); the motion ends short of it");
			return;
		}
		case FrankaCycleEvent::Kind::GeneratorMessage:
			if (event.message.category && event.message.text)
				VANTOREL_LOG(event.message.level, event.message.category, event.message.text);
			return;
		}
	}

	FrankaMotionOutlet::FrankaMotionOutlet(std::size_t stateCapacity, std::size_t eventCapacity)
		: m_states(stateCapacity), m_events(eventCapacity), m_stateRoom(stateCapacity)
	{
		prepareGrowth();
	}

	void FrankaMotionOutlet::prepareGrowth()
	{
		const std::size_t growth = std::max(kMinGrowth, m_stateRoom);
		if (m_states.prepareGrowth(growth))
			m_stateRoom += growth;
	}

	void FrankaMotionOutlet::pushState(const franka::RobotState& state)
	{
		if (m_states.tryPush(state))
		{
			m_lastDropped.reset();
			m_queued.fetch_add(1, std::memory_order_release);
			return;
		}
		++m_droppedStates;
		m_lastDropped = state;
	}

	void FrankaMotionOutlet::pushEvent(const FrankaCycleEvent& event)
	{
		if (m_events.tryPush(event))
			m_queued.fetch_add(1, std::memory_order_release);
		else
			++m_droppedEvents;
	}

	void FrankaMotionOutlet::flush(const std::optional<franka::RobotState>& after)
	{
		if (m_lastDropped)
		{
			m_states.push(*m_lastDropped);
			m_queued.fetch_add(1, std::memory_order_release);
			if (m_droppedStates > 0)
				--m_droppedStates;
			m_lastDropped.reset();
		}
		if (after)
		{
			m_after = after;
			m_queued.fetch_add(1, std::memory_order_release);
			m_afterReady.store(true, std::memory_order_release);
		}
	}

	std::pair<std::uint64_t, std::uint64_t> FrankaMotionOutlet::takeDropCounts()
	{
		return {std::exchange(m_droppedStates, 0), std::exchange(m_droppedEvents, 0)};
	}

	bool FrankaMotionOutlet::popState(franka::RobotState& out) { return m_states.pop(out); }

	bool FrankaMotionOutlet::popEvent(FrankaCycleEvent& out) { return m_events.pop(out); }

	bool FrankaMotionOutlet::popAfter(franka::RobotState& out)
	{
		if (!m_afterReady.exchange(false, std::memory_order_acq_rel))
			return false;
		out = *m_after;
		return true;
	}

	void FrankaMotionOutlet::handled() { m_handled.fetch_add(1, std::memory_order_release); }

	bool FrankaMotionOutlet::allHandled() const { return m_handled.load(std::memory_order_acquire) >= m_queued.load(std::memory_order_acquire); }

	template <typename T, typename Command>
	FrankaMotionCycle<T, Command>::FrankaMotionCycle(MotionGenerator<T>& generator, Convert convert, FrankaStateConverter converter,
		ControlIterationInfo& info, FrankaMotionOutlet& outlet, const std::atomic<double>& velocityLimit, const std::atomic<bool>& abortRequested)
		: m_generator(generator)
		, m_convert(std::move(convert))
		, m_converter(std::move(converter))
		, m_info(info)
		, m_outlet(outlet)
		, m_velocityLimit(velocityLimit)
		, m_abortRequested(abortRequested)
	{
		m_generator.keepCycleMessages();
		prepareCommand(m_step.command, m_info);
	}

	template <typename T, typename Command>
	Command FrankaMotionCycle<T, Command>::operator()(const franka::RobotState& state, franka::Duration period)
	{
		// A joint turning too fast in either direction ends the motion. A limit that is not a
		// finite number (given at construction) allows no motion at all, and a measured velocity
		// that is not a number counts as too fast.
		const double given = m_velocityLimit.load(std::memory_order_relaxed);
		const double limit = std::isfinite(given) ? given : 0.0;
		const bool excess = std::any_of(state.dq.begin(), state.dq.end(), [limit](double velocity) { return !(std::abs(velocity) <= limit); });
		if (excess && !std::exchange(m_excessReported, true))
			m_outlet.pushEvent({FrankaCycleEvent::Kind::JointTooFast, m_info.iteration, 0.0, {}});

		m_outlet.pushState(state);
		if (!m_last)
		{
			m_last.emplace(commandAt(state, static_cast<const Command*>(nullptr)));
			m_previous = m_last;
		}
		if (m_settling)
			return settle(state, excess);
		m_converter.convert(state, m_info.state);
		m_info.dt = period.toSec();
		m_info.elapsed += m_info.dt;
		++m_info.iteration;

		m_generator.stepInto(m_info, m_step);
		const MotionStep<T>& step = m_step;
		for (CycleMessage message; m_generator.takeCycleMessage(message);)
			m_outlet.pushEvent({FrankaCycleEvent::Kind::GeneratorMessage, m_info.iteration, 0.0, message});
		// The robot library refuses a command that is not finite (or, for a pose, not a rigid
		// transform) by ending the motion with an exception; such a command is replaced here,
		// before it is sent.
		std::optional<Command> command = m_convert(step.command);
		const bool sendable = command && isSendable(*command);
		if (step.error)
			m_outlet.pushEvent({FrankaCycleEvent::Kind::GeneratorFailed, m_info.iteration, 0.0, {}});
		else if (!sendable)
			m_outlet.pushEvent({FrankaCycleEvent::Kind::CommandNotSendable, m_info.iteration, 0.0, {}});
		else if (step.finished && !m_finished)
		{
			m_outlet.pushEvent({FrankaCycleEvent::Kind::Finished, m_info.iteration, 0.0, {}});
			m_finished = true;
		}
		if (!sendable)
			command.emplace(continued(*m_last, *m_previous));
		if (step.finished && sendable && !step.error)
		{
			m_settling = command;
			return settle(state, excess);
		}
		command->motion_finished = step.error || !sendable || excess || m_abortRequested.load();
		m_previous = m_last;
		m_last = command;
		return *command;
	}

	template <typename T, typename Command>
	Command FrankaMotionCycle<T, Command>::settle(const franka::RobotState& state, bool excess)
	{
		// Holds the finished motion's last command; the motion ends once the robot's desired
		// value has reached it (or the runner is asked to end it).
		Command command = *m_settling;
		const double left = distanceLeft(state, command);
		const bool reached = left <= kSettled;
		const bool late = ++m_settlingCycles > kMaxSettlingCycles;
		command.motion_finished = reached || late || excess || m_abortRequested.load();
		if (command.motion_finished && !reached)
		{
			if (late)
				m_outlet.pushEvent({FrankaCycleEvent::Kind::EndedShort, m_info.iteration, left, {}});
			m_finished = false;
		}
		return command;
	}

	template class FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions>;
	template class FrankaMotionCycle<Eigen::Isometry3d, franka::CartesianPose>;
}
