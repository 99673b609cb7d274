#include "Franka/FrankaRunner.h"

#include "ControlIterationInfo.h"
#include "ControllerConstants.h"
#include "Errors.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaNativeRobotState.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "SpscQueue.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>
#include <Core/StoppableThread.h>

#include <franka/exception.h>
#include <franka/model.h>
#include <franka/robot.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "Robotics.FrankaRunner";
		const char* const kStartCategory = "FrankaRunner::startMotion";
		/// The command filter of the robot's control loop (Hz); the robot's own rate limiter is off.
		constexpr double kCutoffFrequency = 100.0;
		/// The filter brings the robot's desired value to a held command over some cycles: a
		/// finished motion ends once it is this close (rad, m), and at the latest after this
		/// many cycles, short of its end.
		constexpr double kSettled = 1e-9;
		constexpr int kMaxSettlingCycles = 1000;
		/// Below this many cycles a second the report of an interrupted motion asks to check the
		/// control loop's performance (the robot expects 1000).
		constexpr double kMinimumRate = 950.0;
		/// Cycles the robot library keeps for the report of an aborted motion.
		constexpr size_t kLogSize = 50;
		/// Entries each queue holds before it grows.
		constexpr std::size_t kQueueCapacity = 15;
		/// Re-reads of the last state that `status` makes while the robot is in a passing mode.
		constexpr int kStatusReads = 10;
		constexpr auto kMonitorPeriod = std::chrono::microseconds(100);
		const char* const kNoStateMessage = "Not yet connected to the robot, there is no state data!";

		using Vector7 = Eigen::Matrix<double, 7, 1>;

		std::vector<ControllerConfiguration> nativeControllers()
		{
			Vantorel::Properties cartesian;
			cartesian.setParam(PARAMETER_TRANSLATIONAL_STIFFNESS, Eigen::Vector3d(1000, 1000, 1000));
			cartesian.setParam(PARAMETER_ROTATIONAL_STIFFNESS, Eigen::Vector3d(100, 100, 100));
			Vantorel::Properties joint;
			joint.setParam(PARAMETER_STIFFNESS, 100);
			return {{CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE, true, cartesian}, {CONTROLLER_NATIVE_JOINT_IMPEDANCE, true, joint}};
		}

		template <std::size_t N>
		std::array<double, N> filled(double value)
		{
			std::array<double, N> values;
			values.fill(value);
			return values;
		}
	}

	/// Everything with the robot library's types that the runner's threads share.
	struct alignas(128) FrankaRunner::NativeData
	{
		/// The robot's model; empty until a load succeeded. Replaced by `connect` while other
		/// threads may compute with the previous one, hence shared and swapped atomically.
		std::shared_ptr<const franka::Model> model;
		/// States of a running motion: control thread → monitor thread.
		SpscQueue<franka::RobotState> stateQueue{kQueueCapacity};
		/// States the control callback queued and states the monitor has published from the
		/// queue, so that a motion's end can wait until every one of its states is out.
		std::atomic<std::uint64_t> queuedStates{0};
		std::atomic<std::uint64_t> publishedQueuedStates{0};
		/// Torque commands for the torque-monitoring callbacks (consumer: monitor thread).
		SpscQueue<franka::Torques> torqueQueue{kQueueCapacity};
		/// Guards `lastNativeState`: written by `connect` and the monitor, read by the queries.
		mutable std::mutex lastNativeStateMutex;
		std::optional<franka::RobotState> lastNativeState;
		/// True while a control thread runs its motion.
		std::atomic<bool> controlActive{false};
		/// What the generator of the running motion is given each cycle. Only the control thread
		/// touches it while a motion runs, `startMotion` before.
		ControlIterationInfo iterationInfo;
	};

	/// The callback lists, and the lock that lets callers register while the threads read them.
	struct FrankaRunner::Callbacks
	{
		std::mutex mutex;
		std::vector<std::function<void(const std::vector<franka::Record>&)>> exceptionLogging;
		std::vector<std::function<void(const franka::Torques&)>> torqueControlMonitoring;
		std::vector<std::function<void(const franka::RobotState&)>> monitoring;
		std::vector<std::function<void(const franka::RobotState&)>> motionStarted;
		std::vector<std::function<void(const franka::RobotState&)>> motionFinished;
	};

	FrankaRunner::FrankaRunner(const FrankaLocation& location, const std::shared_ptr<RobotInstance>& instance, const RateLimits& limits)
		: RobotRunner(std::make_unique<FrankaLocation>(location), instance, limits)
		, ControllerConfigurationInterface(nativeControllers())
		, nativeData(new NativeData)
		, callbacks(std::make_unique<Callbacks>())
		, jointVelocityLimit(limits.maxRotationalVelocity)
	{
	}

	FrankaRunner::~FrankaRunner()
	{
		// A generator may never finish: the robot is stopped rather than waited for.
		abortMotion();
		stopMonitor();
		monitorThread.reset();
		std::lock_guard<std::mutex> lock(robotMutex);
		robot.reset();
	}

	RobotRunner::RunnerStatus FrankaRunner::status() const
	{
		if (!connected.load())
			return RunnerStatus::NotConnected;
		{
			std::lock_guard<std::mutex> lock(m_activeMotionMutex);
			if (m_activeMotion)
				return RunnerStatus::Moving;
		}
		if (stopRequested.load())
			return RunnerStatus::MovingExternally;
		// A robot passing through another mode is asked again, from the last state read.
		for (int read = 0; read < kStatusReads; ++read)
		{
			const auto state = lastNativeStateCopy();
			if (!state)
				return RunnerStatus::Error;
			if (state->robot_mode == franka::RobotMode::kReflex || static_cast<bool>(state->current_errors))
				return RunnerStatus::Error;
			switch (state->robot_mode)
			{
			case franka::RobotMode::kIdle:
				return RunnerStatus::Idle;
			case franka::RobotMode::kMove:
			case franka::RobotMode::kGuiding:
				return RunnerStatus::MovingExternally;
			case franka::RobotMode::kUserStopped:
				return RunnerStatus::UserStopped;
			default:
				break;
			}
		}
		return RunnerStatus::Error;
	}

	bool FrankaRunner::isMoving() const { return status() == RunnerStatus::Moving; }
	bool FrankaRunner::isError() const { return status() == RunnerStatus::Error; }
	bool FrankaRunner::canStartNewMotion() const { return status() == RunnerStatus::Idle; }

	bool FrankaRunner::connect()
	{
		const auto* location = dynamic_cast<const FrankaLocation*>(robotLocation());
		if (!location)
		{
			VANTOREL_LOG(4, kCategory, "Wrong type of RobotLocation provided");
			return false;
		}
		const std::string address = location->ip.value();
		// The control thread holds the robot that would be replaced.
		if (isMoving())
		{
			VANTOREL_LOG(3, kCategory, "Tried connecting to the robot during a motion");
			return false;
		}

		// The running monitor reads through the robot that is about to be replaced.
		stopMonitor();
		try
		{
			auto newRobot = std::make_unique<franka::Robot>(address, franka::RealtimeConfig::kEnforce, kLogSize);
			const franka::RobotState first = newRobot->readOnce();
			try
			{
				std::atomic_store(&nativeData->model, std::shared_ptr<const franka::Model>(std::make_shared<franka::Model>(newRobot->loadModel())));
			}
			catch (const franka::ModelException&)
			{
				VANTOREL_LOG(4, kCategory, "Could not load the robot model from the Franka Panda at IP " << address);
				VANTOREL_LOG(4, kCategory, "Generic robot dynamics will be used instead of the Franka ones");
			}
			{
				std::lock_guard<std::mutex> lock(robotMutex);
				robot = std::move(newRobot);
				connected.store(true);
			}
			stopRequested.store(false);
			setLastNativeState(first);
			publishState(std::make_shared<const RobotState>(frankaRobotStateToRobotState(first, m_robotInstance)));
			monitorThread = std::make_unique<Vantorel::Threading::StoppableThread>([this] { monitor(); });
			return true;
		}
		catch (const franka::NetworkException&)
		{
			VANTOREL_LOG(4, kCategory, "Could not connect to Franka Panda at IP " << address);
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not connect to Franka Panda at IP " << address);
			VANTOREL_LOG(4, kCategory, e.what());
		}
		// A failed connection leaves nothing behind, not even an earlier one.
		std::lock_guard<std::mutex> lock(robotMutex);
		robot.reset();
		connected.store(false);
		return false;
	}

	bool FrankaRunner::disconnect()
	{
		if (isMoving())
		{
			VANTOREL_LOG(3, kCategory, "Tried disconnecting from the robot during a motion");
			return false;
		}
		stopMonitor();
		std::lock_guard<std::mutex> lock(robotMutex);
		robot.reset();
		connected.store(false);
		return true;
	}

	void FrankaRunner::loseConnection(const std::exception& reason)
	{
		// Said once: the first thread to notice reports, and the status says not connected from
		// now on; the robot object stays until `disconnect` or `connect` replaces it.
		if (!connected.exchange(false))
			return;
		const auto* location = dynamic_cast<const FrankaLocation*>(robotLocation());
		VANTOREL_LOG(4, kCategory,
			"Lost the connection to the Franka Panda at IP " << (location ? location->ip.value() : std::string()) << ": " << reason.what());
		signalConnectionLost.emitSignal();
	}

	void FrankaRunner::stopMonitor()
	{
		if (!monitorThread)
			return;
		monitorThread->requestStop(true);
		monitorThread->join();
	}

	void FrankaRunner::monitor()
	{
		const unsigned int decimation = std::max(1u, 1000u / std::max(1u, monitoringRate));
		std::uint64_t taken = 0;
		franka::RobotState queued;
		franka::Torques torques(filled<7>(0.0));
		// A lost connection ends the monitor: what it would publish afterwards is no robot's state.
		while (!Vantorel::Threading::StoppableThread::isStopRequested() && connected.load())
		{
			if (nativeData->stateQueue.pop(queued))
			{
				setLastNativeState(queued);
				publishNative(queued);
				if (taken % decimation == 0)
				{
					std::lock_guard<std::mutex> lock(callbacks->mutex);
					for (const auto& callback : callbacks->monitoring)
						callback(queued);
					if (nativeData->torqueQueue.pop(torques))
						for (const auto& callback : callbacks->torqueControlMonitoring)
							callback(torques);
				}
				++taken;
				nativeData->publishedQueuedStates.fetch_add(1, std::memory_order_release);
			}
			else if (!nativeData->controlActive.load())
			{
				std::optional<franka::RobotState> read;
				try
				{
					std::lock_guard<std::mutex> lock(robotMutex);
					// A motion that started while this thread waited for the lock owns the robot now.
					if (robot && !nativeData->controlActive.load())
						read = robot->readOnce();
				}
				catch (const franka::Exception& e)
				{
					// The robot library gives up on a connection only when it is gone.
					loseConnection(e);
					return;
				}
				if (read)
				{
					// The next motion's queued states are counted from its first one.
					taken = 0;
					setLastNativeState(*read);
					publishNative(*read);
				}
			}
			std::this_thread::sleep_for(kMonitorPeriod);
		}
	}

	void FrankaRunner::publishNative(const franka::RobotState& state)
	{
		publishState(std::make_shared<const RobotState>(frankaRobotStateToRobotState(state, m_robotInstance)));
	}

	std::optional<franka::RobotState> FrankaRunner::lastNativeStateCopy() const
	{
		std::lock_guard<std::mutex> lock(nativeData->lastNativeStateMutex);
		return nativeData->lastNativeState;
	}

	void FrankaRunner::setLastNativeState(const franka::RobotState& state)
	{
		std::lock_guard<std::mutex> lock(nativeData->lastNativeStateMutex);
		nativeData->lastNativeState = state;
	}

	bool FrankaRunner::tryRecoverFromError()
	{
		if (!connected.load())
			return false;
		try
		{
			robot->automaticErrorRecovery();
			return true;
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Automatic error recovery failed");
			VANTOREL_LOG(4, kCategory, e.what());
			return false;
		}
	}

	void FrankaRunner::stopMotion()
	{
		{
			// Held across the request, so that the control thread cannot destroy the generator meanwhile.
			std::lock_guard<std::mutex> lock(m_activeMotionMutex);
			if (m_activeMotion && m_activeMotion->generator)
			{
				m_activeMotion->generator->requestStop();
				return;
			}
		}
		VANTOREL_LOG(3, kCategory, "Neither a motion generator nor a pure torque controller are active; requesting stop");
		if (!connected.load())
			return;
		stopRequested.store(true);
		robot->stop();
		// With no control loop to end, nothing else would clear the mark.
		if (!nativeData->controlActive.load())
			stopRequested.store(false);
	}

	bool FrankaRunner::setRateLimits(RateLimits limits)
	{
		if (!StatusInterface::setRateLimits(limits))
			return false;
		jointVelocityLimit.store(limits.maxRotationalVelocity);
		return true;
	}

	namespace
	{
		/// Runs its action when the scope ends, however it ends.
		template <typename Action>
		class ScopeExit
		{
		public:
			explicit ScopeExit(Action action) : m_action(std::move(action)) {}
			~ScopeExit() { m_action(); }
			ScopeExit(const ScopeExit&) = delete;
			ScopeExit& operator=(const ScopeExit&) = delete;

		private:
			Action m_action;
		};

		franka::JointPositions jointCommand(const Eigen::VectorXd& positions)
		{
			if (positions.size() < 7)
				throw std::invalid_argument("A joint command needs seven positions, the motion generator gave " + std::to_string(positions.size()));
			return vectorToFrankaJointPositions(positions);
		}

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
		/// difference (rad), or for a pose the larger of the distance (m) and the angle (rad).
		double distanceLeft(const franka::RobotState& state, const franka::JointPositions& command)
		{
			double largest = 0.0;
			for (std::size_t i = 0; i < 7; ++i)
				largest = std::max(largest, std::abs(command.q[i] - state.q_d[i]));
			return largest;
		}

		double distanceLeft(const franka::RobotState& state, const franka::CartesianPose& command)
		{
			const Eigen::Isometry3d desired = frankaPoseToIsom3(state.O_T_EE_c);
			const Eigen::Isometry3d commanded = frankaPoseToIsom3(command.O_T_EE);
			const double distance = (commanded.translation() - desired.translation()).norm();
			const double angle = Eigen::AngleAxisd(commanded.linear() * desired.linear().transpose()).angle();
			return std::max(distance, angle);
		}
	}

	Eigen::Isometry3d frankaCartesianCommand(const Eigen::Isometry3d& world_T_effector, const Eigen::Isometry3d& world_T_base,
		const Eigen::Isometry3d& flange_T_effector, const Eigen::Isometry3d& flange_T_EE)
	{
		return world_T_base.inverse(Eigen::Isometry) * world_T_effector * flange_T_effector.inverse(Eigen::Isometry) * flange_T_EE;
	}

	MotionResult FrankaRunner::startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator)
	{
		return startMotionOf<Eigen::VectorXd, franka::JointPositions>(std::move(generator), &jointCommand);
	}

	MotionResult FrankaRunner::startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator)
	{
		return startMotionOf<Eigen::Isometry3d, franka::CartesianPose>(std::move(generator), [this](const Eigen::Isometry3d& world_T_effector) {
			const Eigen::Isometry3d command = frankaCartesianCommand(world_T_effector, m_robotInstance->world_T_base(),
				m_robotInstance->flange_T_effector_override().value_or(Eigen::Isometry3d::Identity()), endEffectorOffset());
			return franka::CartesianPose(isom3ToFrankaPose(command));
		});
	}

	template <typename T, typename Command>
	MotionResult FrankaRunner::startMotionOf(std::unique_ptr<MotionGenerator<T>>&& generator, std::function<Command(const T&)> convert)
	{
		if (!canStartNewMotion())
		{
			VANTOREL_LOG(4, kStartCategory, "The robot is not ready to start a motion");
			return {};
		}
		if (!generator)
		{
			VANTOREL_LOG(4, kStartCategory, "Invalid motion generator");
			return {};
		}
		const std::shared_ptr<const RobotState> state = lastState();
		if (!state || !generator->init(*state))
			return {};

		ControlIterationInfo& info = nativeData->iterationInfo;
		info = ControlIterationInfo();
		info.state = *state;
		info.init();

		MotionGenerator<T>* const running = generator.get();
		std::shared_future<bool> future;
		{
			std::lock_guard<std::mutex> lock(m_activeMotionMutex);
			// Starts are not meant to overlap; should they, the second one leaves the first alone.
			if (m_activeMotion)
			{
				VANTOREL_LOG(4, kStartCategory, "The robot is not ready to start a motion");
				return {};
			}
			m_activeMotion.emplace();
			m_activeMotion->generator = std::move(generator);
			m_activeMotion->future = m_activeMotion->promise.get_future().share();
			future = m_activeMotion->future;
		}
		abortRequested.store(false);
		// The previous thread's motion has ended (the status was 2): this only joins it.
		controlThread = std::make_unique<Vantorel::Threading::StoppableThread>(
			[this, running, convert = std::move(convert)] { runMotion<T, Command>(running, convert); });
		return MotionResult{future};
	}

	template <typename T, typename Command>
	void FrankaRunner::runMotion(MotionGenerator<T>* generator, const std::function<Command(const T&)>& convert)
	{
		nativeData->controlActive.store(true);
		// Set when the generator reported finished; the promise is kept until the motion is over.
		bool finished = false;
		// However the motion ends (another exception type included), the status leaves 3 and
		// the monitor goes back to reading the robot.
		const ScopeExit cleanup([this, &finished] {
			// The motion's states reach the listeners before the status leaves 3, so that a
			// caller who finds the runner ready again also finds the motion's end in the last
			// state (the next motion's generator starts from it).
			while (nativeData->publishedQueuedStates.load(std::memory_order_acquire) < nativeData->queuedStates.load(std::memory_order_acquire) &&
				monitorThread && monitorThread->isRunning())
				std::this_thread::sleep_for(kMonitorPeriod);
			nativeData->controlActive.store(false);
			std::optional<ActiveMotion> ended;
			{
				std::lock_guard<std::mutex> lock(m_activeMotionMutex);
				ended = std::move(m_activeMotion);
				m_activeMotion.reset();
			}
			// Outside the lock, and only now that the record is gone: a caller woken by the
			// future finds the runner no longer moving, so it may close or start at once. An
			// unfulfilled promise wakes its waiters with a broken promise when `ended` goes.
			if (finished && ended)
				ended->promise.set_value(true);
		});
		try
		{
			std::lock_guard<std::mutex> lock(robotMutex);
			const ControllerConfiguration configuration = activeController().value_or(ControllerConfiguration());
			if (!configuration.native)
			{
				VANTOREL_LOG(4, kCategory, "Not tested yet!");
				return;
			}
			// A motion keeps the runner connected (`disconnect` refuses), so this only guards.
			if (!robot)
				return;
			const franka::ControllerMode mode = applyNativeController(*robot, configuration);

			ControlIterationInfo& info = nativeData->iterationInfo;
			// The last two commands sent, for the command that replaces a failed generator's.
			std::optional<Command> last;
			std::optional<Command> previous;
			// The finished generator's last command, held until the robot's filter reaches it.
			std::optional<Command> settling;
			int settlingCycles = 0;
			// Holds the finished motion's last command; the motion ends once the robot's desired
			// value has reached it (or the runner is asked to end it).
			const auto settle = [&](Command command, const franka::RobotState& state, bool excess) -> Command {
				const double left = distanceLeft(state, command);
				const bool reached = left <= kSettled;
				const bool late = ++settlingCycles > kMaxSettlingCycles;
				command.motion_finished = reached || late || excess || abortRequested.load();
				if (command.motion_finished && !reached)
				{
					if (late)
						VANTOREL_LOG(4, kCategory,
							"The robot did not reach the end of the motion within " << kMaxSettlingCycles << " cycles (" << left << " left); the motion ends short of it");
					finished = false;
				}
				return command;
			};
			const std::function<Command(const franka::RobotState&, franka::Duration)> callback =
				[&](const franka::RobotState& state, franka::Duration period) -> Command {
				// A joint turning too fast in either direction ends the motion. A limit that is
				// not a finite number (given at construction) allows no motion at all, and a
				// measured velocity that is not a number counts as too fast.
				const double given = jointVelocityLimit.load(std::memory_order_relaxed);
				const double limit = std::isfinite(given) ? given : 0.0;
				bool excess = false;
				for (double velocity : state.dq)
					if (!(std::abs(velocity) <= limit))
					{
						VANTOREL_LOG(4, kCategory, "Exceeded joint velocity");
						excess = true;
						break;
					}

				nativeData->stateQueue.push(state);
				nativeData->queuedStates.fetch_add(1, std::memory_order_release);
				if (!last)
				{
					last.emplace(commandAt(state, static_cast<const Command*>(nullptr)));
					previous = last;
				}
				if (settling)
					return settle(*settling, state, excess);
				info.state = frankaRobotStateToRobotState(state, m_robotInstance);
				info.dt = period.toSec();
				info.elapsed += info.dt;
				++info.iteration;

				const MotionStep<T> step = (*generator)(info);
				// The robot library refuses a command that is not finite (or, for a pose, not a
				// rigid transform) by ending the motion with an exception; such a command is
				// replaced here, before it is sent.
				std::optional<Command> command;
				try
				{
					command.emplace(convert(step.command));
				}
				catch (const std::invalid_argument&)
				{
				}
				const bool sendable = command && isSendable(*command);
				if (step.error)
					VANTOREL_LOG(4, kCategory, "The motion generator failed after " << info.iteration << " iterations; stopping the motion");
				else if (!sendable)
					VANTOREL_LOG(4, kCategory,
						"The motion generator gave a command the robot cannot take after " << info.iteration << " iterations; stopping the motion");
				else if (step.finished && !finished)
				{
					VANTOREL_LOG(2, kCategory, "motion finished after " << info.iteration << " iterations");
					finished = true;
				}
				if (!sendable)
					command.emplace(continued(*last, *previous));
				if (step.finished && sendable && !step.error)
				{
					settling = command;
					return settle(*settling, state, excess);
				}
				command->motion_finished = step.error || !sendable || excess || abortRequested.load();
				previous = last;
				last = command;
				return *command;
			};
			robot->control(callback, mode, false, kCutoffFrequency);
		}
		catch (const franka::ControlException& e)
		{
			// Whatever the generator said last, the robot did not end the motion well.
			finished = false;
			// The runner's own stop ends the motion as asked; nothing to report.
			if (stopRequested.exchange(false))
				return;
			reportInterruption(e);
			std::vector<std::function<void(const std::vector<franka::Record>&)>> loggers;
			{
				std::lock_guard<std::mutex> lock(callbacks->mutex);
				loggers = callbacks->exceptionLogging;
			}
			for (const auto& logger : loggers)
				logger(e.log);
		}
		catch (const franka::NetworkException& e)
		{
			finished = false;
			reportInterruption(e);
			loseConnection(e);
		}
		catch (const std::exception& e)
		{
			// The robot library's other exceptions, `std::invalid_argument` among them (a command
			// it refused), and the native set-up's runtime error.
			finished = false;
			reportInterruption(e);
		}
	}

	void FrankaRunner::reportInterruption(const std::exception& reason) const
	{
		const ControlIterationInfo& info = nativeData->iterationInfo;
		const double iterations = info.iteration;
		const double seconds = info.elapsed;
		const double rate = seconds > 0.0 ? iterations / seconds : 0.0;
		VANTOREL_LOG(4, kCategory, "Control loop interrupted after " << info.iteration << " iterations in " << seconds << " seconds (" << rate << " it/s)");
		if (info.iteration > 2 && iterations / seconds < kMinimumRate)
			VANTOREL_LOG(3, kCategory, "You might need to check the performance of your control loop (it ideally should perform 1000 it/s)");
		VANTOREL_LOG(4, kCategory, "Reason for failure:\n" << reason.what());
	}

	void FrankaRunner::abortMotion()
	{
		if (!controlThread)
			return;
		if (controlThread->isRunning())
		{
			// Whether the robot's stop reaches a running control loop or the next cycle sees the
			// flag first, the motion ends.
			abortRequested.store(true);
			stopRequested.store(true);
			if (robot)
				robot->stop();
		}
		controlThread.reset();
		stopRequested.store(false);
		abortRequested.store(false);
	}

	namespace
	{
		/// The robot's own state behind `state`, or null.
		const franka::RobotState* nativeStateOf(const RobotState& state)
		{
			const auto* native = dynamic_cast<const FrankaNativeRobotState*>(state.nativeState.get());
			return native ? &native->state : nullptr;
		}
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> FrankaRunner::computeCoriolisNative(const RobotState& state)
	{
		const auto model = std::atomic_load(&nativeData->model);
		if (!model)
			return makeError(SimpleErrorMessage("FrankaRunner: No Franka model loaded, can't compute Coriolis forces", __FILE__, __LINE__));
		const franka::RobotState* native = nativeStateOf(state);
		if (!native)
			return makeError(SimpleErrorMessage("FrankaRunner: can't compute Coriolis forces", __FILE__, __LINE__));
		const auto values = model->coriolis(*native);
		return Eigen::VectorXd(Eigen::Map<const Vector7>(values.data()));
	}

	Utils::Expected<DynamicsInterface::Jacobian, ErrorFrontEnd> FrankaRunner::computeJacobianNative(const RobotState& state)
	{
		const auto model = std::atomic_load(&nativeData->model);
		if (!model)
			return makeError(SimpleErrorMessage("FrankaRunner: No Franka model loaded, can't compute Jacobian", __FILE__, __LINE__));
		const franka::RobotState* native = nativeStateOf(state);
		if (!native)
			return makeError(SimpleErrorMessage("FrankaRunner: can't compute Jacobian", __FILE__, __LINE__));
		const auto values = model->zeroJacobian(franka::Frame::kEndEffector, *native);
		return Jacobian(Eigen::Map<const Eigen::Matrix<double, 6, 7>>(values.data()));
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> FrankaRunner::computeGravityNative(const RobotState& state)
	{
		const auto model = std::atomic_load(&nativeData->model);
		if (!model)
			return makeError(SimpleErrorMessage("FrankaRunner: No Franka model loaded, can't compute gravity", __FILE__, __LINE__));
		const franka::RobotState* native = nativeStateOf(state);
		if (!native)
			return makeError(SimpleErrorMessage("FrankaRunner: can't compute gravity", __FILE__, __LINE__));
		const auto values = model->gravity(*native);
		return Eigen::VectorXd(Eigen::Map<const Vector7>(values.data()));
	}

	Eigen::Isometry3d FrankaRunner::endEffectorOffset() const
	{
		if (const auto state = lastNativeStateCopy())
			return frankaPoseToIsom3(state->F_T_EE);
		VANTOREL_LOG(4, kCategory, kNoStateMessage);
		return Eigen::Isometry3d::Identity();
	}

	Eigen::Isometry3d FrankaRunner::endEffectorPosition() const
	{
		if (const auto state = lastNativeStateCopy())
			return frankaPoseToIsom3(state->O_T_EE);
		VANTOREL_LOG(4, kCategory, kNoStateMessage);
		return Eigen::Isometry3d::Identity();
	}

	Eigen::Isometry3d FrankaRunner::nominalEndEffectorOffset() const
	{
		if (const auto state = lastNativeStateCopy())
			return frankaPoseToIsom3(state->F_T_NE);
		VANTOREL_LOG(4, kCategory, kNoStateMessage);
		return Eigen::Isometry3d::Identity();
	}

	bool FrankaRunner::setEndEffectorOffset(const Eigen::Isometry3d& flange_T_effector)
	{
		if (!connected.load() || isMoving())
			return false;
		const Eigen::Isometry3d nominal_T_effector = nominalEndEffectorOffset().inverse(Eigen::Isometry) * flange_T_effector;
		std::lock_guard<std::mutex> lock(robotMutex);
		if (!robot)
			return false;
		try
		{
			robot->setEE(isom3ToFrankaPose(nominal_T_effector));
			return true;
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not set the end effector: " << e.what());
			return false;
		}
	}

	bool FrankaRunner::setLoad(double mass, const Eigen::Vector3d& centreOfMass, const Eigen::Matrix3d& inertia)
	{
		if (!connected.load() || isMoving())
			return false;
		std::array<double, 3> com;
		Eigen::Map<Eigen::Vector3d>(com.data()) = centreOfMass;
		std::array<double, 9> inertiaValues;
		Eigen::Map<Eigen::Matrix3d>(inertiaValues.data()) = inertia;
		std::lock_guard<std::mutex> lock(robotMutex);
		if (!robot)
			return false;
		try
		{
			robot->setLoad(mass, com, inertiaValues);
			return true;
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not set the load: " << e.what());
			return false;
		}
	}

	bool FrankaRunner::activateCollisionPresetImpl(CollisionDetectionPreset preset)
	{
		if (!connected.load())
			return false;
		// The robot rejects settings while it runs a motion.
		if (isMoving())
			return false;
		std::lock_guard<std::mutex> lock(robotMutex);
		if (!robot)
			return false;
		try
		{
			switch (preset)
			{
			case CollisionDetectionPreset::Off:
			case CollisionDetectionPreset::Compliant:
				robot->setCollisionBehavior(filled<7>(100.0), filled<7>(100.0), filled<6>(100.0), filled<6>(100.0));
				return true;
			case CollisionDetectionPreset::Careful:
				robot->setCollisionBehavior(filled<7>(20.0), filled<7>(20.0), filled<7>(10.0), filled<7>(10.0), filled<6>(20.0), filled<6>(20.0),
					filled<6>(10.0), filled<6>(10.0));
				return true;
			}
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not set the collision behaviour: " << e.what());
			return false;
		}
		VANTOREL_LOG(4, kCategory, "Unknown collision detection preset");
		return false;
	}

	void FrankaRunner::addExceptionLoggingCallback(const std::function<void(const std::vector<franka::Record>&)>& callback)
	{
		std::lock_guard<std::mutex> lock(callbacks->mutex);
		callbacks->exceptionLogging.push_back(callback);
	}

	void FrankaRunner::addMonitoringCallback(const std::function<void(const franka::RobotState&)>& callback)
	{
		std::lock_guard<std::mutex> lock(callbacks->mutex);
		callbacks->monitoring.push_back(callback);
	}

	void FrankaRunner::addMotionFinishedCallback(const std::function<void(const franka::RobotState&)>& callback)
	{
		std::lock_guard<std::mutex> lock(callbacks->mutex);
		callbacks->motionFinished.push_back(callback);
	}

	void FrankaRunner::addMotionStartedCallback(const std::function<void(const franka::RobotState&)>& callback)
	{
		std::lock_guard<std::mutex> lock(callbacks->mutex);
		callbacks->motionStarted.push_back(callback);
	}

	void FrankaRunner::addTorqueControlMonitoringCallback(const std::function<void(const franka::Torques&)>& callback)
	{
		std::lock_guard<std::mutex> lock(callbacks->mutex);
		callbacks->torqueControlMonitoring.push_back(callback);
	}

	franka::ControllerMode applyNativeController(franka::Robot& robot, const ControllerConfiguration& configuration)
	{
		if (configuration.name == CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE)
		{
			Eigen::Vector3d translational;
			Eigen::Vector3d rotational;
			const bool hasTranslational = configuration.parameters.param(PARAMETER_TRANSLATIONAL_STIFFNESS, translational);
			const bool hasRotational = configuration.parameters.param(PARAMETER_ROTATIONAL_STIFFNESS, rotational);
			if (!hasTranslational || !hasRotational)
				throw std::runtime_error("Could not set Cartesian impedance parameters");
			robot.setCartesianImpedance({translational.x(), translational.y(), translational.z(), rotational.x(), rotational.y(), rotational.z()});
			return franka::ControllerMode::kCartesianImpedance;
		}
		if (configuration.name == CONTROLLER_NATIVE_JOINT_IMPEDANCE)
		{
			double stiffness = 0.0;
			if (!configuration.parameters.param(PARAMETER_STIFFNESS, stiffness))
				throw std::runtime_error("Could not set Cartesian impedance parameters");
			robot.setJointImpedance(filled<7>(stiffness));
			return franka::ControllerMode::kJointImpedance;
		}
		VANTOREL_LOG(4, kCategory, "Unknown native controller " << configuration.name << "; using native Cartesian impedance");
		return franka::ControllerMode::kCartesianImpedance;
	}
}
