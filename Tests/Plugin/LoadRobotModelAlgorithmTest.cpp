// Loading a robot from a URDF/SRDF pair on disk into a started simulated stream, and the
// compute's failures: missing, unreadable and unparsable descriptions give no stream.

#include "Plugin/CustomModelFakeRobotControlStream.h"
#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Model/RobotModel.h"

#include "Core/FakeRobotControlStreamTestSupport.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::TemporaryFolder;

namespace
{
	// Filled by position in the tests: name, folder, the two file names, group. The file names are
	// relative to the folder unless they are absolute, an empty folder means the working
	// directory, and the group may be empty.
	struct Description
	{
		std::string name;
		std::string prefix;
		std::string urdf;
		std::string srdf;
		std::string group;
	};

	// Returns the algorithm before it has computed, so that a test can set up its log sink first.
	std::unique_ptr<LoadRobotModelAlgorithm> algorithmFor(const Description& description)
	{
		auto algorithm = std::make_unique<LoadRobotModelAlgorithm>();
		algorithm->name = description.name;
		algorithm->prefix = description.prefix;
		algorithm->urdf = description.urdf;
		algorithm->srdf = description.srdf;
		algorithm->group = description.group;
		return algorithm;
	}

	/// The single stream of the algorithm's output; null when the output is not exactly that.
	std::unique_ptr<CustomModelFakeRobotControlStream> takeStream(LoadRobotModelAlgorithm& algorithm)
	{
		// Taking empties the algorithm in any case. A list with another number of items is
		// destroyed here together with its contents, and an item of another type gives null as
		// well.
		OwningDataList output = algorithm.takeOutput();
		if (output.size() != 1)
			return nullptr;
		return output.extractFirst<CustomModelFakeRobotControlStream>();
	}

	// Polls the state until it is Running or the deadline passes, and tells which of the two
	// happened. The steady clock keeps the deadline independent of changes to the system time.
	bool waitUntilRunning(const Stream& stream)
	{
		const auto deadline = std::chrono::steady_clock::now() + Testing::FakeRobot::kDeadline;
		while (stream.currentState() != Stream::State::Running)
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::yield();
		}
		return true;
	}
}

TEST(LoadRobotModelAlgorithmTest, FitsEverySelectionAndCreatesAnAlgorithmOnRequest)
{
	Data item("anything");
	// Neither the number of selected items nor their kind matters, and even the same item twice is
	// accepted.
	for (const DataList& selection : {DataList(), DataList{&item}, DataList{&item, &item}})
		EXPECT_TRUE(LoadRobotModelAlgorithm::createCompatible(selection));
	Algorithm* created = nullptr;
	ASSERT_TRUE(LoadRobotModelAlgorithm::createCompatible(DataList{&item}, &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<LoadRobotModelAlgorithm*>(owned.get()), nullptr);
}

TEST(LoadRobotModelAlgorithmTest, ParametersAreOfferedAsFolderAndFilePaths)
{
	LoadRobotModelAlgorithm algorithm;
	Properties configuration;
	algorithm.configuration(&configuration);
	// Compares the whole list, so an additional, missing or reordered parameter fails here.
	EXPECT_EQ(configuration.paramNames(), (std::vector<std::string>{"Name", "Prefix", "URDF", "SRDF", "Group"}));
	for (const auto& [key, label, type] : {std::tuple<std::string, std::string, int>{"Prefix", "Description folder", PropertiesDetail::Path},
			 {"URDF", "URDF Relative Filepath", PropertiesDetail::Path}, {"SRDF", "SRDF Relative Filepath", PropertiesDetail::Path},
			 {"Group", "Planning group", PropertiesDetail::Default}})
	{
		SCOPED_TRACE(key);
		EXPECT_EQ(configuration.paramAttribute(key, "label").value_or(""), label);
		EXPECT_EQ(configuration.paramType(key), type);
	}
}

TEST(LoadRobotModelAlgorithmTest, NamedRobotBecomesAStartedStreamThatPublishes)
{
	// An empty name is allowed too: "N" gives the stream name "N Control Stream", "" gives "
	// Control Stream" with its leading blank.
	for (const std::string name : {"N", ""})
	{
		SCOPED_TRACE("Name \"" + name + "\"");
		auto algorithm = algorithmFor({name, Testing::ur5eDescriptionFolder(), "ur5e.urdf", "ur5e.srdf", ""});
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), Algorithm::StatusSuccess);

		auto stream = takeStream(*algorithm);
		ASSERT_NE(stream, nullptr);
		EXPECT_TRUE(algorithm->takeOutput().empty()) << "the algorithm keeps no stream once it was taken";
		EXPECT_EQ(stream->name(), name + " Control Stream");
		EXPECT_EQ(stream->robotType(), name);
		EXPECT_EQ(stream->robotStreamType(), RobotStreamType::Simulated);
		EXPECT_EQ(stream->prefix.value(), Testing::ur5eDescriptionFolder());
		EXPECT_EQ(stream->urdf.value(), "ur5e.urdf");
		EXPECT_EQ(stream->srdf.value(), "ur5e.srdf");
		ASSERT_NE(stream->robotModelRef(), nullptr);
		EXPECT_EQ(stream->numberOfJoints(), 6u);

		// The test never calls start itself: the stream comes out of compute already started and
		// only has to reach the running state.
		ASSERT_TRUE(waitUntilRunning(*stream));
		Testing::FakeRobot::PublicationWatcher watcher(*stream);
		// Three publications show that the stream keeps going, and six positions that they belong
		// to the loaded arm.
		EXPECT_TRUE(watcher.waitUntil([](int count, const Eigen::VectorXd& positions) { return count >= 3 && positions.size() == 6; }));
	}
}

