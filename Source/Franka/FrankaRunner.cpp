#include "Franka/FrankaRunner.h"

#include "ControlIterationInfo.h"
#include "ControllerConstants.h"
#include "Errors.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaMotionCycle.h"
#include "Franka/FrankaRobotSettings.h"
#include "Franka/FrankaNativeRobotState.h"
#include "Franka/FrankaStateConversions.h"
#include "NativeImpedanceControllers.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "SpscQueue.h"

#include <Core/Log.h>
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
		/// Below this many cycles a second the report of an interrupted motion asks to check the
		/// control loop's performance (the robot expects 1000).
		constexpr double kMinimumRate = 950.0;
		/// Cycles the robot library keeps for the report of an aborted motion.
		constexpr size_t kLogSize = 50;
		/// Entries the torque queue holds before it grows.
		constexpr std::size_t kQueueCapacity = 15;
		/// States and events a motion may queue ahead of the monitor before the states' queue
		/// grows into the room the monitor makes ready; a motion has a handful of events.
		constexpr std::size_t kMotionStateCapacity = 128;
		constexpr std::size_t kMotionEventCapacity = 64;
		/// Re-reads of the last state that `status` makes while the robot is in a passing mode.
		constexpr int kStatusReads = 10;
		constexpr auto kMonitorPeriod = std::chrono::microseconds(100);
		const char* const kNoStateMessage = "Not yet connected to the robot, there is no state data!";

		using Vector7 = Eigen::Matrix<double, 7, 1>;

		/// Logs what the control loop has handed over so far, oldest first.
		void logQueuedEvents(FrankaMotionOutlet& outlet)
		{
			FrankaCycleEvent event;
			while (outlet.popEvent(event))
			{
				logFrankaCycleEvent(event);
				outlet.handled();
			}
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
		/// States and events of a running motion: control thread → monitor thread.
		FrankaMotionOutlet outlet{kMotionStateCapacity, kMotionEventCapacity};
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
		, ControllerConfigurationInterface(nativeImpedanceControllers())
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
			logQueuedEvents(nativeData->outlet);
			bool popped = false;
			// Everything queued goes out before the next pause, so that a monitor woken late
			// catches up with the motion. The motion's messages are logged between its states:
			// while states come faster than they are published, the drain may last as long as
			// the motion, and a message must not wait for its end.
			const auto publishQueued = [&] {
				nativeData->outlet.prepareGrowth();
				while (nativeData->outlet.popState(queued))
				{
					popped = true;
					logQueuedEvents(nativeData->outlet);
					nativeData->outlet.prepareGrowth();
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
					nativeData->outlet.handled();
				}
			};
			publishQueued();
			if (nativeData->outlet.popAfter(queued))
			{
				// The robot read after the motion's loop: it follows every state of the motion,
				// and it is none of them (no monitoring callback sees it).
				const franka::RobotState after = queued;
				publishQueued();
				setLastNativeState(after);
				publishNative(after);
				nativeData->outlet.handled();
				popped = true;
			}
			if (!popped && !nativeData->controlActive.load())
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

		/// The command for a joint set-point: its first seven entries; none for a shorter one.
		std::optional<franka::JointPositions> jointCommand(const Eigen::VectorXd& positions)
		{
			if (positions.size() < 7)
				return std::nullopt;
			return vectorToFrankaJointPositions(positions);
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
		// The placement and both effector frames are the motion's own, read once here: the
		// robot refuses a new end effector during a motion, and a new placement or tool of the
		// instance applies from the next motion on, so the command never jumps. The control
		// thread only multiplies.
		const Eigen::Isometry3d world_T_base = m_robotInstance->world_T_base();
		const Eigen::Isometry3d flange_T_effector = m_robotInstance->flange_T_effector_override().value_or(Eigen::Isometry3d::Identity());
		const Eigen::Isometry3d flange_T_EE = endEffectorOffset();
		return startMotionOf<Eigen::Isometry3d, franka::CartesianPose>(std::move(generator),
			[world_T_base, flange_T_effector, flange_T_EE](const Eigen::Isometry3d& world_T_effector) -> std::optional<franka::CartesianPose> {
				return franka::CartesianPose(isom3ToFrankaPose(frankaCartesianCommand(world_T_effector, world_T_base, flange_T_effector, flange_T_EE)));
			});
	}

	template <typename T, typename Command>
	MotionResult FrankaRunner::startMotionOf(std::unique_ptr<MotionGenerator<T>>&& generator, std::function<std::optional<Command>(const T&)> convert)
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
	void FrankaRunner::runMotion(MotionGenerator<T>* generator, const std::function<std::optional<Command>(const T&)>& convert)
	{
		nativeData->controlActive.store(true);
		// Set when the generator reported finished; the promise is kept until the motion is over.
		bool finished = false;
		// However the motion ends (another exception type included), the status leaves 3 and
		// the monitor goes back to reading the robot.
		const ScopeExit cleanup([this, &finished] { endMotion(finished); });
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
			FrankaMotionCycle<T, Command> cycle(*generator, convert, FrankaStateConverter(m_robotInstance, m_robotInstance->flange_T_effector_override()),
				nativeData->iterationInfo, nativeData->outlet, jointVelocityLimit, abortRequested);
			robot->control(std::function<Command(const franka::RobotState&, franka::Duration)>(std::ref(cycle)), mode, false, kCutoffFrequency);
			finished = cycle.finished();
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

	void FrankaRunner::endMotion(bool finished)
	{
		// The robot once more, after its control loop: the mode it reports now, not the moving
		// one of the motion's last state, is what the status says from here on, so that a
		// caller woken by a true result finds the runner ready. The monitor publishes it after
		// the motion's own states.
		std::optional<franka::RobotState> after;
		if (connected.load())
		{
			try
			{
				std::lock_guard<std::mutex> lock(robotMutex);
				if (robot)
					after = robot->readOnce();
			}
			catch (const franka::NetworkException& e)
			{
				loseConnection(e);
			}
			catch (const franka::Exception&)
			{
				// Any other refusal leaves the monitor to read the robot again.
			}
		}
		FrankaMotionOutlet& outlet = nativeData->outlet;
		outlet.flush(after);
		// The motion's states and messages reach the listeners and the log before the status
		// leaves 3, so that a caller who finds the runner ready again also finds the motion's
		// end in the last state (the next motion's generator starts from it).
		while (!outlet.allHandled() && monitorThread && monitorThread->isRunning())
			std::this_thread::sleep_for(kMonitorPeriod);
		if (!outlet.allHandled())
		{
			// The monitor ended with the connection: what the motion had to say is still said;
			// its states are no robot's any more.
			logQueuedEvents(outlet);
			franka::RobotState state;
			while (outlet.popState(state) || outlet.popAfter(state))
				outlet.handled();
		}
		const auto [droppedStates, droppedEvents] = outlet.takeDropCounts();
		if (droppedStates > 0 || droppedEvents > 0)
			VANTOREL_LOG(3, kCategory,
				"The monitor fell behind the motion: " << droppedStates << " of its states were not published and " << droppedEvents << " messages were lost");
		nativeData->controlActive.store(false);
		std::optional<ActiveMotion> ended;
		{
			std::lock_guard<std::mutex> lock(m_activeMotionMutex);
			ended = std::move(m_activeMotion);
			m_activeMotion.reset();
		}
		// Outside the lock, and only now that the record is gone: a caller woken by the future
		// finds the runner no longer moving, so it may close or start at once. An unfulfilled
		// promise wakes its waiters with a broken promise when `ended` goes.
		if (finished && ended)
			ended->promise.set_value(true);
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
		std::lock_guard<std::mutex> lock(robotMutex);
		if (!robot)
			return false;
		try
		{
			applyLoad(*robot, mass, centreOfMass, inertia);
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
			if (applyCollisionPreset(*robot, preset))
				return true;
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
}
