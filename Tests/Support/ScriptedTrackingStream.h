#pragma once
// A tracking stream for tests whose samples a test hands in, like a master device would.

#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <vector>

namespace Vantorel::Testing
{
	/// A tracking stream with one instrument, named "absolute" by default (as the keyboard
	/// stream's), that publishes a sample whenever the test calls `publish`, on the caller's
	/// thread. `publishInstruments` sends any list of instruments as one sample.
	class ScriptedTrackingStream : public Vantorel::TrackingStream
	{
	public:
		explicit ScriptedTrackingStream(std::string instrumentName = "absolute")
			: TrackingStream("Scripted Tracking Stream")
			, m_instrumentName(std::move(instrumentName))
		{
		}
		~ScriptedTrackingStream() override { close(); }

		/// One sample of the instrument at `pose` (mm).
		void publish(const Eigen::Isometry3d& pose, bool active = true, double quality = 1.0)
		{
			publish(Eigen::Matrix4d(pose.matrix()), active, quality);
		}
		void publish(const Eigen::Matrix4d& pose, bool active = true, double quality = 1.0)
		{
			Vantorel::TrackingInstrument instrument;
			instrument.id = Vantorel::TrackerID("scripted-" + m_instrumentName, "", m_instrumentName);
			instrument.matrix = pose;
			instrument.quality = quality;
			instrument.active = active;
			publishInstruments({instrument});
		}
		void publishInstruments(std::vector<Vantorel::TrackingInstrument> instruments)
		{
			signalStreamData.emitSignal(std::make_shared<const Vantorel::TrackingStreamData>(this, std::move(instruments)));
		}

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		std::string m_instrumentName;
	};
}