TEST(LoadRobotModelAlgorithmTest, MissingFileIsNamedInTheLogAndMakesNoStream)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	struct Case
	{
		std::string urdf;
		std::string srdf;
		std::string message;
	};
	// When both files are missing, the third case expects the URDF message alone: the URDF is
	// checked first and the check ends there.
	for (const Case& c : {Case{"absent.urdf", "tiny.srdf", "URDF file does not exist: " + folder.file("absent.urdf")},
			 Case{"tiny.urdf", "absent.srdf", "SRDF file does not exist: " + folder.file("absent.srdf")},
			 Case{"absent.urdf", "absent.srdf", "URDF file does not exist: " + folder.file("absent.urdf")}})
	{
		SCOPED_TRACE(c.message);
		auto algorithm = algorithmFor({"Tiny", folder.path(), c.urdf, c.srdf, ""});
		CapturingLogSink log;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		const auto messages = log.messages();
		// Exactly one message, so the missing file is not followed by a second, more general
		// failure.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "");
		EXPECT_EQ(messages[0].message, c.message);
	}
}

TEST(LoadRobotModelAlgorithmTest, AFolderAPipeOrADeviceIsNotARegularFileAndIsNeverRead)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	std::filesystem::create_directories(folder.file("folder.urdf"));
	// Opening a pipe for reading blocks until someone opens it for writing. A loader that went
	// ahead would therefore hang the test rather than fail it.
	ASSERT_EQ(::mkfifo(folder.file("pipe.urdf").c_str(), 0600), 0) << "a pipe that no one writes: reading it would block";
	struct Case
	{
		std::string prefix;
		std::string urdf;
		std::string srdf;
		std::string message;
	};
	// The device delivers zeros without end, so reading it would never finish. Its case uses an
	// empty folder and absolute names, and the last case puts the pipe in the place of the SRDF to
	// cover the second check.
	for (const Case& c : {Case{folder.path(), "folder.urdf", "tiny.srdf", "URDF file is not a regular file: " + folder.file("folder.urdf")},
			 Case{folder.path(), "pipe.urdf", "tiny.srdf", "URDF file is not a regular file: " + folder.file("pipe.urdf")},
			 Case{"", "/dev/zero", folder.file("tiny.srdf"), "URDF file is not a regular file: /dev/zero"},
			 Case{folder.path(), "tiny.urdf", "pipe.urdf", "SRDF file is not a regular file: " + folder.file("pipe.urdf")}})
	{
		SCOPED_TRACE(c.message);
		auto algorithm = algorithmFor({"Tiny", c.prefix, c.urdf, c.srdf, ""});
		CapturingLogSink log;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		// The whole log is compared: the refusal is the one thing said.
		EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
	}
}

