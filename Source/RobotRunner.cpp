/*
 * Holds what the runners have in common: a published state is stored and then emitted, and the
 * record of the running motion is handed out in short locked reads. One mutex guards the last
 * state and another the motion record, and no function here holds both at once. Moving a runner
 * transfers both, and configuration is passed on to the location and the instance.
 */
#include "RobotRunner.h"

#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>
#include <Core/Properties.h>

#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotRunner";
	}

	RobotRunner::RobotRunner(std::unique_ptr<RobotLocation> location, const std::shared_ptr<RobotInstance>& instance, const RateLimits& rateLimits)
		: StatusInterface(rateLimits)
		, m_robotInstance(instance)
	{
		if (location)
		{
			VANTOREL_LOG(1, "", "The robot location type has changed");
			m_robotLocation = std::move(location);
		}
	}

	// Listeners belong to the signal object they connected to, so the new runner's signal
	// starts empty (its default member initialiser).
	RobotRunner::RobotRunner(RobotRunner&& other)
		: Vantorel::Configurable(other)
		, StatusInterface(std::move(other))
		, DynamicsInterfaceWithFallback(other)
		, m_robotInstance(std::move(other.m_robotInstance))
		, m_lastState(other.lastState())
	{
		{
			std::lock_guard<std::mutex> motionLock(other.m_activeMotionMutex);
			m_activeMotion = std::move(other.m_activeMotion);
			// A moved-from optional still holds a value, here an emptied record, so without the
			// reset `other` would go on reporting a motion.
			other.m_activeMotion.reset();
		}
		std::lock_guard<std::mutex> lock(other.m_lastStateMutex);
		other.m_lastState.reset();
	}

	RobotRunner& RobotRunner::operator=(RobotRunner&& other)
	{
		if (this == &other)
			return *this;
		signalNewState.disconnectAll();
		Vantorel::Configurable::operator=(other);
		// Only the StatusInterface part of `other` is moved from here; the members of RobotRunner
		// are still intact for the steps below.
		StatusInterface::operator=(std::move(other));
		{
			// Takes both mutexes with deadlock avoidance, so two threads assigning a = b and b = a
			// can't block each other.
			std::scoped_lock motionLock(m_activeMotionMutex, other.m_activeMotionMutex);
			m_activeMotion = std::move(other.m_activeMotion);
			other.m_activeMotion.reset();
		}
		m_robotInstance = std::move(other.m_robotInstance);
		// The state passes through a local so that the two runners' state mutexes are never held
		// together.
		std::shared_ptr<const RobotState> taken;
		{
			std::lock_guard<std::mutex> lock(other.m_lastStateMutex);
			taken = std::move(other.m_lastState);
		}
		std::lock_guard<std::mutex> lock(m_lastStateMutex);
		m_lastState = std::move(taken);
		return *this;
	}

	RobotRunner::~RobotRunner() = default;

	void RobotRunner::configuration(Vantorel::Properties* properties) const
	{
		if (!properties)
			return;
		Vantorel::Configurable::configuration(properties);
		if (auto* block = properties->addSubProperties("Location"))
		{
			if (m_robotLocation)
				m_robotLocation->configuration(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not get robot location configuration");
		}
		if (auto* block = properties->addSubProperties("Instance"))
		{
			if (m_robotInstance)
				m_robotInstance->configuration(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not get robot instance configuration");
		}
	}

	void RobotRunner::configure(const Vantorel::Properties* properties)
	{
		if (!properties)
			return;
		Vantorel::Configurable::configure(properties);
		if (const auto* block = properties->subProperties("Location"))
		{
			if (m_robotLocation)
				m_robotLocation->configure(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not configure robot location");
		}
		if (const auto* block = properties->subProperties("Instance"))
		{
			if (m_robotInstance)
				m_robotInstance->configure(block);
			else
				VANTOREL_LOG(3, kCategory, "Could not configure robot instance");
		}
	}

	// Asks the subclass's `status()`, so UserStopped and Error count as connected too.
	bool RobotRunner::isConnected() const { return status() != RunnerStatus::NotConnected; }

	std::shared_ptr<const RobotState> RobotRunner::lastState() const
	{
		std::lock_guard<std::mutex> lock(m_lastStateMutex);
		return m_lastState;
	}

	std::optional<std::shared_future<bool>> RobotRunner::currentMotionFuture() const
	{
		std::lock_guard<std::mutex> lock(m_activeMotionMutex);
		if (!m_activeMotion)
			return std::nullopt;
		// The copy is made under the lock and stays usable after the record is reset.
		return m_activeMotion->future;
	}

	MotionGeneratorBase* RobotRunner::activeMotionGenerator()
	{
		std::lock_guard<std::mutex> lock(m_activeMotionMutex);
		return m_activeMotion ? m_activeMotion->generator.get() : nullptr;
	}

	void RobotRunner::publishState(std::shared_ptr<const RobotState> state)
	{
		if (!state)
		{
			VANTOREL_LOG(4, "", "Invalid state to publish");
			return;
		}
		{
			std::lock_guard<std::mutex> lock(m_lastStateMutex);
			m_lastState = state;
		}
		// Emitted after the lock is released, since a listener that calls `lastState` would
		// otherwise lock the same non-recursive mutex again. The argument is passed on rather than
		// `m_lastState`, which another publishing thread may have replaced by now.
		signalNewState.emitSignal(state);
	}
}
