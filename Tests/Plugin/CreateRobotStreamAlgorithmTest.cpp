/*
 * Tests an algorithm that turns a robot type, a stream type, a start flag and a set of stream
 * properties into a robot stream. The parameters are checked through a configuration written out
 * and read back; the result is checked by running compute and then taking the output, which hands
 * the stream over once. Robot types live in a factory shared by the whole process, so tests that
 * need exact contents skip when others have registered types, while the rest only make sure that
 * the type they need is there. Failures show in the status, in an empty output and in the log,
 * whose sink has to exist before compute runs.
 */
#include "Plugin/CreateRobotStreamAlgorithm.h"

#include "Plugin/RobotTypesForTests.h"
#include "RobotStateStream.h"

#include <Core/Properties.h>
#include <Lib/Data.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
namespace RobotTypes = Vantorel::Testing::RobotTypes;

namespace
{
	/// What the algorithm's configuration says of one key.
	struct ShownKey
	{
		std::string value;
		int type;
		// An attribute that was never set is nullopt, which the tests tell apart from one that is
		// set to an empty text.
		std::optional<std::string> label;
		std::optional<std::string> values;
		std::optional<std::string> keys;
	};

	// Lets the algorithm write its configuration into a fresh set and reads one key from it. A key
	// without text gives "<absent>", so it cannot be mistaken for an empty value.
	ShownKey shown(const CreateRobotStreamAlgorithm& algorithm, const std::string& key)
	{
		Properties configuration;
		algorithm.configuration(&configuration);
		const std::string* value = configuration.paramText(key);
		return {value ? *value : "<absent>", configuration.paramType(key), configuration.paramAttribute(key, "label"),
			configuration.paramAttribute(key, "values"), configuration.paramAttribute(key, "keys")};
	}

	// Runs the algorithm and passes ownership of the first robot stream to the caller. The result
	// is null when the output holds none, as after a failed compute; the status can still be read
	// from the algorithm.
	std::unique_ptr<RobotStateStream> computeAndTake(CreateRobotStreamAlgorithm& algorithm)
	{
		algorithm.compute();
		OwningDataList output = algorithm.takeOutput();
		return output.extractFirst<RobotStateStream>();
	}
}

TEST(CreateRobotStreamAlgorithm, WithFrankaAsTheOnlyRobotOffersItForASimulatedStartedStream)
{
	// The exact lists below hold only while Franka is the sole registered type, so the test is
	// skipped when the registration reports otherwise.
	if (!RobotTypes::registerFranka())
		GTEST_SKIP() << "other tests of this process registered robot types";
	const CreateRobotStreamAlgorithm algorithm;

	EXPECT_EQ(algorithm.robotType.value(), "Franka Emika Panda");
	// The default stays empty although the current value names a robot: the choice is made from
	// the registered types when the algorithm is constructed.
	EXPECT_EQ(algorithm.robotType.defaultValue(), "");
	EXPECT_EQ(algorithm.streamType.value(), RobotStreamType::Simulated);
	EXPECT_TRUE(algorithm.start.value());
	EXPECT_EQ(algorithm.streamProperties().name(), "Stream Properties");
	EXPECT_TRUE(algorithm.streamProperties().isEmpty());

	const ShownKey robot = shown(algorithm, "robotType");
	EXPECT_EQ(robot.type, 9);
	EXPECT_EQ(robot.label, std::optional<std::string>("Robot type"));
	EXPECT_EQ(robot.values, std::optional<std::string>("Franka Emika Panda"));
	EXPECT_EQ(robot.keys, std::optional<std::string>("Franka Emika Panda"));
	const ShownKey stream = shown(algorithm, "streamType");
	// The configuration holds the stream type as a number, while its values attribute lists the
	// names in the order of those numbers.
	EXPECT_EQ(stream.value, "0");
	EXPECT_EQ(stream.type, 8);
	EXPECT_EQ(stream.label, std::optional<std::string>("Stream type"));
	EXPECT_EQ(stream.values, std::optional<std::string>("Simulated, State, Control"));
	const ShownKey start = shown(algorithm, "start");
	EXPECT_EQ(start.type, 0);
	EXPECT_EQ(start.label, std::optional<std::string>("Start"));

	Properties configuration;
	algorithm.configuration(&configuration);
	std::vector<std::string> children;
	// The child set is written even though it is empty, so a reader finds the name under which
	// stream properties belong.
	for (const Properties* child : std::as_const(configuration).subProperties())
		children.push_back(child->name());
	EXPECT_EQ(children, std::vector<std::string>{"Stream Properties"});
}

