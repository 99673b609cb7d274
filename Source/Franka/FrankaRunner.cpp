#include "Franka/FrankaRunner.h"

#include "ControllerConstants.h"
#include "Errors.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaNativeRobotState.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotState.h"
#include "SpscQueue.h"

#include <Core/Log.h>
#include <Core/StoppableThread.h>

#include <franka/exception.h>
#include <franka/model.h>
#include <franka/robot.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "Robotics.FrankaRunner";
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
		/// Torque commands for the torque-monitoring callbacks (consumer: monitor thread).
		SpscQueue<franka::Torques> torqueQueue{kQueueCapacity};
		/// Guards `lastNativeState`: written by `connect` and the monitor, read by the queries.
		mutable std::mutex lastNativeStateMutex;
		std::optional<franka::RobotState> lastNativeState;
		/// True while a control thread runs its motion.
		std::atomic<bool> controlActive{false};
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
	{
	}

	FrankaRunner::~FrankaRunner()
	{
		stopMonitor();
		monitorThread.reset();
		std::lock_guard<std::mutex> lock(robotMutex);
		robot.reset();
	}

	RobotRunner::RunnerStatus FrankaRunner::status() const
	{
		if (!connected.load())
			return RunnerStatus::NotConnected;
		if (m_activeMotion)
			return RunnerStatus::Moving;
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
		if (m_activeMotion)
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
		while (!Vantorel::Threading::StoppableThread::isStopRequested())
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
			}
			else if (!nativeData->controlActive.load())
			{
				std::optional<franka::RobotState> read;
				{
					std::lock_guard<std::mutex> lock(robotMutex);
					// A motion that started while this thread waited for the lock owns the robot now.
					if (robot && !nativeData->controlActive.load())
						read = robot->readOnce();
				}
				if (read)
				{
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
		if (m_activeMotion && m_activeMotion->generator)
		{
			m_activeMotion->generator->requestStop();
			return;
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

	MotionResult FrankaRunner::startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& /*generator*/) { return {}; }
	MotionResult FrankaRunner::startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& /*generator*/) { return {}; }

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
