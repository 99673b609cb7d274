/*
 * Checks the instrument flags, the instrument set and the tracking streams built on them, from
 * single bits up to a stream that follows another. In the following stream a source record updates
 * the instrument set, the resulting flags decide whether anything is published, and a new record
 * then takes a copy of the set. Three small streams supply the behaviour: one idle, one that
 * publishes steadily and one that derives its data from another. The last test runs them together
 * and destroys the follower while its source is still publishing.
 */
#include <Stream/TrackingStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace std::chrono_literals;

namespace
{
	constexpr auto DEADLINE = 30s;
	using Mod = InstrumentModification;

	Eigen::Matrix4d translation(double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = x;
		return m;
	}

	// A tracking stream without work of its own.
	class IdleTrackingStream : public TrackingStream
	{
	public:
		IdleTrackingStream() : TrackingStream("Idle Tracking Stream") {}
		// Closing has to happen in this destructor: once the base destructor runs, virtual calls
		// no longer reach the overrides of this class.
		~IdleTrackingStream() override { close(); }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	// Publishes a record every millisecond whose device time counts the records.
	class CountingSource : public Stream
	{
	public:
		CountingSource() : Stream("Source") {}
		~CountingSource() override { close(); }
		std::atomic<std::uint64_t> published{0};

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override
		{
			auto record = std::make_shared<StreamData>(this);
			// Incremented before use, so the first record has device time 1.
			record->setTimestampDevice(++published);
			signalStreamData.emitSignal(record);
			return WorkContinuation{now() + 1ms, true};
		}
	};

	// Follows another stream's records with one instrument, the way derived tracking streams do:
	// no worker work of its own, records turned into tracking data only while running.
	class FollowingTrackingStream : public TrackingStream, public SignalReceiver
	{
	public:
		explicit FollowingTrackingStream(Stream& source) : TrackingStream("Follower")
		{
			// The connection is bound to this receiver so that it ends with it. The shared pointer
			// is taken by value and keeps the record alive during the call.
			source.signalStreamData.connect(this, [this](std::shared_ptr<const StreamData> record) { onData(*record); });
		}
		~FollowingTrackingStream() override { close(); }

