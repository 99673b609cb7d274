// The game-controller tracking stream: its increment against hand-written rotations, and the
// live stream on an SDL virtual game controller (through the gainput stand-in).

#include "IO/JoystickTrackingStream.h"

#include <Core/DateTime.h>
#include <Stream/TrackingStreamData.h>
#include <Support/CapturingLogSink.h>
#include <Support/WaitUntil.h>

#include <gainput/VirtualPad.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::waitUntil;
using Reading = JoystickTrackingStream::PadReading;

namespace
{
	// Turns degrees into radians by multiplication: 5 * degree is about 0.0873.
	constexpr double degree = M_PI / 180.0;

	// Right-handed rotation about x as a homogeneous matrix; 90° takes y to z. The three rotations
	// are written out by hand so that the expected values do not depend on the code under test.
	Eigen::Matrix4d rx(double a)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(1, 1) = std::cos(a), m(1, 2) = -std::sin(a), m(2, 1) = std::sin(a), m(2, 2) = std::cos(a);
		return m;
	}
	// The negative sine sits below the diagonal here, unlike in rx and rz, because a right-handed
	// turn about y takes z to x.
	Eigen::Matrix4d ry(double a)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 0) = std::cos(a), m(0, 2) = std::sin(a), m(2, 0) = -std::sin(a), m(2, 2) = std::cos(a);
		return m;
	}
	Eigen::Matrix4d rz(double a)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 0) = std::cos(a), m(0, 1) = -std::sin(a), m(1, 0) = std::sin(a), m(1, 1) = std::cos(a);
		return m;
	}
	// Pure translation in millimetres. In moved(...) * rx(...) the translation stands on the left,
	// so the rotation does not turn it.
	Eigen::Matrix4d moved(double x, double y, double z)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
		return m;
	}

	/// The records of a stream: absolute pose, increment and time stamp of each.
	class Records
	{
	public:
		struct Record
		{
			Eigen::Matrix4d absolute;
			Eigen::Matrix4d relative;
			double time;
		};

		// Expects tracking data with two instruments: index 0 is the absolute pose, index 1 the
		// increment. The stored time is that of the absolute instrument, in milliseconds. The
		// handler runs on the emitting thread, hence the lock.
		explicit Records(Stream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const StreamData> data) {
				auto tracking = std::dynamic_pointer_cast<const TrackingStreamData>(data);
				std::lock_guard<std::mutex> lock(m_mutex);
				const auto& instruments = tracking->instruments();
				m_records.push_back({instruments.at(0).matrix, instruments.at(1).matrix, instruments.at(0).timestamp});
			});
		}
		// The handler captures this, so it is disconnected before the mutex and the vector are
		// destroyed.
		~Records() { m_connection->disconnect(); }

		std::vector<Record> all() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_records;
		}
		std::size_t size() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_records.size();
		}
		/// Waits until `count` more records than now have arrived.
		bool waitForMore(std::size_t count) const
		{
			// The target is fixed at the call, so earlier records do not count. size() locks the
			// mutex itself, so this function must not hold it: std::mutex cannot be locked twice
			// by one thread.
			const std::size_t target = size() + count;
			return waitUntil([&] { return size() >= target; });
		}

	private:
		mutable std::mutex m_mutex;
		std::vector<Record> m_records;
		std::shared_ptr<SignalConnection> m_connection;
	};
}

