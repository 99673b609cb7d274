// The plug-in's algorithms as a user reaches them in the host's main window: creating a
// simulated Panda, its management panel, and a tracking stream that follows it; managing a Panda
// through its web interface up to its control stream.

#include "Franka/FrankaManagerAlgorithm.h"
#include "Franka/FrankaManagerController.h"
#include "MotionPlanning/RandomTrackingSequence.h"
#include "MotionPlanning/SE3Interpolator.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Plugin/LoadRobotModelController.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/ManageRobotStreamController.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "Plugin/TrackingStreamAlgorithms.h"

#include "HostGui/GuiTestSupport.h"
#include "JointPositionMotionGenerator.h"
#include "Plugin/RobotTypesForTests.h"
#include "RobotControlInterfaces.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "RobotTrackingStream.h"
#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/ToolAnalogInputWidget.h"
#include "UniversalRobots/URRobotStreamWidget.h"
#include "ui_ToolAnalogInputWidget.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/MainWindow.h>
#include <Gui/PropertiesWidget.h>
#include <Gui/StreamControllerBase.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Stream/TrackingStreamData.h>
#include <Support/CapturingLogSink.h>
#include <Support/FakeFrankaWebInterface.h>
#include <Support/PassiveRobotStream.h>
#include <franka/simulated_panda.h>

#include <QtTest/QTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// A class of its own that the controller factory still knows by its base.
	class DerivedCreateRobotStreamAlgorithm : public CreateRobotStreamAlgorithm
	{
	};


	/// The last record of a tracking stream.
	class LastRecord
	{
	public:
		// Subscribes for the lifetime of the object. The callback captures `this`, so the object
		// has to stay at its address; the mutex member already rules out copying and moving.
		explicit LastRecord(Stream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const StreamData> data) {
				// The stream may emit on a thread other than the test's, so the write here and the
				// read in get() share one lock.
				std::lock_guard<std::mutex> lock(m_mutex);
				// The cast yields null for a record that is not tracking data, which then replaces
				// the previous record. Sharing ownership keeps the record alive after the callback
				// returns.
				m_last = std::dynamic_pointer_cast<const TrackingStreamData>(data);
			});
		}
		// Disconnects in the destructor body, before the mutex and the pointer that the callback
		// uses are destroyed.
		~LastRecord() { m_connection->disconnect(); }

		// Returns null until a tracking record has arrived. The caller gets its own shared
		// pointer, so the record stays valid while newer ones replace it here.
		std::shared_ptr<const TrackingStreamData> get() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_last;
		}

	private:
		std::shared_ptr<SignalConnection> m_connection;
		// Mutable because the const get() has to lock it.
		mutable std::mutex m_mutex;
		std::shared_ptr<const TrackingStreamData> m_last;
	};

	/// The action of `category` and `name` in the menu `menu` and its sub-menus.
	QAction* menuAction(QMenu* menu, const QString& category, const QString& name)
	{
		// Looks exactly one level down: an action counts as the category only if it has a sub-menu
		// and its text matches, and the entry's text must match in full. The first match wins;
		// otherwise the result is null, which callers check before triggering.
		for (QAction* action : menu->actions())
			if (action->menu() && action->text() == category)
				for (QAction* entry : action->menu()->actions())
					if (entry->text() == name)
						return entry;
		return nullptr;
	}

	/// Types `text` into the field of `key` in `panel` and confirms it, as a user does.
	void typeInto(DefaultAlgorithmController& panel, const std::string& key, const std::string& text)
	{
		// A failed ASSERT leaves only this helper, not the calling test, so a caller that depends
		// on the typed value has to check it for itself.
		QWidget* editor = panel.propertiesWidget()->editor(key);
		ASSERT_NE(editor, nullptr) << key;
		// The editor can be the line edit itself or a composite widget that contains one; the
		// second case is resolved by searching its children.
		auto* line = qobject_cast<QLineEdit*>(editor);
		if (!line)
			line = editor->findChild<QLineEdit*>();
		ASSERT_NE(line, nullptr) << key;
		line->setText(QString::fromStdString(text));
		// Setting the text from code does not finish an edit. The Return key does: it makes
		// QLineEdit emit editingFinished.
		QTest::keyClick(line, Qt::Key_Return);
	}

	// Finds the first instrument with this identifier and returns a copy of its matrix, so the
	// result does not depend on the record's lifetime. An empty optional means that the record has
	// no such instrument, which keeps that case apart from an identity pose.
	std::optional<Eigen::Matrix4d> instrumentPose(const TrackingStreamData& data, const std::string& id)
	{
		for (const auto& instrument : data.instruments())
			if (instrument.id.identifier == id)
				return instrument.matrix;
		return std::nullopt;
	}

	/// The plug-in's factories in the host's registry, and the Franka robot type, while alive.
	class RoboticsFactories : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Testing::RobotTypes::registerFranka();
			Testing::RobotTypes::registerUniversalRobots();
			// `this` marks both factories as belonging to this fixture; TearDown passes the same
			// pointer to take them out of the global registry, so that they do not leak into other
			// tests.
			FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<RoboticsAlgorithmControllerFactory>(), this);
			FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), this);
		}
		// The order matters: the window was built on the model and goes first, pending events are
		// then handled while the model still holds its streams, and the factories leave last. A
		// test may already have done the first three steps itself; resetting an empty window
		// pointer does nothing.
		void TearDown() override
		{
			window.reset();
			Testing::flushEvents();
			model.clear();
			FactoryRegistry::get().removeFactoriesOf(this);
		}

		// Opens by an id made of category and name, such as "Robotics.CreateRobotStream". The
		// result is null if nothing was opened or if the algorithm is of another class, so one
		// null check in the test covers both.
		template <typename T>
		T* openAlgorithmOf(const std::string& id)
		{
			Algorithm* opened = window->openAlgorithm(id);
			return dynamic_cast<T*>(opened);
		}

		// Declared before the window, so that it is destroyed after it: members are destroyed in
		// reverse order.
		DataModel model;
		std::unique_ptr<MainWindow> window;
	};
}

