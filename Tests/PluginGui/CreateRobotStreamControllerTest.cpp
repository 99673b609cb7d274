/*
 * Drives the controller of the robot stream creation dialog the way a user would and checks what
 * reaches the algorithm and the application. Edits go through the form's editors and are read back
 * from the algorithm's parameters; computing then passes the stream to a recording application,
 * which notes the data, the algorithms opened and those closed. The controller works on a raw
 * algorithm pointer, and init() has to run before the form is used. Closing arrives through the
 * event loop, so the tests process events before judging it.
 */
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"

#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"
#include "Plugin/RobotTypesForTests.h"
#include "RobotStateStream.h"

#include <Gui/PropertiesWidget.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/FactoryRegistry.h>
#include <Support/CapturingLogSink.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::RecordingApplication;
namespace RobotTypes = Vantorel::Testing::RobotTypes;

namespace
{
	/// Stands in for the management algorithm: remembers nothing but the selection it was made
	/// for (the factory keeps that in its `FactoryInfo`).
	class StandInManagementAlgorithm : public Algorithm
	{
	public:
		// Answers two questions: with a null slot only whether the data fits, otherwise it also
		// makes the algorithm and leaves it to the caller. Exactly one data item is accepted, the
		// stream to be managed.
		static bool createCompatible(const DataList& data, Algorithm** slot)
		{
			if (data.size() != 1)
				return false;
			if (slot)
				*slot = new StandInManagementAlgorithm();
			return true;
		}
		void compute() override { setStatus(StatusSuccess); }
	};

	/// Offers "Robotics.ManageRobotStream" while it lives.
	class StandInManagementFactory
	{
	public:
		StandInManagementFactory()
		{
			auto factory = std::make_unique<AlgorithmFactory>("Robotics");
			// The factory name and this one together make the id "Robotics.ManageRobotStream" that
			// the tests look for. It has to be registered before the factory is moved into the
			// registry on the next line.
			factory->registerAlgorithm<StandInManagementAlgorithm>("ManageRobotStream", "Robotics;Manage Robot Stream");
			// This object's address is the owner key under which the destructor removes the
			// factory again, so the object has to stay in scope for as long as a test needs the
			// algorithm.
			FactoryRegistry::get().addAlgorithmFactory(std::move(factory), this);
		}
		~StandInManagementFactory() { FactoryRegistry::get().removeFactoriesOf(this); }
	};

	class CreateRobotStreamControllerTest : public ::testing::Test
	{
	protected:
		// Runs before each test, so registering the Franka robot has to bear being repeated in one
		// process.
		void SetUp() override { RobotTypes::registerFranka(); }

		/// A new algorithm for the Panda, as the host would open it.
		static std::unique_ptr<CreateRobotStreamAlgorithm> pandaAlgorithm()
		{
			auto algorithm = std::make_unique<CreateRobotStreamAlgorithm>();
			algorithm->robotType = ROBOT_NAME_FRANKA_PANDA;
			// The properties have to fit the stream type, so they are made from the type the new
			// algorithm starts with.
			algorithm->setStreamProperties(frankaStreamCreationProperties(algorithm->streamType));
			return algorithm;
		}

		// Selects by index, so the list has to keep the order of the enumeration: Control is 2 and
		// picks the third entry. Choosing the type already shown changes nothing and sends no
		// signal. A failed ASSERT leaves only this helper; the calling test goes on.
		static void chooseStreamType(CreateRobotStreamController& controller, RobotStreamType type)
		{
			auto* choice = qobject_cast<QComboBox*>(controller.propertiesWidget()->editor("streamType"));
			ASSERT_NE(choice, nullptr);
			choice->setCurrentIndex(static_cast<int>(type));
		}

		static void enterText(CreateRobotStreamController& controller, const std::string& path, const QString& text)
		{
			auto* line = qobject_cast<QLineEdit*>(controller.propertiesWidget()->editor(path));
			ASSERT_NE(line, nullptr) << path;
			line->setText(text);
			// setText alone does not count as finished editing. The Return key makes the line edit
			// report it, as when a user confirms the text.
			QTest::keyClick(line, Qt::Key_Return);
		}

		// Tells two cases apart: no value means the properties have no "ip" at all, an empty
		// string means it is there but not filled in.
		static std::optional<std::string> address(const CreateRobotStreamAlgorithm& algorithm)
		{
			const std::string* ip = algorithm.streamProperties().paramText("ip");
			return ip ? std::optional<std::string>(*ip) : std::nullopt;
		}