TEST(JoystickTrackingStreamTest, IncrementFollowsTheMappingOfBothModes)
{
	struct Case
	{
		const char* what;
		Reading reading;
		double spanMs;
		Eigen::Matrix4d expected;
	};
	// Argument order is left stick x and y, right stick x and y, left trigger, right trigger, A.
	// Its parameters rx and ry hide the rotation functions inside the lambda alone; the table
	// below still calls the functions.
	auto reading = [](float lx, float ly, float rx, float ry, float lt, float rt, bool a) { return Reading{lx, ly, rx, ry, lt, rt, a}; };
	// Lengths follow deflection × speed × time: half a stick for 200 ms gives 0.5 × 5 × 0.2 = 0.5
	// mm. A single trigger pulled fully counts as 0.5, the left one negative, and equal pulls
	// cancel. The combined rotations fix the order of the product too, since rotations about
	// different axes do not commute.
	const Case cases[] = {
		{"no time, full deflection", reading(1, 1, 1, 1, 0, 1, false), 0, Eigen::Matrix4d::Identity()},
		{"left stick x: 5 mm in 1 s", reading(1, 0, 0, 0, 0, 0, false), 1000, moved(5, 0, 0)},
		{"left stick y, half: 0.5 mm in 200 ms", reading(0, 0.5f, 0, 0, 0, 0, false), 200, moved(0, 0.5, 0)},
		{"right trigger: v = 0.5, 2.5 mm in 1 s", reading(0, 0, 0, 0, 0, 1, false), 1000, moved(0, 0, 2.5)},
		{"left trigger: −z", reading(0, 0, 0, 0, 1, 0, false), 1000, moved(0, 0, -2.5)},
		{"equal triggers: no z", reading(0, 0, 0, 0, 0.7f, 0.7f, false), 1000, Eigen::Matrix4d::Identity()},
		{"right stick x: about y", reading(0, 0, 1, 0, 0, 0, false), 1000, ry(5 * degree)},
		{"right stick y: about x", reading(0, 0, 0, -1, 0, 0, false), 1000, rx(-5 * degree)},
		{"both sticks: translation not rotated", reading(1, 0, 1, 1, 0, 0, false), 1000, moved(5, 0, 0) * rx(5 * degree) * ry(5 * degree)},
		{"A, left stick x: 5° about y", reading(1, 0, 0, 0, 0, 0, true), 1000, ry(5 * degree)},
		{"A, left stick y: about x", reading(0, 1, 0, 0, 0, 0, true), 1000, rx(5 * degree)},
		{"A, right trigger: about z", reading(0, 0, 0, 0, 0, 1, true), 1000, rz(2.5 * degree)},
		{"A, right stick ignored", reading(0, 0, 1, 1, 0, 0, true), 1000, Eigen::Matrix4d::Identity()},
		{"A, all: Rx · Ry · Rz", reading(1, 1, 0, 0, 0, 1, true), 2000, rx(10 * degree) * ry(10 * degree) * rz(5 * degree)},
	};
	for (const Case& c : cases)
	{
		// The two speeds are 5 mm/s for translation and 5°/s for rotation.
		const Eigen::Matrix4d result = JoystickTrackingStream::increment(c.reading, c.spanMs, 5.0, 5.0);
		// isApprox scales its tolerance with the matrices' norms; the second test accepts a small
		// absolute difference. Either one is enough.
		EXPECT_TRUE(result.isApprox(c.expected, 1e-12) || (result - c.expected).norm() < 1e-12) << c.what << "\n" << result;
	}
}

TEST(JoystickTrackingStreamTest, AnIncrementSpansAtMostFiftyMilliseconds)
{
	struct Case
	{
		std::uint64_t now;
		std::uint64_t previous;
		double expected;
	};
	// A previous time of 0 stands for no earlier increment. The times are unsigned, so 1'000'000 −
	// 1'000'010 would wrap to a huge number and be capped to 50 instead of giving 0: the order has
	// to be checked before subtracting.
	const Case cases[] = {
		{1'000'000, 0, 0.0}, // the first increment
		{1'000'001, 1'000'000, 1.0},
		{1'000'050, 1'000'000, 50.0},
		{1'060'000, 1'000'000, 50.0}, // a minute at full stick would be 300 mm at once
		{1'000'000, 1'000'010, 0.0}, // the clock went back
	};
	for (const Case& c : cases)
		EXPECT_EQ(JoystickTrackingStream::incrementSpanMs(c.now, c.previous), c.expected) << c.now << " after " << c.previous;
}

