/*
 * Prints a rate-limited one-line summary of the records arriving on the watched streams, and
 * totals at the end. watch() connects a stream's signal to onData(), which counts each record and
 * prints a line when one is due. m_mutex guards the list, the counters and the output, as streams
 * may emit from different threads. Streams are held by plain pointer, so they must still exist
 * when printTotals() asks for their state.
 */
#include "App/StreamPrinter.h"

#include <Core/Platform.h>
#include <Stream/TrackingStreamData.h>

#include <iomanip>
#include <sstream>
#include <typeinfo>

namespace Vantorel::App
{
	namespace
	{
		const char* stateName(Stream::State state)
		{
			switch (state)
			{
			case Stream::State::Closed: return "closed";
			case Stream::State::Opening: return "opening";
			case Stream::State::Opened: return "open";
			case Stream::State::Stopping: return "stopping";
			case Stream::State::Running: return "running";
			case Stream::State::Starting: return "starting";
			case Stream::State::Closing: return "closing";
			}
			return "unknown";
		}
	}

	StreamPrinter::StreamPrinter(std::ostream& out, double rate)
		: m_out(out), m_rate(rate), m_begin(std::chrono::steady_clock::now())
	{
	}

	StreamPrinter::~StreamPrinter()
	{
		// Ends the connections (waiting for running emissions) before the records go.
		stopWatching();
	}

	void StreamPrinter::stopWatching()
	{
		disconnectAll();
	}

	void StreamPrinter::watch(Stream& stream)
	{
		Watched* watched = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Each entry has its own allocation, so the pointer captured below stays valid when
			// the vector grows.
			m_watched.push_back(std::make_unique<Watched>(Watched{&stream, stream.name()}));
			watched = m_watched.back().get();
		}
		// Connected after the lock is released, because onData takes the same mutex.
		stream.signalStreamData.connect(this, [this, watched](const std::shared_ptr<const StreamData>& data) {
			if (data)
				onData(*watched, *data);
		});
	}

	void StreamPrinter::onData(Watched& watched, const StreamData& data)
	{
		const auto now = std::chrono::steady_clock::now();
		std::lock_guard<std::mutex> lock(m_mutex);
		// Counted before the rate check, so records that print no line still appear in the next
		// line's count and in the totals.
		++watched.records;
		++watched.sinceLastLine;
		// At a rate of 2 a stream prints at most every 0.5 s; with 100 records a second, a line
		// then stands for about 50. The first record is printed at once, and a rate of 0 prints
		// them all without dividing by it.
		if (m_rate > 0.0 && watched.printedAny && now - watched.lastLine < std::chrono::duration<double>(1.0 / m_rate))
			return;
		const double elapsed = std::chrono::duration<double>(now - m_begin).count();
		m_out << "[" << std::fixed << std::setprecision(3) << std::setw(8) << elapsed << " s] " << watched.name << " | "
			  << describe(data) << " | " << watched.sinceLastLine << (watched.sinceLastLine == 1 ? " record" : " records") << std::endl;
		watched.sinceLastLine = 0;
		watched.lastLine = now;
		watched.printedAny = true;
	}

	void StreamPrinter::printTotals()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const auto& watched : m_watched)
			m_out << "Stream '" << watched->name << "' (" << stateName(watched->stream->currentState()) << "): " << watched->records
				  << (watched->records == 1 ? " record" : " records") << std::endl;
	}

	std::string StreamPrinter::describe(const StreamData& data)
	{
		std::ostringstream text;
		// typeid on a reference to a polymorphic object gives the actual record type. The raw type
		// name is used when demangling yields nothing.
		const auto type = Platform::demangleTypeName(typeid(data));
		text << type.value_or(typeid(data).name()) << " | arrival " << data.timestampArrival() << " ms";
		// A device time of 0 is taken as not supplied and left out.
		if (data.timestampDevice() != 0)
			text << ", device " << data.timestampDevice() << " ms";
		if (const auto* tracking = dynamic_cast<const TrackingStreamData*>(&data))
		{
			text << " | " << tracking->instruments().size() << " instrument(s)";
			if (!tracking->instruments().empty())
			{
				const auto& first = tracking->instruments().front();
				// Only the first instrument is detailed, by its identifier if it has no name.
				// Column 3 of the matrix holds its position.
				text << ", " << (first.id.name.empty() ? first.id.identifier : first.id.name) << " at (" << std::fixed << std::setprecision(1)
					 << first.matrix(0, 3) << ", " << first.matrix(1, 3) << ", " << first.matrix(2, 3) << ") mm";
			}
		}
		return text.str();
	}
}
