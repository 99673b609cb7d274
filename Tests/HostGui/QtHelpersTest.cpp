/*
 * Covers the helpers that hand functions to the GUI thread and those that change widgets without
 * side effects. The thread tests post through runOnMainThread and keep the MainThreadCommand it
 * returns. A queued function runs only when the GUI thread handles events, so the tests pump them
 * with processEventsUntil until the handle reports its end. The widget tests use real controls and
 * compare signals, visibility or focus before and after a helper call.
 */
#include "HostGui/GuiTestSupport.h"

#include <Gui/QtHelpers.h>
#include <Support/CapturingLogSink.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vantorel;
using namespace std::chrono_literals;
using Testing::processEventsUntil;

TEST(RunOnMainThread, FunctionPostedFromAWorkerRunsOnTheGuiThread)
{
	const std::thread::id guiThread = std::this_thread::get_id();
	std::atomic<bool> ranOnGuiThread{false};
	std::atomic<bool> ranOnQtMainThread{false};
	// Needs no atomic: the worker writes it before the join and the test reads it afterwards.
	std::thread::id workerId;
	std::promise<std::shared_ptr<MainThreadCommand>> posted;
	std::thread worker([&] {
		workerId = std::this_thread::get_id();
		posted.set_value(QtHelpers::runOnMainThread([&] {
			ranOnGuiThread = std::this_thread::get_id() == guiThread;
			ranOnQtMainThread = QThread::currentThread() == QCoreApplication::instance()->thread() && QtHelpers::isMainThread();
		}));
	});
	// Blocks the GUI thread without handling events. That works because the worker only posts the
	// function and does not wait for it to run.
	auto command = posted.get_future().get();
	// Comes before the ASSERT, which returns on failure: destroying a std::thread that is still
	// joinable ends the process.
	worker.join();
	ASSERT_TRUE(processEventsUntil([&] { return command->isFinished(); }));
	EXPECT_NE(workerId, guiThread);
	EXPECT_TRUE(ranOnGuiThread);
	EXPECT_TRUE(ranOnQtMainThread);
}

