// The keyboard and mouse event receivers, fed Qt events under the test clock.

#include "IO/KeyboardEventsReceiver.h"
#include "IO/MouseEventsReceiver.h"

#include <Core/DateTime.h>
#include <Support/CapturingLogSink.h>

#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// The events that reach their target (those the filter did not swallow).
	class Target : public QObject
	{
	public:
		// An event filter runs before the target's own handler, so an event the receiver swallows
		// never gets here and leaves no entry in the list.
		bool event(QEvent* event) override
		{
			received.push_back(event->type());
			return true;
		}
		std::vector<QEvent::Type> received;
	};

	/// One key event at a time of the test clock.
	struct KeyStep
	{
		// Counted from the start of the sequence, not from the previous step.
		std::uint64_t atMs;
		QEvent::Type type;
		int key;
		bool autoRepeat = false;
	};

	/// What the receiver reported: "+key" for a press, "-key" for a release.
	std::vector<std::string> feed(const std::vector<KeyStep>& steps, bool block, std::size_t* reachedTarget = nullptr)
	{
		// The start value only has to be a fixed point: each step sets the clock to it plus its
		// own offset, so the gaps between events are exact whatever the machine's speed.
		DateTime::ScopedClockOverride clock(5'000'000);
		KeyboardEventsReceiver receiver(nullptr, block, 100);
		Target target;
		target.installEventFilter(&receiver);
		std::vector<std::string> reported;
		receiver.keyPressed.connect([&](int key) { reported.push_back("+" + std::to_string(key)); });
		receiver.keyReleased.connect([&](int key) { reported.push_back("-" + std::to_string(key)); });
		for (const KeyStep& step : steps)
		{
			clock.set(5'000'000 + step.atMs);
			// The event can live on the stack because sendEvent delivers it before returning;
			// whatever the receiver reports is in the list before the next step moves the clock.
			QKeyEvent event(step.type, step.key, Qt::NoModifier, QString(), step.autoRepeat);
			QCoreApplication::sendEvent(&target, &event);
		}
		// Counts every event that got past the filter, whatever its type.
		if (reachedTarget)
			*reachedTarget = target.received.size();
		return reported;
	}

	constexpr QEvent::Type press = QEvent::KeyPress;
	constexpr QEvent::Type release = QEvent::KeyRelease;
}