TEST(RoboticsAlgorithmControllerFactoryTest, BuildsThePanelOfEachAlgorithmByItsClass)
{
	const RoboticsAlgorithmControllerFactory factory;
	// A null algorithm is valid input and is answered with no panel.
	EXPECT_EQ(factory.create(nullptr), nullptr);

	DerivedCreateRobotStreamAlgorithm derived;
	// The returned panel is a temporary that lives until the end of this statement, long enough
	// for the cast. Panels that are examined over several statements are kept in a variable
	// instead.
	EXPECT_NE(dynamic_cast<CreateRobotStreamController*>(factory.create(&derived).get()), nullptr)
		<< "a subclass gets the panel of its base";

	// Declared ahead of the algorithms that are given its address, so it outlives them.
	Testing::PassiveRobotStream stream("Idle Robot", RobotStreamType::Simulated, "Idle Robot Stream");
	ManageRobotStreamAlgorithm manage(&stream);
	EXPECT_NE(dynamic_cast<ManageRobotStreamController*>(factory.create(&manage).get()), nullptr);

	LoadRobotModelAlgorithm load;
	EXPECT_NE(dynamic_cast<LoadRobotModelController*>(factory.create(&load).get()), nullptr);

	FrankaManagerAlgorithm franka;
	EXPECT_NE(dynamic_cast<FrankaManagerController*>(factory.create(&franka).get()), nullptr);

	CreateRobotTrackingStreamAlgorithm tracking{DataList({&stream})};
	// Null from this factory is not a failure: the simulated-Panda test opens the same algorithm
	// in the main window and finds a DefaultAlgorithmController there.
	EXPECT_EQ(factory.create(&tracking), nullptr) << "the host's own panel serves the tracking-stream algorithm";

	CreateKeyboardTrackingStreamAlgorithm keyboard;
	auto keyboardPanel = factory.create(&keyboard);
	auto* streamPanel = dynamic_cast<StreamControllerBase*>(keyboardPanel.get());
	ASSERT_NE(streamPanel, nullptr) << "the keyboard's bindings are set in the host's stream panel";
	// The keyboard test depends on this: it types a binding after the stream has been created, and
	// the binding has to take effect without another button being pressed.
	EXPECT_TRUE(streamPanel->configureOnChanged());
	EXPECT_EQ(streamPanel->streamAlgorithm(), &keyboard);
	CreateJoystickTrackingStreamAlgorithm joystick;
	// Unlike the keyboard, the joystick gets no panel from this factory.
	EXPECT_EQ(factory.create(&joystick), nullptr);
	// The motion-planning algorithms get the host's plain panel.
	MotionPlanning::RandomTrackingSequence random;
	// Here the factory itself builds the plain panel, whereas for the tracking-stream algorithm it
	// returns null.
	const auto randomPanel = factory.create(&random);
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(randomPanel.get()), nullptr);
	TrackingSequence poses("poses");
	MotionPlanning::SE3Interpolator interpolator(poses);
	const auto interpolatorPanel = factory.create(&interpolator);
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(interpolatorPanel.get()), nullptr);
}

