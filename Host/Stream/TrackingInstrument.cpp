/*
 * Keeps the instruments in a vector that is searched linearly by identifier and guarded by one
 * mutex. The public operations hold the lock until their result is made and hand out copies or
 * change flags, so no pointer to an element escapes. Nothing is signalled here: the flags suit
 * TrackingStream::emitSignals, which the caller runs after the lock is released.
 */
#include <Stream/TrackingInstrument.h>

namespace Vantorel
{
	// Takes no lock: the caller must already hold m_mutex, which is not recursive. The pointer is
	// good only until the next push_back, which may move the elements.
	TrackingInstrument* TrackingInstrumentSet::find(const std::string& identifier)
	{
		for (auto& instrument : m_instruments)
			if (instrument.id.identifier == identifier)
				return &instrument;
		return nullptr;
	}

	InstrumentModifications TrackingInstrumentSet::add(const TrackerID& id, bool active)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (TrackingInstrument* present = find(id.identifier))
		{
			if (present->id == id && present->active == active)
				return {};
			// The pose, quality, time stamp and error stay, so adding a known instrument again
			// does not reset its tracking state.
			present->id = id;
			present->active = active;
			return InstrumentModification::InstrumentChanged;
		}
		TrackingInstrument added;
		added.id = id;
		added.active = active;
		m_instruments.push_back(added);
		return InstrumentModification::InstrumentAdded;
	}

	InstrumentModifications TrackingInstrumentSet::update(
		const std::string& identifier, const Eigen::Matrix4d& matrix, double quality, double timestamp, double error)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		TrackingInstrument* instrument = find(identifier);
		if (!instrument)
			return {};
		// Exact comparisons: a NaN never compares equal, so it always counts as a change.
		const bool unchanged = (instrument->matrix.array() == matrix.array()).all() && instrument->quality == quality &&
							   instrument->timestamp == timestamp && instrument->error == error;
		if (unchanged)
			return {};
		instrument->matrix = matrix;
		instrument->quality = quality;
		instrument->timestamp = timestamp;
		instrument->error = error;
		return InstrumentModification::DataChanged;
	}

	std::vector<TrackingInstrument> TrackingInstrumentSet::instruments() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_instruments;
	}

	std::optional<TrackingInstrument> TrackingInstrumentSet::instrument(const std::string& identifier) const
	{
		// Searches by itself because find is not const.
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const auto& instrument : m_instruments)
			if (instrument.id.identifier == identifier)
				return instrument;
		return std::nullopt;
	}

	std::size_t TrackingInstrumentSet::size() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_instruments.size();
	}
}