TEST(CreateRobotStreamAlgorithm, ChoicesListEveryRobotInRegistrationOrderJoinedWithoutBlanks)
{
	if (!RobotTypes::registerFranka())
		GTEST_SKIP() << "other tests of this process registered robot types";
	// Registered second, so it has to come second in the list, and the preselected robot remains
	// the first one.
	RobotTypes::registerStreamlessRobot();
	const CreateRobotStreamAlgorithm algorithm;
	EXPECT_EQ(shown(algorithm, "robotType").values, std::optional<std::string>("Franka Emika Panda,Streamless Test Robot"));
	EXPECT_EQ(shown(algorithm, "robotType").keys, std::optional<std::string>("Franka Emika Panda,Streamless Test Robot"));
	EXPECT_EQ(algorithm.robotType.value(), "Franka Emika Panda");
}

TEST(CreateRobotStreamAlgorithm, WithoutRobotTypesTheChoiceIsEmptyAndComputeFails)
{
	if (!RobotTypes::factoryIsEmpty())
		GTEST_SKIP() << "other tests of this process registered robot types";
	CreateRobotStreamAlgorithm algorithm;
	EXPECT_EQ(algorithm.robotType.value(), "");
	// Without robots the attributes are left out altogether, not written as empty lists.
	EXPECT_EQ(shown(algorithm, "robotType").values, std::nullopt);
	EXPECT_EQ(shown(algorithm, "robotType").keys, std::nullopt);
	EXPECT_TRUE(algorithm.streamProperties().isEmpty());

	CapturingLogSink log;
	EXPECT_EQ(computeAndTake(algorithm), nullptr);
	EXPECT_EQ(algorithm.status(), Algorithm::StatusFailure);
	EXPECT_EQ(log.count("Could not create robot stream"), 1);
}

TEST(CreateRobotStreamAlgorithm, ConfigurationReadBackByANewAlgorithmRestoresTheChoiceAndTheStreamProperties)
{
	// The return value is ignored here: further robot types in the factory do not affect this
	// test.
	RobotTypes::registerFranka();
	CreateRobotStreamAlgorithm written;
	// Control and a start of false differ from what a new algorithm has, Simulated and true, so
	// the checks after reading cannot pass on initial values.
	written.streamType = RobotStreamType::Control;
	written.robotType = ROBOT_NAME_FRANKA_PANDA;
	written.start = false;
	Properties address("Stream Properties");
	address.setParam("ip", std::string("sim-panda-a"));
	written.setStreamProperties(address);
	Properties configuration;
	written.configuration(&configuration);

	CreateRobotStreamAlgorithm read;
	read.configure(&configuration);
	EXPECT_EQ(read.streamType.value(), RobotStreamType::Control);
	EXPECT_EQ(read.robotType.value(), ROBOT_NAME_FRANKA_PANDA);
	EXPECT_FALSE(read.start.value());
	ASSERT_NE(read.streamProperties().paramText("ip"), nullptr);
	EXPECT_EQ(*read.streamProperties().paramText("ip"), "sim-panda-a");

	// A configuration without the child set leaves the stream properties alone.
	Properties withoutChild;
	// Only start is present. It has to change from false to true while the address read before
	// survives.
	withoutChild.setParam("start", true);
	read.configure(&withoutChild);
	EXPECT_TRUE(read.start.value());
	EXPECT_EQ(*read.streamProperties().paramText("ip"), "sim-panda-a");
}

