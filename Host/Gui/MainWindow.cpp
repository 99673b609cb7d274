/*
 * Runs the host's main window: a polled list of the model's data, a menu of algorithms that fit
 * the selection, and one dock per open algorithm. Opening goes from the menu through
 * `openAlgorithm` to `addAlgorithm`, which joins algorithm, controller and dock in an
 * `OpenAlgorithm` entry of `m_open`. Closing takes two steps: `closeAlgorithm` hides the dock and
 * moves the entry to `m_closing`, and `finishClosing` destroys it later, outside the event that
 * asked for it. Dock titles must stay unique, as the tab tips are looked up by them.
 */
#include "Gui/MainWindow.h"

#include "Gui/DefaultAlgorithmController.h"
#include "Gui/DisplayWidget.h"
#include "Gui/LogWidget.h"

#include <Core/Log.h>
#include <Core/Platform.h>
#include <Core/StringUtils.h>
#include <Lib/Algorithm.h>
#include <Lib/AlgorithmController.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAction>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <set>

namespace Vantorel
{
	namespace
	{
		const char* const logCategory = "MainWindow";

		/// A dock that reports when the user closes it.
		class AlgorithmDock : public QDockWidget
		{
		public:
			AlgorithmDock(const QString& title, QWidget* parent, std::function<void()> onClosed)
				: QDockWidget(title, parent)
				, m_onClosed(std::move(onClosed))
			{
			}

		protected:
			void closeEvent(QCloseEvent* event) override
			{
				// The base class decides first whether the close is accepted. The callback may
				// hide this dock but must not delete it, since its own event handler is still
				// running.
				QDockWidget::closeEvent(event);
				if (event->isAccepted() && m_onClosed)
					m_onClosed();
			}

		private:
			std::function<void()> m_onClosed;
		};

		std::string kindText(const Data& data)
		{
			switch (data.kind())
			{
			case Data::Kind::Stream:
				return "stream";
			case Data::Kind::TrackingStream:
				return "tracking stream";
			case Data::Kind::TrackingSequence:
				return "tracking sequence";
			default:
				return Platform::demangleTypeName(typeid(data)).value_or("data");
			}
		}

		std::string algorithmTitle(const Algorithm& algorithm)
		{
			const auto& info = algorithm.factoryInfo();
			if (!info.name.empty())
				return info.name;
			// Falls back from name to id to type name, so that a title is never empty for want of
			// a registration.
			return info.id.empty() ? Platform::demangleTypeName(typeid(algorithm)).value_or("Algorithm") : info.id;
		}

		/// The dock's title: the algorithm's name and the data it was opened on, so that the
		/// panels of two robots tell themselves apart.
		/// The property of a dock that holds its full title.
		const char* const kFullTitle = "vantorelFullTitle";

