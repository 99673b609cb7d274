/*
 * Checks the algorithms that create a stream, optionally open and start it, and then keep it or
 * hand it over. A global script tells the test streams where to fail and counts how many are
 * alive, opened and started, since the streams are built inside the algorithm and cannot be
 * reached beforehand. The tests configure an algorithm, call compute() and then look at its
 * status, its stream and the log. The fixture resets the script before each test and afterwards
 * expects that no stream is left alive.
 */
#include <Lib/CreateStreamAlgorithm.h>

#include <Core/Parameter.h>
#include <Lib/Data.h>
#include <Stream/Stream.h>

#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace Vantorel;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// What the test streams do and report; reset by each test.
	struct Script
	{
		bool throwInConstructor = false;
		bool throwInOpen = false;
		bool openResult = true;
		bool startResult = true;
		int alive = 0;
		int opens = 0;
		int starts = 0;
	};
	Script g_script;

	// A stream with one parameter, whose hooks follow the script.
	class ScriptedStream : public Stream
	{
	public:
		explicit ScriptedStream(const std::string& name) : Stream(name)
		{
			if (g_script.throwInConstructor)
				throw std::runtime_error("no device");
			// Counted only after the possible throw, because the destructor does not run for an
			// object whose constructor failed. Counting earlier would leave `alive` one too high.
			++g_script.alive;
		}
		~ScriptedStream() override
		{
			// Closing here runs closeImpl() and stopImpl() while this class's overrides are still
			// in place; in the base destructor, virtual calls no longer reach them.
			close();
			--g_script.alive;
		}

		Parameter<int> rate{"rate", 10, this};

	protected:
		bool openImpl() override
		{
			++g_script.opens;
			if (g_script.throwInOpen)
				throw std::runtime_error("port busy");
			return g_script.openResult;
		}
		bool closeImpl() override { return true; }
		bool startImpl() override
		{
			++g_script.starts;
			return g_script.startResult;
		}
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	// Built on a selection of exactly one item.
	class FollowingStream : public ScriptedStream
	{
	public:
		// Remembers only the size of the selection, which lets a test see that the data list
		// reached the constructor.
		FollowingStream(const DataList& data, const std::string& name) : ScriptedStream(name), followed(data.size()) {}
		// Closed here, while this is still the object the stream's worker calls into: the base's
		// destructor would close it only after this part of the object is gone.
		~FollowingStream() override { close(); }
		static bool isCompatible(const DataList& data) { return data.size() == 1; }
		std::size_t followed;
	};

	class Item : public Data
	{
	};
}

// The specialization supplies the default name of a created stream. It must be declared before the
// algorithm templates are instantiated with this stream class.
template <>
struct Vantorel::CreatedStreamName<ScriptedStream>
{
	static std::string get() { return "Scripted Stream"; }
};
template <>
struct Vantorel::CreatedStreamName<FollowingStream>
{
	static std::string get() { return "Following Stream"; }
};

namespace
{
	using DeviceAlgorithm = CreateStreamIoAlgorithm<ScriptedStream, true, false>;
	using FollowerAlgorithm = CreateStreamAlgorithm<FollowingStream, true, true, true>;

	class CreateStreamAlgorithmTest : public ::testing::Test
	{
	protected:
		void SetUp() override { g_script = Script(); }
		// Runs after the test body's local objects are gone, so algorithms and lists declared
		// there have already released their streams.
		void TearDown() override { EXPECT_EQ(g_script.alive, 0) << "every stream that was not handed over has ended"; }

		static std::unique_ptr<FollowerAlgorithm> follower(const DataList& data)
		{
			// Starts as null, so if creation fails the returned pointer is empty. The downcast
			// relies on createCompatible() making an object of the very class it is called on.
			Algorithm* created = nullptr;
			EXPECT_TRUE(FollowerAlgorithm::createCompatible(data, &created));
			return std::unique_ptr<FollowerAlgorithm>(static_cast<FollowerAlgorithm*>(created));
		}

		Item m_item;
	};

	Properties flags(std::initializer_list<std::pair<const char*, bool>> values)
	{
		Properties properties;
		for (const auto& [key, value] : values)
			properties.setParam(key, value);
		return properties;
	}
}

