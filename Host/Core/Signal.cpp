#include "Core/Signal.h"

#include <algorithm>

namespace Vantorel
{
	namespace SignalDetail
	{
		namespace
		{
			// The signals this thread is emitting right now, innermost last. Its capacity is kept,
			// so emissions do not allocate once a thread has emitted at its deepest nesting.
			std::vector<const CoreBase*>& emittingOnThisThread()
			{
				thread_local std::vector<const CoreBase*> stack;
				return stack;
			}
		}

		bool enterEmission(const CoreBase* core)
		{
			auto& stack = emittingOnThisThread();
			if (std::find(stack.begin(), stack.end(), core) != stack.end())
				return false;
			stack.push_back(core);
			return true;
		}

		void leaveEmission(const CoreBase* core)
		{
			auto& stack = emittingOnThisThread();
			// Emissions end in reverse order of their start, so this is the last entry.
			auto it = std::find(stack.rbegin(), stack.rend(), core);
			if (it != stack.rend())
				stack.erase(std::next(it).base());
		}
	}

	SignalConnection::SignalConnection(std::weak_ptr<SignalDetail::CoreBase> signal, const SignalReceiver* receiver)
		: m_receiver(receiver)
		, m_signal(std::move(signal))
	{
	}

	void SignalConnection::disconnect()
	{
		if (!endFromSignal())
			return;
		// The signal compacts its lists now, or when its running emission ends; a signal with
		// its own mutex first waits for an emission running on another thread.
		if (auto signal = m_signal.lock())
			signal->connectionEnded();
	}

	const SignalReceiver* SignalConnection::receiver() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_receiver;
	}

	bool SignalConnection::endFromSignal()
	{
		// The receiver is detached under this connection's mutex: a receiver that is being
		// destroyed disconnects each of its connections and so waits here until no one else
		// still calls into it.
		std::lock_guard<std::mutex> lock(m_mutex);
		if (!m_connected.exchange(false, std::memory_order_acq_rel))
			return false;
		if (m_receiver)
			m_receiver->removeConnection(this);
		m_receiver = nullptr;
		return true;
	}

	SignalReceiver::~SignalReceiver() { disconnectAll(); }

	void SignalReceiver::disconnectAll()
	{
		std::vector<std::shared_ptr<SignalConnection>> connections;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			connections.swap(m_connections);
		}
		for (auto& connection : connections)
			connection->disconnect();
	}

	std::size_t SignalReceiver::connectionCount() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) { return c->isConnected(); }));
	}

	void SignalReceiver::addConnection(const std::shared_ptr<SignalConnection>& connection) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_connections.push_back(connection);
	}

	void SignalReceiver::removeConnection(const SignalConnection* connection) const
	{
		// Callers hold their own reference to the connection, so erasing ours never destroys it.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(), [connection](const auto& c) { return c.get() == connection; }),
			m_connections.end());
	}
}
