/*
 * Runs each requested stop on a helper thread, tagged with the run it was meant for, and joins
 * finished helpers on later requests or in finish.
 */
#include "DeferredStreamStop.h"

#include <Stream/Stream.h>

#include <algorithm>

namespace Vantorel::Robotics
{
	DeferredStreamStop::DeferredStreamStop(Vantorel::Stream& stream) : m_stream(stream) {}

	DeferredStreamStop::~DeferredStreamStop() { finish(); }

	void DeferredStreamStop::request()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_finished)
			return;
		// Threads of earlier requests that are done are joined here, so that they do not pile up.
		const auto done = std::partition(m_stoppers.begin(), m_stoppers.end(), [](const Stopper& s) { return !s.done->load(); });
		for (auto it = done; it != m_stoppers.end(); ++it)
			it->thread.join();
		m_stoppers.erase(done, m_stoppers.end());

		const std::uint64_t run = m_run.load();
		auto flag = std::make_shared<std::atomic<bool>>(false);
		m_stoppers.push_back(Stopper{std::thread([this, run, flag] {
			// A newRun since the request has raised the counter, so the outdated stop is skipped.
			if (m_run.load() == run)
				m_stream.stop();
			flag->store(true);
		}),
			flag});
	}

	void DeferredStreamStop::newRun() { m_run.fetch_add(1); }

	void DeferredStreamStop::finish()
	{
		std::vector<Stopper> stoppers;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_finished = true;
			stoppers.swap(m_stoppers);
		}
		// Joined without the mutex: a stop may wait for a stream thread that is itself blocked in
		// request.
		for (Stopper& stopper : stoppers)
			stopper.thread.join();
	}
}