TEST(LoadRobotModelAlgorithmTest, UnparsableDescriptionFailsTheComputeInsteadOfThrowing)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	// Both files exist and are regular, so they pass the file checks and fail only in the parser:
	// the URDF never closes its elements and the SRDF ends inside an attribute.
	folder.write("broken.urdf", "<robot name=\"broken\"><link name=\"base\">");
	folder.write("broken.srdf", "<robot name=\"tiny\"><group name=\"arm\"><chain base_link=");
	for (const auto& [urdf, srdf] : {std::pair<std::string, std::string>{"broken.urdf", "tiny.srdf"}, {"tiny.urdf", "broken.srdf"}})
	{
		SCOPED_TRACE(urdf + " + " + srdf);
		auto algorithm = algorithmFor({"Tiny", folder.path(), urdf, srdf, ""});
		CapturingLogSink log;
		ASSERT_NO_THROW(algorithm->compute());
		EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		// Only the fixed beginning is expected, since the text after it depends on the parser.
		EXPECT_TRUE(log.contains("Could not load the robot model: "));
	}
}

TEST(LoadRobotModelAlgorithmTest, TheFileCheckedIsTheFileRead)
{
	// An absolute name is read as it stands, also when a file of that name exists below the
	// folder: the check looks where the loader reads and names that file.
	TemporaryFolder folder;
	folder.writeTinyRobot();
	const std::string unreadable = folder.path() + "/elsewhere/tiny.urdf";
	// Dropping the leading slash turns the absolute folder into a relative path. For a folder
	// /tmp/x the file lands in /tmp/x/tmp/x/elsewhere, just where simply joining the folder and
	// the absolute name would look. A valid robot there would let such a join succeed.
	folder.write(folder.path().substr(1) + "/elsewhere/tiny.urdf", Testing::TinyRobot::urdf());
	// Makes sure that the absolute name itself leads nowhere; otherwise the failure expected below
	// would prove nothing.
	ASSERT_FALSE(std::filesystem::exists(unreadable));
	{
		auto algorithm = algorithmFor({"Tiny", folder.path(), unreadable, "tiny.srdf", ""});
		CapturingLogSink log;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		EXPECT_EQ(log.count("URDF file does not exist: " + unreadable), 1) << ::testing::PrintToString(log.texts());
	}

	// An empty folder is the working directory, for the check and the load alike.
	const auto previous = std::filesystem::current_path();
	// The working directory belongs to the whole process. It is restored right after compute and
	// before the expectations, so a failed check cannot leave it changed for later tests.
	std::filesystem::current_path(folder.path());
	auto algorithm = algorithmFor({"Tiny", "", "tiny.urdf", "tiny.srdf", ""});
	CapturingLogSink log;
	algorithm->compute();
	std::filesystem::current_path(previous);
	EXPECT_EQ(algorithm->status(), Algorithm::StatusSuccess) << ::testing::PrintToString(log.texts());
	EXPECT_FALSE(algorithm->takeOutput().empty());
}

TEST(LoadRobotModelAlgorithmTest, EveryComputeEndsTheStreamOfTheLastOne)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	auto algorithm = algorithmFor({"Tiny", folder.path(), "tiny.urdf", "tiny.srdf", "arm"});
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::StatusSuccess);
	// The first stream is deliberately not taken. takeStream gives null unless the output has
	// exactly one item, so it also shows that the second compute replaced the first stream instead
	// of adding to it.
	algorithm->name = "Second";
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::StatusSuccess);
	auto second = takeStream(*algorithm);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->name(), "Second Control Stream");
	EXPECT_EQ(second->group.value(), "arm");

	// A failed compute hands out nothing, not the stream of the compute before it.
	algorithm->compute();
	// This stream is left in the algorithm on purpose, so that the failing compute has something
	// to drop.
	ASSERT_EQ(algorithm->status(), Algorithm::StatusSuccess);
	algorithm->urdf = "absent.urdf";
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
	EXPECT_TRUE(algorithm->takeOutput().empty());
}

TEST(CustomModelFakeRobotControlStreamTest, ModelIsReadOnceFromTheConfiguredDescription)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	CustomModelFakeRobotControlStream stream("Tiny", "Tiny Control Stream");
	Properties configuration;
	configuration.setParam("Prefix", folder.path());
	configuration.setParam("URDF", std::string("tiny.urdf"));
	configuration.setParam("SRDF", std::string("tiny.srdf"));
	configuration.setParam("Group", std::string("arm"));
	stream.configure(&configuration);
	ASSERT_NE(stream.robotModelRef(), nullptr);
	// Kept to compare addresses later: a second load would produce another model object.
	const RobotModel* model = stream.robotModelRef();
	// A state is available as soon as the model is loaded, before the stream is opened.
	EXPECT_EQ(stream.lastRobotState().has_value(), true);

	// Later descriptions are only kept.
	configuration.setParam("URDF", std::string("absent.urdf"));
	stream.configure(&configuration);
	EXPECT_EQ(stream.urdf.value(), "absent.urdf");
	EXPECT_EQ(stream.robotModelRef(), model);
}

