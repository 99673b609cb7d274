#include "UniversalRobots/URRunner.h"

#include "ControllerConstants.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "UniversalRobots/URRobotStateConversions.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Core/RigidTransform.h>
#include <Core/StoppableThread.h>

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "URRunner";
		/// The reason of a refused move when neither the arm's state nor its target shows one.
		const char* const kNoReason = "the arm gave no reason";
		constexpr auto kPollPeriod = std::chrono::milliseconds(100);
		// The controller's ranges of moveJ and moveL.
		constexpr double kMaxJointSpeed = 3.14;
		constexpr double kMaxJointAcceleration = 40.0;
		constexpr double kMaxToolSpeed = 3.0;
		constexpr double kMaxToolAcceleration = 150.0;

		/// A motion counts as done when the arm stands this close to its target: each joint, rad;
		/// the TCP's position, mm, and its orientation, rad (0.1 degree).
		constexpr double kJointTolerance = 1e-3;
		constexpr double kPositionTolerance = 0.1;
		constexpr double kOrientationTolerance = 0.1 * M_PI / 180.0;

		bool isRate(double value, double largest) { return std::isfinite(value) && value > 0.0 && value <= largest; }

		bool isNormalSafety(std::int32_t safetyMode) { return safetyMode == 1 || safetyMode == 2; }

		std::string trimmed(const std::string& text)
		{
			const char* const whitespace = " \t\f\v\r\n";
			const auto begin = text.find_first_not_of(whitespace);
			if (begin == std::string::npos)
				return std::string();
			return text.substr(begin, text.find_last_not_of(whitespace) - begin + 1);
		}
	}

	struct URRunner::Impl
	{
		/// Serialises connect, disconnect, starts and stops.
		std::mutex commandMutex;

		mutable std::mutex interfacesMutex;
		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receiveInterface;
		std::shared_ptr<ur_rtde::RTDEControlInterface> controlInterface;

		/// Guards the active-motion record, its id and the wait thread; the wait thread sleeps
		/// on `wake`, which a stop request rings.
		mutable std::mutex motionMutex;
		std::condition_variable wake;
		std::uint64_t activeId = 0;
		std::uint64_t lastId = 0;
		std::unique_ptr<Threading::StoppableThread> waitThread;
		/// The active motion's target: joint positions (rad) or the TCP pose as sent (m and a
		/// rotation vector), and the deceleration a stop brakes it with (rad/s^2 or m/s^2).
		bool cartesian = false;
		std::vector<double> target;
		double deceleration = 0.0;
		/// Set when the runner brakes the active motion itself; `stopReason` is the line to log
		/// when it has ended (empty for a stop the user asked for).
		bool stopping = false;
		std::string stopReason;

		/// Free drive was switched on through this runner.
		std::atomic<bool> teachMode{false};
		/// The location's address, for log lines.
		std::string address;

		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive() const
		{
			std::lock_guard<std::mutex> lock(interfacesMutex);
			return receiveInterface;
		}
		std::shared_ptr<ur_rtde::RTDEControlInterface> control() const
		{
			std::lock_guard<std::mutex> lock(interfacesMutex);
			return controlInterface;
		}
	};

	URRunner::URRunner(const URRobotLocation& location, const std::shared_ptr<RobotInstance>& instance, RateLimits limits)
		: RobotRunner(std::make_unique<URRobotLocation>(location), instance, limits),
		  ControllerConfigurationInterface({ControllerConfiguration{CONTROLLER_NAME_POSITION_CONTROL, true, Vantorel::Properties()}}),
		  impl(std::make_unique<Impl>())
	{
		const auto* copy = dynamic_cast<const URRobotLocation*>(robotLocation());
		impl->address = copy ? copy->ip.value() : std::string();
	}

	URRunner::~URRunner()
	{
		// Quietly: a runner that is not connected any more has nothing to report here.
		disconnectArm(false);
		std::lock_guard<std::mutex> command(impl->commandMutex);
		endWaitThread();
		// The interfaces go after the thread that uses them.
		std::lock_guard<std::mutex> lock(impl->interfacesMutex);
		impl->controlInterface.reset();
		impl->receiveInterface.reset();
	}

	RobotRunner::RunnerStatus URRunner::status() const
	{
		const auto receive = impl->receive();
		const auto control = impl->control();
		if (!receive || !control)
			return RunnerStatus::NotConnected;
		try
		{
			// Either connection lost leaves the arm out of reach: no state, or no command.
			if (!receive->isConnected() || !control->isConnected())
				return RunnerStatus::NotConnected;
			const std::uint32_t runtimeState = receive->getRuntimeState();
			const std::int32_t safetyMode = receive->getSafetyMode();
			// Only normal (1) and reduced (2) safety let the arm move; every stop, recovery,
			// violation and fault mode is an error.
			if ((safetyMode != 1 && safetyMode != 2) || runtimeState == 6)
				return RunnerStatus::Error;
			return RunnerStatus::Idle;
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not read the UR robot's status: " << e.what());
			return RunnerStatus::Error;
		}
	}

	bool URRunner::connect()
	{
		std::lock_guard<std::mutex> command(impl->commandMutex);
		if (status() != RunnerStatus::NotConnected)
		{
			VANTOREL_LOG(3, "", "Runner already connected");
			return true;
		}
		const std::string& address = impl->address;
		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive;
		std::shared_ptr<ur_rtde::RTDEControlInterface> control;
		try
		{
			receive = std::make_shared<ur_rtde::RTDEReceiveInterface>(address, std::vector<std::string>(), false, false);
			control = std::make_shared<ur_rtde::RTDEControlInterface>(address, UR_RTDE_CONTROL_FLAGS, UR_RTDE_CONTROL_PORT);
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, "", "Couldn't connect to the UR robot at the IP address " << address << ": " << e.what());
			return false;
		}
		{
			std::lock_guard<std::mutex> lock(impl->interfacesMutex);
			impl->receiveInterface = receive;
			impl->controlInterface = control;
		}
		VANTOREL_LOG(2, "", "Connection status: " << (receive->isConnected() ? 1 : 0));
		if (status() == RunnerStatus::NotConnected)
			return false;
		publishCurrentState();
		return true;
	}

	bool URRunner::disconnect() { return disconnectArm(true); }

	bool URRunner::disconnectArm(bool warnWhenNotConnected)
	{
		std::lock_guard<std::mutex> command(impl->commandMutex);
		if (status() == RunnerStatus::NotConnected)
		{
			if (warnWhenNotConnected)
				VANTOREL_LOG(3, "", "Runner already disconnected");
			return true;
		}
		// An arm left moving, perhaps in force mode, after its stream has closed would be out
		// of anyone's hands: it brakes to rest before the connection ends.
		brakeActiveMotion(0, true, std::string());
		endWaitThread();
		const auto receive = impl->receive();
		const auto control = impl->control();
		receive->disconnect();
		control->disconnect();
		return status() == RunnerStatus::NotConnected;
	}

	bool URRunner::isMoving() const
	{
		std::lock_guard<std::mutex> lock(impl->motionMutex);
		return m_activeMotion && m_activeMotion->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
	}

	bool URRunner::isError() const { return status() == RunnerStatus::Error; }

	bool URRunner::canStartNewMotion() const { return status() == RunnerStatus::Idle && !isMoving(); }

	bool URRunner::tryRecoverFromError()
	{
		const auto control = impl->control();
		return control && control->reconnect();
	}

	bool URRunner::startGravityCompensation()
	{
		const auto control = impl->control();
		const bool on = control && control->teachMode();
		if (on)
			impl->teachMode = true;
		return on;
	}

	bool URRunner::stopGravityCompensation()
	{
		const auto control = impl->control();
		const bool off = control && control->endTeachMode();
		if (off)
			impl->teachMode = false;
		return off;
	}

	void URRunner::stopMotion()
	{
		std::lock_guard<std::mutex> command(impl->commandMutex);
		brakeActiveMotion(0, false, std::string());
	}

	void URRunner::brakeActiveMotion(std::uint64_t id, bool wait, const std::string& reason)
	{
		bool cartesian = false;
		double deceleration = 0.0;
		{
			std::lock_guard<std::mutex> lock(impl->motionMutex);
			if (!m_activeMotion || (id != 0 && impl->activeId != id))
				return;
			// A second stop while the first brakes adds nothing, unless the caller must wait.
			if (impl->stopping && !wait)
				return;
			if (!impl->stopping)
			{
				impl->stopping = true;
				impl->stopReason = reason;
			}
			cartesian = impl->cartesian;
			deceleration = impl->deceleration;
		}
		const auto control = impl->control();
		if (!control)
			return;
		try
		{
			// The motion's own deceleration, within what the controller takes; the wait thread
			// ends the motion once the arm is at rest.
			if (cartesian)
				ur_rtde::extensions::stopL(*control, std::clamp(deceleration, 1e-3, kMaxToolAcceleration), !wait);
			else
				ur_rtde::extensions::stopJ(*control, std::clamp(deceleration, 1e-3, kMaxJointAcceleration), !wait);
			control->forceModeStop();
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not stop the UR robot at the IP address " << impl->address << ": " << e.what());
		}
	}

	void URRunner::endWaitThread()
	{
		std::unique_ptr<Threading::StoppableThread> thread;
		{
			std::lock_guard<std::mutex> lock(impl->motionMutex);
			thread = std::move(impl->waitThread);
			if (thread)
				thread->requestStop();
			impl->wake.notify_all();
		}
		// Joined outside the lock: the thread takes it to finish.
		thread.reset();
	}

	bool URRunner::handleForceModeStart(const RateLimits& limits)
	{
		// Always engaged; an empty name before the first activation.
		const ControllerConfiguration configuration = *activeController();
		const auto control = impl->control();
		try
		{
			if (configuration.name == CONTROLLER_NAME_POSITION_CONTROL)
			{
				control->forceModeStop();
				return true;
			}
			if (configuration.name != CONTROLLER_NAME_FORCE_CONTROL)
				return true;

			double force = 0.0;
			if (!configuration.parameters.param(PARAMETER_NAME_FORCE, force))
			{
				VANTOREL_LOG(4, kCategory, "The 'Force Control' controller was not provided the 'Force' parameter");
				return false;
			}
			if (!std::isfinite(force))
			{
				VANTOREL_LOG(4, kCategory, "The 'Force Control' controller was provided a 'Force' that is not a finite number");
				return false;
			}
			if (std::abs(force) > FORCE_CONTROL_MAX_FORCE)
			{
				VANTOREL_LOG(4, kCategory, "The 'Force Control' controller was provided a 'Force' of " << force << " N, beyond the largest of "
																									  << FORCE_CONTROL_MAX_FORCE << " N either way");
				return false;
			}
			std::string axisText;
			if (!configuration.parameters.param(PARAMETER_NAME_FORCE_AXIS, axisText))
			{
				VANTOREL_LOG(4, kCategory, "The 'Force Control' controller was not provided the 'Axis' parameter");
				return false;
			}
			const std::string axis = trimmed(axisText);
			const std::string::size_type index = axis.size() == 1 ? std::string("XYZ").find(axis[0]) : std::string::npos;
			if (index == std::string::npos)
			{
				VANTOREL_LOG(4, kCategory,
					"The 'Force Control' controller was not provided an unsupported value for the 'Axis' parameter (expected 'X', 'Y', or 'Z'): '"
						<< axis << "'");
				return false;
			}
			std::vector<int> selection(6, 0);
			std::vector<double> wrench(6, 0.0);
			selection[index] = 1;
			wrench[index] = -force;
			// Without contact the compliant axis speeds up to its limit: no faster than the
			// motion itself may go.
			std::vector<double> forceLimits(FORCE_CONTROL_LIMITS.begin(), FORCE_CONTROL_LIMITS.end());
			const double motionSpeed = limits.maxTranslationalVelocity / 1000.0;
			forceLimits[index] = std::isfinite(motionSpeed) && motionSpeed > 0.0 ? std::min(forceLimits[index], motionSpeed) : 0.0;
			control->forceMode(std::vector<double>(6, 0.0), selection, wrench, FORCE_MODE_TYPE, forceLimits);
			return true;
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not set the UR robot's force mode: " << e.what());
			return false;
		}
	}

	std::string URRunner::refusalReason(const std::string& otherwise) const
	{
		const auto receive = impl->receive();
		const auto control = impl->control();
		try
		{
			if (!receive || !control || !receive->isConnected() || !control->isConnected())
				return "the connection to the arm is lost";
			const std::int32_t safetyMode = receive->getSafetyMode();
			if (!isNormalSafety(safetyMode))
				return "the arm is stopped by its safety system (safety mode " + std::to_string(safetyMode) + ")";
		}
		catch (const std::exception& e)
		{
			return std::string("its state cannot be read: ") + e.what();
		}
		if (impl->teachMode)
			return "free drive is on";
		return otherwise;
	}

	template <typename Explain, typename Send>
	MotionResult URRunner::startPrepared(const RateLimits& limits, bool cartesian, std::vector<double> target, double deceleration,
		Explain&& explain, Send&& send)
	{
		// The motion this one replaces ends without a value: its future breaks.
		{
			std::lock_guard<std::mutex> lock(impl->motionMutex);
			m_activeMotion.reset();
			impl->activeId = 0;
		}
		endWaitThread();
		if (!handleForceModeStart(limits))
			return MotionResult{};
		const auto control = impl->control();
		bool sent = false;
		try
		{
			sent = send(*control);
			if (!sent)
			{
				// The arm answers a move with yes or no: a reason is what its state shows or what
				// the runner can tell from the target itself, and otherwise it is not known.
				const std::string seen = explain();
				VANTOREL_LOG(4, kCategory,
					"The UR robot at the IP address " << impl->address << " refused the motion: " << refusalReason(seen.empty() ? kNoReason : seen));
			}
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, kCategory, "The UR robot at the IP address " << impl->address << " refused the motion: " << e.what());
		}
		if (!sent)
		{
			// Force mode must not outlive a motion that never started.
			try
			{
				control->forceModeStop();
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, kCategory, "Could not end the UR robot's force mode: " << e.what());
			}
			return MotionResult{};
		}
		std::lock_guard<std::mutex> lock(impl->motionMutex);
		m_activeMotion.emplace();
		m_activeMotion->future = m_activeMotion->promise.get_future().share();
		const std::uint64_t id = ++impl->lastId;
		impl->activeId = id;
		impl->cartesian = cartesian;
		impl->target = std::move(target);
		impl->deceleration = deceleration;
		impl->stopping = false;
		impl->stopReason.clear();
		impl->waitThread = std::make_unique<Threading::StoppableThread>([this, id] { waitForMotionCompletion(id); });
		return MotionResult{m_activeMotion->future};
	}

	MotionResult URRunner::startMotion(const Eigen::VectorXd& jointTarget, RateLimits limits)
	{
		std::lock_guard<std::mutex> command(impl->commandMutex);
		if (status() != RunnerStatus::Idle)
		{
			VANTOREL_LOG(4, "", "The URRunner is not ready to start a motion");
			return MotionResult{};
		}
		const RobotModel* model = m_robotInstance ? m_robotInstance->robotModelRef() : nullptr;
		const Eigen::Index joints = model ? static_cast<Eigen::Index>(model->numberOfJoints()) : 6;
		if (jointTarget.size() != joints || !jointTarget.allFinite())
		{
			VANTOREL_LOG(4, kCategory, "Refused a joint target of " << jointTarget.size() << " values that is not " << joints << " finite joint positions");
			return MotionResult{};
		}
		if (!isRate(limits.maxRotationalVelocity, kMaxJointSpeed) || !isRate(limits.maxRotationalAcceleration, kMaxJointAcceleration))
		{
			VANTOREL_LOG(4, kCategory, "Refused a joint motion with the speed " << limits.maxRotationalVelocity << " rad/s and the acceleration "
																			  << limits.maxRotationalAcceleration
																			  << " rad/s^2: each must be positive and at most 3.14 and 40");
			return MotionResult{};
		}
		const std::vector<double> q(jointTarget.data(), jointTarget.data() + jointTarget.size());
		const auto outsideJointRange = [&]() -> std::string {
			if (!model)
				return {};
			const Eigen::VectorXd lower = model->validJointState(RobotModel::LowerLimits).position.measured;
			const Eigen::VectorXd upper = model->validJointState(RobotModel::UpperLimits).position.measured;
			if (lower.size() != jointTarget.size() || upper.size() != jointTarget.size())
				return {};
			const bool outside = (jointTarget.array() < lower.array()).any() || (jointTarget.array() > upper.array()).any();
			return outside ? "the target is outside the arm's joint range" : "";
		};
		return startPrepared(limits, false, q, limits.maxRotationalAcceleration, outsideJointRange,
			[&](ur_rtde::RTDEControlInterface& control) { return control.moveJ(q, limits.maxRotationalVelocity, limits.maxRotationalAcceleration, true); });
	}

	MotionResult URRunner::startMotion(const Eigen::Isometry3d& effectorTarget, RateLimits limits)
	{
		std::lock_guard<std::mutex> command(impl->commandMutex);
		VANTOREL_LOG(2, "", "Starting CartesianPTP motion with {" << limits.maxTranslationalVelocity << ", " << limits.maxRotationalVelocity << ", "
																 << limits.maxTranslationalAcceleration << ", " << limits.maxRotationalAcceleration << "}");
		if (status() != RunnerStatus::Idle)
		{
			VANTOREL_LOG(4, "", "The URRunner is not ready to start a motion");
			return MotionResult{};
		}
		if (!m_robotInstance || !m_robotInstance->robotModelRef())
		{
			VANTOREL_LOG(4, kCategory, "Refused a Cartesian motion: the runner has no robot model to place the target");
			return MotionResult{};
		}
		const double speed = limits.maxTranslationalVelocity / 1000.0;
		const double acceleration = limits.maxTranslationalAcceleration / 1000.0;
		if (!isRate(speed, kMaxToolSpeed) || !isRate(acceleration, kMaxToolAcceleration))
		{
			VANTOREL_LOG(4, kCategory, "Refused a Cartesian motion with the speed " << limits.maxTranslationalVelocity << " mm/s and the acceleration "
																				  << limits.maxTranslationalAcceleration
																				  << " mm/s^2: each must be positive and at most 3000 and 150000");
			return MotionResult{};
		}
		if (!Vantorel::Math::isRotation(effectorTarget.linear()))
		{
			VANTOREL_LOG(4, kCategory, "Refused a Cartesian target whose orientation is not a rotation");
			return MotionResult{};
		}
		// The controller's TCP is the model's nominal effector; the instance's own effector
		// hangs off the flange by its override.
		const Eigen::Isometry3d baseFromWorld = m_robotInstance->world_T_base().inverse(Eigen::Isometry);
		const Eigen::Isometry3d effectorToFlange = m_robotInstance->flange_T_effector_override().value_or(Eigen::Isometry3d::Identity()).inverse(Eigen::Isometry);
		const Eigen::Isometry3d nominal = m_robotInstance->robotModelRef()->flange_T_effector_original();
		const Eigen::Isometry3d tcp = UR_BASE_ROTATION * baseFromWorld * effectorTarget * effectorToFlange * nominal;
		const std::vector<double> pose = isom3ToURPose(tcp);
		if (!effectorTarget.matrix().allFinite() || !Eigen::Map<const Eigen::VectorXd>(pose.data(), 6).allFinite())
		{
			VANTOREL_LOG(4, kCategory, "Refused a Cartesian target that is not a finite pose");
			return MotionResult{};
		}
		const auto outOfReach = [&]() -> std::string {
			// The model's own inverse kinematics from where the arm stands.
			const auto state = lastState();
			const Eigen::VectorXd seed = state ? state->jointState().position.measured : Eigen::VectorXd();
			return m_robotInstance->inverseKinematics(effectorTarget, seed) ? "" : "the arm cannot reach the target pose from where it stands";
		};
		return startPrepared(limits, true, pose, acceleration, outOfReach,
			[&](ur_rtde::RTDEControlInterface& control) { return control.moveL(pose, speed, acceleration, true); });
	}

	bool URRunner::publishCurrentState()
	{
		const auto receive = impl->receive();
		const std::shared_ptr<ur_rtde::RobotState> rtdeState = receive ? ur_rtde::extensions::robot_state(*receive) : nullptr;
		if (!rtdeState)
			return false;
		try
		{
			// The state of a lost connection is the last one that came in: no news of the arm.
			if (!receive->isConnected())
				return false;
			publishState(std::make_shared<URRobotState>(URRobotStateToURRobotState(*rtdeState, m_robotInstance)));
			return true;
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not read the UR robot's state: " << e.what());
			return false;
		}
	}

	bool URRunner::completeMotion(std::uint64_t id, bool value)
	{
		std::lock_guard<std::mutex> lock(impl->motionMutex);
		if (!m_activeMotion || impl->activeId != id)
			return false;
		m_activeMotion->promise.set_value(value);
		m_activeMotion.reset();
		impl->activeId = 0;
		return true;
	}

	URRunner::MotionEnd URRunner::judgeSteadyArm(std::uint64_t id)
	{
		bool cartesian = false;
		std::vector<double> target;
		{
			std::lock_guard<std::mutex> lock(impl->motionMutex);
			if (!m_activeMotion || impl->activeId != id)
				return MotionEnd{true, false, std::string()};
			if (impl->stopping)
				return MotionEnd{true, false, impl->stopReason};
			cartesian = impl->cartesian;
			target = impl->target;
		}
		const auto receive = impl->receive();
		const auto control = impl->control();
		try
		{
			const std::shared_ptr<ur_rtde::RobotState> state = ur_rtde::extensions::robot_state(*receive);
			if (!state)
				return MotionEnd{true, false, "the arm sent no state"};
			std::ostringstream error;
			bool atTarget = false;
			if (cartesian)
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
				return MotionEnd{true, true, std::string()};
			const std::int32_t safetyMode = receive->getSafetyMode();
			if (!isNormalSafety(safetyMode))
				return MotionEnd{true, false, "a protective or emergency stop of the arm (safety mode " + std::to_string(safetyMode) + "), " + error.str()};
			// Asked once more, an arm that still moves no longer says it stands: its first
			// answer came early, and the motion cannot be followed to its end.
			if (!control->isSteady())
				return MotionEnd{false, false, "the arm reported standing still while it was moving, " + error.str() + "; braked"};
			return MotionEnd{true, false, "stopped by another client (the teach pendant or another program), " + error.str()};
		}
		catch (const std::exception& e)
		{
			return MotionEnd{true, false, std::string("its state cannot be read: ") + e.what()};
		}
	}

	void URRunner::endMotion(std::uint64_t id, const MotionEnd& end)
	{
		{
			std::lock_guard<std::mutex> lock(impl->motionMutex);
			if (!m_activeMotion || impl->activeId != id)
				return;
		}
		if (!end.reason.empty())
			VANTOREL_LOG(4, kCategory, "The motion of the UR robot at the IP address " << impl->address << " ended short of its target: " << end.reason);
		completeMotion(id, end.reachedTarget);
	}

	void URRunner::waitForMotionCompletion(std::uint64_t id)
	{
		const auto receive = impl->receive();
		const auto control = impl->control();
		for (;;)
		{
			const auto pollStart = std::chrono::steady_clock::now();
			bool steady = false;
			try
			{
				// Replaced or disconnected: whoever asked ends the motion's story.
				if (Threading::StoppableThread::isStopRequested())
				{
					completeMotion(id, false);
					return;
				}
				// A lost arm never becomes steady; it brakes by itself.
				if (!receive->isConnected() || !control->isConnected())
				{
					endMotion(id, MotionEnd{true, false, "the connection to the arm was lost"});
					return;
				}
				steady = control->isSteady();
			}
			catch (const std::exception& e)
			{
				endMotion(id, MotionEnd{true, false, std::string("the arm could not be read: ") + e.what()});
				return;
			}
			if (steady)
			{
				// The pose the arm stopped at is the motion's last state.
				publishCurrentState();
				MotionEnd end = judgeSteadyArm(id);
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
				brakeActiveMotion(id, false, end.reason);
			}
			publishCurrentState();
			std::unique_lock<std::mutex> lock(impl->motionMutex);
			impl->wake.wait_until(lock, pollStart + kPollPeriod, [] { return Threading::StoppableThread::isStopRequested(); });
		}
	}
}