TEST_F(CreateStreamAlgorithmTest, TheFlagsAreReadFromTheFirstKeyPresent)
{
	struct Case
	{
		const char* what;
		Properties properties;
		bool open;
		bool start;
	};
	// Each row gives the expected open and start flags. In the second row "open" is false and
	// "connect" is true: the first key found decides, so the result is false and "connect" is not
	// consulted.
	const Case cases[] = {
		{"nothing keeps the defaults", Properties(), true, false},
		{"open wins over connect", flags({{"open", false}, {"connect", true}}), false, false},
		{"autoOpen before connect", flags({{"autoOpen", false}, {"connect", true}}), false, false},
		{"connect alone", flags({{"connect", false}}), false, false},
		{"autoStart alone", flags({{"autoStart", true}}), true, true},
		{"start wins over autoStart", flags({{"start", false}, {"autoStart", true}}), true, false},
	};
	for (const auto& c : cases)
	{
		DeviceAlgorithm algorithm;
		algorithm.configure(&c.properties);
		EXPECT_EQ(algorithm.openFlag(), c.open) << c.what;
		EXPECT_EQ(algorithm.startFlag(), c.start) << c.what;
	}
}

TEST_F(CreateStreamAlgorithmTest, OpenFalseWithConnectTrueCreatesAStreamThatIsNeitherOpenedNorStarted)
{
	DeviceAlgorithm algorithm;
	// Start is requested on purpose, to show that a stream which was not opened is not started
	// either.
	const Properties properties = flags({{"open", false}, {"connect", true}, {"start", true}});
	algorithm.configure(&properties);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	ASSERT_NE(algorithm.stream(), nullptr);
	EXPECT_EQ(g_script.opens, 0);
	EXPECT_EQ(g_script.starts, 0) << "start has no effect without open";
	EXPECT_EQ(algorithm.stream()->currentState(), Stream::State::Closed);
}

TEST_F(CreateStreamAlgorithmTest, DefaultsDecideWhetherTheStreamRuns)
{
	DeviceAlgorithm device; // open, not start
	device.compute();
	ASSERT_NE(device.stream(), nullptr);
	EXPECT_EQ(device.stream()->currentState(), Stream::State::Opened);
	EXPECT_EQ(device.stream()->name(), "Scripted Stream");

	// The follower needs a selection of exactly one item; `followed` later confirms that the size
	// 1 was passed on.
	auto algorithm = follower(DataList({&m_item}));
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 0);
	ASSERT_NE(algorithm->stream(), nullptr);
	EXPECT_EQ(algorithm->stream()->currentState(), Stream::State::Running);
	EXPECT_EQ(static_cast<FollowingStream*>(algorithm->stream())->followed, 1u);
	EXPECT_EQ(algorithm->stream()->name(), "Following Stream");
}

TEST_F(CreateStreamAlgorithmTest, AFailingOpenOrStartKeepsTheStreamWithStatusOne)
{
	// The first round refuses to open and would allow starting; the second opens and then refuses
	// to start. Both must end with status 1 and the stream kept.
	for (const bool failOpen : {true, false})
	{
		g_script.openResult = !failOpen;
		g_script.startResult = failOpen;
		auto algorithm = follower(DataList({&m_item}));
		CapturingLogSink log;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_NE(algorithm->stream(), nullptr) << "the stream stays the output";
		EXPECT_TRUE(log.messages().empty()) << "nothing is logged for a refused open or start";
	}
}

TEST_F(CreateStreamAlgorithmTest, AThrowingConstructorLeavesNoStreamAndSaysWhy)
{
	auto algorithm = follower(DataList({&m_item}));
	// The first run succeeds so that a stream is held before the failure. The failed second run
	// must then drop it instead of leaving the old one as its output.
	algorithm->compute();
	ASSERT_NE(algorithm->stream(), nullptr);

	g_script.throwInConstructor = true;
	CapturingLogSink log;
	algorithm->compute();
	EXPECT_EQ(algorithm->stream(), nullptr);
	EXPECT_EQ(algorithm->status(), 1);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 4);
	EXPECT_EQ(log.messages()[0].category, "");
	EXPECT_EQ(log.messages()[0].message, "Could not instantiate a new Stream: no device");
}

