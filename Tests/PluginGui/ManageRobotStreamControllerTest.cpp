// The control panel of a robot stream: its sections under the eight switches, the State-stream
// rule, the check boxes, the goal editor's configuration and editability during motions, the
// blueprint's widget, and the display refresh that all panels together keep to one per 10 ms.

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "GUI/RobotCollisionSubcontroller.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "GUI/RobotTransformsSubcontroller.h"
#include "GUI/RobotVisualization.h"
#include "GUI/RobotVisualizationSubcontroller.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/ManageRobotStreamController.h"
#include "RobotFactory.h"
#include "RobotInstance.h"

#include "Core/FakeRobotControlStreamTestSupport.h"
#include "HostGui/GuiTestSupport.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Core/Progress.h>
#include <Core/Properties.h>
#include <GL/GlView.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ExpandableGroupBox.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/ResourceFiles.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

#include "ui_RobotVisualizationSubcontroller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const char* const kCollision = "Collision Settings";

	std::shared_ptr<const RobotModel> ur5e()
	{
		// Loaded at the first call and then shared by the arms of these tests, as parsing the
		// description for each one would be repeated work. The model is const, so sharing it
		// between robot instances is harmless.
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			Testing::ur5eDescriptionFolder(), Testing::urUrdf("ur5e"), Testing::urSrdf("ur5e"), "", RobotModel::NotableFrames{}));
		return model;
	}

	/// A simulated UR5e under a chosen robot type and name; with `collisionPresets` it also
	/// offers the preset interface, as a real robot's control stream does.
	class SimulatedArm : public FakeRobotControlStream
	{
	public:
		explicit SimulatedArm(const std::string& name = "Simulated Arm", const std::string& robotType = "Panel Test Arm", bool collisionPresets = false)
			: FakeRobotControlStream(robotType, name)
		{
			// The base class already implements the preset interface; this table entry decides
			// whether a panel can find it. Without the entry the collision box stays hidden.
			if (collisionPresets)
				m_controlInterfaces[CollisionDetectionPresetInterface::id()] = static_cast<CollisionDetectionPresetInterface*>(this);
		}
		// Called in the most derived destructor, while this class's overrides are still in force;
		// in a base destructor virtual calls would no longer reach them.
		~SimulatedArm() override { shutDown(); }

	protected:
		void initRobotInstance() override
		{
			// Builds the instance only once, so a repeated init keeps the robot that panels may
			// already use. The qualified call goes directly to the base's init.
			if (!m_robotInstance)
				RobotStateStream::init(std::make_shared<RobotInstance>(ur5e()));
		}
	};

	/// A stream that only reads a robot's state.
	class StateOnlyArm : public Vantorel::Testing::PassiveRobotStream
	{
	public:
		StateOnlyArm() : PassiveRobotStream("Panel Test Arm", RobotStreamType::State, "State Arm")
		{
			// Done in the constructor, so a panel opened on this stream finds a robot without
			// further calls.
			init(std::make_shared<RobotInstance>(ur5e()));
		}
	};

	using Switches = std::function<void(ManageRobotStreamAlgorithm&)>;

	/// An open management panel; the controller ends before its algorithm.
	struct Panel
	{
		// Must stay the first member: members are destroyed in reverse order, and the controller
		// holds a pointer to the algorithm.
		std::unique_ptr<ManageRobotStreamAlgorithm> algorithm;
		std::unique_ptr<ManageRobotStreamController> controller;

		ManageRobotStreamController* operator->() const { return controller.get(); }
	};

	Panel openPanel(RobotStateStream* stream, DisplayWidgetMulti* display, const Switches& switches = {})
	{
		Panel panel;
		panel.algorithm = std::make_unique<ManageRobotStreamAlgorithm>(stream);
		// The switches are set before the controller exists, because its init builds the sections
		// from them. The display has to be handed over before init as well; null stands for a host
		// without one.
		if (switches)
			switches(*panel.algorithm);
		panel.controller = std::make_unique<ManageRobotStreamController>(panel.algorithm.get());
		panel.controller->setDisplay(display);
		panel.controller->init();
		return panel;
	}

	/// The panel's sections top to bottom: box titles.
	std::vector<std::string> sections(const ManageRobotStreamController& controller)
	{
		// Lists what the layout holds, hidden boxes included, so a title here does not mean that
		// the section can be seen. A panel without a layout gives an empty list.
		std::vector<std::string> titles;
		QLayout* layout = controller.layout();
		if (!layout)
			return titles;
		for (int i = 0; i < layout->count(); ++i)
		{
			QWidget* widget = layout->itemAt(i)->widget();
			if (auto* box = qobject_cast<QGroupBox*>(widget))
				titles.push_back(box->title().toStdString());
			else if (auto* expandable = qobject_cast<ExpandableGroupBox*>(widget))
				titles.push_back(expandable->title().toStdString());
			else
				titles.push_back("<unexpected>");
		}
		return titles;
	}

	std::vector<std::string> optionTexts(const ManageRobotStreamController& controller)
	{
		std::vector<std::string> texts;
		for (const QCheckBox* box : controller.optionsBox()->findChildren<QCheckBox*>())
			texts.push_back(box->text().toStdString());
		return texts;
	}

	/// WCAG relative luminance of a colour, 0 (black) to 1 (white).
	double relativeLuminance(const QColor& colour)
	{
		// Undoes the sRGB curve of each channel (0 to 1) before weighting. The weights add up to
		// 1, so white gives 1 and black gives 0.
		const auto linear = [](double channel) { return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
		return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
	}

	/// WCAG contrast ratio, 1 (none) to 21 (black on white); 4.5 is the usual least for text.
	double contrastRatio(const QColor& a, const QColor& b)
	{
		const double la = relativeLuminance(a);
		const double lb = relativeLuminance(b);
		// Taking the larger luminance first makes the order of the arguments irrelevant. Black and
		// white give (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1.
		return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
	}

	/// The strongest contrast of a pixel within `area` against `background`: the core of the
	/// glyphs, whatever the anti-aliasing does at their edges.
	double strongestContrast(const QImage& image, const QRect& area, const QColor& background)
	{
		// Starts at the lowest possible ratio, so an area outside the image yields 1 and fails a
		// readability check instead of passing it.
		double strongest = 1.0;
		const QRect inside = area.intersected(image.rect());
		for (int y = inside.top(); y <= inside.bottom(); ++y)
			for (int x = inside.left(); x <= inside.right(); ++x)
				strongest = std::max(strongest, contrastRatio(QColor(image.pixel(x, y)), background));
		return strongest;
	}

	bool containsColour(const QImage& image, const QRect& area, const QColor& colour)
	{
		// Cutting the area to the image keeps pixel() within its range. The match below is exact,
		// so blended edge pixels do not count.
		const QRect inside = area.intersected(image.rect());
		for (int y = inside.top(); y <= inside.bottom(); ++y)
			for (int x = inside.left(); x <= inside.right(); ++x)
				if (QColor(image.pixel(x, y)) == colour)
					return true;
		return false;
	}

	class ManageRobotStreamControllerTest : public ::testing::Test
	{
	protected:
		// A fixture member, so it outlives the panels that the test bodies create as locals and
		// that hold a pointer to it.
		DisplayWidgetMulti display;
	};
}

