#pragma once
// The host's main window: the data the user works with, the registered algorithms and the
// panels of the open algorithms around the display.

#include <QtWidgets/QMainWindow>

#include <Lib/ApplicationController.h>
#include <Lib/DataList.h>

#include <memory>
#include <string>
#include <vector>

class QDockWidget;
class QLabel;
class QListWidget;
class QMenu;
class QTimer;

namespace Vantorel
{
	class AlgorithmController;
	class DataModel;
	class DisplayWidgetMulti;
	class LogWidget;

	/// The application window. The display is in the middle; the data model's top-level items
	/// (streams, sequences, other data) are listed on the left; the menu "Algorithms" offers
	/// every registered algorithm under its category (the pieces of "Category;Name" before the
	/// last become nested menus), enabled when it accepts the data selected in the list. An
	/// opened algorithm gets its controller from the registered controller factories (the
	/// host's `DefaultAlgorithmController` when none builds one) and the controller's panel
	/// goes into a dock on the right. Docks share the right side as tabs, so a dock's title puts
	/// what tells it apart first and stays short: the names of the data it was opened on as the
	/// data list shows them ("Panda", "Panda (2)" for a second stream of that name), or the
	/// algorithm's name when it has no data; a title already taken gets a number as well. The
	/// full title ("Manage Robot Stream – Panda (2)") is the tab's tool tip.
	/// Closing a dock closes its algorithm; closing the window closes every algorithm,
	/// controllers first.
	///
	/// The host's log is shown in the dock "Log" at the bottom (`LogWidget`); the status bar
	/// keeps the latest warning or error in view.
	///
	/// The data model has no change signal, so the list follows it by a light check twice a
	/// second and after every action of the window.
	///
	/// Threads: GUI thread only. The model must outlive the window.
	class MainWindow : public QMainWindow, public ApplicationController
	{
		Q_OBJECT

	public:
		explicit MainWindow(DataModel& model, QWidget* parent = nullptr);
		~MainWindow() override;

		DataModel& dataModel() override { return m_model; }
		/// Opens `algorithm` with its controller in a new dock; see the class comment.
		Algorithm* addAlgorithm(std::unique_ptr<Algorithm> algorithm, int flags = 0) override;
		/// Hides the algorithm's dock at once and ends controller, dock and algorithm at the next
		/// turn of the event loop, so a controller may close its own algorithm from its handlers.
		void closeAlgorithm(Algorithm* algorithm) override;

		/// Creates the registered algorithm `id` for the selected data and opens it; null (with a
		/// message in the status bar) when it cannot be created for that selection.
		Algorithm* openAlgorithm(const std::string& id);
		/// Rebuilds the menu "Algorithms" from the factory registry; call it after plug-ins load.
		void refreshAlgorithmMenu();
		/// Brings the data list in line with the model.
		void refreshDataList();

		/// The data selected in the list, in list order.
		DataList selectedData() const;
		/// The open algorithms in opening order.
		std::vector<Algorithm*> openAlgorithms() const;
		/// The controller of an open algorithm; null when it is not open.
		AlgorithmController* controllerOf(const Algorithm* algorithm) const;
		/// The dock of an open algorithm; null when it is not open.
		QDockWidget* dockOf(const Algorithm* algorithm) const;

		QListWidget* dataList() const { return m_dataList; }
		/// The name under which the list shows `data`: its own name, with " (n)" for the n-th
		/// (n ≥ 2) top-level data of that name in model order.
		QString listedName(const Data* data) const;
		/// The full title of an open algorithm's dock (the algorithm's name and its data);
		/// empty when it is not open.
		QString fullTitleOf(const Algorithm* algorithm) const;
		QMenu* algorithmsMenu() const { return m_algorithmsMenu; }
		DisplayWidgetMulti* display() const { return m_display; }
		LogWidget* logWidget() const { return m_log; }
		/// The status bar's note of the latest warning or error; empty before the first.
		QString latestProblem() const;

	protected:
		void closeEvent(QCloseEvent* event) override;
		/// Takes the tab bars that Qt makes for tabbed docks, to show the full titles as tips.
		bool event(QEvent* event) override;
		bool eventFilter(QObject* watched, QEvent* event) override;

	private:
		struct OpenAlgorithm;

		void updateAlgorithmActions();
		void finishClosing();
		void closeAll();

		DataModel& m_model;
		DisplayWidgetMulti* m_display;
		LogWidget* m_log;
		QLabel* m_problem;
		QListWidget* m_dataList;
		QMenu* m_algorithmsMenu;
		QTimer* m_modelCheck;
		std::vector<Data*> m_listed;
		std::vector<std::unique_ptr<OpenAlgorithm>> m_open;
		std::vector<std::unique_ptr<OpenAlgorithm>> m_closing;
		bool m_closingQueued = false;
	};
}
