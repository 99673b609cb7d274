#include "UniversalRobots/URRunner.h"

#include "ControllerConstants.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "UniversalRobots/URForceModeSettings.h"
#include "UniversalRobots/URMotionWatch.h"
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
#include <mutex>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "URRunner";
		/// The reason of a refused move when neither the arm's state nor its target shows one.
		const char* const kNoReason = "the arm gave no reason";
		// The controller's ranges of moveJ and moveL.
		constexpr double kMaxJointSpeed = 3.14;
		constexpr double kMaxJointAcceleration = 40.0;
		constexpr double kMaxToolSpeed = 3.0;
		constexpr double kMaxToolAcceleration = 150.0;

		bool isRate(double value, double largest) { return std::isfinite(value) && value > 0.0 && value <= largest; }

		bool isNormalSafety(std::int32_t safetyMode) { return safetyMode == 1 || safetyMode == 2; }

		/// The address of a UR location, for log lines; empty for another location.
		std::string addressOf(const RobotLocation* location)
		{
			const auto* ur = dynamic_cast<const URRobotLocation*>(location);
			return ur ? ur->ip.value() : std::string();
		}
	}

	/// The runner's state; also what its motion watch asks of the runner.
	struct URRunner::Impl : URMotionWatch::Owner
	{
		Impl(URRunner& owner, std::string armAddress) : runner(owner), address(std::move(armAddress)), watch(*this, address) {}

		URMotionWatch::Motion motion(std::uint64_t id) const override
		{
			URMotionWatch::Motion motion;
			std::lock_guard<std::mutex> lock(motionMutex);
			motion.active = runner.m_activeMotion && activeId == id;
			if (!motion.active)
				return motion;
			motion.braking = stopping;
			motion.brakeReason = stopReason;
			motion.cartesian = cartesian;
			motion.target = target;
			return motion;
		}
		bool completeMotion(std::uint64_t id, bool reachedTarget) override { return runner.completeMotion(id, reachedTarget); }
		void brakeMotion(std::uint64_t id, const std::string& reason) override { runner.brakeActiveMotion(id, false, reason); }
		bool publishCurrentState() override { return runner.publishCurrentState(); }

		URRunner& runner;
		/// Serialises connect, disconnect, starts and stops.
		std::mutex commandMutex;

		mutable std::mutex interfacesMutex;
		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receiveInterface;
		std::shared_ptr<ur_rtde::RTDEControlInterface> controlInterface;

		/// Guards the active-motion record, its id and the wait thread.
		mutable std::mutex motionMutex;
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
		const std::string address;
		/// The wait thread's loop; a stop request wakes its poll.
		URMotionWatch watch;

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
		  impl(std::make_unique<Impl>(*this, addressOf(robotLocation())))
	{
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
		}
		impl->watch.wake();
		// Joined outside the lock: the thread takes it to finish.
		thread.reset();
	}

	bool URRunner::handleForceModeStart(const RateLimits& limits)
	{
		// Always engaged; an empty name before the first activation.
		const auto settings = URForceModeSettings::fromConfiguration(*activeController(), limits);
		if (!settings)
		{
			VANTOREL_LOG(4, kCategory, settings.error().message());
			return false;
		}
		const auto control = impl->control();
		try
		{
			if (settings->action == URForceModeSettings::Action::End)
				control->forceModeStop();
			else if (settings->action == URForceModeSettings::Action::Start)
				control->forceMode(settings->taskFrame, settings->selection, settings->wrench, settings->type, settings->limits);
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

	void URRunner::waitForMotionCompletion(std::uint64_t id) { impl->watch.follow(id, impl->receive(), impl->control()); }
}
