#pragma once

#include <Stream/StreamData.h>
#include <Stream/TrackingInstrument.h>

#include <memory>
#include <vector>

namespace Vantorel
{
	/// A record of a tracking stream: the state of its instruments at one time.
	class TrackingStreamData : public StreamData
	{
	public:
		TrackingStreamData(const Stream* owner, std::vector<TrackingInstrument> instruments);

		std::unique_ptr<StreamData> clone() const override;

		const std::vector<TrackingInstrument>& instruments() const { return m_instruments; }

	private:
		std::vector<TrackingInstrument> m_instruments;
	};
}
