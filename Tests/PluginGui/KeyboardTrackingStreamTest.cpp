// The keyboard tracking stream in the widget tests' Qt application: key bindings, the pose it
// publishes, configuration while running, held keys over stop and start, bad input.

#include "IO/KeyboardEventsReceiver.h"
#include "IO/KeyboardTrackingStream.h"

#include "HostGui/GuiTestSupport.h"

#include <Core/Pose.h>
#include <Core/Properties.h>
#include <Stream/TrackingStreamData.h>
#include <Support/CapturingLogSink.h>
#include <Support/WaitUntil.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::processEventsUntil;

namespace
{
	using Stream = Vantorel::Stream;

	/// The poses a stream published, in order.
	class Poses
	{
	public:
		// The slot captures this object and may run on the stream's worker thread, so the list is
		// shared under m_mutex. Declare a Poses after its stream: it then ends first and
		// disconnects while the stream still exists.
		explicit Poses(Stream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const StreamData> data) {
				auto tracking = std::dynamic_pointer_cast<const TrackingStreamData>(data);
				std::lock_guard<std::mutex> lock(m_mutex);
				m_poses.push_back(tracking->instruments().at(0).matrix);
			});
		}
		~Poses() { m_connection->disconnect(); }
		// Returns a copy made under the lock, so a test can walk the poses while the stream goes
		// on publishing.
		std::vector<Eigen::Matrix4d> all() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_poses;
		}
		std::size_t size() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_poses.size();
		}
		// Needs at least one pose, since back() on an empty vector is undefined. The tests wait
		// for poses first or check size() before calling it.
		Eigen::Matrix4d last() const { return all().back(); }
		/// Waits until `count` more poses than now have come.
		bool waitForMore(std::size_t count) const
		{
			// The target counts from this call, so earlier poses do not help: with 7 poses stored
			// and a count of 2, it waits until there are 9.
			const std::size_t target = size() + count;
			// The lock is taken inside size() on each check and not held over the wait; otherwise
			// the slot could never append the pose waited for.
			return Vantorel::Testing::waitUntil([&] { return size() >= target; });
		}

	private:
		mutable std::mutex m_mutex;
		std::vector<Eigen::Matrix4d> m_poses;
		std::shared_ptr<SignalConnection> m_connection;
	};

	/// Key events as the application delivers them (its event filters see them all).
	void key(QEvent::Type type, int code)
	{
		// A throwaway receiver is enough, because sendEvent shows the event to the application's
		// event filters before the receiver. The call is synchronous, so the filters have run when
		// it returns, and the event can live on the stack.
		QObject target;
		QKeyEvent event(type, code, Qt::NoModifier);
		QCoreApplication::sendEvent(&target, &event);
	}
	void press(int code) { key(QEvent::KeyPress, code); }
	void release(int code) { key(QEvent::KeyRelease, code); }

	/// Every action bound to the empty text except those given.
	Properties onlyBindings(std::initializer_list<std::pair<std::string, std::string>> pairs)
	{
		Properties properties;
		// Each action gets an empty text instead of being left out, because configure logs an
		// absent action as unreadable but takes an empty text silently.
		for (const char* action : {"TranslationXPlus", "TranslationXMinus", "TranslationYPlus", "TranslationYMinus", "TranslationZPlus",
				 "TranslationZMinus", "RotationXPlus", "RotationXMinus", "RotationYPlus", "RotationYMinus", "RotationZPlus", "RotationZMinus"})
			properties.setParam(action, std::string());
		// Runs after the loop above so that the given texts replace the empty ones.
		for (const auto& [action, text] : pairs)
			properties.setParam(action, text);
		return properties;
	}

	/// The change of the pose's x between poses `from` and `to`, per pose.
	std::vector<double> stepsOfX(const std::vector<Eigen::Matrix4d>& poses, std::size_t from, std::size_t to)
	{
		// Element (0, 3) of the homogeneous matrix is the x translation. From 3 to 5 gives two
		// steps, poses[4] - poses[3] and poses[5] - poses[4]. A `to` beyond the end is cut off at
		// the last pose.
		std::vector<double> steps;
		for (std::size_t i = from + 1; i <= to && i < poses.size(); ++i)
			steps.push_back(poses[i](0, 3) - poses[i - 1](0, 3));
		return steps;
	}
}

