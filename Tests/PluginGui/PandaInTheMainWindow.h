#pragma once
// A simulated Panda in the host's main window, as a person would make it: the plug-in's
// factories registered, the window shown (1280 × 800 unless asked otherwise), "Robotics;Create Robot Stream" computed
// from its panel, and the new stream's management panel open with the robot running.

#include <Gui/MainWindow.h>
#include <Lib/DataModel.h>

#include <QtCore/QSize>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <memory>

class QWidget;
class QString;

namespace Vantorel
{
	class ImageView3D;
}

namespace Vantorel::Robotics
{
	class ManageRobotStreamController;
	class RobotGoalSubcontroller;
	class RobotMotionSubcontroller;
	class RobotStateStream;
}

namespace Vantorel::Testing
{
	class PandaInTheMainWindow
	{
	public:
		/// Registers the robot types and the plug-in's factories; `open` makes the rest.
		PandaInTheMainWindow();
		/// Closes the window, empties the data model and takes the factories back, in that order.
		~PandaInTheMainWindow();

		/// Shows the window at `size` and makes the Panda through the menu's algorithm and its panel.
		::testing::AssertionResult open(QSize size = QSize(1280, 800));

		MainWindow& window() { return *m_window; }
		Robotics::RobotStateStream* robot() const { return m_robot; }
		Robotics::ManageRobotStreamController* panel() const { return m_panel; }

	private:
		const int m_owner = 0;
		DataModel m_model;
		std::unique_ptr<MainWindow> m_window;
		Robotics::RobotStateStream* m_robot = nullptr;
		Robotics::ManageRobotStreamController* m_panel = nullptr;
	};

	/// The Panda's panels, found from the window as a user finds them.
	struct PandaPanels
	{
		explicit PandaPanels(PandaInTheMainWindow& panda);

		MainWindow& window;
		Robotics::ManageRobotStreamController* panel;
		Robotics::RobotGoalSubcontroller* goal;
		Robotics::RobotMotionSubcontroller* motion;
		ImageView3D* view;
	};

	/// Replaces the text of `field` by `text` from the keyboard and confirms it with Return.
	void typeInto(QWidget* field, const QString& text);

	/// How many pixels differ (colour only) where two pictures overlap.
	int differentPixels(const QImage& a, const QImage& b);
}
