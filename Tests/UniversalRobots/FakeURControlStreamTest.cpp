/*
 * Checks how the simulated UR arm picks its robot model from a type string, publishes its state
 * and shares its analog inputs between threads. A listener connected to the stream's signal stores
 * each record with the thread that delivered it, so the tests can tell states published inside a
 * call from those of the stream's worker. Which records a test sees depends on whether the
 * listener is connected before or after init(), because init() itself publishes one. The last test
 * lets one writer and two readers compete for the analog state and looks for mixed values.
 */
#include "UniversalRobots/FakeURControlStream.h"

#include "Constants.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using namespace std::chrono_literals;
using Vantorel::Testing::CapturingLogSink;
using AnalogIoState = URRobotState::AnalogIoState;

namespace
{
	// Upper limit for a wait, not a delay: waitUntil() returns as soon as its condition holds, so
	// only a failing test takes this long.
	constexpr auto kDeadline = 30s;

	AnalogIoState analog(ToolAnalogType type0, double value0, ToolAnalogType type1, double value1)
	{
		AnalogIoState state;
		state.input0 = {type0, value0};
		state.input1 = {type1, value1};
		return state;
	}

	// Exact comparison of doubles is right here, because the values are expected back as they were
	// stored, with no arithmetic in between.
	bool same(const AnalogIoState::Input& a, const AnalogIoState::Input& b) { return a.type == b.type && a.value == b.value; }
	bool same(const AnalogIoState& a, const AnalogIoState& b) { return same(a.input0, b.input0) && same(a.input1, b.input1); }

	/// One published record as the listeners see it.
	struct Seen
	{
		std::thread::id thread;
		/// Null when the state was not a `URRobotState`.
		std::shared_ptr<const URRobotState> state;
	};

	/// Records what a stream publishes and lets a test wait for a condition on it.
	class Listener
	{
	public:
		explicit Listener(FakeURControlStream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				std::shared_ptr<const URRobotState> state;
				// The aliasing constructor makes the pointer share ownership of the whole record
				// while pointing at the state inside it, so the state stays valid for as long as
				// the test keeps it. If the cast fails the stored pointer is null, which the tests
				// check for.
				if (record && record->robotState())
					state = std::shared_ptr<const URRobotState>(data, dynamic_cast<const URRobotState*>(record->robotState()));
				std::lock_guard<std::mutex> lock(m_mutex);
				m_seen.push_back({std::this_thread::get_id(), std::move(state)});
				m_changed.notify_all();
			});
		}
		// The slot captures this, so it has to be disconnected before the members go. Declare a
		// listener after its stream, so that it is destroyed first.
		~Listener() { m_connection->disconnect(); }

		// Returns a copy taken under the lock, so a test can loop over it while the worker keeps
		// appending.
		std::vector<Seen> seen() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_seen;
		}
		// The condition runs with m_mutex held and must use the vector it is given; calling seen()
		// from it would lock the same mutex twice. Returns false if the deadline passes first.
		bool waitUntil(const std::function<bool(const std::vector<Seen>&)>& condition)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, kDeadline, [&] { return condition(m_seen); });
		}

	private:
		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		std::vector<Seen> m_seen;
		std::shared_ptr<Vantorel::SignalConnection> m_connection;
	};
}

TEST(FakeURControlStream, DefaultStreamIsASimulatedUR5eWhoseStatesCarryBothInputsAtFourMilliampere)
{
	FakeURControlStream stream;
	EXPECT_EQ(stream.name(), "Fake UR Robot Control Stream");
	EXPECT_EQ(stream.robotType(), "Universal Robots UR5e");
	EXPECT_EQ(stream.robotStreamType(), RobotStreamType::Simulated);
	// Connected before init() on purpose: the single record expected below is the one that init()
	// publishes.
	Listener listener(stream);

	ASSERT_TRUE(stream.init());
	ASSERT_NE(stream.robotInstance(), nullptr);
	EXPECT_EQ(stream.robotModel().get(), UR5eArmRobotModel().get());
	const std::vector<Seen> seen = listener.seen();
	ASSERT_EQ(seen.size(), 1u);
	ASSERT_NE(seen[0].state, nullptr) << "every published state is a URRobotState";
	EXPECT_TRUE(same(seen[0].state->analogIoState, analog(ToolAnalogType::Current, 4.0, ToolAnalogType::Current, 4.0)));
	EXPECT_EQ(seen[0].state->jointState().position.measured.size(), 6);
	EXPECT_TRUE(same(stream.analogIoState(), analog(ToolAnalogType::Current, 4.0, ToolAnalogType::Current, 4.0)));
}