TEST(KeyboardTrackingStreamTest, EveryCycleWithRightHeldMovesXByATenthAtSpeedTen)
{
	KeyboardTrackingStream stream;
	const Properties configuration = onlyBindings({{"TranslationXPlus", "Right"}});
	stream.configure(&configuration);
	Poses poses(stream);
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(poses.waitForMore(2));
	EXPECT_TRUE(poses.last().isIdentity());

	press(Qt::Key_Right);
	// The second pose after the press was made entirely after it.
	ASSERT_TRUE(poses.waitForMore(2));
	const std::size_t from = poses.size() - 1;
	ASSERT_TRUE(poses.waitForMore(10));
	// Taken before the release, so each step between `from` and `to` belongs to a cycle that saw
	// the key held.
	const std::size_t to = poses.size() - 1;
	release(Qt::Key_Right);
	ASSERT_TRUE(poses.waitForMore(2));
	// The same margin of two poses as after the press: the first one may come from a cycle that
	// began before the release.
	const std::size_t stoppedFrom = poses.size() - 1;
	ASSERT_TRUE(poses.waitForMore(5));
	stream.stop();

	const auto all = poses.all();
	// One cycle moves x by a hundredth of the speed: the default speed of 10 gives 0.1 here, and
	// 20 gives 0.2 in the test that changes it while running.
	for (double step : stepsOfX(all, from, to))
		EXPECT_NEAR(step, 0.1, 1e-12);
	// An idle cycle leaves the pose untouched, so the difference is exactly zero and needs no
	// tolerance.
	for (double step : stepsOfX(all, stoppedFrom, all.size() - 1))
		EXPECT_EQ(step, 0.0);
	// x is a whole number of tenths: one per cycle that saw Right held.
	const double tenths = all.back()(0, 3) / 0.1;
	EXPECT_NEAR(tenths, std::round(tenths), 1e-9);
	// Only a lower bound, because cycles before `from` and between `to` and the release moved x as
	// well. With from = 4 and to = 14, x is at least ten tenths.
	EXPECT_GE(std::round(tenths), double(to - from));
	EXPECT_EQ(stream.devices().size(), 1u);
	EXPECT_EQ(stream.devices()[0].id.identifier, "keyboard-absolute");
	EXPECT_EQ(stream.devices()[0].id.name, "absolute");
}

TEST(KeyboardTrackingStreamTest, OppositeRotationsCancelAndModifiedOrEmptyBindingsNeverAct)
{
	CapturingLogSink log;
	KeyboardTrackingStream stream;
	const Properties configuration = onlyBindings({{"RotationZPlus", "Q"}, {"RotationZMinus", "E"}, {"TranslationYPlus", "Shift+W"}});
	stream.configure(&configuration);
	EXPECT_TRUE(log.messages().empty()) << "empty texts are silently unbound";
	Poses poses(stream);
	ASSERT_TRUE(stream.start());
	press(Qt::Key_Q);
	press(Qt::Key_E);
	// Sent with no modifier, as key() does for every event, so it must not satisfy the binding
	// Shift+W.
	press(Qt::Key_W);
	ASSERT_TRUE(poses.waitForMore(10));
	release(Qt::Key_Q);
	ASSERT_TRUE(poses.waitForMore(3));
	// Stopping before E is released fixes the final pose: no later cycle can turn it further.
	stream.stop();
	release(Qt::Key_E);
	release(Qt::Key_W);
	const auto all = poses.all();
	EXPECT_TRUE((all.back().topRightCorner<3, 1>().isZero())) << "Shift+W is never active";
	// While both were held nothing turned; after Q's release E turned about −z.
	const Eigen::Vector3d angles = Pose::matToEuler(all.back().topLeftCorner<3, 3>());
	EXPECT_LT(angles.z(), 0.0);
	EXPECT_NEAR(angles.z() / -0.1, std::round(angles.z() / -0.1), 1e-9) << "whole steps of E alone";
	// Three poses were awaited after the release; the bound of five steps leaves two more for
	// cycles around the release and before the stop.
	EXPECT_LE(-angles.z(), 0.1 * 5 + 1e-9) << "only the cycles after Q's release turned";
}

TEST(KeyboardTrackingStreamTest, BindingsThatCannotBeReadAreLoggedAndInactive)
{
	CapturingLogSink log;
	KeyboardTrackingStream stream;
	Properties configuration = onlyBindings({{"TranslationXPlus", "NoSuchKey"}});
	// Removing the action differs from binding it to an empty text: the absent one is reported,
	// the other ten empty ones are not.
	configuration.removeParam("TranslationZMinus");
	stream.configure(&configuration);
	EXPECT_EQ(log.count("Failed to parse key combination: NoSuchKey"), 1);
	// The expected count of 1 relies on whole messages being compared. A match on the beginning
	// would count the NoSuchKey message too.
	EXPECT_EQ(log.count("Failed to parse key combination: "), 1) << "the absent action";
	Properties written;
	stream.configuration(&written);
	// The unreadable text is not kept: both actions are written back, and as unbound.
	EXPECT_EQ(*written.paramText("TranslationXPlus"), "");
	EXPECT_EQ(*written.paramText("TranslationZMinus"), "");
}

