#pragma once
// One record of a stream: what a stream hands to its listeners through its data signal.

#include <chrono>
#include <cstdint>
#include <memory>

namespace Vantorel
{
	class Stream;

	/// The base of every stream record: the stream that produced it and two time stamps in
	/// milliseconds since the Unix epoch (UTC): when the device measured it and when it arrived
	/// in this process. A new record's arrival time is the time of its construction and its
	/// device time 0 (unknown) until the producer sets them.
	///
	/// Records are copyable; `clone` copies the complete record. Once published (as
	/// `std::shared_ptr<const StreamData>`) a record is read-only and may be read from any thread.
	class StreamData
	{
	public:
		explicit StreamData(const Stream* owner);
		StreamData(const StreamData&) = default;
		StreamData& operator=(const StreamData&) = default;
		virtual ~StreamData();

		/// A copy of the complete record (of its dynamic type).
		virtual std::unique_ptr<StreamData> clone() const;

		/// The stream that produced the record; it may have been destroyed since.
		const Stream* stream() const { return m_owner; }

		std::uint64_t timestampDevice() const { return m_timestampDevice; }
		void setTimestampDevice(std::uint64_t millisecondsSinceEpoch) { m_timestampDevice = millisecondsSinceEpoch; }
		std::uint64_t timestampArrival() const { return m_timestampArrival; }
		void setTimestampArrival(std::uint64_t millisecondsSinceEpoch) { m_timestampArrival = millisecondsSinceEpoch; }
		/// Stores the time point in whole milliseconds since the epoch (rounded down; 0 before it).
		void setTimestampArrival(std::chrono::system_clock::time_point time);

	private:
		const Stream* m_owner;
		std::uint64_t m_timestampDevice = 0;
		std::uint64_t m_timestampArrival = 0;
	};
}