// Goes through the whole chain by clicks: create the robot, find its panel, create the tracking
// stream from the selected robot, then move the robot and compare poses. The model holds the robot
// at index 0 and the tracking stream at index 1, in the order of creation.
TEST_F(RoboticsFactories, ASimulatedPandaFromTheMenuGetsItsPanelAndATrackingStreamThatFollowsIt)
{
	window = std::make_unique<MainWindow>(model);
	window->refreshAlgorithmMenu();

	// "Robotics;Create Robot Stream" with its defaults: a simulated Panda, started.
	auto* create = openAlgorithmOf<CreateRobotStreamAlgorithm>("Robotics.CreateRobotStream");
	ASSERT_NE(create, nullptr);
	auto* createPanel = dynamic_cast<CreateRobotStreamController*>(window->controllerOf(create));
	ASSERT_NE(createPanel, nullptr);
	// The stream is in the model as soon as the click returns, so its presence is checked
	// directly. The change of panels and the start of the stream may take longer and are polled
	// for.
	QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 1u);
	auto* robot = dynamic_cast<RobotStateStream*>(model.topLevelData().get(0));
	ASSERT_NE(robot, nullptr);
	EXPECT_EQ(robot->robotType(), "Franka Emika Panda");

	// The create panel closed itself and the robot's management panel opened.
	ASSERT_TRUE(processEventsUntil([&] { return window->openAlgorithms().size() == 1; }));
	// One algorithm was open before the click as well, so the count alone does not tell the panels
	// apart; this cast shows that the remaining one is the management algorithm.
	auto* manage = dynamic_cast<ManageRobotStreamAlgorithm*>(window->openAlgorithms().front());
	ASSERT_NE(manage, nullptr);
	EXPECT_EQ(manage->stream(), robot);
	EXPECT_NE(dynamic_cast<ManageRobotStreamController*>(window->controllerOf(manage)), nullptr);
	ASSERT_TRUE(processEventsUntil([&] { return robot->currentState() == Stream::State::Running; }));

	// "Robotics;Create Robot Tracking Stream" on the selected robot, in the host's own panel.
	window->refreshDataList();
	ASSERT_EQ(window->dataList()->count(), 1);
	// The selection has to be made before the algorithm is opened, since nothing else in the test
	// tells it which robot to follow.
	window->dataList()->item(0)->setSelected(true);
	auto* trackingAlgorithm = openAlgorithmOf<CreateRobotTrackingStreamAlgorithm>("Robotics.CreateRobotTrackingStream");
	ASSERT_NE(trackingAlgorithm, nullptr);
	auto* trackingPanel = dynamic_cast<DefaultAlgorithmController*>(window->controllerOf(trackingAlgorithm));
	ASSERT_NE(trackingPanel, nullptr);
	QTest::mouseClick(trackingPanel->computeButton(), Qt::LeftButton);
	EXPECT_EQ(trackingAlgorithm->status(), 0);
	ASSERT_EQ(model.size(), 2u);
	auto* tracking = dynamic_cast<RobotTrackingStream*>(model.topLevelData().get(1));
	ASSERT_NE(tracking, nullptr);
	EXPECT_EQ(tracking->name(), "Robot Tracking Stream");
	// Checked without waiting: the tracking stream has to be running when the click returns.
	EXPECT_EQ(tracking->currentState(), Stream::State::Running);

	// The robot moves; the tracking stream's instruments end where the robot's flange and
	// effector are.
	LastRecord last(*tracking);
	JointPositionMotionGenerator::Parameters parameters;
	// Starting from the measured joints makes the target relative: entry 0 moves by +0.3, entry 3
	// by -0.3, and the other joints are asked to stay where they are.
	parameters.target = robot->lastRobotState()->jointState().position.measured;
	parameters.target[0] += 0.3;
	parameters.target[3] -= 0.3;
	parameters.rateLimits = RateLimits{200.0, 2.0, 400.0, 4.0};
	auto* joints = robot->controlInterface<JointStreamingControlInterface>();
	ASSERT_NE(joints, nullptr);
	// The parameters are moved into the generator, so they must not be read after this line.
	const MotionResult result = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
	ASSERT_TRUE(result.future);
	// This blocks the test's thread without processing GUI events, so the motion has to finish
	// without the event loop. The limit turns a stuck motion into a failure instead of a hang.
	ASSERT_EQ(result.future->wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(result.future->get());

	// Taken only after the motion has finished, so these poses are the resting ones that the
	// tracking records have to arrive at.
	const auto reached = robot->lastRobotState();
	ASSERT_TRUE(reached);
	const auto reachedFlange = reached->world_T_flange();
	const auto reachedEffector = reached->world_T_effector();
	ASSERT_TRUE(reachedFlange && reachedEffector);
	// The robot keeps publishing its resting state, so the tracking stream catches up.
	ASSERT_TRUE(processEventsUntil([&] {
		// No record yet, or a record without the flange, counts as not there yet, and polling goes
		// on.
		const auto record = last.get();
		const auto flange = record ? instrumentPose(*record, RobotTrackingStream::FLANGE_INSTRUMENT_ID) : std::nullopt;
		return flange && flange->isApprox(reachedFlange->matrix(), 1e-9);
	})) << "the flange instrument follows the robot";
	// This may be a newer record than the one that ended the wait. That makes no difference,
	// because the robot is at rest.
	const auto effector = instrumentPose(*last.get(), RobotTrackingStream::EFFECTOR_INSTRUMENT_ID);
	ASSERT_TRUE(effector);
	// Eigen's isApprox compares relative to the norms of the matrices, so 1e-9 is a relative
	// tolerance, not a distance.
	EXPECT_TRUE(effector->isApprox(reachedEffector->matrix(), 1e-9));
}

