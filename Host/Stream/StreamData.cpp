#include <Stream/StreamData.h>

#include <Core/DateTime.h>

namespace Vantorel
{
	StreamData::StreamData(const Stream* owner)
		: m_owner(owner), m_timestampArrival(DateTime::currentMillisecondsSinceEpochUtc())
	{
	}

	StreamData::~StreamData() = default;

	std::unique_ptr<StreamData> StreamData::clone() const { return std::make_unique<StreamData>(*this); }

	void StreamData::setTimestampArrival(std::chrono::system_clock::time_point time)
	{
		const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
		// A time before the epoch cannot be told in unsigned milliseconds; it becomes 0 (unknown).
		m_timestampArrival = sinceEpoch.count() < 0 ? 0 : static_cast<std::uint64_t>(sinceEpoch.count());
	}
}
