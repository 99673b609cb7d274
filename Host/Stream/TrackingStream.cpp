/*
 * Answers queries from copies of the instrument set. The device, active and count queries, and
 * through the count the description, go through the virtual instruments(), so overriding it
 * changes them too. Records are built from the set directly and ignore such an override.
 */
#include <Stream/TrackingStream.h>

namespace Vantorel
{
	TrackingStream::TrackingStream(const std::string& name) : Stream(name) {}

	Data::Kind TrackingStream::kind() const { return Kind::TrackingStream; }

	std::string TrackingStream::describe() const
	{
		// Read once so that number and noun agree: 1 gives "(1 instrument)", 0 gives "(0
		// instruments)".
		const std::size_t count = numInstruments();
		return name() + " (" + std::to_string(count) + (count == 1 ? " instrument)" : " instruments)");
	}

	std::vector<TrackingInstrument> TrackingStream::instruments() const { return m_instrumentSet.instruments(); }

	std::vector<TrackingInstrument> TrackingStream::devices() const { return instruments(); }

	std::vector<TrackingInstrument> TrackingStream::activeInstruments() const
	{
		std::vector<TrackingInstrument> active;
		// The loop keeps the returned temporary alive, so its elements can be moved out.
		for (auto& instrument : instruments())
			if (instrument.active)
				active.push_back(std::move(instrument));
		return active;
	}

	std::size_t TrackingStream::numInstruments() const { return instruments().size(); }

	bool TrackingStream::supportsMainInstrumentSelection() const { return false; }

	bool TrackingStream::supportsInstrumentRenaming() const { return false; }

	std::shared_ptr<TrackingStreamData> TrackingStream::createTrackingStreamData() const
	{
		return std::make_shared<TrackingStreamData>(this, m_instrumentSet.instruments());
	}

	void TrackingStream::emitSignals(InstrumentModifications modifications)
	{
		if (modifications.any())
			signalInstrumentsModified.emitSignal(modifications);
	}
}