TEST(ManageRobotStreamAlgorithmTest, FitsExactlyOneRobotStream)
{
	SimulatedArm arm;
	Data other("other");
	// Without the second argument the call only answers whether the selection fits and creates
	// nothing.
	EXPECT_TRUE(ManageRobotStreamAlgorithm::createCompatible(DataList{&arm}));
	// Nothing selected, the wrong type of data, and one stream too many.
	for (const DataList& selection : {DataList(), DataList{&other}, DataList{&arm, &arm}})
		EXPECT_FALSE(ManageRobotStreamAlgorithm::createCompatible(selection));

	Algorithm* created = nullptr;
	ASSERT_TRUE(ManageRobotStreamAlgorithm::createCompatible(DataList{&arm}, &created));
	// The caller owns the algorithm it gets through the out parameter.
	std::unique_ptr<Algorithm> owned(created);
	auto* manage = dynamic_cast<ManageRobotStreamAlgorithm*>(owned.get());
	ASSERT_NE(manage, nullptr);
	EXPECT_EQ(manage->stream(), &arm);

	Properties configuration;
	manage->configuration(&configuration);
	EXPECT_EQ(configuration.paramNames(), (std::vector<std::string>{"showOptionsUi", "showVisualization", "showVisualizationUi", "showGoalState",
												 "showGoalStateUi", "showTransformsUi", "showCustomUi", "showCollisionSettingsUi"}));
}