// Follows the manager from login to a running control stream against a fake web interface and a
// simulated arm, then closes everything within the test, because the logout and the log can only
// be checked after that.
TEST_F(RoboticsFactories, APandaManagedFromTheMenuGetsItsControlStreamWithItsPanel)
{
	// Kept in a constant because the same text is typed into the panel and searched for in the log
	// at the end.
	const std::string password = "secret";
	// Set up before the fake interface and the window, so that messages from their whole lifetime
	// are captured.
	Testing::CapturingLogSink log(0);
	Testing::FakeFrankaWebInterface fake;
	fake.addAccount("admin", password);
	// The arm behind the control stream answers at the same address text as the web interface.
	const auto arm = franka::simulation::SimulatedPanda::add(fake.address());

	window = std::make_unique<MainWindow>(model);
	window->refreshAlgorithmMenu();
	QAction* entry = menuAction(window->algorithmsMenu(), "Robotics", "Manage Franka");
	ASSERT_NE(entry, nullptr);
	ASSERT_TRUE(entry->isEnabled());
	entry->trigger();
	ASSERT_EQ(window->openAlgorithms().size(), 1u);
	auto* manager = dynamic_cast<FrankaManagerAlgorithm*>(window->openAlgorithms().front());
	ASSERT_NE(manager, nullptr);
	auto* panel = dynamic_cast<FrankaManagerController*>(window->controllerOf(manager));
	ASSERT_NE(panel, nullptr);

	typeInto(*panel, "robotIp", fake.address());
	typeInto(*panel, "username", "admin");
	typeInto(*panel, "password", password);
	typeInto(*panel, "certificateFile", fake.caFile());
	// Confirms that the typed text reached the algorithm's properties before Connect uses them. A
	// failed assertion inside typeInto would not have stopped this test.
	EXPECT_EQ(manager->robotIp.value(), fake.address());
	EXPECT_EQ(manager->password.value(), password);

	QTest::mouseClick(panel->button("Connect"), Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return panel->button("Connect")->isChecked() && panel->button("Shutdown")->isEnabled(); }));
	// The two clicks follow each other without a wait. Qt widgets ignore clicks while disabled, so
	// Activate FCI has to be enabled as soon as the click on Unlock returns; the fake's FCI state
	// below shows that it took effect.
	QTest::mouseClick(panel->button("Unlock"), Qt::LeftButton);
	QTest::mouseClick(panel->button("Activate FCI"), Qt::LeftButton);
	ASSERT_TRUE(processEventsUntil([&] { return panel->button("Create Stream")->isEnabled(); }));
	EXPECT_TRUE(fake.fciActive());
	QTest::mouseClick(panel->button("Create Stream"), Qt::LeftButton);

	// Create Robot Stream opened beside the manager, preset for the Panda's control stream.
	ASSERT_EQ(window->openAlgorithms().size(), 2u);
	// Open algorithms are listed in the order of opening: the manager stays at the front and the
	// newest is at the back.
	auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(window->openAlgorithms().back());
	ASSERT_NE(create, nullptr);
	auto* createPanel = dynamic_cast<CreateRobotStreamController*>(window->controllerOf(create));
	ASSERT_NE(createPanel, nullptr);
	// Nothing is typed into this panel, so the address and the stream type must come from the
	// manager. The checks on the stream type and on the arm's recorded calls depend on that.
	QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);

	ASSERT_EQ(model.size(), 1u);
	auto* robot = dynamic_cast<RobotStateStream*>(model.topLevelData().get(0));
	ASSERT_NE(robot, nullptr);
	EXPECT_EQ(robot->name(), "Franka Control Stream");
	EXPECT_EQ(robot->robotStreamType(), RobotStreamType::Control);
	ASSERT_TRUE(processEventsUntil([&] { return robot->currentState() == Stream::State::Running; }));
	EXPECT_FALSE(arm->calls("Robot").empty()) << "the stream connected to the arm at the managed address";

	// The create panel closed itself; the manager stays open beside the robot's panel.
	ASSERT_TRUE(processEventsUntil([&] { return window->openAlgorithms().size() == 2; }));
	EXPECT_EQ(window->openAlgorithms().front(), manager);
	auto* manage = dynamic_cast<ManageRobotStreamAlgorithm*>(window->openAlgorithms().back());
	ASSERT_NE(manage, nullptr);
	EXPECT_EQ(manage->stream(), robot);
	EXPECT_NE(dynamic_cast<ManageRobotStreamController*>(window->controllerOf(manage)), nullptr);

	// Closing the window ends the session at the robot.
	window.reset();
	// The same order as in TearDown, done early so that the checks below see the state after
	// closing.
	Testing::flushEvents();
	model.clear();
	EXPECT_FALSE(fake.isLoggedIn());
	// The simulated arm is registered globally by address. It is removed only after the model has
	// let go of the stream that was connected to it.
	franka::simulation::SimulatedPanda::remove(fake.address());
	// Read last, so that messages logged while connecting, streaming and closing are all searched
	// for the password.
	for (const auto& message : log.messages())
		EXPECT_EQ(message.message.find(password), std::string::npos) << message.message;
}