TEST(KeyboardTrackingStreamTest, ANeverConfiguredStreamPublishesTheZeroPose)
{
	KeyboardTrackingStream stream;
	EXPECT_EQ(stream.uuid(), "");
	ASSERT_EQ(stream.devices().size(), 1u);
	// One device is listed even before anything was published, but its identifier stays empty
	// until then; after a configured run it is "keyboard-absolute".
	EXPECT_EQ(stream.devices()[0].id.identifier, "") << "default-constructed before the first record";
	Poses poses(stream);
	ASSERT_TRUE(stream.start());
	// Without configure no key is bound, so this press must leave the pose at identity.
	press(Qt::Key_Right);
	ASSERT_TRUE(poses.waitForMore(3));
	release(Qt::Key_Right);
	EXPECT_EQ(stream.currentState(), Stream::State::Running) << "the worker did not fail";
	stream.stop();
	EXPECT_TRUE(poses.last().isIdentity());
}

TEST(KeyboardTrackingStreamTest, ConfiguredWhileRunningSpeedsApplyAtOnceBindingsAtTheNextStart)
{
	CapturingLogSink log;
	KeyboardTrackingStream stream;
	const Properties right = onlyBindings({{"TranslationXPlus", "Right"}});
	stream.configure(&right);
	Poses poses(stream);
	ASSERT_TRUE(stream.start());

	Properties faster = onlyBindings({{"TranslationXPlus", "Left"}});
	faster.setParam("translationalSpeed", 20.0);
	// The second configuration changes a binding and a speed together, so the steps below show
	// which of the two takes effect without a restart.
	stream.configure(&faster);
	EXPECT_EQ(log.count("Trying to configure stream while the stream is running. Restart the stream to apply the new configuration"), 1);
	EXPECT_EQ(log.messages().back().category, "KeyboardTrackingStream");
	EXPECT_EQ(log.messages().back().level, 4);

	press(Qt::Key_Right);
	ASSERT_TRUE(poses.waitForMore(2));
	const std::size_t from = poses.size() - 1;
	ASSERT_TRUE(poses.waitForMore(5));
	release(Qt::Key_Right);
	// Four steps, ending at from + 4. Five poses were awaited after `from` and before the release,
	// so these steps all lie in the time the key was held.
	for (double step : stepsOfX(poses.all(), from, from + 4))
		EXPECT_NEAR(step, 0.2, 1e-12) << "the old binding at the new speed";

	stream.stop();
	ASSERT_TRUE(stream.start());
	// Read while no key is held, as the baseline for both checks: Right must leave x exactly here,
	// Left must raise it.
	const double before = poses.last()(0, 3);
	press(Qt::Key_Right);
	ASSERT_TRUE(poses.waitForMore(5));
	release(Qt::Key_Right);
	EXPECT_EQ(poses.last()(0, 3), before) << "Right is unbound since the restart";
	press(Qt::Key_Left);
	ASSERT_TRUE(poses.waitForMore(3));
	release(Qt::Key_Left);
	stream.stop();
	EXPECT_GT(poses.last()(0, 3), before);
}

TEST(KeyboardTrackingStreamTest, ConfigurationReadsBackAsTheSameBindings)
{
	KeyboardTrackingStream stream;
	const Properties configuration = onlyBindings({{"TranslationXPlus", "Right"}, {"TranslationYPlus", "Up, Left"}, {"RotationXPlus", "Shift+W"}});
	stream.configure(&configuration);
	Properties written;
	stream.configuration(&written);
	EXPECT_EQ(*written.paramText("TranslationYPlus"), "Up, Left");

	// The written configuration goes through a second stream, so the comparison covers reading the
	// texts as well as writing them.
	KeyboardTrackingStream copy;
	copy.configure(&written);
	Properties rewritten;
	copy.configuration(&rewritten);
	for (const char* action : {"TranslationXPlus", "TranslationYPlus", "RotationXPlus", "RotationZMinus"})
		EXPECT_EQ(*rewritten.paramText(action), *written.paramText(action)) << action;

	// The two keys bound together act only together.
	Poses poses(copy);
	ASSERT_TRUE(copy.start());
	press(Qt::Key_Up);
	ASSERT_TRUE(poses.waitForMore(3));
	// Up alone is half of the binding "Up, Left", so y must still be exactly zero.
	EXPECT_EQ(poses.last()(1, 3), 0.0);
	press(Qt::Key_Left);
	ASSERT_TRUE(poses.waitForMore(3));
	release(Qt::Key_Up);
	release(Qt::Key_Left);
	copy.stop();
	EXPECT_GT(poses.last()(1, 3), 0.0);
}