TEST_F(ManageRobotStreamControllerTest, SimulatedStreamWithEverySwitchOnShowsAllSectionsInOrder)
{
	SimulatedArm arm;
	Panel panel = openPanel(&arm, &display);

	// The collision section is in the layout even though this arm offers no presets; its box is
	// merely hidden, as the preset test below checks.
	EXPECT_EQ(sections(*panel.controller), (std::vector<std::string>{"Options", "Visualization", "Goal", "Control", kCollision, "Transforms"}));
	EXPECT_FALSE(panel->transformsBox()->isExpanded());
	EXPECT_EQ(panel->customWidgetBox(), nullptr) << "the robot type has no blueprint";
	EXPECT_TRUE(display.is3DViewShown());

	EXPECT_EQ(optionTexts(*panel.controller), (std::vector<std::string>{"Show Current State", "Show Goal State"}));
	EXPECT_TRUE(panel->showCurrentStateCheckBox()->isChecked());
	EXPECT_TRUE(panel->showGoalStateCheckBox()->isChecked());
	// Each box carries the colour of what it shows as a mark beside its text; the style's own
	// indicator (with its tick) stays.
	const std::pair<QCheckBox*, QColor> marks[] = {
		{panel->showCurrentStateCheckBox(), QColor(210, 200, 190)}, {panel->showGoalStateCheckBox(), QColor(255, 112, 0)}};
	for (const auto& [box, colour] : marks)
	{
		SCOPED_TRACE(box->text().toStdString());
		EXPECT_TRUE(box->styleSheet().isEmpty());
		const QImage mark = box->icon().pixmap(14, 14).toImage();
		ASSERT_FALSE(mark.isNull());
		// The centre pixel is compared, away from any border or smoothing at the edge of the mark.
		EXPECT_EQ(QColor(mark.pixel(mark.width() / 2, mark.height() / 2)).rgb(), colour.rgb());
	}
	for (QGroupBox* box : {panel->visualizationBox(), panel->goalBox(), panel->controlBox()})
	{
		SCOPED_TRACE(box->title().toStdString());
		// isHidden tells whether the box itself was hidden. isVisible would be false here in any
		// case, because openPanel does not show the panel.
		EXPECT_FALSE(box->isHidden());
		EXPECT_EQ(box->layout()->contentsMargins(), QMargins(3, 3, 3, 3));
		EXPECT_EQ(box->layout()->spacing(), 6);
		EXPECT_EQ(box->layout()->count(), 1);
	}
}

TEST_F(ManageRobotStreamControllerTest, OptionTextsAreReadableOnThePanelAndKeepTheirColourMarks)
{
	SimulatedArm arm;
	Panel panel = openPanel(&arm, &display);
	// The panel needs a size, has to be shown and must have handled its events before the grab;
	// otherwise the boxes would not yet be at their laid-out places.
	panel->resize(400, 600);
	panel->show();
	Testing::flushEvents();
	// RGB32 has no transparency, so the pixels read below are plain colours that can be compared
	// with the palette.
	const QImage picture = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
	const QColor background = panel->palette().color(QPalette::Window);
	// A precondition of the test: dark text on a light panel is what the contrast checks below are
	// about.
	ASSERT_GT(relativeLuminance(background), 0.5) << "the host's panels are light";

	struct Case
	{
		QCheckBox* box;
		QColor mark;
	};
	for (const Case& c : {Case{panel->showCurrentStateCheckBox(), QColor(210, 200, 190)}, Case{panel->showGoalStateCheckBox(), QColor(255, 112, 0)}})
	{
		SCOPED_TRACE(c.box->text().toStdString());
		ASSERT_TRUE(c.box->isChecked());
		// Checks the colour the palette asks for; the picture is checked further down, because a
		// style may draw something else.
		EXPECT_GE(contrastRatio(c.box->palette().color(c.box->foregroundRole()), background), 4.5) << "text colour "
			<< c.box->palette().color(c.box->foregroundRole()).name().toStdString();

		// What is drawn: the label's pixels against the panel, and the indicator's colour.
		QStyleOptionButton option;
		// initFrom copies the widget's general state but neither the text nor the tick, so both
		// are set by hand before the style is asked for the label's rectangle.
		option.initFrom(c.box);
		option.text = c.box->text();
		option.state |= QStyle::State_On;
		// The picture shows the whole panel, so rectangles in the check box's own coordinates have
		// to be moved by its position there.
		const QPoint origin = c.box->mapTo(panel.controller.get(), QPoint(0, 0));
		const QRect label = c.box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c.box).translated(origin);
		ASSERT_FALSE(label.isEmpty());
		EXPECT_GE(strongestContrast(picture, label, background), 4.5);
		// Searches the whole check box, whereas the contrast above looks only at the contents
		// rectangle.
		EXPECT_TRUE(containsColour(picture, QRect(origin, c.box->size()), c.mark)) << "the box keeps its colour mark";
	}
}