TEST(CreateRobotStreamAlgorithm, StreamTypeTakesTheNamesOfItsValuesListAndTheNumbers)
{
	const struct
	{
		const char* text;
		RobotStreamType type;
	} cases[] = {{"Simulated", RobotStreamType::Simulated}, {"State", RobotStreamType::State}, {"Control", RobotStreamType::Control},
		{"0", RobotStreamType::Simulated}, {"1", RobotStreamType::State}, {"2", RobotStreamType::Control}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		CapturingLogSink log;
		CreateRobotStreamAlgorithm algorithm;
		// Starts from a type other than the expected one, Control or, when Control is expected,
		// State. A text that is silently ignored therefore fails the case.
		algorithm.streamType = c.type == RobotStreamType::Control ? RobotStreamType::State : RobotStreamType::Control;
		Properties properties;
		properties.setParam("streamType", std::string(c.text));
		algorithm.configure(&properties);
		EXPECT_EQ(algorithm.streamType.value(), c.type);
		EXPECT_TRUE(log.messages().empty()) << ::testing::PrintToString(log.texts());
	}
	// Another name is still not read, and says so.
	CapturingLogSink log;
	CreateRobotStreamAlgorithm algorithm;
	Properties properties;
	// The names are case sensitive: "state" is not "State", so the parameter keeps its initial
	// Simulated and a message is logged.
	properties.setParam("streamType", std::string("state"));
	algorithm.configure(&properties);
	EXPECT_EQ(algorithm.streamType.value(), RobotStreamType::Simulated);
	EXPECT_FALSE(log.messages().empty());
}

TEST(CreateRobotStreamAlgorithm, UnnamedStreamPropertiesAreStillWrittenAsStreamProperties)
{
	RobotTypes::registerFranka();
	CreateRobotStreamAlgorithm written;
	// The set has no name of its own, yet it has to appear under the fixed name by which it is
	// looked up.
	Properties unnamed;
	unnamed.setParam("ip", std::string("sim-panda-b"));
	written.setStreamProperties(unnamed);
	Properties configuration;
	written.configuration(&configuration);
	const Properties* child = configuration.subProperties("Stream Properties");
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(*child->paramText("ip"), "sim-panda-b");
}

TEST(CreateRobotStreamAlgorithm, ComputeWithoutStartGivesAnUnstartedStreamOnce)
{
	RobotTypes::registerFranka();
	CreateRobotStreamAlgorithm algorithm;
	algorithm.robotType = ROBOT_NAME_FRANKA_PANDA;
	algorithm.start = false;

	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusSuccess);
	OwningDataList output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1u);
	// The pointer is only borrowed; the list keeps ownership, so the stream is valid as long as
	// output is.
	const auto* stream = dynamic_cast<RobotStateStream*>(output.get(0));
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->robotType(), ROBOT_NAME_FRANKA_PANDA);
	EXPECT_EQ(stream->robotStreamType(), RobotStreamType::Simulated);
	// Without start the stream is not even opened.
	EXPECT_EQ(stream->currentState(), Stream::State::Closed);
	EXPECT_TRUE(algorithm.takeOutput().empty()) << "the stream is handed over only once";
}

TEST(CreateRobotStreamAlgorithm, ComputeWithStartBringsTheStreamToRunning)
{
	RobotTypes::registerFranka();
	CreateRobotStreamAlgorithm algorithm;
	algorithm.robotType = ROBOT_NAME_FRANKA_PANDA;
	ASSERT_TRUE(algorithm.start.value());

	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusSuccess);
	// The output list is a temporary that is gone at the end of this statement, so the stream has
	// to be moved out of it here.
	std::unique_ptr<RobotStateStream> stream = algorithm.takeOutput().extractFirst<RobotStateStream>();
	ASSERT_NE(stream, nullptr);

	// A running simulated robot publishes from its worker; a record seen in the running state
	// shows that the start has gone through.
	std::mutex mutex;
	std::condition_variable published;
	bool seenRunning = false;
	auto connection = stream->signalStreamData.connect([&](std::shared_ptr<const StreamData>) {
		// The handler runs on the worker thread of the stream, so the flag it shares with the
		// waiting test is written under the mutex.
		std::lock_guard<std::mutex> lock(mutex);
		// Records that arrive before the running state do not count, and once set the flag stays
		// set even if a later record sees another state.
		seenRunning = seenRunning || stream->currentState() == Stream::State::Running;
		published.notify_all();
	});
	{
		std::unique_lock<std::mutex> lock(mutex);
		// The predicate is checked before waiting and after every wake-up, so neither a record
		// published before this line nor a spurious wake-up upsets the test. The 60 seconds are
		// used up only when it fails.
		EXPECT_TRUE(published.wait_for(lock, std::chrono::seconds(60), [&] { return seenRunning; }));
	}
	// The handler refers to the local mutex, condition variable and flag, which are destroyed
	// before the stream because they were declared after it. It is therefore disconnected first
	// and the stream closed afterwards.
	connection->disconnect();
	stream->close();
}