		/// Runs `work`, logging what escapes it: nothing may throw into Qt's event loop.
		template <typename Work>
		bool logged(const std::string& action, Work&& work)
		{
			// Callers here ignore the returned flag and look at what `work` was to produce, such
			// as a pointer that stayed null.
			try
			{
				work();
				return true;
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, logCategory, action << " failed: " << e.what());
			}
			catch (...)
			{
				VANTOREL_LOG(4, logCategory, action << " failed.");
			}
			return false;
		}
	}

	// One open algorithm with its controller and dock, all owned by this entry. `end` leaves null
	// pointers behind, so the destructor may call it again after `finishClosing` did.
	struct MainWindow::OpenAlgorithm
	{
		std::unique_ptr<Algorithm> algorithm;
		std::unique_ptr<AlgorithmController> controller;
		QDockWidget* dock = nullptr;

		/// The controller first (it may still use its algorithm), then its dock, then the algorithm.
		void end()
		{
			// The panel is a child widget of the dock as well as owned by this pointer. Destroyed
			// first, it leaves its parent; if the dock went first, Qt would delete the panel and
			// this pointer would delete it again.
			controller.reset();
			delete dock;
			dock = nullptr;
			algorithm.reset();
		}
		~OpenAlgorithm() { end(); }
	};

	MainWindow::MainWindow(DataModel& model, QWidget* parent)
		: QMainWindow(parent)
		, m_model(model)
		, m_display(new DisplayWidgetMulti())
		, m_log(new LogWidget())
		, m_problem(new QLabel())
		, m_dataList(new QListWidget())
		, m_algorithmsMenu(nullptr)
		, m_modelCheck(new QTimer(this))
	{
		setWindowTitle(tr("Vantorel"));
		setCentralWidget(m_display);
		setDockOptions(dockOptions() | QMainWindow::AllowTabbedDocks);

		auto* dataDock = new QDockWidget(tr("Data"), this);
		dataDock->setObjectName(QStringLiteral("dataDock"));
		dataDock->setFeatures(QDockWidget::DockWidgetMovable);
		m_dataList->setSelectionMode(QAbstractItemView::ExtendedSelection);
		dataDock->setWidget(m_dataList);
		addDockWidget(Qt::LeftDockWidgetArea, dataDock);
		// `m_algorithmsMenu` is still null here, which `updateAlgorithmActions` could not bear.
		// The list stays empty until the end of the constructor, so no selection signal comes
		// before the menu exists.
		connect(m_dataList, &QListWidget::itemSelectionChanged, this, &MainWindow::updateAlgorithmActions);

		auto* logDock = new QDockWidget(tr("Log"), this);
		logDock->setObjectName(QStringLiteral("logDock"));
		logDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
		logDock->setWidget(m_log);
		addDockWidget(Qt::BottomDockWidgetArea, logDock);
		resizeDocks({logDock}, {140}, Qt::Vertical);
		m_problem->setObjectName(QStringLiteral("latestProblem"));
		statusBar()->addPermanentWidget(m_problem, 1);
		connect(m_log, &LogWidget::problemShown, this, [this](int level, const QString& category, const QString& message) {
			// The status bar has room for one line; the tip carries the whole message. The three
			// texts go into a single `arg` call, so a "%1" inside a message is not taken for a
			// placeholder.
			const QString line = message.section(QLatin1Char('\n'), 0, 0);
			m_problem->setText(QStringLiteral("%1%2: %3")
								   .arg(LogWidget::levelName(level), category.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(category), line));
			m_problem->setToolTip(message);
			m_problem->setStyleSheet(level >= Log::Error ? QStringLiteral("QLabel { color: rgb(190, 0, 0); }") : QStringLiteral("QLabel { color: rgb(150, 80, 0); }"));
		});

		QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
		QAction* quit = fileMenu->addAction(tr("&Quit"));
		quit->setShortcut(QKeySequence::Quit);
		connect(quit, &QAction::triggered, this, &QWidget::close);
		m_algorithmsMenu = menuBar()->addMenu(tr("&Algorithms"));

		// The data list is kept up to date by asking the model twice a second.
		m_modelCheck->setInterval(500);
		connect(m_modelCheck, &QTimer::timeout, this, &MainWindow::refreshDataList);
		m_modelCheck->start();

		resize(1100, 700);
		refreshAlgorithmMenu();
		refreshDataList();
		statusBar()->showMessage(tr("Ready"));
	}

	MainWindow::~MainWindow()
	{
		closeAll();
	}

	void MainWindow::closeEvent(QCloseEvent* event)
	{
		closeAll();
		QMainWindow::closeEvent(event);
	}

	void MainWindow::closeAll()
	{
		// Last opened first, as algorithms opened from others may rely on them.
		while (!m_open.empty())
			closeAlgorithm(m_open.back()->algorithm.get());
		// Does not wait for the queued call, as the window may be gone before the event loop turns
		// again. If that call still comes, it finds nothing left to end.
		finishClosing();
	}

	void MainWindow::refreshAlgorithmMenu()
	{
		m_algorithmsMenu->clear();
		std::map<std::string, QMenu*> submenus;
		const auto descriptors = FactoryRegistry::get().algorithmDescriptors();
		for (const auto& descriptor : descriptors)
		{
			// The name is a menu path: "Robot;Tools;Check" gives the submenus "Robot" and "Tools"
			// and the action "Check". Submenus are keyed by the path so far ("Robot;",
			// "Robot;Tools;"), which keeps equal names under different parents apart.
			const auto pieces = String::split(descriptor.name, ";");
			QMenu* menu = m_algorithmsMenu;
			std::string path;
			for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
			{
				path += pieces[i] + ";";
				auto& submenu = submenus[path];
				if (!submenu)
					submenu = menu->addMenu(QString::fromStdString(pieces[i]));
				menu = submenu;
			}
			QAction* action = menu->addAction(QString::fromStdString(pieces.empty() ? descriptor.id : pieces.back()));
			// The id stored here is what `updateAlgorithmActions` compares.
			action->setData(QString::fromStdString(descriptor.id));
			action->setToolTip(QString::fromStdString(descriptor.id));
			const std::string id = descriptor.id;
			connect(action, &QAction::triggered, this, [this, id] { openAlgorithm(id); });
		}
		if (descriptors.empty())
			m_algorithmsMenu->addAction(tr("No algorithm is registered"))->setEnabled(false);
		updateAlgorithmActions();
	}

	void MainWindow::updateAlgorithmActions()
	{
		std::set<std::string> compatible;
		for (const auto& descriptor : FactoryRegistry::get().compatibleDescriptors(selectedData()))
			compatible.insert(descriptor.id);
		// The search reaches into the submenus. Actions without an id, namely those that open a
		// submenu and the "No algorithm is registered" entry, keep their state.
		for (QAction* action : m_algorithmsMenu->findChildren<QAction*>())
			if (action->data().isValid())
				action->setEnabled(compatible.count(action->data().toString().toStdString()) > 0);
	}

	void MainWindow::refreshDataList()
	{
		const DataList top = m_model.topLevelData();
		// An unchanged list returns here, so the regular check leaves rows, selection and scroll
		// position alone.
		if (top.items() == m_listed)
			return;
		// Clearing the list loses the selection, so it is remembered by data pointer and put back
		// on the new rows.
		std::set<const Data*> selected;
		for (Data* data : selectedData())
			selected.insert(data);
		{
			// Otherwise the selection signal would update the menu from a half-filled list; the
			// one update needed follows after the rebuild.
			const QSignalBlocker blocker(m_dataList);
			m_dataList->clear();
			for (Data* data : top)
			{
				// Rows of equal names differ by their number, which the list has room for; the
				// kind (often a long type name) is the row's tip.
				auto* item = new QListWidgetItem(listedName(data), m_dataList);
				item->setToolTip(listedName(data) + QStringLiteral(": ") + QString::fromStdString(kindText(*data)));
				// The address serves as the row's identity. It may outlive its data, so
				// `selectedData` asks the model about it before handing it on.
				item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
				item->setSelected(selected.count(data) > 0);
			}
		}
		m_listed = top.items();
		updateAlgorithmActions();
	}

	// Returns the selection in row order, whatever the order in which the rows were clicked.
	DataList MainWindow::selectedData() const
	{
		DataList selection;
		for (int row = 0; row < m_dataList->count(); ++row)
		{
			QListWidgetItem* item = m_dataList->item(row);
			auto* data = reinterpret_cast<Data*>(item->data(Qt::UserRole).value<quintptr>());
			// The list may lag behind the model by one check; what left the model is not offered.
			if (item->isSelected() && m_model.contains(data))
				selection.add(data);
		}
		return selection;
	}

	Algorithm* MainWindow::openAlgorithm(const std::string& id)
	{
		// Brings the rows in line with the model before the selection is read.
		refreshDataList();
		std::unique_ptr<Algorithm> algorithm;
		// A factory that throws and one that returns nothing end alike: the pointer stays null and
		// the status bar says so.
		logged("Creating the algorithm " + id, [&] { algorithm = FactoryRegistry::get().instantiateAlgorithm(id, selectedData()); });
		if (!algorithm)
		{
			statusBar()->showMessage(tr("%1 cannot be opened for the selected data.").arg(QString::fromStdString(id)), 5000);
			return nullptr;
		}
		return addAlgorithm(std::move(algorithm));
	}

	// Takes ownership and returns a plain pointer, which is valid until the entry is destroyed
	// after closing. The second parameter is not used.
	Algorithm* MainWindow::addAlgorithm(std::unique_ptr<Algorithm> algorithm, int)
	{
		if (!algorithm)
			return nullptr;
		auto open = std::make_unique<OpenAlgorithm>();
		open->algorithm = std::move(algorithm);
		Algorithm* raw = open->algorithm.get();
		const std::string title = algorithmTitle(*raw);

		logged("Creating the controller of " + title, [&] { open->controller = FactoryRegistry::get().createController(raw); });
		// Covers both an algorithm without a controller of its own and a creation that threw.
		if (!open->controller)
			open->controller = std::make_unique<DefaultAlgorithmController>(raw);
		// Window and display are set before `init`, which may need them. If `init` throws, that is
		// logged and the panel opens all the same.
		open->controller->setApplication(this);
		open->controller->setDisplay(m_display);
		logged("Setting up the controller of " + title, [&] { open->controller->init(); });

		// The tab shows what tells the panels apart (their data as listed), the tip the whole title.
		QStringList names;
		for (const Data* data : raw->factoryInfo().data)
			if (data && !data->name().empty())
				names << listedName(data);
		const QString algorithmName = QString::fromStdString(title);
		const QString base = names.isEmpty() ? algorithmName : names.join(QStringLiteral(", "));
		std::set<QString> taken;
		for (const auto& other : m_open)
			if (other->dock)
				taken.insert(other->dock->windowTitle());
		// With "Robot" and "Robot (2)" open, the next panel on that data becomes "Robot (3)".
		// `eventFilter` finds a tab's dock by this title, so no two open docks may share it.
		QString shown = base;
		for (int n = 2; taken.count(shown); ++n)
			shown = QStringLiteral("%1 (%2)").arg(base).arg(n);
		const QString full = names.isEmpty() ? shown : algorithmName + QStringLiteral(" \u2013 ") + shown;
		auto* dock = new AlgorithmDock(shown, this, [this, raw] { closeAlgorithm(raw); });
		dock->setProperty(kFullTitle, full);
		dock->setObjectName(QString::fromStdString("algorithm:" + title));
		// `OpenAlgorithm::end` deletes the dock; Qt must not do so on close.
		dock->setAttribute(Qt::WA_DeleteOnClose, false);
		auto* scroll = new QScrollArea();
		scroll->setWidgetResizable(true);
		scroll->setAlignment(Qt::AlignTop);
		// Panels keep their natural height at the top of the dock.
		auto* holder = new QWidget();
		auto* holderLayout = new QVBoxLayout(holder);
		// A controller need not be a widget; one that is not gets a line of text instead.
		if (auto* panel = dynamic_cast<QWidget*>(open->controller.get()))
			holderLayout->addWidget(panel);
		else
			holderLayout->addWidget(new QLabel(tr("%1 has no panel.").arg(QString::fromStdString(title))));
		holderLayout->addStretch(1);
		scroll->setWidget(holder);
		dock->setWidget(scroll);
		open->dock = dock;

		// Ends up as the most recently opened dock that is not hidden; the new one joins it as a
		// tab. The new entry is not in `m_open` yet and cannot be picked.
		QDockWidget* previous = nullptr;
		for (const auto& other : m_open)
			if (other->dock && !other->dock->isHidden())
				previous = other->dock;
		addDockWidget(Qt::RightDockWidgetArea, dock);
		if (previous)
			tabifyDockWidget(previous, dock);
		dock->show();
		dock->raise();
		// Wide enough for the panel's own width (no sideways scrolling), but never more than
		// half the window, and never narrower than the docks already are.
		const int wanted = holder->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() + 2 * scroll->frameWidth() + 4;
		// In a window 1100 wide the cap is 550: a panel wanting 700 gets 550, one wanting 400 gets
		// 400, and a dock already 600 wide stays at 600.
		const int width = std::max(dock->width(), std::min(wanted, this->width() / 2));
		resizeDocks({dock}, {width}, Qt::Horizontal);

		m_open.push_back(std::move(open));
		statusBar()->showMessage(tr("Opened %1").arg(QString::fromStdString(title)), 3000);
		refreshDataList();
		return raw;
	}

	// Takes the algorithm out of `m_open` at once, so lookups no longer find it, but leaves the
	// destruction to `finishClosing`. The call may come from the dock's own close event, where
	// deleting the dock would pull it from under its handler. An algorithm that is not open, or is
	// closing already, is ignored.
	void MainWindow::closeAlgorithm(Algorithm* algorithm)
	{
		auto it = std::find_if(m_open.begin(), m_open.end(), [algorithm](const auto& open) { return open->algorithm.get() == algorithm; });
		if (it == m_open.end())
			return;
		if ((*it)->dock)
			(*it)->dock->hide();
		m_closing.push_back(std::move(*it));
		m_open.erase(it);
		// One queued call serves all closings up to the next turn of the event loop. With `this`
		// as context, it is dropped if the window is destroyed first.
		if (!m_closingQueued)
		{
			m_closingQueued = true;
			QTimer::singleShot(0, this, [this] { finishClosing(); });
		}
	}

	void MainWindow::finishClosing()
	{
		// Flag and list are reset before anything is destroyed: a close requested during `end`
		// then goes into the fresh list and queues its own call, instead of changing the vector
		// being walked.
		m_closingQueued = false;
		auto closing = std::move(m_closing);
		m_closing.clear();
		for (auto& open : closing)
		{
			// The title is read now because the algorithm no longer exists after `end`.
			const std::string title = open->algorithm ? algorithmTitle(*open->algorithm) : std::string();
			if (open->dock)
				removeDockWidget(open->dock);
			logged("Closing " + title, [&] { open->end(); });
		}
		refreshDataList();
	}

	QString MainWindow::listedName(const Data* data) const
	{
		if (!data)
			return {};
		const QString name = QString::fromStdString(data->name());
		// Counts the equal names ahead of `data` in the model: of three items called "Camera", the
		// third has two before it and is listed as "Camera (3)", the first plainly as "Camera".
		int sameNameBefore = 0;
		for (const Data* other : m_model.topLevelData())
		{
			if (other == data)
				return sameNameBefore == 0 ? name : QStringLiteral("%1 (%2)").arg(name).arg(sameNameBefore + 1);
			if (other && other->name() == data->name())
				++sameNameBefore;
		}
		// Data that is not at the top level gets its bare name.
		return name;
	}

	QString MainWindow::fullTitleOf(const Algorithm* algorithm) const
	{
		const QDockWidget* dock = dockOf(algorithm);
		return dock ? dock->property(kFullTitle).toString() : QString();
	}

	// Waits for the polish event because a child just added may not be fully constructed, and the
	// cast to `QTabBar` would then fail.
	bool MainWindow::event(QEvent* event)
	{
		// Qt makes a tab bar for docks that share a place when they first do.
		if (event->type() == QEvent::ChildPolished)
			if (auto* tabs = qobject_cast<QTabBar*>(static_cast<QChildEvent*>(event)->child()))
			{
				// Squeezed tabs lose the middle of their title: its start and the number that
				// tells equal names apart stay.
				tabs->setElideMode(Qt::ElideMiddle);
				tabs->installEventFilter(this);
			}
		return QMainWindow::event(event);
	}

	// Returning true swallows the tip event; false lets the tab bar show its own tip, as for tabs
	// of docks that hold no algorithm.
	bool MainWindow::eventFilter(QObject* watched, QEvent* event)
	{
		auto* tabs = qobject_cast<QTabBar*>(watched);
		if (!tabs || event->type() != QEvent::ToolTip)
			return QMainWindow::eventFilter(watched, event);
		// Qt gives each tab its short title as the tip; show the full one.
		auto* help = static_cast<QHelpEvent*>(event);
		const int index = tabs->tabAt(help->pos());
		if (index < 0)
			return false;
		for (const auto& open : m_open)
			if (open->dock && open->dock->windowTitle() == tabs->tabText(index))
			{
				QToolTip::showText(help->globalPos(), open->dock->property(kFullTitle).toString(), tabs, tabs->tabRect(index));
				return true;
			}
		return false;
	}

	QString MainWindow::latestProblem() const
	{
		return m_problem->text();
	}

	// Lists the algorithms in the order they were opened, without those waiting to be destroyed.
	std::vector<Algorithm*> MainWindow::openAlgorithms() const
	{
		std::vector<Algorithm*> result;
		for (const auto& open : m_open)
			result.push_back(open->algorithm.get());
		return result;
	}

	// The window keeps ownership; null means the algorithm is not open, or is closing already.
	AlgorithmController* MainWindow::controllerOf(const Algorithm* algorithm) const
	{
		for (const auto& open : m_open)
			if (open->algorithm.get() == algorithm)
				return open->controller.get();
		return nullptr;
	}

	QDockWidget* MainWindow::dockOf(const Algorithm* algorithm) const
	{
		for (const auto& open : m_open)
			if (open->algorithm.get() == algorithm)
				return open->dock;
		return nullptr;
	}
}
