// How busy a robot's control panel keeps the GUI thread while the robot moves. The host's main
// window (1280 x 800, on an X server of our own when no DISPLAY is set, drawn by Mesa's software
// renderer) holds the management panel of a simulated Panda, opened as the plug-in opens it on a
// new stream: the current-state visualisation, the goal editor and every other section that the
// build has. The simulated Panda runs its motion loop at 1 kHz and publishes after every cycle,
// beside its stream's publication every millisecond.
//
// `ControlPanel/JointMotion1kHz`: a joint motion of the first joint over 2 rad at 0.1 rad/s
// (about 20 s, so the whole measurement falls inside it even on a busy machine) started through the stream's
// `JointStreamingControlInterface`, as the panel's "Go!" does; the robot is stopped once the
// measurement ends. `ControlPanel/AtRest`: the same panel while the robot stands still and
// publishes, the baseline of the motion's figures.
//
// A 10 ms `QTimer` (Qt::PreciseTimer) on the GUI thread records 300 intervals; everything else is
// counted between its first and its last timeout. Counters:
// `gui_commands_per_s`: functions run by `QtHelpers::runOnMainThread` (the events of its own type
// that it posts, whatever object they are for); `queued_calls_per_s`: every queued call the GUI
// thread runs (those commands, repaint requests of the display, queued signals); `gui_events_per_s`: every
// event the GUI thread delivers (input, paint, timers, queued calls); `display_updates_per_s`:
// repaint requests made to the host display (its own counter) and `view_paints_per_s`: paint
// events of its 3-D view; `robot_states_per_s`: states the stream published; `lateness_p50_ms`,
// `lateness_p99_ms`, `lateness_max_ms`: the timer's interval minus 10 ms (nearest-rank
// percentiles); `intervals`: how many were recorded; `drawn`: 1 when the 3-D view has OpenGL;
// `gui_thread_cpu_percent` and `process_cpu_percent`: CPU time of the GUI thread and of the whole
// process (the simulated robot's threads and the software renderer's included) in percent of one
// core. The goal for `AtRest` (the idle robot) is a process under 25 % of one core.
// With QT_QPA_PLATFORM=offscreen, or when no X server can be started, the window runs on Qt's
// offscreen platform without OpenGL (`drawn` 0): the panel's own work without the drawing.

#include "Percentile.h"

#include "Files/PathHandler.h"
#include "Franka/FakeFrankaControlStream.h"
#include "Franka/FrankaBlueprint.h"
#include "JointPositionMotionGenerator.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/ManageRobotStreamController.h"
#include "Plugin/RobotStreamHandOver.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "RobotFactory.h"

#include <Gui/DisplayWidget.h>
#include <Gui/MainWindow.h>
#include <Gui/QtHelpers.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/OwningDataList.h>
#include <Support/XvfbServer.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Clock = std::chrono::steady_clock;

using Vantorel::Bench::percentile;

namespace
{
	constexpr int kTimerIntervalMs = 10;
	constexpr int kIntervals = 300;
	constexpr double kMotionDistanceRad = 2.0;
	constexpr double kMotionSpeedRadPerS = 0.1;

	/// Counts what the GUI thread delivers. An event filter on the application object sees every
	/// event of every object of the GUI thread, the application's own included.
	class GuiThreadEventCounter : public QObject
	{
	public:
		struct Counts
		{
			std::uint64_t commands = 0;
			std::uint64_t queuedCalls = 0;
			std::uint64_t events = 0;
			std::uint64_t viewPaints = 0;
		};

		GuiThreadEventCounter() { qApp->installEventFilter(this); }
		~GuiThreadEventCounter() override { qApp->removeEventFilter(this); }

		void setView(const QObject* view) { m_view = view; }
		const Counts& counts() const { return m_counts; }

	protected:
		bool eventFilter(QObject* watched, QEvent* event) override
		{
			++m_counts.events;
			if (QtHelpers::isQueuedFunction(event))
			{
				++m_counts.commands;
				++m_counts.queuedCalls;
			}
			else if (event->type() == QEvent::MetaCall)
				++m_counts.queuedCalls;
			else if (event->type() == QEvent::Paint && watched == m_view)
				++m_counts.viewPaints;
			return false;
		}