TEST(CreateRobotStreamAlgorithm, ComputeWithoutAStreamFromTheFactoryFailsWithItsReason)
{
	RobotTypes::registerFranka();
	RobotTypes::registerStreamlessRobot();
	struct Case
	{
		std::string robot;
		RobotStreamType type;
		// The beginning of the expected message. What follows may depend on the robot types
		// registered in the process.
		std::string reason;
	};
	// Three ways to get no stream: a registered robot that supplies none, an unknown robot name,
	// and stream types just outside the range 0 to 2.
	const Case cases[] = {
		{RobotTypes::kStreamlessRobot, RobotStreamType::Simulated,
			"The robot type '" + std::string(RobotTypes::kStreamlessRobot) + "' gave no stream of type 0 (Simulated)"},
		{"No Such Robot", RobotStreamType::Simulated, "Unknown robot type 'No Such Robot'. Robot types: "},
		{ROBOT_NAME_FRANKA_PANDA, static_cast<RobotStreamType>(3), "Unknown stream type 3. Stream types: 0 (Simulated), 1 (State), 2 (Control)"},
		{ROBOT_NAME_FRANKA_PANDA, static_cast<RobotStreamType>(-1), "Unknown stream type -1. Stream types: 0 (Simulated), 1 (State), 2 (Control)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.robot);
		CreateRobotStreamAlgorithm algorithm;
		algorithm.robotType = c.robot;
		algorithm.streamType = c.type;
		CapturingLogSink log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm.takeOutput().empty());
		// The reason first, naming the value and what is accepted; then the failure itself.
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 2u);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "CreateRobotStreamWidget");
		// Searching backwards from position 0 can only match at the very start, so this is a
		// prefix test: 0 means that the message begins with the reason.
		EXPECT_EQ(messages[0].message.rfind(c.reason, 0), 0u) << messages[0].message;
		EXPECT_EQ(messages[1].level, 4);
		EXPECT_EQ(messages[1].category, "CreateRobotStreamWidget");
		EXPECT_EQ(messages[1].message, "Could not create robot stream");
	}
	// Every registered robot type is named, so that the user can pick one.
	CreateRobotStreamAlgorithm algorithm;
	algorithm.robotType = "Nope";
	CapturingLogSink log;
	algorithm.compute();
	// A count of 1 also shows that the list of robots stands in the reason alone and is not
	// repeated in the closing failure message.
	EXPECT_EQ(log.countContaining(ROBOT_NAME_FRANKA_PANDA), 1);
	EXPECT_EQ(log.countContaining(RobotTypes::kStreamlessRobot), 1);
}

TEST(CreateRobotStreamAlgorithm, ASecondComputeReplacesAStreamThatWasNotTaken)
{
	RobotTypes::registerFranka();
	CreateRobotStreamAlgorithm algorithm;
	algorithm.robotType = ROBOT_NAME_FRANKA_PANDA;
	algorithm.start = false;
	algorithm.compute();
	algorithm.compute();
	// Two computes without a take in between leave one stream, not two.
	EXPECT_EQ(algorithm.takeOutput().size(), 1u);

	// A failed compute leaves no stream of an earlier one behind.
	algorithm.compute();
	// The compute just before succeeded and its stream was not taken. The invalid type makes the
	// next one fail, which has to drop that stream too.
	algorithm.streamType = static_cast<RobotStreamType>(3);
	CapturingLogSink quiet;
	algorithm.compute();
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(CreateRobotStreamAlgorithm, FitsOnlyTheEmptySelection)
{
	RobotTypes::registerFranka();
	Algorithm* created = nullptr;
	// With a null pointer the call merely answers whether the selection fits; with a pointer it
	// also creates the algorithm, which the caller then owns.
	EXPECT_TRUE(CreateRobotStreamAlgorithm::createCompatible(DataList(), nullptr));
	ASSERT_TRUE(CreateRobotStreamAlgorithm::createCompatible(DataList(), &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<CreateRobotStreamAlgorithm*>(owned.get()), nullptr);

	Data data("some data");
	Algorithm* untouched = nullptr;
	EXPECT_FALSE(CreateRobotStreamAlgorithm::createCompatible(DataList{&data}, nullptr));
	EXPECT_FALSE(CreateRobotStreamAlgorithm::createCompatible(DataList{&data}, &untouched));
	// A refused selection must not write to the pointer.
	EXPECT_EQ(untouched, nullptr);
}