		static bool closes(RecordingApplication& application, Algorithm* algorithm)
		{
			// The close request arrives later through the event loop, so a look at the list right
			// after computing could come too early. Only the pointer is compared; the algorithm
			// itself is not used.
			return Testing::processEventsUntil([&] { return std::count(application.closed.begin(), application.closed.end(), algorithm) > 0; });
		}
	};
}

TEST_F(CreateRobotStreamControllerTest, SwitchingToControlBringsTheBlueprintsPropertiesAndSwitchingBackTheOpeningOnes)
{
	auto algorithm = pandaAlgorithm();
	CreateRobotStreamController controller(algorithm.get());
	controller.init();
	// This reference is used across both switches, so the controller has to refill the same widget
	// rather than replace it.
	const auto& form = *controller.propertiesWidget();
	// The algorithm opens as Simulated, which needs no address, so the editor must be missing
	// until another type is chosen.
	EXPECT_EQ(form.editor("Stream Properties/ip"), nullptr);

	chooseStreamType(controller, RobotStreamType::Control);
	EXPECT_EQ(algorithm->streamType.value(), RobotStreamType::Control);
	EXPECT_EQ(algorithm->streamProperties().name(), "Stream Properties");
	EXPECT_EQ(algorithm->streamProperties().paramNames(), std::vector<std::string>{"ip"});
	EXPECT_EQ(address(*algorithm), std::optional<std::string>(""));
	EXPECT_NE(form.editor("Stream Properties/ip"), nullptr) << "the form shows the new properties";
	EXPECT_EQ(form.label("Stream Properties/ip"), "Robot IP address");

	chooseStreamType(controller, RobotStreamType::Simulated);
	EXPECT_TRUE(algorithm->streamProperties().isEmpty());
	EXPECT_EQ(form.editor("Stream Properties/ip"), nullptr);
}

TEST_F(CreateRobotStreamControllerTest, GoingBackToTheOpeningChoiceRestoresItsPropertiesAndKeepsLaterEdits)
{
	// As opened from a stored workspace: a control stream at a known address.
	auto algorithm = pandaAlgorithm();
	// Type and properties are set before the controller exists, since what it finds on opening is
	// what it restores later.
	algorithm->streamType = RobotStreamType::Control;
	Properties stored("Stream Properties");
	stored.setParam("ip", std::string("sim-panda-a"));
	algorithm->setStreamProperties(stored);
	CreateRobotStreamController controller(algorithm.get());
	controller.init();

	chooseStreamType(controller, RobotStreamType::State);
	EXPECT_EQ(address(*algorithm), std::optional<std::string>("")) << "the blueprint's properties, not the stored ones";
	// Back at the type the dialog was opened with, the stored address returns although the switch
	// to State had replaced it with an empty one.
	chooseStreamType(controller, RobotStreamType::Control);
	EXPECT_EQ(address(*algorithm), std::optional<std::string>("sim-panda-a"));

	enterText(controller, "Stream Properties/ip", "sim-panda-b");
	EXPECT_EQ(address(*algorithm), std::optional<std::string>("sim-panda-b"));
	// Another parameter change while the opening type is selected. Restoring the opening
	// properties on every change would bring back "sim-panda-a" here and lose the typed address.
	qobject_cast<QCheckBox*>(controller.propertiesWidget()->editor("start"))->setChecked(false);
	EXPECT_FALSE(algorithm->start.value());
	EXPECT_EQ(address(*algorithm), std::optional<std::string>("sim-panda-b")) << "an address typed after going back stays";
}

TEST_F(CreateRobotStreamControllerTest, TogglingStartLeavesTheStreamPropertiesAlone)
{
	auto algorithm = pandaAlgorithm();
	CreateRobotStreamController controller(algorithm.get());
	controller.init();
	chooseStreamType(controller, RobotStreamType::Control);
	enterText(controller, "Stream Properties/ip", "sim-panda-c");

	auto* start = qobject_cast<QCheckBox*>(controller.propertiesWidget()->editor("start"));
	ASSERT_NE(start, nullptr);
	start->setChecked(false);
	// After the first call the box is off whatever it was before, so this one is sure to be a
	// change and reach the controller.
	start->setChecked(true);
	EXPECT_EQ(address(*algorithm), std::optional<std::string>("sim-panda-c"));
}

