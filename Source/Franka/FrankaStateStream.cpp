#include "Franka/FrankaStateStream.h"

#include "Constants.h"
#include "DeferredStreamStop.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/StoppableThread.h>

#include <franka/exception.h>
#include <franka/robot.h>

#include <atomic>
#include <mutex>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "Robotics.FrankaStateStream";
		/// How many control cycles the library keeps for the report of an aborted motion.
		constexpr size_t kLogSize = 50;
	}

	struct FrankaStateStream::Private
	{
		FrankaLocation location;
		/// Guards `robot`: the life-cycle thread replaces it, query threads use it, the reader
		/// drops it when the connection broke. The reader uses it without the lock; it is
		/// stopped before the life-cycle thread lets the connection go.
		std::mutex robotMutex;
		std::unique_ptr<franka::Robot> robot;
		/// Guards `lastNativeState` and `hasNativeState` between the reader and the queries.
		std::mutex nativeMutex;
		franka::RobotState lastNativeState;
		bool hasNativeState = false;
		/// Whether the reader is inside the robot's read loop; the queries read the robot
		/// directly only when it is not.
		std::atomic<bool> reading{false};
		/// Stops the stream when the reader finds the connection gone.
		std::unique_ptr<DeferredStreamStop> stopAfterLoss;
		/// Only the life-cycle thread touches it; declared last, so that it ends first.
		std::unique_ptr<Vantorel::Threading::StoppableThread> reader;
	};

	FrankaStateStream::FrankaStateStream(const FrankaLocation& location, const std::string& name)
		: RobotStateStream(ROBOT_NAME_FRANKA_PANDA, RobotStreamType::State, name), d(std::make_unique<Private>())
	{
		d->location = location;
		d->stopAfterLoss = std::make_unique<DeferredStreamStop>(*this);
		if (auto model = frankaPandaArmRobotModel())
			init(std::make_shared<RobotInstance>(model));
	}

	FrankaStateStream::~FrankaStateStream()
	{
		d->stopAfterLoss->finish();
		close();
		d->reader.reset();
	}

	std::string FrankaStateStream::uuid() const { return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))); }

	std::string FrankaStateStream::address() const { return d->location.ip.value(); }

	bool FrankaStateStream::openImpl()
	{
		const std::string ip = address();
		VANTOREL_LOG(2, kCategory, "Connecting to the Franka robot at the IP address " << ip);
		try
		{
			auto robot = std::make_unique<franka::Robot>(ip, franka::RealtimeConfig::kIgnore, kLogSize);
			std::lock_guard<std::mutex> lock(d->robotMutex);
			d->robot.swap(robot);
			return true;
		}
		catch (const franka::NetworkException&)
		{
			VANTOREL_LOG(4, kCategory, "Could not connect to the Franka robot at the IP address " << ip);
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(4, kCategory, "Could not connect to the Franka robot at the IP address " << ip);
			VANTOREL_LOG(4, kCategory, e.what());
		}
		return false;
	}

	bool FrankaStateStream::closeImpl()
	{
		// A stream closed while running was stopped by the host first; this guards the case
		// that a reader still exists, so that it never reads a released connection.
		d->reader.reset();
		std::lock_guard<std::mutex> lock(d->robotMutex);
		d->robot.reset();
		return true;
	}

	bool FrankaStateStream::startImpl()
	{
		{
			std::lock_guard<std::mutex> lock(d->robotMutex);
			if (!d->robot)
				return false;
		}
		d->reader.reset();
		d->stopAfterLoss->newRun();
		d->reader = std::make_unique<Vantorel::Threading::StoppableThread>([this] { read(); });
		return true;
	}

	bool FrankaStateStream::stopImpl()
	{
		d->reader.reset();
		return true;
	}

	std::optional<Vantorel::Stream::WorkContinuation> FrankaStateStream::doWork() { return std::nullopt; }

	void FrankaStateStream::read()
	{
		// The connection outlives the reader (close and stop end the reader first).
		franka::Robot* robot = nullptr;
		{
			std::lock_guard<std::mutex> lock(d->robotMutex);
			robot = d->robot.get();
		}
		if (!robot)
			return;
		struct Reading
		{
			std::atomic<bool>& flag;
			explicit Reading(std::atomic<bool>& f) : flag(f) { flag.store(true); }
			~Reading() { flag.store(false); }
		} reading(d->reading);
		const std::shared_ptr<const RobotInstance> instance = robotInstance();
		try
		{
			readWith(*robot, instance);
		}
		catch (const franka::Exception& e)
		{
			// The robot library ends a read only when the connection is gone: said once, and the
			// stream stops, so that its state shows it; closing and opening connects again.
			VANTOREL_LOG(4, kCategory, "Lost the connection to the Franka robot at the IP address " << address() << ": " << e.what());
			{
				// The broken connection is of no further use: the stream stays open without one,
				// as after a failed connection, and refuses to start until it is opened again.
				std::lock_guard<std::mutex> lock(d->robotMutex);
				d->robot.reset();
			}
			d->stopAfterLoss->request();
		}
	}

	void FrankaStateStream::readWith(franka::Robot& robot, const std::shared_ptr<const RobotInstance>& instance)
	{
		robot.read([this, &instance](const franka::RobotState& state) {
			{
				std::lock_guard<std::mutex> lock(d->nativeMutex);
				d->lastNativeState = state;
				d->hasNativeState = true;
			}
			publishNewData(std::make_shared<const RobotState>(frankaRobotStateToRobotState(state, instance)));
			// The reader starts while the host still reports the stream as starting.
			return isStateOneOf({State::Starting, State::Running}) && !Vantorel::Threading::StoppableThread::isStopRequested();
		});
	}

	std::optional<Eigen::Isometry3d> FrankaStateStream::flange_T_effector_nominal()
	{
		if (d->reading.load())
		{
			std::lock_guard<std::mutex> lock(d->nativeMutex);
			if (!d->hasNativeState)
				return std::nullopt;
			return frankaPoseToIsom3(d->lastNativeState.F_T_NE);
		}
		std::lock_guard<std::mutex> lock(d->robotMutex);
		if (!d->robot)
			return std::nullopt;
		try
		{
			return frankaPoseToIsom3(d->robot->readOnce().F_T_NE);
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(3, kCategory, "Could not read the robot's nominal end effector: " << e.what());
			return std::nullopt;
		}
	}

	bool FrankaStateStream::set_flange_T_effector_nominal(const Eigen::Isometry3d& flange_T_effector)
	{
		const std::optional<Eigen::Isometry3d> nominal = flange_T_effector_nominal();
		if (!nominal)
			return false;
		const Eigen::Isometry3d nominal_T_effector = nominal->inverse(Eigen::Isometry) * flange_T_effector;
		std::lock_guard<std::mutex> lock(d->robotMutex);
		if (!d->robot)
			return false;
		try
		{
			d->robot->setEE(isom3ToFrankaPose(nominal_T_effector));
			return true;
		}
		catch (const franka::Exception& e)
		{
			VANTOREL_LOG(3, kCategory, "Could not set the robot's end effector: " << e.what());
			return false;
		}
	}
}