TEST(JoystickTrackingStreamTest, OpensOnceAControllerIsPluggedIn)
{
	CapturingLogSink log;
	JoystickTrackingStream stream("Joystick Tracking Stream");
	EXPECT_EQ(stream.uuid(), "JoystickTrackingStream");
	EXPECT_FALSE(stream.open());
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].message, "Controller is not connected");
	EXPECT_EQ(log.messages()[0].category, "JoystickTrackingStream");
	EXPECT_EQ(log.messages()[0].level, 4);

	// Creating the pad plugs it in. The same stream object then opens, so a failed open() does not
	// have to be followed by a new stream.
	gainput::VirtualPad pad;
	log.clear();
	EXPECT_TRUE(stream.open());
	EXPECT_TRUE(log.messages().empty());
	EXPECT_TRUE(stream.devices().empty());
}

TEST(JoystickTrackingStreamTest, LiveLeftStickMovesFiveMillimetresPerSecondAlongItsOwnX)
{
	gainput::VirtualPad pad;
	JoystickTrackingStream stream("Joystick Tracking Stream");
	Records records(stream);
	ASSERT_TRUE(stream.start());
	// Waiting before the stick moves guarantees a record at rest, which the search for the first
	// moving record below relies on.
	ASSERT_TRUE(records.waitForMore(1));
	EXPECT_TRUE(records.all().front().relative.isIdentity()) << "the first increment spans no time";
	EXPECT_TRUE(records.all().front().absolute.isIdentity());

	pad.SetFloat(gainput::PadButtonLeftStickX, 1.f);
	// About a second of records: the pose moves by 5 mm/s × the time its increments spanned.
	ASSERT_TRUE(waitUntil([&] {
		const auto all = records.all();
		return all.back().absolute(0, 3) > 5.0;
	}));
	// Stopped before the records and devices are read, so that the last record and the device list
	// describe the same pose.
	stream.stop();
	const auto all = records.all();
	std::size_t firstMoving = 0;
	while (firstMoving < all.size() && all[firstMoving].relative(0, 3) == 0.0)
		++firstMoving;
	ASSERT_LT(firstMoving, all.size());
	// An increment covers the time since the record before it, so the span starts one record
	// before the first moving one. If records at 100, 101 and 102 ms move from 101 on, the span is
	// 2 ms, not 1.
	const double spanSeconds = (all.back().time - all[firstMoving - 1].time) / 1000.0;
	EXPECT_NEAR(all.back().absolute(0, 3) / (5.0 * spanSeconds), 1.0, 0.05);
	EXPECT_NEAR(all.back().absolute(1, 3), 0.0, 1e-12);
	EXPECT_TRUE((all.back().absolute.topLeftCorner<3, 3>().isIdentity()));

	// Each record: the relative instrument is its own increment, the absolute one the product.
	for (std::size_t i = 1; i < all.size(); ++i)
		ASSERT_TRUE((all[i].absolute - all[i - 1].absolute * all[i].relative).norm() < 1e-9) << "record " << i;

	const auto devices = stream.devices();
	ASSERT_EQ(devices.size(), 2u);
	EXPECT_EQ(devices[0].id.identifier, "joystick-absolute");
	EXPECT_EQ(devices[0].id.name, "absolute");
	EXPECT_EQ(devices[1].id.identifier, "joystick-relative");
	EXPECT_EQ(devices[1].id.name, "relative");
	EXPECT_EQ(devices[0].quality, 1.0);
	EXPECT_TRUE(devices[0].active);
	EXPECT_EQ(devices[0].matrix, all.back().absolute);
}