TEST_F(RoboticsFactories, ASimulatedUR5eFromTheMenuGetsTheAnalogInputPanelThatSetsItsInputs)
{
	window = std::make_unique<MainWindow>(model);
	window->refreshAlgorithmMenu();

	auto* create = openAlgorithmOf<CreateRobotStreamAlgorithm>("Robotics.CreateRobotStream");
	ASSERT_NE(create, nullptr);
	auto* createPanel = dynamic_cast<CreateRobotStreamController*>(window->controllerOf(create));
	ASSERT_NE(createPanel, nullptr);
	// The user picks the UR5e from the offered robot types; the stream type stays Simulated.
	auto* robotTypes = qobject_cast<QComboBox*>(createPanel->propertiesWidget()->editor("robotType"));
	ASSERT_NE(robotTypes, nullptr);
	// findText returns -1 if the type is not offered, hence the check for at least 0 before the
	// index is used.
	const int ur5e = robotTypes->findText("Universal Robots UR5e");
	ASSERT_GE(ur5e, 0) << "offered among the robot types";
	// Changing the index from code still emits currentIndexChanged, so the panel can react as it
	// would to a user's choice.
	robotTypes->setCurrentIndex(ur5e);
	QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
	ASSERT_EQ(model.size(), 1u);
	// The concrete class shows that both choices arrived: a Universal Robots type, and a simulated
	// stream rather than a real connection.
	auto* robot = dynamic_cast<FakeURControlStream*>(model.topLevelData().get(0));
	ASSERT_NE(robot, nullptr);
	EXPECT_EQ(robot->robotType(), "Universal Robots UR5e");

	ASSERT_TRUE(processEventsUntil([&] { return window->openAlgorithms().size() == 1; }));
	auto* manage = dynamic_cast<ManageRobotStreamAlgorithm*>(window->openAlgorithms().front());
	ASSERT_NE(manage, nullptr);
	auto* panel = dynamic_cast<ManageRobotStreamController*>(window->controllerOf(manage));
	ASSERT_NE(panel, nullptr);
	auto* urPanel = dynamic_cast<URRobotStreamWidget*>(panel->customWidget());
	ASSERT_NE(urPanel, nullptr);
	// The search is recursive, so it finds the input widgets however deeply the layout nests them.
	const auto inputs = urPanel->findChildren<ToolAnalogInputWidget*>();
	ASSERT_EQ(inputs.size(), 2);
	ASSERT_NE(urPanel->inputWidget(URRobotStreamWidget::Field::Input1), nullptr);
	EXPECT_EQ(urPanel->inputWidget(URRobotStreamWidget::Field::Input1)->form().groupBox->title(), "Tool Analog Input 1");
	ASSERT_TRUE(processEventsUntil([&] { return robot->currentState() == Stream::State::Running; }));

	// The stream publishes on its own thread, so a record already on its way may still carry
	// the old type: the choice shows in the records that follow.
	std::mutex mutex;
	// Stays empty until a record with a UR state arrives, which keeps "nothing published" apart
	// from default values.
	std::optional<URRobotState::AnalogIoState> published;
	auto connection = robot->signalStreamData.connect([&](std::shared_ptr<const StreamData> data) {
		const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
		// Other record or state types give null and are skipped, so the last UR state is kept. The
		// raw pointers are valid here because `data` owns the record during the callback.
		const auto* state = record ? dynamic_cast<const URRobotState*>(record->robotState()) : nullptr;
		std::lock_guard<std::mutex> lock(mutex);
		if (state)
			published = state->analogIoState;
	});
	// Index 1 is expected to select Voltage. The callback is connected beforehand, so the first
	// record with the new type can be seen.
	urPanel->inputWidget(URRobotStreamWidget::Field::Input1)->form().comboBox_type->setCurrentIndex(1);
	EXPECT_TRUE(processEventsUntil([&] {
		// Locked anew for each poll and released in between; otherwise the publishing thread could
		// not store the next state.
		std::lock_guard<std::mutex> lock(mutex);
		return published && published->input1.type == ToolAnalogType::Voltage;
	}));
	// The callback refers to local variables, so it has to be disconnected before they go out of
	// scope, and before the lock below is held to the end of the test.
	connection->disconnect();
	std::lock_guard<std::mutex> lock(mutex);
	ASSERT_TRUE(published.has_value());
	EXPECT_EQ(published->input1.type, ToolAnalogType::Voltage);
	EXPECT_EQ(published->input1.value, 0.0);
	// The other input keeps its type: the choice in one widget must change only its own input.
	EXPECT_EQ(published->input0.type, ToolAnalogType::Current);
}