TEST_F(ManageRobotStreamControllerTest, StateStreamHasNoGoalControlOrCollisionWhateverTheSwitches)
{
	StateOnlyArm arm;
	Panel panel = openPanel(&arm, &display);

	// The switches are left at their defaults, so the missing sections follow from the stream's
	// type alone.
	EXPECT_EQ(sections(*panel.controller), (std::vector<std::string>{"Options", "Visualization", "Transforms"}));
	EXPECT_EQ(optionTexts(*panel.controller), (std::vector<std::string>{"Show Current State"}));
	// The parts are not created at all, rather than hidden. Code that uses these accessors has to
	// expect null for a State stream.
	EXPECT_EQ(panel->showGoalStateCheckBox(), nullptr);
	EXPECT_EQ(panel->goalPanel(), nullptr);
	EXPECT_EQ(panel->motionPanel(), nullptr);
	EXPECT_EQ(panel->collisionPanel(), nullptr);
}

TEST_F(ManageRobotStreamControllerTest, EachSwitchRemovesItsSection)
{
	struct Case
	{
		const char* name;
		Switches switches;
		std::vector<std::string> sections;
		std::vector<std::string> options;
	};
	// One switch is off in each case. showVisualization takes away the section and its check box,
	// showVisualizationUi only the section. showGoalState takes Goal and Control together, since
	// without a goal neither is offered.
	const std::vector<Case> cases = {
		{"showOptionsUi", [](auto& a) { a.showOptionsUi = false; }, {"Visualization", "Goal", "Control", kCollision, "Transforms"},
			{"Show Current State", "Show Goal State"}},
		{"showVisualization", [](auto& a) { a.showVisualization = false; }, {"Options", "Goal", "Control", kCollision, "Transforms"}, {"Show Goal State"}},
		{"showVisualizationUi", [](auto& a) { a.showVisualizationUi = false; }, {"Options", "Goal", "Control", kCollision, "Transforms"},
			{"Show Current State", "Show Goal State"}},
		{"showGoalState", [](auto& a) { a.showGoalState = false; }, {"Options", "Visualization", kCollision, "Transforms"}, {"Show Current State"}},
		{"showTransformsUi", [](auto& a) { a.showTransformsUi = false; }, {"Options", "Visualization", "Goal", "Control", kCollision},
			{"Show Current State", "Show Goal State"}},
		{"showCollisionSettingsUi", [](auto& a) { a.showCollisionSettingsUi = false; }, {"Options", "Visualization", "Goal", "Control", "Transforms"},
			{"Show Current State", "Show Goal State"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.name) + " false");
		// A new arm and panel for each case, so no switch or connection carries over to the next.
		SimulatedArm arm;
		Panel panel = openPanel(&arm, &display, c.switches);
		EXPECT_EQ(sections(*panel.controller), c.sections);
		EXPECT_EQ(optionTexts(*panel.controller), c.options);
	}
}

