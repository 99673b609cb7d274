/*
 * Drives a robot runner through a small subclass, with no hardware behind it. The subclass lets a
 * test choose the reported status and exposes the active-motion record and the publishing call, so
 * each test plays the part of the control loop itself. States go in through publishState() and
 * come out through lastState() and signalNewState; motions begin with startMotion() and end when
 * the test fulfils the promise or resets the record. Where log output is checked, the capturing
 * sink is created before the runner, because constructing a runner can already log.
 */
#include "RobotRunner.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Parameter.h>
#include <Core/Properties.h>
#include <Support/CapturingLogSink.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// The model is loaded once, on the first call, and shared as const by later calls. Each call
	// still returns a fresh instance, so a pose set in one test cannot leak into another.
	std::shared_ptr<RobotInstance> newInstance()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"}));
		return std::make_shared<RobotInstance>(model);
	}

	// Builds a new object on each call, so tests can tell states apart by pointer alone.
	std::shared_ptr<const RobotState> stateOf(const std::shared_ptr<const RobotInstance>& instance)
	{
		return std::make_shared<const RobotState>(instance);
	}

	/// Where a networked robot is reached.
	class AddressLocation : public RobotLocation
	{
	public:
		// Passing this ties the parameter to its owner, which is how the configuration test can
		// read and write it under the key "ip".
		Vantorel::Parameter<std::string> ip{"ip", "192.0.2.1", this};
	};

	// Stands in for a real generator where a test needs nothing but its address to compare.
	class NoMotionGenerator : public MotionGeneratorBase
	{
	public:
		bool init(const RobotState&) override { return true; }
		bool requestStop() override { return true; }
	};

	// Gives a motion a controller without a generator. It needs a DynamicsInterface, and the tests
	// pass the runner itself for that.
	class ZeroTorqueController : public PureTorqueController
	{
	public:
		explicit ZeroTorqueController(DynamicsInterface& dynamics) : PureTorqueController(nullptr, dynamics) {}
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo&) override { return {}; }

	protected:
		bool initImpl() override { return true; }
	};

	/// A runner whose status the test sets and whose motions the test starts and ends.
	class TestRunner : public RobotRunner
	{
	public:
		// Takes over the location; either argument may be null, which the configuration test
		// relies on.
		TestRunner(std::unique_ptr<RobotLocation> location, const std::shared_ptr<RobotInstance>& instance)
			: RobotRunner(std::move(location), instance, RateLimits{})
		{
		}

		using RobotRunner::m_activeMotion;
		using RobotRunner::publishState;

		RunnerStatus status() const override { return currentStatus; }
		bool connect() override { return true; }
		bool disconnect() override { return true; }
		bool isMoving() const override { return false; }
		bool isError() const override { return false; }
		bool canStartNewMotion() const override { return true; }
		bool tryRecoverFromError() override { return true; }
		void stopMotion() override {}

		// Fills the record the way a starting motion would. Calling emplace() destroys a record
		// that is still present, so an unfinished earlier motion would end in a broken promise.
		// The future is shared because the record keeps one copy and the caller gets another,
		// which stays usable after the record is reset.
		std::shared_future<bool> startMotion(std::unique_ptr<MotionGeneratorBase> generator, std::unique_ptr<TorqueControllerBase> controller)
		{
			m_activeMotion.emplace();
			m_activeMotion->generator = std::move(generator);
			m_activeMotion->controller = std::move(controller);
			m_activeMotion->future = m_activeMotion->promise.get_future().share();
			return m_activeMotion->future;
		}

		RunnerStatus currentStatus = RunnerStatus::NotConnected;
	};
}

TEST(RobotRunner, LocationIsKeptAndAnnounced)
{
	CapturingLogSink log;
	const auto instance = newInstance();
	auto location = std::make_unique<AddressLocation>();
	// Taken before the move, since the unique_ptr is null afterwards.
	auto* given = location.get();
	TestRunner withLocation(std::move(location), instance);
	EXPECT_EQ(withLocation.robotLocation(), given);
	EXPECT_EQ(log.count(1, "", "The robot location type has changed"), 1);

	// Clears the first runner's message so that the check below sees just what constructing
	// without a location logs, which must be nothing.
	log.clear();
	TestRunner without(nullptr, instance);
	EXPECT_EQ(without.robotLocation(), nullptr);
	EXPECT_TRUE(log.messages().empty());
}

TEST(RobotRunner, ConnectedMeansAnyStatusButNotConnected)
{
	TestRunner runner(nullptr, newInstance());
	const std::pair<RobotRunner::RunnerStatus, bool> cases[] = {
		{RobotRunner::RunnerStatus::NotConnected, false},
		{RobotRunner::RunnerStatus::UserStopped, true},
		{RobotRunner::RunnerStatus::Idle, true},
		{RobotRunner::RunnerStatus::Moving, true},
		{RobotRunner::RunnerStatus::MovingExternally, true},
		{RobotRunner::RunnerStatus::Error, true},
	};
	for (const auto& [status, connected] : cases)
	{
		runner.currentStatus = status;
		// The number streamed here tells which row failed, as the loop has no other trace.
		EXPECT_EQ(runner.isConnected(), connected) << static_cast<int>(status);
	}
	// Pins the numeric value as well, which comparisons by name would not notice changing.
	EXPECT_EQ(static_cast<int>(RobotRunner::RunnerStatus::Error), 5);
}