// Records the x position of each published pose and checks the step between neighbouring records
// while the key is held. Creating, starting and stopping are separate clicks, and the state is
// checked after each of them.
TEST_F(RoboticsFactories, TheKeyboardStreamFromTheMenuMovesItsPoseWhileRightIsHeld)
{
	window = std::make_unique<MainWindow>(model);
	window->refreshAlgorithmMenu();
	// Shown, unlike in the other tests, because the key events below are sent to the window
	// itself.
	window->show();
	QAction* action = menuAction(window->algorithmsMenu(), "IO", "Keyboard Tracking Stream");
	ASSERT_NE(action, nullptr);
	action->trigger();
	ASSERT_EQ(window->openAlgorithms().size(), 1u);
	auto* panel = dynamic_cast<StreamControllerBase*>(window->controllerOf(window->openAlgorithms().back()));
	ASSERT_NE(panel, nullptr);
	EXPECT_EQ(panel->stateLabel()->text(), "No stream");

	QTest::mouseClick(panel->createButton(), Qt::LeftButton);
	Stream* stream = panel->stream();
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->currentState(), Stream::State::Opened) << "opened, not started";
	EXPECT_EQ(panel->stateLabel()->text(), "Open");
	ASSERT_TRUE(processEventsUntil([&] { return model.size() == 1; })) << "the stream went to the data model";

	// Bind Right to +x in the panel's parameters, as a user types it.
	QWidget* editor = panel->propertiesWidget()->editor("TranslationXPlus");
	ASSERT_NE(editor, nullptr);
	auto* line = qobject_cast<QLineEdit*>(editor);
	ASSERT_NE(line, nullptr);
	line->setText("Right");
	QTest::keyClick(line, Qt::Key_Return);

	std::mutex mutex;
	std::vector<double> xs;
	auto connection = stream->signalStreamData.connect([&](std::shared_ptr<const StreamData> data) {
		auto tracking = std::dynamic_pointer_cast<const TrackingStreamData>(data);
		const auto pose = instrumentPose(*tracking, "keyboard-absolute");
		std::lock_guard<std::mutex> lock(mutex);
		// Element (0, 3) is the x translation of the homogeneous matrix. A missing instrument adds
		// NaN rather than nothing, so there is still one entry per record, and a NaN among the
		// compared entries fails the check, since no comparison with NaN holds.
		xs.push_back(pose ? (*pose)(0, 3) : std::nan(""));
	});
	// Takes the lock itself, so it must not be called while the mutex is held: std::mutex is not
	// recursive.
	auto count = [&] {
		std::lock_guard<std::mutex> lock(mutex);
		return xs.size();
	};
	QTest::mouseClick(panel->startButton(), Qt::LeftButton);
	EXPECT_EQ(stream->currentState(), Stream::State::Running);
	ASSERT_TRUE(processEventsUntil([&] { return count() >= 2; }));

	// Right held for 30 cycles (300 ms).
	QTest::keyPress(window.get(), Qt::Key_Right);
	ASSERT_TRUE(processEventsUntil([&] { return count() >= 4; }));
	// Index of the newest entry, which is the base of the first step compared. With 4 entries
	// `from` is 3, the wait below ends at 34 entries or more, and `to` is then at least 33, which
	// gives 30 steps.
	const std::size_t from = count() - 1;
	ASSERT_TRUE(processEventsUntil([&] { return count() >= from + 31; }));
	// Fixed before the key is released, so the steps up to `to` were recorded while it was still
	// held.
	const std::size_t to = count() - 1;
	QTest::keyRelease(window.get(), Qt::Key_Right);
	QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
	connection->disconnect();
	EXPECT_EQ(stream->currentState(), Stream::State::Opened);

	// Taken after disconnecting and held to the end; count() is not used from here on.
	std::lock_guard<std::mutex> lock(mutex);
	for (std::size_t i = from + 1; i <= to; ++i)
		EXPECT_NEAR(xs[i] - xs[i - 1], 0.1, 1e-12) << "cycle " << i;
	// A lower bound only: the pose may have moved before `from` and after `to`. For 30 steps it
	// has to reach 3.0, less a small allowance for rounding in the repeated additions.
	EXPECT_GE(xs.back(), 0.1 * double(to - from) - 1e-9);
}