TEST(CustomModelFakeRobotControlStreamTest, StreamWithoutDescriptionRefusesToStart)
{
	CustomModelFakeRobotControlStream stream("Nothing", "Nothing Control Stream");
	CapturingLogSink log;
	// Opening works without a model; start is what needs one. After the refusal the stream is
	// still Opened and not Closed, and there is no robot instance.
	ASSERT_TRUE(stream.open());
	EXPECT_FALSE(stream.start());
	EXPECT_EQ(stream.robotInstance(), nullptr);
	EXPECT_EQ(stream.currentState(), Stream::State::Opened);
}

TEST(LoadRobotModelAlgorithmTest, TheReadmesUR5eIsTheArmFromBaseToToolWithSixJoints)
{
	auto algorithm = algorithmFor({"UR5e", Testing::ur5eDescriptionFolder(), "ur5e.urdf", "ur5e.srdf", "ur_manipulator"});
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::StatusSuccess);
	auto stream = takeStream(*algorithm);
	ASSERT_NE(stream, nullptr);
	const RobotModel* model = stream->robotModelRef();
	ASSERT_NE(model, nullptr);
	// The planning group is a chain: the frames the load leaves empty are its base and tip.
	EXPECT_EQ(model->baseName(), "base_link");
	EXPECT_EQ(model->endEffectorName(), "tool0");
	EXPECT_EQ(model->flangeName(), "tool0");
	const auto chain = model->group()->asChain();
	// The group may turn out not to be a chain, so the result is tested before it is dereferenced.
	ASSERT_TRUE(chain);
	EXPECT_EQ((*chain)->boundsNames(), (std::pair<std::string, std::string>{"base_link", "tool0"}));
	EXPECT_EQ(stream->numberOfJoints(), 6u);

	// The effector moves with every one of the six joints.
	const Eigen::VectorXd home = model->validJointState(0.0).position.measured;
	const auto atHome = model->forwardKinematics(home);
	ASSERT_TRUE(atHome && atHome->base_T_effector);
	for (Eigen::Index joint = 0; joint < 6; ++joint)
	{
		// Starts again from home for each joint, so one joint alone is off by 0.5. A joint outside
		// the chain from base to tool would leave the effector where it was.
		Eigen::VectorXd q = home;
		q[joint] += 0.5;
		const auto moved = model->forwardKinematics(q);
		ASSERT_TRUE(moved && moved->base_T_effector);
		EXPECT_FALSE(moved->base_T_effector->isApprox(*atHome->base_T_effector, 1e-9)) << "joint " << joint;
	}
}

TEST(LoadRobotModelAlgorithmTest, DescriptionsThatCannotWorkAreRefusedNamingWhatIsMissing)
{
	TemporaryFolder folder;
	folder.writeTinyRobot();
	// Two groups name links that the tiny robot lacks: ghost_tool as the tip of "arm" and phantom
	// in "hand". The case below selects "arm" but expects both names, so the whole SRDF is
	// checked, not just the chosen group.
	folder.write("ghost.srdf", Testing::TinyRobot::srdfWith(R"(
  <group name="arm">
    <chain base_link="base_link" tip_link="ghost_tool"/>
  </group>
  <group name="hand">
    <link name="tool"/>
    <link name="phantom"/>
  </group>)"));
	struct Case
	{
		const char* name;
		std::string srdf;
		std::string group;
		std::string message;
	};
	// In the first case the files are fine and only the requested group is unknown; in the second
	// the group exists but the SRDF does not match the URDF.
	const std::vector<Case> cases = {
		{"an unknown group", "tiny.srdf", "nope", "Could not load the robot model: The SRDF defines no planning group \"nope\""},
		{"links the URDF lacks", "ghost.srdf", "arm", "Could not load the robot model: The SRDF names links that the URDF does not have: ghost_tool, phantom"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto algorithm = algorithmFor({"Tiny", folder.path(), "tiny.urdf", c.srdf, c.group});
		CapturingLogSink log;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
		EXPECT_TRUE(algorithm->takeOutput().empty());
		// Said once: the description is read once.
		EXPECT_EQ(log.count(c.message), 1) << ::testing::PrintToString(log.texts());
		// The load ends at the refusal, so the later step of creating the robot instance must not
		// be reached and add its own message.
		EXPECT_FALSE(log.contains("Could not create the robot instance")) << ::testing::PrintToString(log.texts());
	}
}
