#pragma once
// Prints a one-line summary of the records that streams publish, at a limited rate.

#include <Core/Signal.h>
#include <Stream/Stream.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Vantorel::App
{
	/// Watches streams and prints, for each stream, at most `rate` lines per second (every
	/// record when the rate is 0): the time since watching began, the stream's name, the
	/// record's type, how many records arrived since the last line, the record's time stamps
	/// and, for tracking records, the first instrument's position.
	///
	/// Threads: records arrive on the streams' threads; lines are written whole under one
	/// mutex. Connections end with the printer, which must end before the streams.
	class StreamPrinter : public SignalReceiver
	{
	public:
		StreamPrinter(std::ostream& out, double rate);
		~StreamPrinter() override;

		/// Starts printing the records of `stream`.
		void watch(Stream& stream);
		/// Stops printing: ends every connection, waiting for a record being printed.
		void stopWatching();
		/// One line per watched stream: its name, its state and how many records it published
		/// while watched.
		void printTotals();

		/// The summary of one record (without the time and stream name).
		static std::string describe(const StreamData& data);

	private:
		struct Watched
		{
			const Stream* stream;
			std::string name;
			std::uint64_t records = 0;
			std::uint64_t sinceLastLine = 0;
			std::chrono::steady_clock::time_point lastLine{};
			bool printedAny = false;
		};

		void onData(Watched& watched, const StreamData& data);

		std::ostream& m_out;
		const double m_rate;
		const std::chrono::steady_clock::time_point m_begin;
		std::mutex m_mutex;
		std::vector<std::unique_ptr<Watched>> m_watched;
	};
}
