#include "UniversalRobots/URMotionWatch.h"

#include "UniversalRobots/URRobotStateConversions.h"

#include <Core/Log.h>
#include <Core/StoppableThread.h>

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The runner's category: these lines belong to its motions.
		const char* const kCategory = "URRunner";

		bool isNormalSafety(std::int32_t safetyMode) { return safetyMode == 1 || safetyMode == 2; }
	}

	URMotionWatch::URMotionWatch(Owner& owner, std::string address) : m_owner(owner), m_address(std::move(address)) {}

	void URMotionWatch::wake()
	{
		// Taken so that a poll that has just tested the stop request is already waiting when notified.
		{
			std::lock_guard<std::mutex> lock(m_wakeMutex);
		}
		m_wake.notify_all();
	}

	void URMotionWatch::waitUntil(std::chrono::steady_clock::time_point until)
	{
		std::unique_lock<std::mutex> lock(m_wakeMutex);
		m_wake.wait_until(lock, until, [] { return Threading::StoppableThread::isStopRequested(); });
	}

	URMotionWatch::End URMotionWatch::judgeSteadyArm(
		std::uint64_t id, ur_rtde::RTDEReceiveInterface& receive, ur_rtde::RTDEControlInterface& control) const
	{
		const Motion motion = m_owner.motion(id);
		if (!motion.active)
			return End{true, false, std::string()};
		if (motion.braking)
			return End{true, false, motion.brakeReason};
		const std::vector<double>& target = motion.target;
		try
		{
			const std::shared_ptr<ur_rtde::RobotState> state = ur_rtde::extensions::robot_state(receive);
			if (!state)
				return End{true, false, "the arm sent no state"};
			std::ostringstream error;
			bool atTarget = false;
			if (motion.cartesian)
			{
				// Both in millimetres.
				const Eigen::Isometry3d reached = URPoseToIsom3(state->getActual_TCP_pose());
				const Eigen::Isometry3d goal = URPoseToIsom3(target);
				const double distance = (reached.translation() - goal.translation()).norm();
				const double turn = Eigen::AngleAxisd(reached.linear() * goal.linear().transpose()).angle();
				atTarget = distance <= kPositionTolerance && turn <= kOrientationTolerance;
				error << distance << " mm and " << turn * 180.0 / M_PI << " degrees from it";
			}
			else
			{
				const std::vector<double> q = state->getActual_q();
				double largest = q.size() == target.size() ? 0.0 : INFINITY;
				for (std::size_t i = 0; i < q.size() && i < target.size(); ++i)
					largest = std::max(largest, std::abs(q[i] - target[i]));
				atTarget = largest <= kJointTolerance;
				error << "a joint " << largest << " rad from it";
			}
			if (atTarget)
				return End{true, true, std::string()};
			const std::int32_t safetyMode = receive.getSafetyMode();
			if (!isNormalSafety(safetyMode))
				return End{true, false, "a protective or emergency stop of the arm (safety mode " + std::to_string(safetyMode) + "), " + error.str()};
			// Asked once more, an arm that still moves no longer says it stands: its first answer
			// came early, and the motion cannot be followed to its end.
			if (!control.isSteady())
				return End{false, false, "the arm reported standing still while it was moving, " + error.str() + "; braked"};
			return End{true, false, "stopped by another client (the teach pendant or another program), " + error.str()};
		}
		catch (const std::exception& e)
		{
			return End{true, false, std::string("its state cannot be read: ") + e.what()};
		}
	}

	void URMotionWatch::endMotion(std::uint64_t id, const End& end)
	{
		if (!m_owner.motion(id).active)
			return;
		if (!end.reason.empty())
			VANTOREL_LOG(4, kCategory, "The motion of the UR robot at the IP address " << m_address << " ended short of its target: " << end.reason);
		m_owner.completeMotion(id, end.reachedTarget);
	}

	void URMotionWatch::follow(std::uint64_t id, const std::shared_ptr<ur_rtde::RTDEReceiveInterface>& receive,
		const std::shared_ptr<ur_rtde::RTDEControlInterface>& control)
	{
		for (;;)
		{
			const auto pollStart = std::chrono::steady_clock::now();
			bool steady = false;
			try
			{
				// Replaced or disconnected: whoever asked ends the motion's story.
				if (Threading::StoppableThread::isStopRequested())
				{
					m_owner.completeMotion(id, false);
					return;
				}
				// A lost arm never becomes steady; it brakes by itself.
				if (!receive->isConnected() || !control->isConnected())
				{
					endMotion(id, End{true, false, "the connection to the arm was lost"});
					return;
				}
				steady = control->isSteady();
			}
			catch (const std::exception& e)
			{
				endMotion(id, End{true, false, std::string("the arm could not be read: ") + e.what()});
				return;
			}
			if (steady)
			{
				// The pose the arm stopped at is the motion's last state.
				m_owner.publishCurrentState();
				const End end = judgeSteadyArm(id, *receive, *control);
				if (end.final)
				{
					// Force mode ends with the motion, before the caller learns that it ended.
					try
					{
						control->forceModeStop();
					}
					catch (const std::exception& e)
					{
						VANTOREL_LOG(4, kCategory, "Could not end the UR robot's force mode: " << e.what());
					}
					endMotion(id, end);
					return;
				}
				// Not at rest after all: brake it with the motion's own deceleration and end the
				// motion when it rests.
				m_owner.brakeMotion(id, end.reason);
			}
			m_owner.publishCurrentState();
			waitUntil(pollStart + kPollPeriod);
		}
	}
}