	private:
		Counts m_counts;
		const QObject* m_view = nullptr;
	};

	/// Runs the GUI thread's event loop until `done` holds or `timeout` passed; whether it holds.
	bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
	{
		const auto deadline = Clock::now() + timeout;
		while (!done())
		{
			if (Clock::now() > deadline)
				return false;
			QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		}
		return true;
	}

	/// Lets the event loop run for `duration`: layouts, first paints and the mesh load's progress
	/// steps settle before a measurement.
	void runEventsFor(std::chrono::milliseconds duration)
	{
		QEventLoop loop;
		QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
		loop.exec();
	}

	/// The simulated Panda's panel in the host's main window, as "Robotics;Create Robot Stream"
	/// leaves it: the stream started and handed to the data model, its management panel opened.
	class PandaPanel
	{
	public:
		PandaPanel()
		{
			IO::registerDefaultPathHandlers();
			for (RobotBlueprint& blueprint : frankaRobotBlueprints())
				if (!RobotFactory::instance().blueprint(blueprint.name))
					RobotFactory::instance().registerBlueprint(std::move(blueprint));
			FactoryRegistry::get().addAlgorithmControllerFactory(std::make_unique<RoboticsAlgorithmControllerFactory>(), &m_owner);
			FactoryRegistry::get().addAlgorithmFactory(std::make_unique<RoboticsAlgorithmFactory>(), &m_owner);
		}

		~PandaPanel()
		{
			if (m_statesConnection)
				m_statesConnection->disconnect();
			m_window.reset();
			m_model.clear();
			FactoryRegistry::get().removeFactoriesOf(&m_owner);
		}

		/// Empty when the panel is open and the robot publishes; else what went wrong.
		std::string open()
		{
			m_window = std::make_unique<MainWindow>(m_model);
			m_window->refreshAlgorithmMenu();
			m_window->resize(1280, 800);
			m_window->show();
			if (!QTest::qWaitForWindowExposed(m_window.get()))
				return "the main window was never exposed";

			auto stream = std::make_unique<FakeFrankaControlStream>();
			m_robot = stream.get();
			if (!m_robot->open() || !m_robot->start())
				return "the simulated Panda did not start";
			m_statesConnection = m_robot->signalStreamData.connect([this](std::shared_ptr<const StreamData>) {
				m_states.fetch_add(1, std::memory_order_relaxed);
			});
			handOverRobotStream(OwningDataList(std::move(stream)), m_window.get());
			if (m_window->openAlgorithms().size() != 1)
				return "no management panel opened";
			m_panel = dynamic_cast<ManageRobotStreamController*>(m_window->controllerOf(m_window->openAlgorithms().front()));
			if (!m_panel)
				return "the robot stream has no management panel";
			if (!runEventsUntil([this] { return m_robot->lastData() != nullptr; }, std::chrono::seconds(20)))
				return "the simulated Panda never published a state";
			runEventsFor(std::chrono::milliseconds(500));
			return {};
		}

		MainWindow& window() const { return *m_window; }
		FakeFrankaControlStream& robot() const { return *m_robot; }
		std::uint64_t publishedStates() const { return m_states.load(std::memory_order_relaxed); }

	private:
		const int m_owner = 0;
		DataModel m_model;
		std::unique_ptr<MainWindow> m_window;
		FakeFrankaControlStream* m_robot = nullptr;
		ManageRobotStreamController* m_panel = nullptr;
		std::shared_ptr<SignalConnection> m_statesConnection;
		std::atomic<std::uint64_t> m_states{0};
	};

	PandaPanel* g_panel = nullptr;
	std::string g_panelError;