TEST(RobotRunner, PublishedStateReachesEveryListenerOnceAndStaysLast)
{
	CapturingLogSink log;
	const auto instance = newInstance();
	TestRunner runner(nullptr, instance);
	EXPECT_FALSE(runner.lastState());

	// Raw pointers are enough to check both identity and call count; the local state below keeps
	// the object alive while they are compared.
	std::vector<const RobotState*> first, second;
	runner.signalNewState.connect([&](std::shared_ptr<const RobotState> s) { first.push_back(s.get()); });
	runner.signalNewState.connect([&](std::shared_ptr<const RobotState> s) { second.push_back(s.get()); });

	const auto state = stateOf(instance);
	runner.publishState(state);
	EXPECT_EQ(runner.lastState(), state);
	EXPECT_EQ(first, std::vector<const RobotState*>{state.get()});
	EXPECT_EQ(second, std::vector<const RobotState*>{state.get()});

	// A null state is refused as a whole: the last state stays, no listener is called and one
	// message is logged.
	runner.publishState(nullptr);
	EXPECT_EQ(runner.lastState(), state);
	EXPECT_EQ(first.size(), 1u);
	EXPECT_EQ(log.count(4, "", "Invalid state to publish"), 1);
}

TEST(RobotRunner, DestroyingTheRunnerDisconnectsItsListeners)
{
	// Declared outside the inner scope so that it outlives the runner and can be asked about its
	// connections afterwards.
	Vantorel::SignalReceiver receiver;
	std::shared_ptr<Vantorel::SignalConnection> plain;
	{
		TestRunner runner(nullptr, newInstance());
		runner.signalNewState.connect(&receiver, [](std::shared_ptr<const RobotState>) {});
		// A connection without a receiver. Holding the shared_ptr keeps the connection object
		// alive after the signal is gone, so its state can still be queried.
		plain = runner.signalNewState.connect([](std::shared_ptr<const RobotState>) {});
		EXPECT_EQ(receiver.connectionCount(), 1u);
		EXPECT_TRUE(plain->isConnected());
	}
	EXPECT_EQ(receiver.connectionCount(), 0u);
	EXPECT_FALSE(plain->isConnected());
}

TEST(RobotRunner, ActiveMotionIsReportedUntilTheRecordIsReset)
{
	TestRunner runner(nullptr, newInstance());
	EXPECT_FALSE(runner.currentMotionFuture());
	EXPECT_EQ(runner.activeMotionGenerator(), nullptr);

	// A generator motion that ends well.
	auto generator = std::make_unique<NoMotionGenerator>();
	auto* generatorPtr = generator.get();
	auto future = runner.startMotion(std::move(generator), nullptr);
	EXPECT_EQ(runner.activeMotionGenerator(), generatorPtr);
	ASSERT_TRUE(runner.currentMotionFuture());
	// Plays the control thread: it fulfils the promise while the test thread waits on its own copy
	// of the future.
	std::thread control([&] { runner.m_activeMotion->promise.set_value(true); });
	// The wait is bounded so that a lost result fails the test instead of hanging it.
	ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	// The future can become ready before set_value() has returned, so the thread must be joined
	// before the record holding the promise is reset.
	control.join();
	EXPECT_TRUE(runner.currentMotionFuture()->get());
	runner.m_activeMotion.reset();
	EXPECT_FALSE(runner.currentMotionFuture());
	// The result outlives the record, because this copy of the shared future still holds it.
	EXPECT_TRUE(future.get());

	// A torque-controlled motion has a future but no generator.
	auto broken = runner.startMotion(nullptr, std::make_unique<ZeroTorqueController>(runner));
	ASSERT_TRUE(runner.currentMotionFuture());
	EXPECT_EQ(runner.activeMotionGenerator(), nullptr);
	// Dropping a record whose motion never ended leaves its waiters with a broken promise.
	runner.m_activeMotion.reset();
	try
	{
		broken.get();
		FAIL() << "expected a broken promise";
	}
	catch (const std::future_error& e)
	{
		EXPECT_EQ(e.code(), std::future_errc::broken_promise);
	}
}