	protected:
		bool openImpl() override
		{
			// The instrument must exist before the first record arrives, because update() does not
			// add unknown ones.
			emitSignals(instrumentSet().add(TrackerID("tool", "", "Tool"), true));
			return true;
		}
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		void onData(const StreamData& record)
		{
			// The connection exists from construction on, so records arrive in other states too;
			// this check alone drops them.
			if (currentState() != State::Running)
				return;
			// The device time serves as both x position and time stamp. It differs from record to
			// record, so each update counts as changed data.
			const auto ts = static_cast<double>(record.timestampDevice());
			InstrumentModifications flags = instrumentSet().update("tool", translation(ts), 1.0, ts, 0.0);
			if (!flags.test(Mod::DataChanged))
				return;
			// Changed data is announced by the record below, so its bit is taken out here. After a
			// plain update no bits remain and no instrument signal is sent.
			emitSignals(flags.without(Mod::DataChanged));
			// Has to follow the update, because the record copies the instrument set as it is at
			// this moment.
			auto data = createTrackingStreamData();
			// Both times come from the source record, so a reader can match the derived record to
			// the one it was made from.
			data->setTimestampDevice(record.timestampDevice());
			data->setTimestampArrival(record.timestampArrival());
			signalStreamData.emitSignal(data);
		}
	};
}

TEST(TrackingFlags, CombineTestAndClearBits)
{
	InstrumentModifications none;
	EXPECT_TRUE(none.none());
	InstrumentModifications both = InstrumentModifications(Mod::DataChanged) | Mod::InstrumentAdded;
	// Bit values 1 and 2 combine to 3.
	EXPECT_EQ(both.bits(), 3u);
	EXPECT_TRUE(both.test(Mod::DataChanged));
	EXPECT_FALSE(both.test(Mod::InstrumentChanged));
	EXPECT_EQ(both.without(Mod::DataChanged), InstrumentModifications(Mod::InstrumentAdded));
	EXPECT_EQ(both.bits(), 3u) << "without() leaves the original alone";
	// Unlike without(), set() changes the object itself: clearing 2 from 3 leaves 1.
	both.set(Mod::InstrumentAdded, false);
	EXPECT_EQ(both, InstrumentModifications(Mod::DataChanged));
	EXPECT_EQ(static_cast<unsigned>(Mod::DataChanged), 1u) << "bit 0 is the data-changed bit";
}

TEST(TrackingInstrumentSet, AddsEachIdentifierOnceAndReportsChangesOfIdentity)
{
	TrackingInstrumentSet set;
	EXPECT_EQ(set.add(TrackerID("robot-flange", "", "flange"), true), InstrumentModifications(Mod::InstrumentAdded));
	EXPECT_EQ(set.add(TrackerID("robot-effector", "", "effector"), true), InstrumentModifications(Mod::InstrumentAdded));
	EXPECT_TRUE(set.add(TrackerID("robot-flange", "", "flange"), true).none()) << "the same again changes nothing";
	// The identifier alone decides whether an instrument is known. A different name under the same
	// identifier is a change, not an addition.
	EXPECT_EQ(set.add(TrackerID("robot-flange", "", "tool flange"), true), InstrumentModifications(Mod::InstrumentChanged));
	// The name is now the same, so the active flag alone causes this change.
	EXPECT_EQ(set.add(TrackerID("robot-flange", "", "tool flange"), false), InstrumentModifications(Mod::InstrumentChanged));

	const auto instruments = set.instruments();
	ASSERT_EQ(instruments.size(), 2u);
	// The changed instrument keeps its place at index 0.
	EXPECT_EQ(instruments[0].id, TrackerID("robot-flange", "", "tool flange"));
	EXPECT_FALSE(instruments[0].active);
	EXPECT_EQ(instruments[1].id.identifier, "robot-effector");
	EXPECT_TRUE(instruments[1].matrix.isIdentity()) << "a new instrument starts at the identity";
}

TEST(TrackingInstrumentSet, UpdateReportsBitZeroExactlyWhenTheDataChanged)
{
	// NaN compares unequal even to itself, so such a pose counts as changed on every update.
	const Eigen::Matrix4d nanMatrix = Eigen::Matrix4d::Constant(std::numeric_limits<double>::quiet_NaN());
	struct Case
	{
		const char* what;
		Eigen::Matrix4d matrix;
		double quality, timestamp, error;
		bool changed;
	};
	// Each case updates an instrument that holds translation(1), 1.0, 100, 0.
	const Case cases[] = {
		{"the same values", translation(1), 1.0, 100, 0.0, false},
		{"another pose", translation(2), 1.0, 100, 0.0, true},
		{"another quality", translation(1), 0.5, 100, 0.0, true},
		{"another time stamp", translation(1), 1.0, 101, 0.0, true},
		{"another error", translation(1), 1.0, 100, 0.1, true},
		{"a NaN pose", nanMatrix, 1.0, 100, 0.0, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TrackingInstrumentSet set;
		set.add(TrackerID("tool", "", "Tool"), true);
		// Each case starts from a fresh set with the same stored values, so only the one argument
		// that differs can set the bit.
		ASSERT_EQ(set.update("tool", translation(1), 1.0, 100, 0.0), InstrumentModifications(Mod::DataChanged));
		const InstrumentModifications flags = set.update("tool", c.matrix, c.quality, c.timestamp, c.error);
		EXPECT_EQ(flags.test(Mod::DataChanged), c.changed);
		EXPECT_EQ(flags.without(Mod::DataChanged).none(), true);
		const auto stored = set.instrument("tool");
		ASSERT_TRUE(stored);
		EXPECT_EQ(stored->quality, c.quality);
		EXPECT_EQ(stored->timestamp, c.timestamp);
	}

	TrackingInstrumentSet set;
	set.add(TrackerID("tool", "", "Tool"), true);
	set.update("tool", nanMatrix, 1.0, 1, 0.0);
	// The second call passes exactly what is stored; a bytewise comparison would miss this change.
	EXPECT_TRUE(set.update("tool", nanMatrix, 1.0, 1, 0.0).test(Mod::DataChanged)) << "NaN never equals itself";
	// An unknown identifier is answered with empty flags, so a caller that tests for changed data
	// simply publishes nothing.
	EXPECT_TRUE(set.update("unknown", translation(1), 1.0, 1, 0.0).none());
	EXPECT_EQ(set.size(), 1u) << "an update never adds an instrument";
	EXPECT_FALSE(set.instrument("unknown"));
}

TEST(TrackingStream, EmitsInstrumentSignalsOnlyForNonEmptyFlags)
{
	IdleTrackingStream stream;
	std::vector<InstrumentModifications> received;
	stream.signalInstrumentsModified.connect([&](InstrumentModifications flags) { received.push_back(flags); });
	stream.emitSignals({});
	EXPECT_TRUE(received.empty());
	// Two additions joined by | set the same bit, so one signal stands for both and does not tell
	// how many were added.
	stream.emitSignals(stream.instrumentSet().add(TrackerID("a", "", "A"), true) | stream.instrumentSet().add(TrackerID("b", "", "B"), false));
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0], InstrumentModifications(Mod::InstrumentAdded));

