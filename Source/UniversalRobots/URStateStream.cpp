/*
 * Connects to a UR arm over RTDE, turns its latest state into a URRobotState and publishes it to
 * the stream's listeners. Opening builds a receive interface for the recipe's variables, the
 * worker polls it through doWork, which asks to be called again one period later, and closing
 * drops the interface. The life-cycle thread and the worker share the interface pointer under a
 * mutex and the loss flag as an atomic. Opening and reconnecting clear that flag, so the next loss
 * is reported again.
 */
#include "UniversalRobots/URStateStream.h"

#include "Constants.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotLocation.h"
#include "UniversalRobots/URRobotStateConversions.h"

#include <Core/Log.h>

#include <ur_rtde/extensions.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <chrono>
#include <exception>
#include <mutex>

namespace Vantorel::Robotics
{
	const std::vector<std::string>& urStateRecipe()
	{
		static const std::vector<std::string> UR_STATE_RECIPE = {"timestamp", "actual_q", "actual_TCP_pose", "tool_analog_input0", "tool_analog_input1",
			"tool_analog_input_types"};
		return UR_STATE_RECIPE;
	}

	struct URStateStream::Impl
	{
		/// Replaced by `openImpl` and emptied by `closeImpl` on the life-cycle thread while the
		/// worker reads it; the lock keeps the worker's copy alive for one conversion.
		std::mutex receiveMutex;
		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receiveInterface;
		URRobotLocation location;

		std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive()
		{
			std::lock_guard<std::mutex> lock(receiveMutex);
			return receiveInterface;
		}
		void setReceive(std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive)
		{
			// If the worker still holds a copy, the previous interface outlives this assignment
			// and is destroyed with that copy.
			std::lock_guard<std::mutex> lock(receiveMutex);
			receiveInterface = std::move(receive);
		}
	};

	URStateStream::URStateStream(const URRobotLocation& location, const std::string& name)
		: RobotStateStream(ROBOT_NAME_UR5E, RobotStreamType::State, name)
		, impl(std::make_unique<Impl>())
	{
		impl->location = location;
		// Without a model init is skipped, and openImpl then refuses to connect because there is
		// no robot instance to describe the states with.
		if (std::shared_ptr<const RobotModel> model = UR5eArmRobotModel())
			init(std::make_shared<RobotInstance>(std::move(model)));
	}

	// Closing has to happen here: once the base destructor runs, closeImpl no longer dispatches to
	// this class and impl is gone.
	URStateStream::~URStateStream() { close(); }

	std::string URStateStream::uuid() const { return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))); }

	bool URStateStream::openImpl()
	{
		const std::vector<std::string>& recipe = urStateRecipe();
		const std::string address = impl->location.ip.value();
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, "", "No UR5e model, can't open the state stream of the UR robot at the IP address " << address);
			return false;
		}
		try
		{
			VANTOREL_LOG(2, "", "Connecting to the UR robot at the IP address " << address);
			// The interface is built before setReceive takes the lock, so a slow connection
			// attempt does not block the worker, and a throwing constructor leaves the held
			// pointer as it was.
			impl->setReceive(std::make_shared<ur_rtde::RTDEReceiveInterface>(address, recipe, false, false));
			m_lost = false;
			return true;
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, "", "Could not connect to the UR robot at the IP address " << address);
			VANTOREL_LOG(4, "", e.what());
			return false;
		}
	}

	bool URStateStream::closeImpl()
	{
		impl->setReceive(nullptr);
		return true;
	}

	bool URStateStream::startImpl()
	{
		// A connection lost in an earlier run is taken up again first.
		const std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive = impl->receive();
		if (!receive || receive->isConnected())
			return true;
		if (!receive->reconnect())
		{
			VANTOREL_LOG(4, "", "Could not connect again to the UR robot at the IP address " << impl->location.ip.value());
			return false;
		}
		m_lost = false;
		return true;
	}

	std::optional<Vantorel::Stream::WorkContinuation> URStateStream::doWork()
	{
		// Taken before the conversion, so the period runs from start to start: with 20 ms and a
		// conversion of 5 ms, the next work is due 15 ms after this one ends.
		const TimePoint start = Vantorel::Stream::now();
		const auto period = std::chrono::duration_cast<Ticks>(std::chrono::milliseconds(m_periodMs.load(std::memory_order_relaxed)));
		const std::shared_ptr<ur_rtde::RTDEReceiveInterface> receive = impl->receive();
		if (receive && !receive->isConnected())
		{
			// The state held is the last one that came in: no news of the arm. Said once; the
			// stream stops itself.
			if (!m_lost.exchange(true))
				VANTOREL_LOG(4, "", "Lost the connection to the UR robot at the IP address " << impl->location.ip.value());
			stopAfterThisWork();
			return std::nullopt;
		}
		// Null without an interface; nothing is then published, but the next work is still
		// scheduled.
		const std::shared_ptr<ur_rtde::RobotState> rtdeState = receive ? ur_rtde::extensions::robot_state(*receive) : nullptr;
		if (rtdeState)
		{
			// A state that cannot be converted costs one publication; the exception stays here and
			// the stream runs on.
			try
			{
				publishNewData(std::make_shared<URRobotState>(URRobotStateToURRobotState(*rtdeState, m_robotInstance)));
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, "", "Could not read the UR robot's state: " << e.what());
			}
		}
		return WorkContinuation{start + period, true};
	}
}
