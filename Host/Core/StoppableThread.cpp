#include "Core/StoppableThread.h"

#include "Core/Log.h"

namespace Vantorel::Threading
{
	namespace
	{
		// The stop request of the thread that runs the current code; null on other threads.
		thread_local const std::atomic<bool>* t_stopRequest = nullptr;

		constexpr const char* LogCategory = "Core.Threading.StoppableThread";
	}

	StoppableThread::StoppableThread(std::function<void()> body, StartTag)
		: m_state(std::make_shared<SharedState>())
	{
		// The thread keeps its own share of the state, so that a thread left running by a
		// destructor on its own thread still finds its flags.
		m_thread = std::thread(&StoppableThread::run, m_state, std::move(body));
	}

	StoppableThread::~StoppableThread()
	{
		requestStop(true);
		std::lock_guard<std::mutex> lock(m_joinMutex);
		if (!m_thread.joinable())
			return;
		if (m_thread.get_id() == std::this_thread::get_id())
			m_thread.detach();
		else
			m_thread.join();
	}

	void StoppableThread::run(const std::shared_ptr<SharedState>& state, const std::function<void()>& body)
	{
		t_stopRequest = &state->stopRequested;
		try
		{
			body();
		}
		catch (const StopException& e)
		{
			VANTOREL_LOG(1, LogCategory, e.what());
		}
		catch (const std::exception& e)
		{
			VANTOREL_LOG(4, LogCategory, "Caught unhandled exception in thread: " << e.what());
		}
		catch (...)
		{
			VANTOREL_LOG(4, LogCategory, "Caught unhandled exception in thread.");
		}
		t_stopRequest = nullptr;
		state->running.store(false, std::memory_order_release);
	}

	void StoppableThread::requestStop(bool stop)
	{
		m_state->stopRequested.store(stop, std::memory_order_release);
	}

	bool StoppableThread::stopRequested() const
	{
		return m_state->stopRequested.load(std::memory_order_acquire);
	}

	bool StoppableThread::isRunning() const
	{
		return m_state->running.load(std::memory_order_acquire);
	}

	void StoppableThread::join()
	{
		std::lock_guard<std::mutex> lock(m_joinMutex);
		if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
			m_thread.join();
	}

	bool StoppableThread::isStopRequested()
	{
		return t_stopRequest && t_stopRequest->load(std::memory_order_acquire);
	}
}