TEST(KeyboardTrackingStreamTest, AKeyLetGoWhileNobodyListensIsNotHeldAfterwards)
{
	KeyboardTrackingStream stream;
	const Properties right = onlyBindings({{"TranslationXPlus", "Right"}});
	stream.configure(&right);
	Poses poses(stream);

	struct Case
	{
		const char* what;
		std::function<void()> betweenPressAndCheck;
	};
	const Case cases[] = {
		{"released while stopped",
			[&] {
				// The order matters: the release falls between stop and start, when the stream
				// does not see it. A key state carried over the restart would keep x moving.
				stream.stop();
				release(Qt::Key_Right);
				ASSERT_TRUE(stream.start());
			}},
		{"released while the application is inactive",
			[&] {
				// No release is sent in this case; the deactivation alone must end the hold, since
				// an inactive application would not get the key's release.
				QEvent deactivate(QEvent::ApplicationDeactivate);
				QCoreApplication::sendEvent(qApp, &deactivate);
			}},
	};
	ASSERT_TRUE(stream.start());
	// Both cases leave the stream running, which the next round and the final stop rely on.
	for (const Case& c : cases)
	{
		press(Qt::Key_Right);
		ASSERT_TRUE(poses.waitForMore(2));
		c.betweenPressAndCheck();
		ASSERT_TRUE(poses.waitForMore(2));
		// Taken two poses after the change, so a cycle already under way cannot be mistaken for a
		// key still held.
		const double x = poses.last()(0, 3);
		ASSERT_TRUE(poses.waitForMore(5));
		EXPECT_EQ(poses.last()(0, 3), x) << c.what;
	}
	stream.stop();
}

TEST(KeyboardTrackingStreamTest, StartedAndStoppedFromAnotherThreadTheFilterComesAndGoesOnTheGuiThread)
{
	KeyboardTrackingStream stream;
	const Properties right = onlyBindings({{"TranslationXPlus", "Right"}});
	stream.configure(&right);
	Poses poses(stream);
	auto started = stream.startAsync();
	// Polls the future with a zero timeout and keeps this thread's event loop turning; a blocking
	// get() would hold up work posted to this thread.
	ASSERT_TRUE(processEventsUntil([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
	ASSERT_TRUE(started.get());
	// The filter is installed by a function posted to this thread.
	ASSERT_TRUE(processEventsUntil([&] {
		// Pressed again on each turn, because a press sent before the filter is installed goes
		// unseen.
		press(Qt::Key_Right);
		const bool moving = poses.size() > 1 && poses.last()(0, 3) > 0.0;
		return moving;
	}));
	release(Qt::Key_Right);
	// The join blocks this thread, so stop() must not wait for the filter's removal here. That
	// removal runs in the flushEvents below.
	std::thread stopper([&] { stream.stop(); });
	stopper.join();
	Vantorel::Testing::flushEvents();
	const double x = poses.last()(0, 3);
	// Pressed while the stream is stopped. A filter left installed would record the key as held,
	// and x would move after the start.
	press(Qt::Key_Right);
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(poses.waitForMore(3));
	stream.stop();
	EXPECT_EQ(poses.last()(0, 3), x) << "the filter was removed: the press went unseen";
}

TEST(KeyboardTrackingStreamTest, SpeedsThatAreNotFiniteOrNegativeAreRefused)
{
	KeyboardTrackingStream stream;
	struct Case
	{
		const char* text;
		bool logged;
	};
	const Case cases[] = {{"nan", true}, {"inf", true}, {"-inf", true}, {"-1", true}, {"fast", true}};
	for (const Case& c : cases)
	{
		CapturingLogSink log;
		Properties properties;
		properties.setParamText("translationalSpeed", c.text);
		properties.setParamText("rotationalSpeed", c.text);
		stream.configure(&properties);
		// Both speeds keep their default of 10 for each of the refused texts, whether a number out
		// of range or no number.
		EXPECT_EQ(stream.translationalSpeed.value(), 10.0) << c.text;
		EXPECT_EQ(stream.rotationalSpeed.value(), 10.0) << c.text;
		EXPECT_EQ(log.messages().size() >= 2, c.logged) << c.text;
	}
	Properties zero;
	// Zero is the lower end of the accepted range: -1 is refused above, 0 is taken.
	zero.setParam("translationalSpeed", 0.0);
	stream.configure(&zero);
	EXPECT_EQ(stream.translationalSpeed.value(), 0.0) << "standing still is a speed";
}