TEST_F(CreateStreamAlgorithmTest, TheIoAlgorithmLogsFailuresAfterConstructionButLetsConstructionFailuresThrough)
{
	DeviceAlgorithm algorithm;
	algorithm.compute();
	Stream* first = algorithm.stream();
	ASSERT_NE(first, nullptr);

	g_script.throwInConstructor = true;
	// Unlike the other algorithm, this one lets the constructor's exception out, and it does so
	// before touching its state: both the first stream and status 0 remain.
	EXPECT_THROW(algorithm.compute(), std::runtime_error);
	EXPECT_EQ(algorithm.stream(), first) << "the algorithm keeps what it had";
	EXPECT_EQ(algorithm.status(), 0);

	g_script.throwInConstructor = false;
	// The constructor now succeeds and opening throws. From that point the exception is caught and
	// logged, and the previously held stream is gone as well.
	g_script.throwInOpen = true;
	CapturingLogSink log;
	algorithm.compute();
	EXPECT_EQ(algorithm.stream(), nullptr);
	EXPECT_EQ(algorithm.status(), 1);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].category, "CreateStreamIoAlgorithm");
	EXPECT_EQ(log.messages()[0].message, "Could not instantiate a new Stream: port busy");
}

TEST_F(CreateStreamAlgorithmTest, ConfigurationIsTheKeptPropertiesBeforeComputeAndTheStreamsAfter)
{
	DeviceAlgorithm algorithm;
	Properties given;
	given.setParam("rate", 25);
	given.setParam("open", true);
	given.setParam("note", std::string("kept"));
	algorithm.configure(&given);

	// No stream exists yet, so the algorithm returns what it was given, including "note", which no
	// parameter reads.
	Properties before;
	algorithm.configuration(&before);
	EXPECT_TRUE(before.hasParam("note")) << "a copy of everything configured";
	EXPECT_TRUE(before.hasParam("open"));

	algorithm.compute();
	// The cast is valid because this algorithm creates ScriptedStream objects.
	auto* stream = static_cast<ScriptedStream*>(algorithm.stream());
	EXPECT_EQ(stream->rate.value(), 25) << "the new stream is configured with the kept properties";
	Properties after;
	algorithm.configuration(&after);
	// Once a stream exists the answer comes from it alone, so "open" and "note" disappear and just
	// its single parameter is left.
	EXPECT_EQ(after.paramNames(), std::vector<std::string>{"rate"}) << "only the stream's own configuration";

	Properties change;
	change.setParam("rate", 40);
	algorithm.configure(&change);
	EXPECT_EQ(stream->rate.value(), 40) << "the held stream follows later configurations";
}

TEST_F(CreateStreamAlgorithmTest, OnlyAMatchingSelectionCreatesTheAlgorithm)
{
	Item other;
	Algorithm* created = nullptr;
	EXPECT_FALSE(FollowerAlgorithm::createCompatible(DataList(), &created));
	EXPECT_FALSE(FollowerAlgorithm::createCompatible(DataList({&m_item, &other}), &created));
	// A refused selection must leave the output pointer untouched.
	EXPECT_EQ(created, nullptr);
	// With a null output pointer the call only answers whether the selection fits; nothing is
	// created.
	EXPECT_TRUE(FollowerAlgorithm::createCompatible(DataList({&m_item}), nullptr));
}

TEST_F(CreateStreamAlgorithmTest, AHandedOverStreamOutlivesTheAlgorithmAndAnUntakenOneDoesNot)
{
	// Declared outside the inner scope so that it outlives the algorithm and keeps the first
	// stream alive.
	OwningDataList output;
	{
		auto algorithm = follower(DataList({&m_item}));
		algorithm->compute();
		output = algorithm->takeOutput();
		ASSERT_EQ(output.size(), 1u);
		algorithm->compute(); // a second stream, never taken
		// One stream belongs to `output` and the second to the algorithm.
		EXPECT_EQ(g_script.alive, 2);
		// The returned list is a temporary that ends with this statement and takes the second
		// stream with it, so `alive` falls to 1. The next compute() raises it to 2 again.
		EXPECT_EQ(algorithm->takeOutput().size(), 1u) << "the new stream can be handed over too";
		algorithm->compute();
		EXPECT_EQ(g_script.alive, 2) << "the second stream ended with the list it was handed over in";
	}
	EXPECT_EQ(g_script.alive, 1) << "only the stream nobody took ended with the algorithm";
	// Replacing the list ends the remaining stream.
	output = OwningDataList();
}