TEST(RobotRunner, ConfigurationWritesLocationAndInstanceBlocks)
{
	CapturingLogSink log;
	// With neither location nor instance, both blocks are still created but stay empty, and each
	// gap is logged once.
	TestRunner bare(nullptr, nullptr);
	Properties empty;
	bare.configuration(&empty);
	ASSERT_NE(empty.subProperties("Location"), nullptr);
	ASSERT_NE(empty.subProperties("Instance"), nullptr);
	EXPECT_TRUE(empty.subProperties("Location")->paramNames().empty());
	EXPECT_TRUE(empty.subProperties("Instance")->paramNames().empty());
	EXPECT_EQ(log.count(3, "RobotRunner", "Could not get robot location configuration"), 1);
	EXPECT_EQ(log.count(3, "RobotRunner", "Could not get robot instance configuration"), 1);

	// The blocks exist now, but there is nothing to apply them to, so each one is reported.
	bare.configure(&empty);
	EXPECT_EQ(log.count(3, "RobotRunner", "Could not configure robot location"), 1);
	EXPECT_EQ(log.count(3, "RobotRunner", "Could not configure robot instance"), 1);
	// Without a "Location" block there is nothing to apply, so the running count stays at 1 from
	// the call above.
	Properties none;
	bare.configure(&none);
	EXPECT_EQ(log.count(3, "RobotRunner", "Could not configure robot location"), 1);
	// Null properties must be tolerated in both directions.
	bare.configure(nullptr);
	bare.configuration(nullptr);

	log.clear();
	const auto instance = newInstance();
	TestRunner runner(std::make_unique<AddressLocation>(), instance);
	Properties written;
	runner.configuration(&written);
	std::string ip;
	ASSERT_NE(written.subProperties("Location"), nullptr);
	EXPECT_TRUE(written.subProperties("Location")->param("ip", ip));
	EXPECT_EQ(ip, "192.0.2.1");
	ASSERT_NE(written.subProperties("Instance"), nullptr);
	EXPECT_TRUE(written.subProperties("Instance")->hasParam("World_T_Base"));

	Properties changed;
	// Just one block is given; the absent "Instance" block must not cause a message, as the last
	// check confirms.
	changed.addSubProperties("Location")->setParam("ip", std::string("198.51.100.7"));
	runner.configure(&changed);
	// The cast is valid because this runner was built with an AddressLocation.
	EXPECT_EQ(static_cast<AddressLocation*>(runner.robotLocation())->ip.value(), "198.51.100.7");
	EXPECT_EQ(log.countContaining("Could not"), 0);
}

TEST(RobotRunner, MovingLeavesTheListenersBehind)
{
	const auto instance = newInstance();
	TestRunner source(std::make_unique<AddressLocation>(), instance);
	int sourceListener = 0;
	source.signalNewState.connect([&](std::shared_ptr<const RobotState>) { ++sourceListener; });
	const auto state = stateOf(instance);
	source.publishState(state);
	auto generator = std::make_unique<NoMotionGenerator>();
	auto* generatorPtr = generator.get();
	source.startMotion(std::move(generator), nullptr);
	// Read before the move, to show that the very same location object is handed over.
	auto* location = source.robotLocation();

	TestRunner moved(std::move(source));
	EXPECT_EQ(moved.robotLocation(), location);
	EXPECT_EQ(moved.lastState(), state);
	EXPECT_EQ(moved.activeMotionGenerator(), generatorPtr);
	EXPECT_EQ(moved.signalNewState.connectionCount(), 0u);
	moved.publishState(state);
	// Still 1 from the publication before the move; publishing through the new runner does not
	// reach the old listener.
	EXPECT_EQ(sourceListener, 1);

	// Assignment drops the target's own listeners first.
	TestRunner target(nullptr, instance);
	int targetListener = 0;
	target.signalNewState.connect([&](std::shared_ptr<const RobotState>) { ++targetListener; });
	target = std::move(moved);
	EXPECT_EQ(target.signalNewState.connectionCount(), 0u);
	EXPECT_EQ(target.robotLocation(), location);
	EXPECT_EQ(target.activeMotionGenerator(), generatorPtr);
	target.publishState(state);
	EXPECT_EQ(targetListener, 0);
	// Ends the unfinished motion here. Its future was discarded at the start, so nobody is left to
	// see the broken promise.
	target.m_activeMotion.reset();
}

TEST(RobotRunner, LastStateIsSafeToReadWhileStatesArrive)
{
	const auto instance = newInstance();
	TestRunner runner(nullptr, instance);
	std::vector<std::shared_ptr<const RobotState>> states;
	for (int i = 0; i < 200; ++i)
		states.push_back(stateOf(instance));

	std::atomic<bool> done{false};
	// The values read are discarded; what matters is that reads overlap with the 20 x 200 = 4000
	// publications below.
	std::thread reader([&] {
		while (!done.load())
			(void)runner.lastState();
	});
	for (int round = 0; round < 20; ++round)
		for (const auto& s : states)
			runner.publishState(s);
	// Must come before join(), as the reader loops until it sees this flag.
	done = true;
	reader.join();
	// Each round ends with the last element, so that is the state left over.
	EXPECT_EQ(runner.lastState(), states.back());
}