TEST_F(CreateRobotStreamControllerTest, ComputeHandsTheStreamToTheDataModelOpensItsManagementAndClosesTheAlgorithm)
{
	// Declared first and so destroyed last: the factory stays registered until the controller, the
	// application and the algorithm are gone.
	StandInManagementFactory management;
	auto algorithm = pandaAlgorithm();
	RecordingApplication application;
	CreateRobotStreamController controller(algorithm.get());
	controller.setApplication(&application);
	controller.init();
	// With "start" off no connection is attempted, and the stream must arrive in the data model
	// closed.
	qobject_cast<QCheckBox*>(controller.propertiesWidget()->editor("start"))->setChecked(false);

	controller.onCompute();
	EXPECT_EQ(algorithm->status(), Algorithm::StatusSuccess);
	ASSERT_EQ(application.model.size(), 1u);
	auto* stream = dynamic_cast<RobotStateStream*>(application.model.topLevelData().get(0));
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->currentState(), Stream::State::Closed) << "\"start\" was off";
	ASSERT_EQ(application.added.size(), 1u);
	EXPECT_EQ(application.added[0]->factoryInfo().id, "Robotics.ManageRobotStream");
	ASSERT_EQ(application.added[0]->factoryInfo().data.size(), 1u);
	// The same pointer, not just an equal stream: the management algorithm has to work on the very
	// object the data model holds.
	EXPECT_EQ(application.added[0]->factoryInfo().data.get(0), stream);
	EXPECT_TRUE(closes(application, algorithm.get()));
}

TEST_F(CreateRobotStreamControllerTest, WithoutAManagementAlgorithmTheStreamIsStillHandedOver)
{
	// The registry is shared by the whole process, so the real management algorithm may be
	// present. The case cannot be shown then, and the test is skipped rather than failed.
	if (FactoryRegistry::get().algorithmDescriptor("Robotics.ManageRobotStream"))
		GTEST_SKIP() << "the management algorithm is registered in this process";
	auto algorithm = pandaAlgorithm();
	algorithm->start = false;
	RecordingApplication application;
	CreateRobotStreamController controller(algorithm.get());
	controller.setApplication(&application);
	controller.init();

	controller.onCompute();
	EXPECT_EQ(application.model.size(), 1u);
	// With no management algorithm to open, that step is left out, while handing over the stream
	// and closing still happen.
	EXPECT_TRUE(application.added.empty());
	EXPECT_TRUE(closes(application, algorithm.get()));
}

TEST_F(CreateRobotStreamControllerTest, FailedCreationAddsNothingAndStillClosesTheAlgorithm)
{
	StandInManagementFactory management;
	// A robot type whose creator makes no stream, so creating one fails.
	RobotTypes::registerStreamlessRobot();
	auto algorithm = std::make_unique<CreateRobotStreamAlgorithm>();
	algorithm->robotType = RobotTypes::kStreamlessRobot;
	RecordingApplication application;
	CreateRobotStreamController controller(algorithm.get());
	controller.setApplication(&application);
	controller.init();

	// Set up after init(), so that only messages from computing are counted.
	CapturingLogSink log;
	controller.onCompute();
	EXPECT_EQ(algorithm->status(), Algorithm::StatusFailure);
	EXPECT_EQ(log.count("Could not create robot stream"), 1);
	EXPECT_EQ(application.model.size(), 0u);
	EXPECT_TRUE(application.added.empty());
	// A failed creation closes the algorithm as well, unlike the missing robot type in the next
	// test, where it stays open.
	EXPECT_TRUE(closes(application, algorithm.get()));
}

TEST_F(CreateRobotStreamControllerTest, WithoutARobotTypeComputeIsRefusedWithAWarning)
{
	auto algorithm = pandaAlgorithm();
	// Cleared before the controller is made, so the dialog opens without a robot type.
	algorithm->robotType = "";
	RecordingApplication application;
	CreateRobotStreamController controller(algorithm.get());
	controller.setApplication(&application);
	controller.init();

	CapturingLogSink log;
	controller.onCompute();
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "Select a valid robot type.");
	// The status is still the one from before any computation, so the refusal comes before the
	// algorithm is run, not from a failed run.
	EXPECT_EQ(algorithm->status(), Algorithm::StatusUnknown) << "nothing was computed";
	// A close request would arrive only through the event loop, so the empty list below proves
	// something only after waiting events were handled.
	Testing::flushEvents();
	EXPECT_TRUE(application.closed.empty()) << "the user may still choose a robot type";
}