TEST(RunOnMainThread, FunctionsFromOneWorkerRunInPostingOrder)
{
	// Needs no lock, since the functions that append to it run on the GUI thread alone.
	std::vector<int> order;
	std::shared_ptr<MainThreadCommand> last;
	std::thread worker([&] {
		for (int i = 0; i < 200; ++i)
			last = QtHelpers::runOnMainThread([&order, i] { order.push_back(i); });
	});
	// The GUI thread handles no events while it waits here, so all 200 functions are queued before
	// the first one runs.
	worker.join();
	// Waiting for the last handle is enough when the order holds; the size check catches a
	// function that was overtaken.
	ASSERT_TRUE(processEventsUntil([&] { return last->isFinished(); }));
	ASSERT_EQ(order.size(), 200u);
	for (int i = 0; i < 200; ++i)
		EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(RunOnMainThread, WorkerCanWaitOnTheHandleWhileTheGuiThreadRuns)
{
	std::atomic<bool> ran{false};
	std::promise<bool> waited;
	std::thread worker([&] {
		auto command = QtHelpers::runOnMainThread([&] { ran = true; });
		waited.set_value(command->wait(20s));
	});
	auto result = waited.get_future();
	// Events must be handled before the join. Joining first would block the GUI thread, the
	// function could not run, and the worker would sit in its wait until the 20 seconds were over.
	// Asking with 0s polls the future without blocking.
	ASSERT_TRUE(processEventsUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
	worker.join();
	EXPECT_TRUE(result.get());
	EXPECT_TRUE(ran);
}

TEST(RunOnMainThread, AnApplicationFilterTellsEveryQueuedFunctionFromOtherEvents)
{
	// What a filter on the application sees: the queued functions, with a context or without
	// one, each once; a queued signal is no queued function.
	struct Watcher : QObject
	{
		int functions = 0;
		int forContext = 0;
		const QObject* context = nullptr;
		bool eventFilter(QObject*, QEvent* event) override
		{
			functions += Vantorel::QtHelpers::isQueuedFunction(event) ? 1 : 0;
			forContext += Vantorel::QtHelpers::isQueuedFunctionFor(event, context) ? 1 : 0;
			// False passes the event on. With true the filter would swallow the functions and the
			// commands would never finish.
			return false;
		}
	} watcher;
	QObject context;
	watcher.context = &context;
	qApp->installEventFilter(&watcher);
	std::vector<std::shared_ptr<Vantorel::MainThreadCommand>> commands;
	for (int i = 0; i < 3; ++i)
	{
		commands.push_back(Vantorel::QtHelpers::runOnMainThread([] {}));
		commands.push_back(Vantorel::QtHelpers::runOnMainThread(&context, [] {}));
	}
	// The temporary thread is joined within the same statement, so its push_back never overlaps
	// with another use of the vector.
	std::thread([&] { commands.push_back(Vantorel::QtHelpers::runOnMainThread([] {})); }).join();
	// A queued call made by Qt itself, to the same context object. It must raise neither count.
	QMetaObject::invokeMethod(&context, [] {}, Qt::QueuedConnection);
	ASSERT_TRUE(Vantorel::Testing::processEventsUntil(
		[&] { return std::all_of(commands.begin(), commands.end(), [](const auto& command) { return command->isFinished(); }); }));
	// The plain queued call has no handle to wait for, so this gives it its turn while the filter
	// is still installed.
	Vantorel::Testing::flushEvents();
	qApp->removeEventFilter(&watcher);
	// Three rounds of two functions plus the one from the worker make 7; only one function per
	// round names the context.
	EXPECT_EQ(watcher.functions, 7);
	EXPECT_EQ(watcher.forContext, 3);
	EXPECT_FALSE(Vantorel::QtHelpers::isQueuedFunction(nullptr));
}

TEST(RunOnMainThread, OnTheGuiThreadQueuesUnlessToldToRunDirectly)
{
	bool queuedRan = false;
	auto queued = QtHelpers::runOnMainThread([&] { queuedRan = true; }, QtHelpers::QueueAlways);
	EXPECT_FALSE(queuedRan) << "a queued function must never run inside the call";
	// No events are handled between the call and this check, so the state cannot have moved on
	// yet.
	EXPECT_EQ(queued->state(), MainThreadCommand::State::Queued);

	bool directRan = false;
	auto direct = QtHelpers::runOnMainThread([&] { directRan = true; }, QtHelpers::RunDirectlyOnMainThread);
	EXPECT_TRUE(directRan);
	EXPECT_TRUE(direct->isFinished());

	ASSERT_TRUE(processEventsUntil([&] { return queued->isFinished(); }));
	EXPECT_TRUE(queuedRan);
}

TEST(RunOnMainThread, ExceptionIsLoggedAndLaterFunctionsStillRun)
{
	Testing::CapturingLogSink log;
	auto throwing = QtHelpers::runOnMainThread([] { throw std::runtime_error("panel gone"); });
	// An int has no what() text, so this takes the path for exceptions of unknown type.
	auto unknown = QtHelpers::runOnMainThread([] { throw 42; });
	bool laterRan = false;
	auto later = QtHelpers::runOnMainThread([&] { laterRan = true; });
	ASSERT_TRUE(processEventsUntil([&] { return later->isFinished(); }));
	EXPECT_TRUE(laterRan);
	EXPECT_TRUE(throwing->isFinished());
	EXPECT_TRUE(unknown->isFinished());
	EXPECT_EQ(log.count("Caught unhandled exception in main-thread command: panel gone"), 1);
	// The full stop tells this message from the one above, which has a colon in the same place.
	EXPECT_EQ(log.count("Caught unhandled exception in main-thread command."), 1);
}

TEST(RunOnMainThread, CapturedStateEndsOnTheGuiThreadAfterTheRun)
{
	// The handle may be released on the worker last; what the function captured must not
	// be destroyed there.
	struct Witness
	{
		explicit Witness(std::thread::id* destroyedOn) : destroyedOn(destroyedOn) {}
		~Witness() { *destroyedOn = std::this_thread::get_id(); }
		std::thread::id* destroyedOn;
	};
	std::thread::id destroyedOn;
	std::shared_ptr<MainThreadCommand> command;
	std::thread worker([&] {
		// The worker's own reference ends with its function, before the join returns. From then on
		// only the posted function keeps the witness alive.
		auto witness = std::make_shared<Witness>(&destroyedOn);
		command = QtHelpers::runOnMainThread([witness] {});
	});
	worker.join();
	ASSERT_TRUE(processEventsUntil([&] { return command->isFinished(); }));
	// The test still holds the command here, so this passes only if the function and its captures
	// are released after the run and not together with the handle. Otherwise destroyedOn would
	// still be the default id, which belongs to no thread.
	EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST(RunOnMainThread, WhatAWorkerWroteBeforePostingIsWhatTheGuiThreadReads)
{
	// Plain (unsynchronised) writes on the worker while the GUI thread runs the functions as they
	// arrive: the hand-over orders them, so a thread-sanitizer run reports nothing here.
	constexpr int count = 300;
	// No expected value is -1, so an element read before its write would show up.
	std::vector<int> written(count, -1);
	std::vector<int> read;
	QObject context;
	std::shared_ptr<MainThreadCommand> last;
	std::promise<std::shared_ptr<MainThreadCommand>> posted;
	std::thread worker([&] {
		std::shared_ptr<MainThreadCommand> command;
		for (int i = 0; i < count; ++i)
		{
			written[static_cast<std::size_t>(i)] = i * 7;
			auto readBack = [&written, &read, i] { read.push_back(written[static_cast<std::size_t>(i)]); };
			// Even numbers go through the context object, odd ones do not. The final check thus
			// also requires both kinds to share one posting order.
			command = i % 2 ? QtHelpers::runOnMainThread(readBack) : QtHelpers::runOnMainThread(&context, readBack);
		}
		posted.set_value(command);
	});
	auto lastPosted = posted.get_future();
	ASSERT_TRUE(processEventsUntil([&] {
		// A future can be read only once, and waiting on it after that is not allowed. Testing
		// last first keeps later rounds away from it.
		if (!last && lastPosted.wait_for(0s) == std::future_status::ready)
			last = lastPosted.get();
		return last && last->isFinished();
	}));
	worker.join();
	ASSERT_EQ(read.size(), static_cast<std::size_t>(count));
	for (int i = 0; i < count; ++i)
		EXPECT_EQ(read[static_cast<std::size_t>(i)], i * 7);
}

TEST(RunOnMainThread, WorkForAContextDestroyedBeforeItsTurnIsDropped)
{
	auto gone = std::make_unique<QObject>();
	QObject kept;
	bool goneRan = false;
	bool keptRan = false;
	std::shared_ptr<MainThreadCommand> forGone;
	std::shared_ptr<MainThreadCommand> forKept;
	std::thread worker([&] {
		forGone = QtHelpers::runOnMainThread(gone.get(), [&] { goneRan = true; });
		forKept = QtHelpers::runOnMainThread(&kept, [&] { keptRan = true; });
	});
	worker.join();
	// The order matters: both functions are posted while the context lives, and it is destroyed
	// before the GUI thread has handled any event.
	gone.reset();
	ASSERT_TRUE(processEventsUntil([&] { return forKept->isFinished(); }));
	EXPECT_TRUE(keptRan);
	EXPECT_FALSE(goneRan);
	// Waited for separately, so the test does not depend on the drop being recorded by the time
	// the other function has finished.
	ASSERT_TRUE(processEventsUntil([&] { return forGone->state() == MainThreadCommand::State::Dropped; }));
}

TEST(SetSilent, SetsTheValueWithoutAnySignalAndKeepsTheControlsLimits)
{
	QComboBox combo;
	combo.addItems({"a", "b"});
	QDoubleSpinBox spin;
	spin.setRange(0.0, 10.0);
	QSlider slider;
	slider.setRange(0, 100);
	int signals = 0;
	// The handlers are connected after the setup, because addItems has already moved the current
	// index from -1 to 0 and would be counted.
	QObject::connect(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged), [&] { ++signals; });
	QObject::connect(&spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), [&] { ++signals; });
	QObject::connect(&slider, &QSlider::valueChanged, [&] { ++signals; });

	QtHelpers::setSilent(&combo, 1);
	// Lies above the maximum of 10, so the spin box must settle on 10.0 even while its signals are
	// blocked.
	QtHelpers::setSilent(&spin, 12.345);
	QtHelpers::setSilent(&slider, 42);
	EXPECT_EQ(combo.currentIndex(), 1);
	EXPECT_DOUBLE_EQ(spin.value(), 10.0);
	EXPECT_EQ(slider.value(), 42);
	EXPECT_EQ(signals, 0);
	// Blocking is only for the call: the controls still signal user edits afterwards.
	EXPECT_FALSE(combo.signalsBlocked());
	// Must differ from the 42 set above, as a slider sends no signal for an unchanged value.
	slider.setValue(43);
	EXPECT_EQ(signals, 1);
}

TEST(SetSilent, SpinBoxTakesTheValueWithinItsRangeWithoutASignal)
{
	QSpinBox spin;
	spin.setRange(0, 2);
	int signals = 0;
	QObject::connect(&spin, QOverload<int>::of(&QSpinBox::valueChanged), [&] { ++signals; });

	QtHelpers::setSilent(&spin, 1);
	EXPECT_EQ(spin.value(), 1);
	// Above the maximum, so the value becomes 2. Later setValue(0) is therefore a real change and
	// gives the one expected signal.
	QtHelpers::setSilent(&spin, 3);
	EXPECT_EQ(spin.value(), 2) << "the spin box limits the value as usual";
	EXPECT_EQ(signals, 0);
	EXPECT_FALSE(spin.signalsBlocked());
	spin.setValue(0);
	EXPECT_EQ(signals, 1);
}

TEST(MakeExpandable, UncheckingHidesTheContentsAndCheckingShowsWhatItHid)
{
	QGroupBox box("Robot GUI Properties");
	auto* layout = new QVBoxLayout(&box);
	auto* shown = new QLabel("shown", &box);
	auto* hiddenByOwner = new QLabel("kept hidden", &box);
	layout->addWidget(shown);
	layout->addWidget(hiddenByOwner);
	// Hidden by an explicit call before the box is folded, so unfolding has to tell this label
	// from the ones that folding hid.
	hiddenByOwner->hide();
	box.show();
	// isVisible is true only when the parents are shown as well, so the checks below need the box
	// on screen.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

	QtHelpers::makeExpandable(&box);
	EXPECT_TRUE(box.isCheckable());
	EXPECT_TRUE(box.isChecked()) << "an ordinary box starts expanded";
	EXPECT_TRUE(shown->isVisible());

	box.setChecked(false);
	EXPECT_FALSE(shown->isVisible());
	// A child that arrives while folded stays out of sight too.
	auto* late = new QLabel("late", &box);
	layout->addWidget(late);
	late->show();
	// Lets pending events be delivered before the check, so the box has had its chance to react to
	// the new child.
	QCoreApplication::processEvents();
	EXPECT_FALSE(late->isVisible());

	box.setChecked(true);
	EXPECT_TRUE(shown->isVisible());
	EXPECT_TRUE(late->isVisible());
	EXPECT_FALSE(hiddenByOwner->isVisible()) << "unfolding shows only what folding hid";

	// A second call changes nothing: one folder per box.
	QtHelpers::makeExpandable(&box);
	box.setChecked(false);
	EXPECT_FALSE(shown->isVisible());
	box.setChecked(true);
	EXPECT_TRUE(shown->isVisible());
}

TEST(SetEnabledKeepingFocus, ADisabledFocusedButtonHandsTheFocusToItsPanelNotToTheNextField)
{
	// A button followed in the tab chain by a field whose text Qt would select: what a user
	// typed next would replace it.
	QWidget window;
	auto* layout = new QVBoxLayout(&window);
	QWidget* panel = new QWidget();
	auto* inner = new QVBoxLayout(panel);
	auto* button = new QPushButton("Go!");
	auto* field = new QLineEdit("1000 1000 1000");
	inner->addWidget(button);
	inner->addWidget(field);
	layout->addWidget(panel);
	window.show();
	// A widget reports hasFocus only in the active window, so without this the focus checks would
	// say nothing about the helper.
	QApplication::setActiveWindow(&window);
	ASSERT_TRUE(window.isActiveWindow());

	// Qt's own way, for contrast: the field takes the focus.
	button->setFocus();
	ASSERT_TRUE(button->hasFocus());
	button->setEnabled(false);
	EXPECT_TRUE(field->hasFocus());
	button->setEnabled(true);

	// The field holds the focus after the comparison above, so the button has to take it back
	// first.
	button->setFocus();
	QtHelpers::setEnabledKeepingFocus(button, false);
	EXPECT_FALSE(button->isEnabled());
	EXPECT_FALSE(field->hasFocus());
	EXPECT_TRUE(panel->hasFocus());
	// The key goes to whichever widget has the focus, as real typing would. An unchanged field
	// shows that it did not land there.
	QTest::keyClicks(QApplication::focusWidget(), "9");
	EXPECT_EQ(field->text(), "1000 1000 1000");

	// Enabling, or disabling a button without the focus, leaves the focus alone.
	QtHelpers::setEnabledKeepingFocus(button, true);
	field->setFocus();
	QtHelpers::setEnabledKeepingFocus(button, false);
	EXPECT_TRUE(field->hasFocus());
}