TEST_F(ManageRobotStreamControllerTest, OptionsOutsideThePanelStayHidden)
{
	SimulatedArm arm;
	Panel panel = openPanel(&arm, &display, [](auto& a) { a.showOptionsUi = false; });
	ASSERT_NE(panel->optionsBox(), nullptr);
	EXPECT_TRUE(panel->optionsBox()->isHidden());
	// The parent matters: it deletes the box with the panel, and a box without a parent would be a
	// top-level window of its own.
	EXPECT_EQ(panel->optionsBox()->parentWidget(), panel.controller.get()) << "the panel owns it all the same";
}

TEST_F(ManageRobotStreamControllerTest, GoalStateStartsHiddenAndTheCheckBoxShowsIt)
{
	SimulatedArm arm;
	// Unlike showGoalState, this switch leaves the goal parts in the layout and only sets their
	// initial state to unchecked and hidden.
	Panel panel = openPanel(&arm, &display, [](auto& a) { a.showGoalStateUi = false; });
	ASSERT_NE(panel->goalPanel(), nullptr);
	EXPECT_EQ(sections(*panel.controller), (std::vector<std::string>{"Options", "Visualization", "Goal", "Control", kCollision, "Transforms"}));
	EXPECT_FALSE(panel->showGoalStateCheckBox()->isChecked());
	EXPECT_TRUE(panel->goalBox()->isHidden());
	EXPECT_TRUE(panel->goalPanel()->isHidden());

	// The check box must move the box and the editor inside it together, in both directions.
	panel->showGoalStateCheckBox()->setChecked(true);
	EXPECT_FALSE(panel->goalBox()->isHidden());
	EXPECT_FALSE(panel->goalPanel()->isHidden());
	panel->showGoalStateCheckBox()->setChecked(false);
	EXPECT_TRUE(panel->goalBox()->isHidden());
	EXPECT_TRUE(panel->goalPanel()->isHidden());
}

TEST_F(ManageRobotStreamControllerTest, CurrentStateCheckBoxMovesTheBoxOnlyWhenItIsPartOfThePanel)
{
	for (const bool boxInPanel : {true, false})
	{
		SCOPED_TRACE(boxInPanel ? "box in the panel" : "no box");
		SimulatedArm arm;
		Panel panel = openPanel(&arm, &display, [boxInPanel](auto& a) { a.showVisualizationUi = boxInPanel; });
		QCheckBox* check = panel->showCurrentStateCheckBox();
		ASSERT_NE(check, nullptr);
		// Drawing the robot and showing its settings are separate: the subcontroller stays active
		// even when its box is not part of the panel.
		EXPECT_FALSE(panel->visualizationPanel()->isHidden()) << "the current state is drawn either way";
		EXPECT_EQ(panel->visualizationBox()->isHidden(), !boxInPanel);

		check->setChecked(false);
		EXPECT_TRUE(panel->visualizationPanel()->isHidden());
		EXPECT_TRUE(panel->visualizationBox()->isHidden());
		check->setChecked(true);
		EXPECT_FALSE(panel->visualizationPanel()->isHidden());
		// Checking the option again must not bring up a box that the switch had kept out of the
		// panel.
		EXPECT_EQ(panel->visualizationBox()->isHidden(), !boxInPanel);
	}
}