TEST(JoystickTrackingStreamTest, LiveAHeldTurnsFiveDegreesPerSecondAboutItsOwnY)
{
	gainput::VirtualPad pad;
	// Button and stick are set before the start, so rotation begins with the second record and the
	// whole time from first to last record counts.
	pad.SetBool(gainput::PadButtonA, true);
	pad.SetFloat(gainput::PadButtonLeftStickX, 1.f);
	JoystickTrackingStream stream("Joystick Tracking Stream");
	Records records(stream);
	ASSERT_TRUE(stream.start());
	// The size is tested first because back() and front() need at least one record.
	ASSERT_TRUE(waitUntil([&] { return records.size() > 0 && records.all().back().time - records.all().front().time >= 1000.0; }));
	stream.stop();
	const auto all = records.all();
	const Eigen::Matrix4d& pose = all.back().absolute;
	// A rotation about y has its sine at (0, 2) and its cosine at (0, 0), so atan2 recovers the
	// signed angle: about 5° after one second.
	const double angle = std::atan2(pose(0, 2), pose(0, 0));
	const double expected = 5.0 * degree * (all.back().time - all.front().time) / 1000.0;
	EXPECT_NEAR(angle / expected, 1.0, 0.05);
	EXPECT_NEAR(pose(1, 1), 1.0, 1e-12) << "about y only";
	EXPECT_TRUE((pose.topRightCorner<3, 1>().isZero())) << "nothing moves with A held";
}

TEST(JoystickTrackingStreamTest, AnUnpluggedControllerGivesNoRecordsAndNoMessageUntilItIsBack)
{
	CapturingLogSink log;
	gainput::VirtualPad pad;
	JoystickTrackingStream stream("Joystick Tracking Stream");
	Records records(stream);
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(records.waitForMore(3));

	pad.Detach();
	// Once a cycle has seen the pad gone no record comes; a pass of 50 cycles shows it.
	const Stream::TimePoint detachedAt = Stream::now();
	// The 20 ms let a cycle that read the pad before it was detached still deliver its record;
	// counting earlier could mistake that record for a new one.
	ASSERT_TRUE(waitUntil([&] { return Stream::now() > detachedAt + std::chrono::milliseconds(20); }));
	const std::size_t whenGone = records.size();
	const auto settled = Stream::now() + std::chrono::milliseconds(50);
	ASSERT_TRUE(waitUntil([&] { return Stream::now() > settled; }));
	EXPECT_EQ(records.size(), whenGone);
	EXPECT_TRUE(log.messages().empty());

	// The stream is not started again: the one still running has to pick the controller up by
	// itself.
	ASSERT_TRUE(pad.Attach());
	EXPECT_TRUE(records.waitForMore(3));
	stream.stop();
	EXPECT_TRUE(log.messages().empty());
}

TEST(JoystickTrackingStreamTest, AfterAPauseTheFirstIncrementSpansAtMostFiftyMilliseconds)
{
	// The clock stands still unless advanced. It is declared before the stream and so outlives it.
	// Although the stick is fully deflected, the cycles before the advance span no time and do not
	// move the pose.
	DateTime::ScopedClockOverride clock(1'000'000);
	gainput::VirtualPad pad;
	pad.SetFloat(gainput::PadButtonLeftStickX, 1.f);
	JoystickTrackingStream stream("Joystick Tracking Stream");
	Records records(stream);
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(records.waitForMore(2));

	// Stopped for two seconds, then started: the pause is no movement.
	stream.stop();
	// Also the index of the first record after the restart, since records are appended and the
	// stream is stopped here.
	const std::size_t beforeRestart = records.size();
	clock.advance(2000);
	ASSERT_TRUE(stream.start());
	ASSERT_TRUE(records.waitForMore(1));
	EXPECT_EQ(records.all().at(beforeRestart).relative, Eigen::Matrix4d::Identity());

	// A cycle that comes a minute late moves as if it came 50 ms late.
	clock.advance(60'000);
	// The late cycle is followed at once by cycles of no time (the test clock stands still).
	ASSERT_TRUE(waitUntil([&] {
		for (const auto& record : records.all())
			if (record.relative(0, 3) > 0.0)
				return true;
		return false;
	}));
	stream.stop();
	double moved = 0.0;
	for (const auto& record : records.all())
		moved += record.relative(0, 3);
	// 5 mm/s × 0.050 s = 0.25 mm for the whole test. A pause counted even at the 50 ms cap would
	// make it 0.5 mm, and an uncapped minute would add 300 mm.
	EXPECT_NEAR(moved, 5.0 * 0.050, 1e-12);
	EXPECT_NEAR(records.all().back().absolute(0, 3), 0.25, 1e-12);
}