TEST(FakeURControlStream, RobotTypeChoosesTheModelByExactMatchOnly)
{
	struct Case
	{
		std::function<std::unique_ptr<FakeURControlStream>()> make;
		std::function<std::shared_ptr<const RobotModel>()> model; // null: no instance
	};
	// "Universal Robots UR10" is a prefix of "Universal Robots UR10e", so this pair would expose a
	// match by prefix; the lower-case and trailing-blank names do the same for a match that
	// ignores case or trims.
	const std::vector<Case> cases = {
		{[] { return std::make_unique<FakeUR5ControlStream>("five"); }, &UR5ArmRobotModel},
		{[] { return std::make_unique<FakeURControlStream>("Universal Robots UR10e", "ten e"); }, &UR10eArmRobotModel},
		{[] { return std::make_unique<FakeURControlStream>("Universal Robots UR10", "ten"); }, &UR10ArmRobotModel},
		{[] { return std::make_unique<FakeURControlStream>("Universal Robots UR5e", "five e"); }, &UR5eArmRobotModel},
		{[] { return std::make_unique<FakeURControlStream>("universal robots ur5e", "lower case"); }, nullptr},
		{[] { return std::make_unique<FakeURControlStream>("Universal Robots UR5e ", "trailing blank"); }, nullptr},
		{[] { return std::make_unique<FakeURControlStream>("", "empty"); }, nullptr},
	};
	for (const Case& c : cases)
	{
		std::unique_ptr<FakeURControlStream> stream = c.make();
		SCOPED_TRACE(stream->name());
		CapturingLogSink log;
		if (c.model)
		{
			ASSERT_TRUE(stream->init());
			EXPECT_EQ(stream->robotModel().get(), c.model().get());
			continue;
		}
		stream->initRobotInstance();
		EXPECT_EQ(stream->robotInstance(), nullptr);
		// Without an instance the stream refuses to start instead of publishing nothing.
		EXPECT_TRUE(stream->open());
		EXPECT_FALSE(stream->start());
		EXPECT_FALSE(stream->isRunning());
		EXPECT_TRUE(log.contains("Could not create the robot instance"));
		EXPECT_FALSE(stream->lastRobotState().has_value());
	}
	EXPECT_EQ(FakeUR5ControlStream("five").robotType(), "Universal Robots UR5");
}

TEST(FakeURControlStream, AnExistingInstanceIsKept)
{
	FakeURControlStream stream("Universal Robots UR10", "ten");
	// The model deliberately disagrees with the stream's type, so an instance rebuilt from the
	// type string would be a different object and fail the comparison.
	auto instance = std::make_shared<RobotInstance>(UR5eArmRobotModel());
	ASSERT_TRUE(stream.init(instance));
	stream.initRobotInstance();
	stream.configure(nullptr);
	EXPECT_EQ(stream.robotInstance(), instance);
}