TEST_F(ManageRobotStreamControllerTest, VisualizationDrawsTheStreamsRobotInTheDisplaysView)
{
	// The arm's meshes are built-in files; another test of this program may have made them
	// readable already.
	if (!IO::readFile("robres://Robots/universal_robot/ur_description/meshes/ur5e/visual/base.ply"))
		IO::registerDefaultPathHandlers();
	SimulatedArm arm;
	ASSERT_TRUE(arm.init());
	// Declared before the algorithm, which keeps a pointer to it, so it is destroyed after the
	// algorithm and the controller.
	Progress progress;
	// Built step by step instead of with openPanel, because the progress has to be set before the
	// controller's init starts loading.
	auto algorithm = std::make_unique<ManageRobotStreamAlgorithm>(&arm);
	algorithm->setProgress(&progress);
	// Only the current state's robot in the view: no goal ghost.
	algorithm->showGoalState = false;
	auto controller = std::make_unique<ManageRobotStreamController>(algorithm.get());
	controller->setDisplay(&display);
	controller->init();
	auto* visualization = dynamic_cast<RobotVisualizationSubcontroller*>(controller->visualizationPanel());
	ASSERT_NE(visualization, nullptr) << "the real panel, no placeholder";
	EXPECT_EQ(visualization->parentWidget(), controller->visualizationBox());
	ASSERT_NE(visualization->visualization(), nullptr);
	const std::size_t meshes = visualization->visualization()->meshes().size();
	EXPECT_GT(meshes, 0u);
	GlVolumeView* scene = display.view3D(0)->volumeView();
	EXPECT_EQ(scene->objects().size(), meshes) << "the robot is in the display's 3-D view";
	// The load reported into the algorithm's progress; its steps run on the GUI thread.
	ASSERT_TRUE(Testing::processEventsUntil([&] { return progress.tasks().empty(); }));

	// Opening the panel has already requested updates, so the checks compare with a count taken
	// just before the action.
	const std::uint64_t before = display.updateRequests();
	controller->showCurrentStateCheckBox()->setChecked(false);
	EXPECT_TRUE(scene->objects().empty());
	EXPECT_GT(display.updateRequests(), before) << "hiding the robot repaints the display";
	controller->showCurrentStateCheckBox()->setChecked(true);
	EXPECT_EQ(scene->objects().size(), meshes);

	const std::uint64_t beforeGlyph = display.updateRequests();
	visualization->form().checkBox_coordSystem->setChecked(true);
	// Exactly one more request: a single change in the panel must not refresh the display several
	// times.
	EXPECT_EQ(display.updateRequests(), beforeGlyph + 1) << "the panel's changed refreshes the display";

	// Closed by hand while the display is still alive, so that the scene can be inspected
	// afterwards.
	controller.reset();
	EXPECT_TRUE(scene->objects().empty()) << "closing the panel takes the robot out of the view";
	EXPECT_TRUE(display.view3D(0)->interactiveObjects().empty());
}

TEST_F(ManageRobotStreamControllerTest, CollisionPresetsAreShownOnlyForAStreamThatOffersThem)
{
	SimulatedArm without("Without presets");
	SimulatedArm with("With presets", "Panel Test Arm", true);
	Panel plain = openPanel(&without, &display);
	Panel offering = openPanel(&with, &display);
	// Being in the layout is not enough to be seen: the box shows up only if the stream offers the
	// preset interface.
	EXPECT_TRUE(plain->collisionBox()->isHidden());
	EXPECT_FALSE(offering->collisionBox()->isHidden());
	EXPECT_EQ(offering->collisionPanel()->parentWidget(), offering->collisionBox());

	// "Apply" reaches the stream's preset interface.
	auto* presets = dynamic_cast<RobotCollisionSubcontroller*>(offering->collisionPanel());
	ASSERT_NE(presets, nullptr);
	presets->presetComboBox()->setCurrentText("Compliant");
	// Choosing in the combo box alone is not what is tested; the stream's setting is read back
	// after the click on the button.
	QTest::mouseClick(presets->applyButton(), Qt::LeftButton);
	EXPECT_EQ(with.activeCollisionSetting(), CollisionDetectionPreset::Compliant);
}

TEST_F(ManageRobotStreamControllerTest, MotionStartAndEndLockAndFreeTheGoalEditorThroughTheGuiThread)
{
	SimulatedArm arm;
	Panel panel = openPanel(&arm, &display);
	auto* motion = dynamic_cast<RobotMotionSubcontroller*>(panel->motionPanel());
	auto* goal = dynamic_cast<RobotGoalSubcontroller*>(panel->goalPanel());
	ASSERT_NE(motion, nullptr);
	ASSERT_NE(goal, nullptr);
	EXPECT_EQ(motion->parentWidget(), panel->controlBox());
	EXPECT_NE(dynamic_cast<RobotTransformsSubcontroller*>(panel->transformsPanel()), nullptr);

	// Emitted on another thread, which is joined before this thread handles events again. A slot
	// that waited for the GUI thread would therefore block for good; the change has to arrive as a
	// posted event.
	std::thread([&] { motion->motionStartedSignal.emitSignal(); }).join();
	EXPECT_TRUE(Testing::processEventsUntil([&] { return !goal->isEnabled(); }));
	std::thread([&] { motion->motionFinishedSignal.emitSignal(); }).join();
	EXPECT_TRUE(Testing::processEventsUntil([&] { return goal->isEnabled(); }));
}

