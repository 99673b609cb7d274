/*
 * Wraps a `FrankaRunner` as a robot stream: opening and closing connect and disconnect the runner,
 * and data is pushed by its signals instead of being polled. One signal connection, made in the
 * constructor, reports a lost robot; the other, made on start and dropped on stop, brings new
 * states. Both call into this object, so they are cut before the runner is destroyed.
 */
#include "Franka/FrankaControlStream.h"

#include "Constants.h"
#include "DeferredStreamStop.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaRunner.h"
#include "RobotInstance.h"

#include <Core/Log.h>

#include <cstdint>

namespace Vantorel::Robotics
{
	FrankaControlStream::FrankaControlStream(const FrankaLocation& location, const std::string& name)
		: RobotStateStream(ROBOT_NAME_FRANKA_PANDA, RobotStreamType::Control, name)
	{
		// The runner below is handed `m_robotInstance`, so `init` has to come first. It is skipped
		// without a model, and `openImpl` therefore tests the instance for null.
		if (auto model = frankaPandaArmRobotModel())
			init(std::make_shared<RobotInstance>(model));
		m_stopAfterLoss = std::make_unique<DeferredStreamStop>(*this);
		m_runner = std::make_unique<FrankaRunner>(location, m_robotInstance, RateLimits{0.0, 0.0, 0.0, 0.0});
		m_lossConnection = m_runner->signalConnectionLost.connect(this, [this] { m_stopAfterLoss->request(); });
		// These are plain pointers into the runner: they own nothing and are valid only as long as
		// `m_runner` lives.
		m_controlInterfaces[StatusInterface::id()] = static_cast<StatusInterface*>(m_runner.get());
		m_controlInterfaces[ControllerConfigurationInterface::id()] = static_cast<ControllerConfigurationInterface*>(m_runner.get());
		m_controlInterfaces[JointStreamingControlInterface::id()] = static_cast<JointStreamingControlInterface*>(m_runner.get());
		m_controlInterfaces[CartesianStreamingControlInterface::id()] = static_cast<CartesianStreamingControlInterface*>(m_runner.get());
		m_controlInterfaces[CollisionDetectionPresetInterface::id()] = static_cast<CollisionDetectionPresetInterface*>(m_runner.get());
	}

	FrankaControlStream::~FrankaControlStream()
	{
		// The order matters: the deferred stop is finished while the runner still exists, and both
		// connections are cut before the runner that emits the signals is destroyed.
		m_stopAfterLoss->finish();
		close();
		if (m_stateConnection)
			m_stateConnection->disconnect();
		m_stateConnection.reset();
		m_lossConnection->disconnect();
		m_runner.reset();
	}

	Vantorel::Data::Kind FrankaControlStream::kind() const { return RobotStateStream::kind(); }

	// Unique only among objects alive at the same time, since an address can be reused; no key to
	// keep across runs.
	std::string FrankaControlStream::uuid() const { return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))); }

	bool FrankaControlStream::openImpl()
	{
		if (m_runner->isConnected())
		{
			VANTOREL_LOG(2, "", "Connection to the robot already open");
			return true;
		}
		// Needed for the log text alone: with another location type the address stays empty and
		// the connection is still tried.
		const auto* location = dynamic_cast<const FrankaLocation*>(m_runner->robotLocation());
		const std::string address = location ? location->ip.value() : std::string();
		VANTOREL_LOG(2, "", "Connecting to the Franka robot at the IP address " << address);
		if (!m_runner->connect())
		{
			VANTOREL_LOG(4, "", "Could not connect to the Franka robot at the IP address " << address);
			return false;
		}
		const std::optional<Eigen::Isometry3d> override_ = m_robotInstance ? m_robotInstance->flange_T_effector_override() : std::nullopt;
		if (!override_)
			return true;
		if (!m_runner->setEndEffectorOffset(*override_))
		{
			VANTOREL_LOG(4, "FrankaControlStream", "Could not set the end effector offset; is the robot connected and not moving?");
			return false;
		}
		return true;
	}

	bool FrankaControlStream::closeImpl()
	{
		m_runner->disconnect();
		return true;
	}

	bool FrankaControlStream::startImpl()
	{
		m_stopAfterLoss->newRun();
		// Each record gets its own state, so that the stream's data never share one with the runner.
		m_stateConnection = m_runner->signalNewState.connect(this, [this](std::shared_ptr<const RobotState> state) {
			if (state)
				publishNewData(std::make_shared<const RobotState>(*state));
		});
		return true;
	}

	bool FrankaControlStream::stopImpl()
	{
		// Emptying the pointer makes a second stop a no-op and tells the destructor that nothing
		// is left to disconnect.
		if (m_stateConnection)
		{
			m_stateConnection->disconnect();
			m_stateConnection.reset();
		}
		return true;
	}

	// States arrive through the runner's signal, which leaves no work to do here.
	std::optional<Vantorel::Stream::WorkContinuation> FrankaControlStream::doWork() { return std::nullopt; }

	std::optional<Eigen::Isometry3d> FrankaControlStream::flange_T_effector_nominal() { return m_runner->nominalEndEffectorOffset(); }

	bool FrankaControlStream::set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector)
	{
		return m_runner->setEndEffectorOffset(flange_T_effector);
	}
}
