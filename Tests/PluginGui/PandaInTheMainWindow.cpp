/*
 * Sets up the GUI tests' robot by driving the real window with mouse and keyboard instead of
 * building the stream directly. The constructor must have registered the factories before `open`
 * asks for an algorithm by name; `open` then goes from the create panel to the management panel
 * and waits for live data. `PandaPanels` reads the result, so it may be built only after `open`
 * has succeeded.
 */
#include "PluginGui/PandaInTheMainWindow.h"

#include "HostGui/GuiTestSupport.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/ManageRobotStreamController.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "Plugin/RobotTypesForTests.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "RobotStateStream.h"

#include <Lib/FactoryRegistry.h>

#include <Gui/DisplayWidget.h>
#include <Gui/ImageView3D.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace Vantorel::Testing
{
	PandaInTheMainWindow::PandaInTheMainWindow()
	{
		RobotTypes::registerFranka();
		// The address of `m_owner` is the tag under which both factories are registered; the
		// destructor passes the same address to remove them. Its value plays no part.
		FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<Robotics::RoboticsAlgorithmControllerFactory>(), &m_owner);
		FactoryRegistry::get().addAlgorithmFactory(std::make_unique<Robotics::RoboticsAlgorithmFactory>(), &m_owner);
	}

	PandaInTheMainWindow::~PandaInTheMainWindow()
	{
		// The window was built on `m_model`, so it has to go while the model still exists.
		m_window.reset();
		m_model.clear();
		FactoryRegistry::get().removeFactoriesOf(&m_owner);
	}

	::testing::AssertionResult PandaInTheMainWindow::open(QSize size)
	{
		m_window = std::make_unique<MainWindow>(m_model);
		m_window->refreshAlgorithmMenu();
		m_window->resize(size);
		m_window->show();
		if (!QTest::qWaitForWindowExposed(m_window.get()))
			return ::testing::AssertionFailure() << "the window was never exposed";

		auto* create = dynamic_cast<Robotics::CreateRobotStreamAlgorithm*>(m_window->openAlgorithm("Robotics.CreateRobotStream"));
		if (!create)
			return ::testing::AssertionFailure() << "\"Robotics;Create Robot Stream\" did not open";
		auto* createPanel = dynamic_cast<Robotics::CreateRobotStreamController*>(m_window->controllerOf(create));
		if (!createPanel)
			return ::testing::AssertionFailure() << "\"Robotics;Create Robot Stream\" has no panel";
		QTest::mouseClick(createPanel->computeButton(), Qt::LeftButton);
		// Waits for exactly one open algorithm, so that `front()` below can be the new manager;
		// this suits only a window in which nothing else was opened.
		if (!processEventsUntil([&] { return m_window->openAlgorithms().size() == 1; }))
			return ::testing::AssertionFailure() << "no management panel opened";
		auto* manage = dynamic_cast<Robotics::ManageRobotStreamAlgorithm*>(m_window->openAlgorithms().front());
		if (!manage)
			return ::testing::AssertionFailure() << "the opened algorithm manages no robot stream";
		m_robot = manage->stream();
		m_panel = dynamic_cast<Robotics::ManageRobotStreamController*>(m_window->controllerOf(manage));
		if (!m_panel)
			return ::testing::AssertionFailure() << "the robot stream has no management panel";
		// Running alone is not enough: callers dereference `lastData()`, which stays null until a
		// first state arrives.
		if (!processEventsUntil([&] { return m_robot->currentState() == Stream::State::Running && m_robot->lastData(); }))
			return ::testing::AssertionFailure() << "the simulated Panda never published a state";
		return ::testing::AssertionSuccess();
	}

	// The mask drops the alpha byte, so 0xff102030 and 0x80102030 count as equal. Pictures of 1600
	// × 1000 and 1280 × 800 are compared over 1280 × 800 from the top left; a null picture gives
	// 0.
	int differentPixels(const QImage& a, const QImage& b)
	{
		int count = 0;
		for (int y = 0; y < std::min(a.height(), b.height()); ++y)
			for (int x = 0; x < std::min(a.width(), b.width()); ++x)
				count += (a.pixel(x, y) & 0xffffffu) != (b.pixel(x, y) & 0xffffffu) ? 1 : 0;
		return count;
	}

	// `goal` and `motion` become null when the panel has another type, so callers check them
	// before use.
	PandaPanels::PandaPanels(PandaInTheMainWindow& panda)
		: window(panda.window())
		, panel(panda.panel())
		, goal(dynamic_cast<Robotics::RobotGoalSubcontroller*>(panda.panel()->goalPanel()))
		, motion(dynamic_cast<Robotics::RobotMotionSubcontroller*>(panda.panel()->motionPanel()))
		, view(panda.window().display()->view3D(0))
	{
	}

	void typeInto(QWidget* field, const QString& text)
	{
		// With the old text selected, the first key replaces it: "45" typed over "30.00" leaves
		// "45" rather than a mixture. A widget of neither kind gets the keys without a selection.
		field->setFocus();
		if (auto* line = qobject_cast<QLineEdit*>(field))
			line->selectAll();
		else if (auto* box = qobject_cast<QAbstractSpinBox*>(field))
			box->selectAll();
		QTest::keyClicks(field, text);
		QTest::keyClick(field, Qt::Key_Return);
	}
}