TEST_F(ManageRobotStreamControllerTest, BlueprintWidgetGetsABoxNamedAfterTheStream)
{
	// The factory is shared by the whole program and this test does not take the blueprint out
	// again. The robot type has a name of its own so that panels for "Panel Test Arm" still find
	// none.
	RobotBlueprint blueprint;
	blueprint.name = "Panel Test Arm With Widget";
	blueprint.customControlWidget = [](RobotStateStream&, ImageView3D*) -> QWidget* { return new QLabel("blueprint controls"); };
	// Registered before the panel opens, since init looks up the blueprint by the stream's robot
	// type.
	RobotFactory::instance().registerBlueprint(std::move(blueprint));

	SimulatedArm arm("UR Control Stream", "Panel Test Arm With Widget");
	Panel shown = openPanel(&arm, &display);
	ASSERT_NE(shown->customWidgetBox(), nullptr);
	// The title is the stream's name followed by " Controls", and the section comes after
	// Transforms at the bottom.
	EXPECT_EQ(sections(*shown.controller).back(), "UR Control Stream Controls");
	EXPECT_EQ(shown->customWidget()->parentWidget(), shown->customWidgetBox());

	Panel withheld = openPanel(&arm, &display, [](auto& a) { a.showCustomUi = false; });
	EXPECT_EQ(withheld->customWidgetBox(), nullptr);
	EXPECT_EQ(sections(*withheld.controller).back(), "Transforms");
	// With the switch off the widget is still created and kept hidden; only its box is left out.
	ASSERT_NE(withheld->customWidget(), nullptr);
	EXPECT_TRUE(withheld->customWidget()->isHidden());
}

TEST_F(ManageRobotStreamControllerTest, WithoutStreamThePanelStaysEmpty)
{
	CapturingLogSink log;
	Panel panel = openPanel(nullptr, &display);
	// init gives up before it creates a layout or any child widget, and says so in a single log
	// message.
	EXPECT_EQ(panel->layout(), nullptr);
	EXPECT_TRUE(panel->findChildren<QWidget*>().isEmpty());
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "ManageRobotStreamController");
	EXPECT_EQ(messages[0].message, "No stream provided, can't init UI");
}

TEST_F(ManageRobotStreamControllerTest, PanelWorksWithoutHostDisplay)
{
	SimulatedArm arm;
	Panel panel = openPanel(&arm, nullptr);
	EXPECT_EQ(sections(*panel.controller), (std::vector<std::string>{"Options", "Visualization", "Goal", "Control", kCollision, "Transforms"}));
	// The arm gets its robot only after the panel was opened. The record is then passed in by
	// hand, so the refresh path runs without a display to update.
	arm.init();
	panel->onStreamData(arm.lastData());
}

TEST_F(ManageRobotStreamControllerTest, GoalEditorSettingsTravelOnlyWhenThereIsAGoalEditor)
{
	SimulatedArm simulated;
	StateOnlyArm stateOnly;
	Panel withGoal = openPanel(&simulated, &display);
	Panel withoutGoal = openPanel(&stateOnly, &display);

	Properties written;
	withGoal->configuration(&written);
	EXPECT_NE(written.subProperties("GoalSubcontroller"), nullptr);
	// Takes back its own output, so the goal editor has to accept the settings it wrote.
	withGoal->configure(&written);

	Properties none;
	withoutGoal->configuration(&none);
	EXPECT_EQ(none.subProperties("GoalSubcontroller"), nullptr);
	// Settings saved by a panel with a goal editor must be ignored here and must not turn up in
	// what this panel writes afterwards.
	withoutGoal->configure(&written);
	Properties after;
	withoutGoal->configuration(&after);
	EXPECT_EQ(after.subProperties("GoalSubcontroller"), nullptr);
}

TEST_F(ManageRobotStreamControllerTest, StreamDataConnectionEndsWithThePanel)
{
	SimulatedArm arm;
	// The stream may have connections of its own, so the panel's single one is counted relative to
	// this number.
	const std::size_t before = arm.signalStreamData.connectionCount();
	{
		Panel panel = openPanel(&arm, &display);
		EXPECT_EQ(arm.signalStreamData.connectionCount(), before + 1);
	}
	EXPECT_EQ(arm.signalStreamData.connectionCount(), before);
}