	EXPECT_EQ(stream.kind(), Data::Kind::TrackingStream);
	EXPECT_EQ(stream.numInstruments(), 2u);
	// The second instrument was added as inactive: it counts in the total of 2 but is missing
	// here.
	ASSERT_EQ(stream.activeInstruments().size(), 1u);
	EXPECT_EQ(stream.activeInstruments()[0].id.identifier, "a");
	EXPECT_EQ(stream.describe(), "Idle Tracking Stream (2 instruments)");
}

TEST(TrackingStream, CreatesRecordsThatHoldACopyOfTheInstrumentSet)
{
	IdleTrackingStream stream;
	stream.instrumentSet().add(TrackerID("tool", "", "Tool"), true);
	stream.instrumentSet().update("tool", translation(5), 1.0, 10, 0.0);

	std::shared_ptr<TrackingStreamData> record = stream.createTrackingStreamData();
	// Changes the set after the record was made; a record that referred to the live set would show
	// 6 and 11 instead of 5 and 10.
	stream.instrumentSet().update("tool", translation(6), 1.0, 11, 0.0);

	EXPECT_EQ(record->stream(), &stream);
	ASSERT_EQ(record->instruments().size(), 1u);
	EXPECT_EQ(record->instruments()[0].matrix, translation(5));
	EXPECT_EQ(record->instruments()[0].timestamp, 10);
}

TEST(TrackingStream, FollowsAnotherStreamOnlyWhileRunningAndMayBeDestroyedWhileItPublishes)
{
	CountingSource source;
	auto follower = std::make_unique<FollowingTrackingStream>(source);

	struct Received
	{
		std::mutex mutex;
		std::vector<std::shared_ptr<const TrackingStreamData>> records;
		std::promise<void> enough;
	};
	// Shared between the slot and the test, so the state lives for as long as either of them needs
	// it.
	auto received = std::make_shared<Received>();
	follower->signalStreamData.connect([received](std::shared_ptr<const StreamData> data) {
		std::lock_guard<std::mutex> lock(received->mutex);
		// A record of another type becomes a null pointer here, which the checks at the end would
		// catch.
		received->records.push_back(std::dynamic_pointer_cast<const TrackingStreamData>(data));
		// Tests for exactly 5, since records keep coming and fulfilling the promise a second time
		// would throw.
		if (received->records.size() == 5)
			received->enough.set_value();
	});

	// Opened but not started: records of the source are ignored.
	std::promise<void> sourceBusy;
	auto busy = sourceBusy.get_future();
	// The slot keeps its own flag for the same reason: later records also reach 20, but the
	// promise may be set only once.
	auto watcher = source.signalStreamData.connect([&, told = false](std::shared_ptr<const StreamData> data) mutable {
		if (!told && data->timestampDevice() >= 20)
		{
			told = true;
			sourceBusy.set_value();
		}
	});
	follower->open();
	source.open();
	source.start();
	// Once device time 20 is reached, the source has published many records that the opened
	// follower had the chance to pass on wrongly.
	ASSERT_EQ(busy.wait_for(DEADLINE), std::future_status::ready);
	// Removes the slot that refers to local variables, and leaves the follower's connection as the
	// one counted later.
	watcher->disconnect();
	{
		std::lock_guard<std::mutex> lock(received->mutex);
		EXPECT_TRUE(received->records.empty()) << "an opened tracking stream published before it was started";
	}

	follower->start();
	ASSERT_EQ(received->enough.get_future().wait_for(DEADLINE), std::future_status::ready);
	// Destroys the follower without stopping it first, so a record may be on its way to it at this
	// moment.
	follower.reset(); // the source keeps publishing meanwhile
	EXPECT_EQ(source.signalStreamData.connectionCount(), 0u) << "the follower's connection ended with it";
	source.stop();

	// The slot's copy of the state may have gone with the follower, but the test's own pointer
	// keeps the records readable.
	std::lock_guard<std::mutex> lock(received->mutex);
	ASSERT_GE(received->records.size(), 5u);
	for (const auto& record : received->records)
	{
		ASSERT_NE(record, nullptr);
		ASSERT_EQ(record->instruments().size(), 1u);
		// Instrument and record must carry the same source time; a mismatch would mean that the
		// copy was taken from another update.
		EXPECT_EQ(record->instruments()[0].timestamp, static_cast<double>(record->timestampDevice()));
		EXPECT_GT(record->timestampDevice(), 20u);
	}
}