TEST(KeyboardEventsReceiverTest, RepeatsAreFilteredPerKeyAndReleasesAlwaysReported)
{
	const int a = Qt::Key_A, b = Qt::Key_B;
	const std::string pa = "+" + std::to_string(a), pb = "+" + std::to_string(b), ra = "-" + std::to_string(a), rb = "-" + std::to_string(b);
	struct Case
	{
		const char* what;
		std::vector<KeyStep> steps;
		std::vector<std::string> reported;
	};
	// The 100 ms limit holds per key and is inclusive: A at 0 and B at 50 both count, A again at
	// 50 does not, A again at 100 does. The auto-repeat at 200 is past the limit and still
	// dropped, so the flag alone rules it out. The second release of A, with no press in between,
	// is reported all the same.
	const Case cases[] = {
		{"two keys 50 ms apart", {{0, press, a}, {50, press, b}}, {pa, pb}},
		{"the same key twice within 50 ms", {{0, press, a}, {50, press, a}}, {pa}},
		{"the same key again after 100 ms", {{0, press, a}, {100, press, a}}, {pa, pa}},
		{"every release, however close", {{0, press, a}, {1, press, b}, {2, release, a}, {3, release, b}, {4, release, a}}, {pa, pb, ra, rb, ra}},
		{"auto-repeats", {{0, press, a}, {200, press, a, true}, {300, release, a, true}, {400, release, a}}, {pa, ra}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(feed(c.steps, false), c.reported) << c.what;
}

TEST(KeyboardEventsReceiverTest, BlockingSwallowsOnlyReportedEvents)
{
	std::size_t reached = 0;
	// Reported: the first press and the release; not: the repeat within 100 ms and the auto-repeat.
	const auto reported = feed({{0, press, Qt::Key_A}, {10, press, Qt::Key_A}, {20, press, Qt::Key_A, true}, {30, release, Qt::Key_A}}, true, &reached);
	EXPECT_EQ(reported.size(), 2u);
	// Four events went in and two were reported and swallowed, which leaves the repeat at 10 and
	// the auto-repeat at 20 for the target.
	EXPECT_EQ(reached, 2u);
	feed({{0, press, Qt::Key_A}, {30, release, Qt::Key_A}}, false, &reached);
	EXPECT_EQ(reached, 2u) << "without blocking every event reaches its target";
}

TEST(KeyboardEventsReceiverTest, LosingTheFocusReleasesTheHeldKeys)
{
	// No test clock is needed here: the two presses are of different keys, so the repeat limit
	// cannot drop either.
	KeyboardEventsReceiver receiver(nullptr, false, 100);
	Target target;
	target.installEventFilter(&receiver);
	std::vector<int> released;
	receiver.keyReleased.connect([&](int key) { released.push_back(key); });
	QKeyEvent right(press, Qt::Key_Right, Qt::NoModifier);
	QKeyEvent up(press, Qt::Key_Up, Qt::NoModifier);
	QKeyEvent upReleased(release, Qt::Key_Up, Qt::NoModifier);
	QCoreApplication::sendEvent(&target, &right);
	QCoreApplication::sendEvent(&target, &up);
	QCoreApplication::sendEvent(&target, &upReleased);
	// Up was already released by its own event, so only Right is still held and the deactivation
	// must add just that one.
	QEvent deactivate(QEvent::ApplicationDeactivate);
	QCoreApplication::sendEvent(&target, &deactivate);
	EXPECT_EQ(released, (std::vector<int>{Qt::Key_Up, Qt::Key_Right}));
}

TEST(MouseEventsReceiverTest, ButtonsPerButtonAndWheelDirections)
{
	DateTime::ScopedClockOverride clock(5'000'000);
	MouseEventsReceiver receiver(nullptr, 100, true, 100);
	Target target;
	target.installEventFilter(&receiver);
	std::vector<std::string> reported;
	// Qt numbers the left button 1 and the right button 2, hence "+1" and "-2" in the expected
	// list.
	receiver.buttonPressed.connect([&](Qt::MouseButton b) { reported.push_back("+" + std::to_string(int(b))); });
	receiver.buttonReleased.connect([&](Qt::MouseButton b) { reported.push_back("-" + std::to_string(int(b))); });
	receiver.wheelTurned.connect([&](const Eigen::Vector2d& d) { reported.push_back("w" + std::to_string(int(d.x())) + "," + std::to_string(int(d.y()))); });

	auto mouse = [&](QEvent::Type type, Qt::MouseButton button) {
		QMouseEvent event(type, QPointF(1, 1), QPointF(1, 1), button, button, Qt::NoModifier);
		QCoreApplication::sendEvent(&target, &event);
	};
	auto wheel = [&](int delta) {
		QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
		QCoreApplication::sendEvent(&target, &event);
	};
	mouse(QEvent::MouseButtonPress, Qt::LeftButton);
	// The right press 50 ms after the left one still counts, since each button has its own limit.
	clock.advance(50);
	mouse(QEvent::MouseButtonPress, Qt::RightButton);
	mouse(QEvent::MouseButtonPress, Qt::LeftButton); // within 100 ms of its last press: dropped
	mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
	mouse(QEvent::MouseButtonRelease, Qt::RightButton);
	mouse(QEvent::MouseMove, Qt::NoButton);
	wheel(120);
	wheel(-240);
	// A turn is reported by its sign only, the same in x and y: 120 gives 1,1 and -240 gives
	// -1,-1. Zero has no direction, so nothing is reported.
	wheel(0);
	EXPECT_EQ(reported, (std::vector<std::string>{"+1", "+2", "-1", "-2", "w1,1", "w-1,-1"}));
	// Swallowed: the four reported button events and all three wheel events (the zero one too).
	const std::vector<QEvent::Type> reached{QEvent::MouseButtonPress, QEvent::MouseMove};
	// The press that got through is the second left one, dropped as a repeat and therefore not
	// swallowed.
	EXPECT_EQ(target.received, reached);
}

TEST(MouseEventsReceiverTest, FrameRatesGiveTheirPollIntervalsAndRatesBelowOneAreRefused)
{
	struct Case
	{
		int frameRate;
		int interval;
		bool warned;
	};
	// The interval is 1000 ms divided by the rate, rounded down: 60 gives 16, 30 gives 33 and 2000
	// gives 0. Rates of 0 and -5 fall back to 100, so 10 ms, with one warning.
	const Case cases[] = {{100, 10, false}, {60, 16, false}, {30, 33, false}, {2000, 0, false}, {0, 10, true}, {-5, 10, true}};
	for (const Case& c : cases)
	{
		// Must exist before the receiver, whose constructor gives the warning; a new sink per case
		// keeps the counts apart.
		CapturingLogSink log;
		MouseEventsReceiver receiver(nullptr, c.frameRate);
		EXPECT_EQ(receiver.pollInterval(), c.interval) << c.frameRate;
		EXPECT_EQ(receiver.frameRate(), c.warned ? 100 : c.frameRate);
		EXPECT_EQ(log.messages().size(), c.warned ? 1u : 0u) << c.frameRate;
	}
}

TEST(MouseEventsReceiverTest, TheCursorComesWithUpPositive)
{
	MouseEventsReceiver receiver;
	QCursor::setPos(120, 45);
	// Read back instead of assumed, because the platform may not put the cursor exactly where it
	// was asked to.
	const QPoint actual = QCursor::pos();
	Eigen::Vector2i reported(0, 0);
	receiver.cursorPosition.connect([&](const Eigen::Vector2i& position) { reported = position; });
	receiver.trackMousePosition();
	// Qt's screen y grows downwards, so a cursor at (120, 45) is reported as (120, -45).
	EXPECT_EQ(reported, Eigen::Vector2i(actual.x(), -actual.y()));
}
