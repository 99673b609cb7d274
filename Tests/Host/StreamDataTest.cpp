/*
 * Checks the time stamps, owner and copying of stream records. A record takes its arrival time
 * from the clock when it is built, and both stamps can be set later. Copies and clones must carry
 * the stamps and the owner along, and a clone must also keep its derived type.
 */
#include <Core/DateTime.h>
#include <Stream/StreamData.h>
#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

using namespace Vantorel;
using namespace std::chrono_literals;

namespace
{
	// The least a tracking stream needs to exist, used only as the owner of records.
	class IdleTrackingStream : public TrackingStream
	{
	public:
		IdleTrackingStream() : TrackingStream("owner") {}
		// Closes here because the hooks below can no longer be reached from a base class
		// destructor.
		~IdleTrackingStream() override { close(); }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};
}

TEST(StreamData, ArrivesNowWithAnUnknownDeviceTime)
{
	// Reading the clock before and after brackets the arrival time without assuming how fast the
	// test runs.
	const std::uint64_t before = DateTime::currentMillisecondsSinceEpochUtc();
	StreamData data(nullptr);
	const std::uint64_t after = DateTime::currentMillisecondsSinceEpochUtc();
	EXPECT_GE(data.timestampArrival(), before);
	EXPECT_LE(data.timestampArrival(), after);
	// Zero stands for a device time that is not known.
	EXPECT_EQ(data.timestampDevice(), 0u);
	EXPECT_EQ(data.stream(), nullptr);
}

TEST(StreamData, ArrivalTimePointIsStoredInWholeMillisecondsSinceTheEpoch)
{
	struct Case
	{
		std::chrono::system_clock::time_point time;
		std::uint64_t expected;
	};
	// A default time point is the clock's epoch. From there 1500 ms and 999 us must give 1500: the
	// rest is cut off, not rounded.
	const std::chrono::system_clock::time_point epoch{};
	const Case cases[] = {
		{epoch, 0},
		{epoch + 1500ms + 999us, 1500},
		{epoch + 1'700'000'000'123ms, 1'700'000'000'123ull},
		{epoch - 5ms, 0}, // before the epoch cannot be told in unsigned milliseconds
	};
	for (const Case& c : cases)
	{
		StreamData data(nullptr);
		data.setTimestampArrival(c.time);
		EXPECT_EQ(data.timestampArrival(), c.expected);
	}
}

TEST(StreamData, CopiesAndClonesKeepOwnerTimestampsAndDynamicType)
{
	IdleTrackingStream owner;
	TrackingInstrument instrument;
	instrument.id = TrackerID("tool", "", "Tool");
	instrument.timestamp = 42;
	TrackingStreamData data(&owner, {instrument});
	data.setTimestampDevice(1234);
	// The explicit type selects the overload that takes milliseconds, not the one for a time
	// point.
	data.setTimestampArrival(std::uint64_t{5678});

	std::unique_ptr<StreamData> clone = data.clone();
	auto* tracking = dynamic_cast<TrackingStreamData*>(clone.get());
	ASSERT_NE(tracking, nullptr);
	EXPECT_EQ(tracking->stream(), &owner);
	EXPECT_EQ(tracking->timestampDevice(), 1234u);
	EXPECT_EQ(tracking->timestampArrival(), 5678u);
	ASSERT_EQ(tracking->instruments().size(), 1u);
	EXPECT_EQ(tracking->instruments()[0].id, instrument.id);

	StreamData plain(&owner);
	plain.setTimestampDevice(7);
	StreamData copy = plain;
	EXPECT_EQ(copy.timestampDevice(), 7u);
	// The copy points to the same owner and does not duplicate the stream.
	EXPECT_EQ(copy.stream(), &owner);
	// typeid of a dereferenced polymorphic pointer gives the dynamic type, so a plain record must
	// clone to exactly a StreamData.
	EXPECT_EQ(typeid(*plain.clone()), typeid(StreamData));
}
