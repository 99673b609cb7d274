/*
 * Moves the given instruments into the record; cloning copies them together with the base's owner
 * and time stamps.
 */
#include <Stream/TrackingStreamData.h>

namespace Vantorel
{
	TrackingStreamData::TrackingStreamData(const Stream* owner, std::vector<TrackingInstrument> instruments)
		: StreamData(owner), m_instruments(std::move(instruments))
	{
	}

	std::unique_ptr<StreamData> TrackingStreamData::clone() const { return std::make_unique<TrackingStreamData>(*this); }
}
