#pragma once
// A tracking stream whose records the test publishes by hand, with the arrival times it chooses.

#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Testing
{
	/// Its instruments (identifiers given at construction) join the instrument set when it
	/// opens; `publish` emits one record on the calling thread.
	class HandFedTrackingStream : public TrackingStream
	{
	public:
		HandFedTrackingStream(const std::string& name, std::vector<std::string> instruments)
			: TrackingStream(name)
			, m_ids(std::move(instruments))
		{
		}
		~HandFedTrackingStream() override { close(); }

		/// Publishes one record: `poses` go to the instruments in order (extra poses are
		/// dropped), all active unless `active` is false, stamped with `arrivalMs`.
		void publish(const std::vector<Eigen::Matrix4d>& poses, std::uint64_t arrivalMs, bool active = true)
		{
			std::vector<TrackingInstrument> instruments;
			for (std::size_t i = 0; i < poses.size() && i < m_ids.size(); ++i)
			{
				TrackingInstrument instrument;
				instrument.id = TrackerID(m_ids[i], "", m_ids[i]);
				instrument.matrix = poses[i];
				instrument.active = active;
				instrument.quality = 1.0;
				instrument.timestamp = static_cast<double>(arrivalMs);
				instruments.push_back(instrument);
			}
			auto record = std::make_shared<TrackingStreamData>(this, std::move(instruments));
			record->setTimestampArrival(arrivalMs);
			signalStreamData.emitSignal(std::shared_ptr<const StreamData>(std::move(record)));
		}

	protected:
		bool openImpl() override
		{
			for (const auto& id : m_ids)
				instrumentSet().add(TrackerID(id, "", id), true);
			return true;
		}
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		std::vector<std::string> m_ids;
	};
}
