#pragma once
// The panel of "Robotics;Manage Franka".

#include <Gui/DefaultAlgorithmController.h>

#include <QtCore/QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class QLabel;
class QPushButton;

namespace Vantorel::Threading
{
	class StoppableThread;
}

namespace Vantorel::Robotics
{
	class FrankaManagerAlgorithm;

	/// The parameters of a `FrankaManagerAlgorithm` (edits reach it at once; the password in a
	/// masked field) and six buttons below them instead of the compute button: "Connect",
	/// "Unlock" and "Activate FCI" switch on what their checked state says, "Home Gripper" and
	/// "Shutdown" act once, and "Create Stream" opens "Robotics.CreateRobotStream" preset for a
	/// Panda control stream at the managed address (through `RobotStreamPreset`; an algorithm
	/// under that identifier that does not offer it is not opened).
	///
	/// A polling thread asks the algorithm every 200 ms whether it is connected, locked and has
	/// the FCI on, and posts the answers to the GUI thread, which sets the checked states with
	/// the buttons' signals blocked (a poll never triggers an action) and enables
	/// "Unlock", "Activate FCI", "Home Gripper" and "Shutdown" only while connected and "Create
	/// Stream" only while the FCI is on. A failed action shows as a button that the next poll
	/// sets back; a failed "Connect" also shows its reason (the problem the algorithm logged)
	/// below the buttons until the next "Connect" succeeds.
	/// Until the first poll has answered, the panel shows the robot as not connected.
	///
	/// Threads: built, used and destroyed on the GUI thread. The actions block it until the robot
	/// has answered. The destructor stops the polling thread and waits for its current cycle,
	/// before anything else of the panel goes; the algorithm must outlive the panel.
	class FrankaManagerController : public Vantorel::DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		/// The time between the end of one poll and the start of the next.
		static constexpr int POLL_PERIOD_MS = 200;

		explicit FrankaManagerController(FrankaManagerAlgorithm* algorithm);
		~FrankaManagerController() override;

		/// Shows the parameters, hides the compute button, adds the buttons and starts polling.
		void init() override;

		/// The button labelled `label`; null before `init` and for other labels.
		QPushButton* button(const std::string& label) const;

		/// Brings the buttons in line with the robot (see the class comment); nothing happens
		/// before `init` has added them.
		void updateButtons(bool connected, bool locked, bool fciActive);

	Q_SIGNALS:
		/// A poll's answers have reached the buttons.
		void buttonsUpdated(bool connected, bool locked, bool fciActive);

	private:
		void addButton(const char* label, bool checkable);
		/// "Connect" checked: connects, and shows why when that fails.
		void connectRobot();
		/// Opens the Create Robot Stream algorithm for a control stream of this robot.
		void createStream();
		/// The polling thread's loop.
		void poll();

		FrankaManagerAlgorithm* m_algorithm;
		std::unordered_map<std::string, QPushButton*> m_buttons;
		/// Why the last "Connect" failed; hidden while there is nothing to say.
		QLabel* m_connectProblem = nullptr;
		/// Lets a posted button update find out that the panel has gone meanwhile.
		QPointer<FrankaManagerController> m_self;

		/// Ends the wait between two polls at once when the panel goes.
		std::mutex m_wakeMutex;
		std::condition_variable m_wake;
		bool m_stopping = false;

		/// Last: it must end before the members above go.
		std::unique_ptr<Vantorel::Threading::StoppableThread> m_pollingThread;
	};
}