TEST_F(ManageRobotStreamControllerTest, GoalEditorIsLockedWhileTheRobotMoves)
{
	SimulatedArm arm;
	// The goal editor builds its goals on the robot's model: the arm has one before the panel opens.
	ASSERT_TRUE(arm.init());
	Panel panel = openPanel(&arm, &display);
	ASSERT_TRUE(panel->goalPanel()->isEnabled());

	// Read by the motion's generator through a reference while the motion runs, which is why it is
	// atomic and why the motion must end before this scope does.
	std::atomic<bool> release{false};
	// Commanding the current joint positions keeps the arm still, so the motion lasts as long as
	// the test wants without reaching any limit.
	const Eigen::VectorXd hold = arm.jointPositions();
	auto* joints = arm.controlInterface<JointStreamingControlInterface>();
	ASSERT_NE(joints, nullptr);
	// The generator repeats the held position until `release` turns true, which is the step's
	// first value and ends the motion.
	MotionResult motion = joints->startMotion(Testing::FakeRobot::jointGenerator(
		[&release, hold](int, const ControlIterationInfo&, bool) { return MotionStep<Eigen::VectorXd>{release.load(), false, hold}; }));
	ASSERT_TRUE(motion.future.has_value());

	// EXPECT and not ASSERT: leaving the test here would keep `release` false, and the motion
	// would go on reading a local that is gone.
	EXPECT_TRUE(Testing::processEventsUntil([&] { return !panel->goalPanel()->isEnabled(); }));
	release = true;
	// The end of the motion is awaited first; the editor is freed only afterwards, when this
	// thread handles its events.
	EXPECT_TRUE(Testing::FakeRobot::waitFor(motion));
	EXPECT_TRUE(Testing::processEventsUntil([&] { return panel->goalPanel()->isEnabled(); }));
}

TEST_F(ManageRobotStreamControllerTest, StreamsTogetherRefreshTheDisplayAtMostOncePer10Ms)
{
	// The second panel has a display of its own, so the sum over both displays shows that the
	// limit is shared between panels and not kept for each one.
	DisplayWidgetMulti other;
	SimulatedArm first("First Arm");
	SimulatedArm second("Second Arm");
	Panel firstPanel = openPanel(&first, &display);
	Panel secondPanel = openPanel(&second, &other);
	const auto refreshes = [&] { return display.updateRequests() + other.updateRequests(); };

	// The watchers are set up before the streams start, so their counts include the first records.
	Testing::FakeRobot::PublicationWatcher firstRecords(first);
	Testing::FakeRobot::PublicationWatcher secondRecords(second);
	const Stream::TimePoint start = Stream::now();
	const std::uint64_t before = refreshes();
	for (SimulatedArm* arm : {&first, &second})
		ASSERT_TRUE(arm->open() && arm->start());
	// A few hundred records of each stream at one per millisecond: some hundred milliseconds.
	const auto enough = [](int count, const Eigen::VectorXd&) { return count >= 300; };
	ASSERT_TRUE(firstRecords.waitUntil(enough));
	ASSERT_TRUE(secondRecords.waitUntil(enough));
	const std::uint64_t after = refreshes();
	// Read after the second count, while `start` was taken before the first. The measured time
	// therefore encloses the counted refreshes and cannot make the bound too small.
	const std::int64_t elapsedTicks = (Stream::now() - start).count();

	// Refreshes are at least 10 ms apart; one that took its time stamp just before the
	// interval may be counted inside it.
	const std::uint64_t bound = static_cast<std::uint64_t>(elapsedTicks / ManageRobotStreamController::RefreshIntervalTicks) + 2;
	EXPECT_GE(after - before, 1u) << "the records refresh the display";
	EXPECT_LE(after - before, bound) << "over " << elapsedTicks / 10000 << " ms";
	// Each stream published at least 300 records, so a refresh for every record would give 600 or
	// more.
	EXPECT_LT(after - before, 300u) << "far fewer refreshes than records";
}