	/// What happened on the GUI thread between the first and the last of `kIntervals + 1`
	/// timeouts of a precise 10 ms timer.
	struct Window
	{
		std::vector<Clock::time_point> timeouts;
		GuiThreadEventCounter::Counts first;
		GuiThreadEventCounter::Counts last;
		std::uint64_t firstDisplayUpdates = 0;
		std::uint64_t lastDisplayUpdates = 0;
		std::uint64_t firstStates = 0;
		std::uint64_t lastStates = 0;
		double firstGuiCpuS = 0;
		double lastGuiCpuS = 0;
		double firstProcessCpuS = 0;
		double lastProcessCpuS = 0;
	};

	/// CPU seconds of the calling thread or of the whole process.
	double cpuSeconds(clockid_t clock)
	{
		timespec now{};
		clock_gettime(clock, &now);
		return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
	}

	/// False when the timer did not reach its count within a generous deadline.
	bool measure(const GuiThreadEventCounter& counter, const PandaPanel& panel, Window& window)
	{
		window.timeouts.reserve(kIntervals + 1);
		const DisplayWidgetMulti* display = panel.window().display();
		QEventLoop loop;
		QTimer timer;
		timer.setTimerType(Qt::PreciseTimer);
		timer.setInterval(kTimerIntervalMs);
		QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
			window.timeouts.push_back(Clock::now());
			if (window.timeouts.size() == 1)
			{
				window.first = counter.counts();
				window.firstDisplayUpdates = display->updateRequests();
				window.firstStates = panel.publishedStates();
				window.firstGuiCpuS = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
				window.firstProcessCpuS = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
			}
			if (window.timeouts.size() == kIntervals + 1)
			{
				window.last = counter.counts();
				window.lastDisplayUpdates = display->updateRequests();
				window.lastStates = panel.publishedStates();
				window.lastGuiCpuS = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
				window.lastProcessCpuS = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
				timer.stop();
				loop.quit();
			}
		});
		QTimer deadline;
		deadline.setSingleShot(true);
		QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
		deadline.start(20 * kIntervals * kTimerIntervalMs);
		timer.start();
		loop.exec();
		return window.timeouts.size() == kIntervals + 1;
	}

	void report(benchmark::State& state, const Window& window)
	{
		const double seconds = std::chrono::duration<double>(window.timeouts.back() - window.timeouts.front()).count();
		const auto rate = [seconds](std::uint64_t from, std::uint64_t to) { return static_cast<double>(to - from) / seconds; };
		state.counters["gui_commands_per_s"] = rate(window.first.commands, window.last.commands);
		state.counters["queued_calls_per_s"] = rate(window.first.queuedCalls, window.last.queuedCalls);
		state.counters["gui_events_per_s"] = rate(window.first.events, window.last.events);
		state.counters["view_paints_per_s"] = rate(window.first.viewPaints, window.last.viewPaints);
		state.counters["display_updates_per_s"] = rate(window.firstDisplayUpdates, window.lastDisplayUpdates);
		state.counters["robot_states_per_s"] = rate(window.firstStates, window.lastStates);
		state.counters["gui_thread_cpu_percent"] = 100.0 * (window.lastGuiCpuS - window.firstGuiCpuS) / seconds;
		state.counters["process_cpu_percent"] = 100.0 * (window.lastProcessCpuS - window.firstProcessCpuS) / seconds;

		std::vector<double> lateness;
		for (std::size_t i = 1; i < window.timeouts.size(); ++i)
			lateness.push_back(std::chrono::duration<double, std::milli>(window.timeouts[i] - window.timeouts[i - 1]).count() - kTimerIntervalMs);
		state.counters["lateness_p50_ms"] = percentile(lateness, 0.5);
		state.counters["lateness_p99_ms"] = percentile(lateness, 0.99);
		state.counters["lateness_max_ms"] = *std::max_element(lateness.begin(), lateness.end());
		state.counters["intervals"] = static_cast<double>(lateness.size());
	}

	/// Checks that the counter sees every command of `runOnMainThread` exactly once.
	bool countsCommandsExactly(const GuiThreadEventCounter& counter)
	{
		constexpr int kCommands = 50;
		std::vector<std::shared_ptr<MainThreadCommand>> commands;
		const std::uint64_t before = counter.counts().commands;
		for (int i = 0; i < kCommands; ++i)
			commands.push_back(QtHelpers::runOnMainThread([] {}));
		const bool ran = runEventsUntil(
			[&] { return std::all_of(commands.begin(), commands.end(), [](const auto& command) { return command->isFinished(); }); },
			std::chrono::seconds(10));
		return ran && counter.counts().commands - before == kCommands;
	}

	void ControlPanel(benchmark::State& state, bool moving)
	{
		if (!g_panel)
		{
			state.SkipWithError(g_panelError.c_str());
			return;
		}
		PandaPanel& panel = *g_panel;
		GuiThreadEventCounter counter;
		ImageView3D* view = panel.window().display()->view3D(0);
		counter.setView(view);
		if (!countsCommandsExactly(counter))
		{
			state.SkipWithError("the event counter does not see the main-thread commands one by one");
			return;
		}

		for (auto _ : state)
		{
			FakeFrankaControlStream& robot = panel.robot();
			MotionResult motion;
			if (moving)
			{
				// The first joint turns towards the side of its range with more room; it stays within
				// ±2 rad of zero, inside its limits, however often the benchmark repeats.
				const Eigen::VectorXd start = robot.jointPositions();
				JointPositionMotionGenerator::Parameters parameters;
				parameters.target = start;
				parameters.target[0] += start[0] <= 0.0 ? kMotionDistanceRad : -kMotionDistanceRad;
				parameters.rateLimits = {50.0, kMotionSpeedRadPerS, 100.0, 1.0};
				auto* joints = robot.controlInterface<JointStreamingControlInterface>();
				motion = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
				if (!motion.future)
				{
					state.SkipWithError("the simulated Panda refused the motion");
					return;
				}
			}

			Window window;
			const auto started = Clock::now();
			const bool measured = measure(counter, panel, window);
			const bool movedThroughout = !moving || robot.isMoving();
			std::string howItEnded;
			if (moving && !movedThroughout)
			{
				const bool ended = motion.future->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
				howItEnded = std::string(" (") + (ended ? (motion.future->get() ? "it ended well" : "it failed") : "it was still pending") + " after "
					+ std::to_string(std::chrono::duration<double>(Clock::now() - started).count()) + " s)";
			}

			if (moving)
			{
				robot.stopMotion();
				const std::shared_future<bool> ended = *motion.future;
				runEventsUntil([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(20));
				// The end of the motion reaches the panel through the GUI thread.
				runEventsFor(std::chrono::milliseconds(200));
			}
			if (!measured)
			{
				state.SkipWithError("the 10 ms timer did not fire 300 times within 60 s");
				return;
			}
			if (!movedThroughout)
			{
				state.SkipWithError(("the motion ended before the measurement did" + howItEnded).c_str());
				return;
			}
			report(state, window);
		}
		state.counters["drawn"] = view && view->hasOpenGL() ? 1.0 : 0.0;
	}
}

BENCHMARK_CAPTURE(ControlPanel, AtRest, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ControlPanel, JointMotion1kHz, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	// QT_QPA_PLATFORM=offscreen asks for the panel without drawing; any other run draws.
	const char* platform = std::getenv("QT_QPA_PLATFORM");
	const bool offscreenAsked = platform && std::string(platform) == "offscreen";
	Testing::XvfbServer server;
	const char* display = std::getenv("DISPLAY");
	if (!offscreenAsked && (!display || !*display))
	{
		std::string error;
		if (server.start(error))
		{
			setenv("DISPLAY", server.display().c_str(), 1);
			setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
		}
		else
			std::cerr << "ControlPanelBench: no X display (" << error << "); the panel runs on the offscreen platform and draws nothing\n";
	}
	display = std::getenv("DISPLAY");
	if (!offscreenAsked)
		setenv("QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen", 1);
	QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
	int qtArgc = 1;
	QApplication application(qtArgc, argv);

	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	{
		auto panel = std::make_unique<PandaPanel>();
		g_panelError = panel->open();
		if (g_panelError.empty())
			g_panel = panel.get();
		benchmark::RunSpecifiedBenchmarks();
		g_panel = nullptr;
	}
	benchmark::Shutdown();
	return 0;
}
