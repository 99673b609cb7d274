#pragma once
// A stream that follows instruments (tools, markers, a robot's flange) and publishes their poses.

#include <Core/Signal.h>
#include <Stream/Stream.h>
#include <Stream/TrackingInstrument.h>
#include <Stream/TrackingStreamData.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A stream whose records are `TrackingStreamData`. The subclass keeps its instruments in
	/// `instrumentSet()` (adding them, typically when it opens, and updating their poses as
	/// they arrive), announces what changed with `emitSignals` and publishes records made by
	/// `createTrackingStreamData` through `signalStreamData`.
	///
	/// Threads: the instrument set and the signals may be used from any thread; listeners of
	/// `signalInstrumentsModified` run on the emitting thread.
	class TrackingStream : public Stream
	{
	public:
		explicit TrackingStream(const std::string& name);

		Kind kind() const override;
		/// The name and the number of instruments.
		std::string describe() const override;

		/// All instruments of the stream (by default those of the instrument set).
		virtual std::vector<TrackingInstrument> instruments() const;
		/// The instruments as the tracking device reports them (by default `instruments()`).
		virtual std::vector<TrackingInstrument> devices() const;
		/// The instruments whose active flag is set.
		virtual std::vector<TrackingInstrument> activeInstruments() const;
		virtual std::size_t numInstruments() const;
		virtual bool supportsMainInstrumentSelection() const;
		virtual bool supportsInstrumentRenaming() const;

		/// A new record of this stream holding a copy of the instrument set.
		std::shared_ptr<TrackingStreamData> createTrackingStreamData() const;

		/// Tells the listeners of `signalInstrumentsModified` what changed; nothing for empty flags.
		void emitSignals(InstrumentModifications modifications);

		TrackingInstrumentSet& instrumentSet() { return m_instrumentSet; }
		const TrackingInstrumentSet& instrumentSet() const { return m_instrumentSet; }

		/// Emitted by `emitSignals` with what changed in the instrument set.
		Signal<InstrumentModifications> signalInstrumentsModified;

	private:
		TrackingInstrumentSet m_instrumentSet;
	};
}