TEST(FakeURControlStream, SettingTheAnalogStatePublishesAtOnceAndTheWorkerCarriesItOn)
{
	FakeURControlStream stream;
	ASSERT_TRUE(stream.init());
	// Connected after init(), so the record published there is not counted and the first one seen
	// comes from setAnalogIoState().
	Listener listener(stream);

	// Stored as given: a type number the arm does not know and values outside any range.
	const AnalogIoState odd = analog(static_cast<ToolAnalogType>(7), -3.25, ToolAnalogType::Voltage, 42.0);
	stream.setAnalogIoState(odd);
	EXPECT_TRUE(same(stream.analogIoState(), odd));
	std::vector<Seen> seen = listener.seen();
	ASSERT_EQ(seen.size(), 1u) << "one state, published within the call";
	EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
	ASSERT_NE(seen[0].state, nullptr);
	EXPECT_TRUE(same(seen[0].state->analogIoState, odd));

	const AnalogIoState next = analog(ToolAnalogType::Voltage, 2.5, ToolAnalogType::Current, 12.0);
	ASSERT_TRUE(stream.open());
	ASSERT_TRUE(stream.start());
	stream.setAnalogIoState(next);
	ASSERT_TRUE(listener.waitUntil([&](const std::vector<Seen>& all) {
		for (const Seen& s : all)
			if (s.thread != std::this_thread::get_id())
				return true;
		return false;
	})) << "the worker publishes periodically";
	stream.stop();
	for (const Seen& s : listener.seen())
	{
		ASSERT_NE(s.state, nullptr);
		// The worker may publish between start() and the second set, when the state is still the
		// first one, so both values are accepted from it. The very last record must carry the new
		// value.
		if (s.thread != std::this_thread::get_id())
			EXPECT_TRUE(same(s.state->analogIoState, next) || same(s.state->analogIoState, odd));
	}
	EXPECT_TRUE(same(listener.seen().back().state->analogIoState, next));
	EXPECT_TRUE(same(stream.analogIoState(), next));
}

// Run under ThreadSanitizer by hand to check the lock as well as the values.
TEST(FakeURControlStream, AWriterAndReadersNeverSeeATornAnalogState)
{
	// The two states differ in each field, and within a state both inputs are equal, so a mixture
	// such as Current with 9.875 matches neither. The first also equals the stream's initial
	// state, so a read before the first write counts as whole.
	const AnalogIoState a = analog(ToolAnalogType::Current, 4.0, ToolAnalogType::Current, 4.0);
	const AnalogIoState b = analog(ToolAnalogType::Voltage, 9.875, ToolAnalogType::Voltage, 9.875);
	const auto whole = [&](const AnalogIoState& s) { return same(s, a) || same(s, b); };

	// Many fast writes first (a stream without an instance publishes nothing, so a write is
	// little more than the copy), then fewer on a running stream whose states are checked too.
	struct Phase
	{
		bool running;
		int writes;
	};
	for (const Phase phase : {Phase{false, 1000000}, Phase{true, 2000}})
	{
		SCOPED_TRACE(phase.running ? "running" : "without instance");
		// The unknown type matches no model and init() is skipped, so that phase has no instance
		// and its listener stays empty.
		FakeURControlStream stream(phase.running ? ROBOT_NAME_UR5E : std::string("no such arm"), "torn");
		if (phase.running)
		{
			ASSERT_TRUE(stream.init());
			ASSERT_TRUE(stream.open());
			ASSERT_TRUE(stream.start());
		}
		std::atomic<bool> done{false};
		std::atomic<int> torn{0};
		std::atomic<int> reads{0};
		Listener listener(stream);
		std::vector<std::thread> readers;
		for (int r = 0; r < 2; ++r)
			readers.emplace_back([&] {
				while (!done.load())
				{
					torn += whole(stream.analogIoState()) ? 0 : 1;
					++reads;
				}
			});
		std::thread writer([&] {
			for (int i = 0; i < phase.writes; ++i)
				stream.setAnalogIoState(i % 2 ? a : b);
			done = true;
		});
		// The writer sets the flag that ends the readers' loops, so they can be joined only after
		// it has finished.
		writer.join();
		for (std::thread& t : readers)
			t.join();
		stream.stop();
		EXPECT_EQ(torn.load(), 0);
		EXPECT_GT(reads.load(), 0);
		int publishedTorn = 0;
		// A record without a UR state counts as torn too: the conditional applies to the whole
		// "and" expression.
		for (const Seen& s : listener.seen())
			publishedTorn += s.state && whole(s.state->analogIoState) ? 0 : 1;
		EXPECT_EQ(publishedTorn, 0);
	}
}
