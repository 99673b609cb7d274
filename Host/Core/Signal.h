#pragma once
// Host signals: a signal calls its connected callbacks synchronously, on the emitting thread,
// in the order they were connected.
//
// Rules every caller may rely on:
// - A blocked signal emits nothing.
// - An emission of a signal from inside one of its own callbacks (on the same thread) is
//   skipped, so a listener that changes what it listens to cannot recurse.
// - A connection made during an emission takes part from the next emission on.
// - A disconnected callback is never started again; `disconnectAll` and single disconnections
//   during an emission only mark the connections, and the lists are compacted when the
//   outermost emission ends.
// - Destroying a signal or a receiver ends all of its connections.
//
// Threads: connecting, disconnecting and emitting are safe from any thread. A plain signal lets
// emissions on different threads run at the same time. A signal made with
// `SignalLocking::OwnMutex` carries its own recursive mutex that serialises connecting,
// disconnecting and emitting: callbacks run under it, a connection made from another thread
// waits for a running emission, and disconnecting from another thread returns only once a
// running emission has finished, so a receiver may be destroyed while another thread emits.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Vantorel
{
	class SignalReceiver;

	namespace SignalDetail
	{
		class CoreBase;
	}

	/// Whether a signal serialises its connects, disconnects and emissions with a mutex of its own.
	enum class SignalLocking
	{
		/// Emissions on different threads may run concurrently; nothing waits for a callback.
		None,
		/// One recursive mutex held across every connect, disconnect and emission.
		OwnMutex
	};

	/// One callback's link to a signal. Made by `SignalImpl::connect`; shared by the signal,
	/// the receiver (if any) and the caller. Ending it from any side ends it for all.
	class SignalConnection
	{
	public:
		SignalConnection(std::weak_ptr<SignalDetail::CoreBase> signal, const SignalReceiver* receiver);
		SignalConnection(const SignalConnection&) = delete;
		SignalConnection& operator=(const SignalConnection&) = delete;

		/// Ends the connection: its callback is not started again. Idempotent; safe from callbacks.
		/// On a signal with its own mutex it also waits for an emission running on another thread.
		void disconnect();
		bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
		/// The receiver given at connection time; null when none was given or after the end.
		const SignalReceiver* receiver() const;

		/// Used by the signal: clears the connected flag and detaches from the receiver.
		/// Returns whether the connection was still connected.
		bool endFromSignal();

	private:
		std::atomic<bool> m_connected{true};
		mutable std::mutex m_mutex;
		const SignalReceiver* m_receiver;
		std::weak_ptr<SignalDetail::CoreBase> m_signal;
	};

	/// Base of every object that listens to signals: the connections registered with it end
	/// when it is destroyed (or on `disconnectAll`). Copies start without connections.
	class SignalReceiver
	{
	public:
		SignalReceiver() = default;
		SignalReceiver(const SignalReceiver&) {}
		SignalReceiver& operator=(const SignalReceiver&) { return *this; }
		virtual ~SignalReceiver();

		/// Ends every connection of this receiver.
		void disconnectAll();
		/// Connections currently registered (connected ones only).
		std::size_t connectionCount() const;

		/// Used by signals when they connect or end a connection of this receiver.
		void addConnection(const std::shared_ptr<SignalConnection>& connection) const;
		void removeConnection(const SignalConnection* connection) const;

	private:
		mutable std::mutex m_mutex;
		mutable std::vector<std::shared_ptr<SignalConnection>> m_connections;
	};

	namespace SignalDetail
	{
		/// Records that this thread starts emitting `core`; false when it already does
		/// (a nested emission, which is skipped).
		bool enterEmission(const CoreBase* core);
		void leaveEmission(const CoreBase* core);

		/// Marks, for the lifetime of the object, that this thread emits a signal.
		struct ThreadEmission
		{
			explicit ThreadEmission(const CoreBase* core) : core(core), entered(enterEmission(core)) {}
			~ThreadEmission()
			{
				if (entered)
					leaveEmission(core);
			}
			ThreadEmission(const ThreadEmission&) = delete;
			ThreadEmission& operator=(const ThreadEmission&) = delete;
			const CoreBase* core;
			bool entered;
		};

		/// The shared state of a signal. It outlives the signal object while an emission runs
		/// or a connection refers to it, so that a callback may destroy the signal it came from.
		class CoreBase : public std::enable_shared_from_this<CoreBase>
		{
		public:
			explicit CoreBase(SignalLocking locking)
				: m_serialMutex(locking == SignalLocking::OwnMutex ? std::make_unique<std::recursive_mutex>() : nullptr)
			{
			}
			virtual ~CoreBase() = default;

			SignalLocking locking() const { return m_serialMutex ? SignalLocking::OwnMutex : SignalLocking::None; }
			/// Holds the signal's own mutex, or nothing for a plain signal.
			std::unique_lock<std::recursive_mutex> serialLock() const
			{
				return m_serialMutex ? std::unique_lock<std::recursive_mutex>(*m_serialMutex) : std::unique_lock<std::recursive_mutex>();
			}
			/// A connection of this signal was ended on its own.
			virtual void connectionEnded() = 0;

			std::atomic<bool> m_blocked{false};

		protected:
			std::unique_ptr<std::recursive_mutex> m_serialMutex;
			/// Guards the lists and the counters below; never held while a callback runs.
			mutable std::mutex m_listMutex;
			int m_emissions = 0;
			bool m_compactionDue = false;
		};

		template <typename... Args>
		class Core final : public CoreBase
		{
		public:
			using Callback = std::function<void(Args...)>;

			explicit Core(SignalLocking locking) : CoreBase(locking) {}

			std::shared_ptr<SignalConnection> connect(const SignalReceiver* receiver, Callback callback)
			{
				if (!callback)
					return {};
				auto serial = serialLock();
				auto connection = std::make_shared<SignalConnection>(weak_from_this(), receiver);
				std::lock_guard<std::mutex> lock(m_listMutex);
				// While an emission iterates the live list it must not change; newcomers wait in
				// the pending list until the outermost emission ends.
				auto& list = m_emissions > 0 ? m_pending : m_live;
				list.push_back(Entry{connection, std::move(callback)});
				if (receiver)
					receiver->addConnection(connection);
				return connection;
			}

			unsigned disconnectAll()
			{
				auto serial = serialLock();
				std::vector<Entry> removed;
				unsigned stillConnected = 0;
				{
					std::lock_guard<std::mutex> lock(m_listMutex);
					for (auto& entry : m_live)
						stillConnected += entry.connection->endFromSignal() ? 1u : 0u;
					for (auto& entry : m_pending)
						stillConnected += entry.connection->endFromSignal() ? 1u : 0u;
					compactOrDefer(removed);
				}
				return stillConnected;
			}

			void connectionEnded() override
			{
				auto serial = serialLock();
				std::vector<Entry> removed;
				std::lock_guard<std::mutex> lock(m_listMutex);
				compactOrDefer(removed);
			}

			std::size_t connectionCount() const
			{
				std::lock_guard<std::mutex> lock(m_listMutex);
				std::size_t count = 0;
				for (const auto* list : {&m_live, &m_pending})
					for (const auto& entry : *list)
						count += entry.connection->isConnected() ? 1 : 0;
				return count;
			}

			template <typename... CallArgs>
			void emit(CallArgs&&... args)
			{
				if (m_blocked.load(std::memory_order_acquire))
					return;
				ThreadEmission onThisThread(this);
				if (!onThisThread.entered)
					return;
				auto serial = serialLock();
				EmissionScope scope(*this);
				// The live list does not change while m_emissions > 0, so it is read without the lock.
				for (std::size_t i = 0; i < scope.liveCount; ++i)
				{
					const Entry& entry = m_live[i];
					if (entry.connection->isConnected())
						entry.callback(args...);
				}
			}

		private:
			struct Entry
			{
				std::shared_ptr<SignalConnection> connection;
				Callback callback;
			};

			/// Counts the emission and, at the end of the outermost one, compacts the lists.
			struct EmissionScope
			{
				explicit EmissionScope(Core& core) : core(core)
				{
					std::lock_guard<std::mutex> lock(core.m_listMutex);
					++core.m_emissions;
					liveCount = core.m_live.size();
				}
				~EmissionScope()
				{
					std::vector<Entry> removed;
					{
						std::lock_guard<std::mutex> lock(core.m_listMutex);
						--core.m_emissions;
						if (core.m_emissions == 0 && (core.m_compactionDue || !core.m_pending.empty()))
							core.compactLocked(removed);
					}
				}
				Core& core;
				std::size_t liveCount = 0;
			};

			/// List mutex held. Dropped callbacks are moved to `removed` so that whatever they
			/// capture is destroyed after the lock is released.
			void compactOrDefer(std::vector<Entry>& removed)
			{
				if (m_emissions == 0)
					compactLocked(removed);
				else
					m_compactionDue = true;
			}

			void compactLocked(std::vector<Entry>& removed)
			{
				std::vector<Entry> kept;
				kept.reserve(m_live.size() + m_pending.size());
				for (auto* list : {&m_live, &m_pending})
					for (auto& entry : *list)
						(entry.connection->isConnected() ? kept : removed).push_back(std::move(entry));
				m_live.swap(kept);
				m_pending.clear();
				m_compactionDue = false;
			}

			std::vector<Entry> m_live;
			std::vector<Entry> m_pending;
		};
	}

	/// The host's signal template. `Flavour` 0 is the only flavour this host has; `Args` are the
	/// values handed to every callback. See the top of this header for the rules.
	template <int Flavour, typename... Args>
	class SignalImpl
	{
		static_assert(Flavour == 0, "only signal flavour 0 exists");

	public:
		using Callback = std::function<void(Args...)>;

		explicit SignalImpl(SignalLocking locking = SignalLocking::None)
			: m_core(std::make_shared<SignalDetail::Core<Args...>>(locking))
		{
		}
		/// A copy is a new signal with the same locking and no connections.
		SignalImpl(const SignalImpl& other) : SignalImpl(other.m_core->locking()) {}
		/// Assignment keeps this signal's own connections: connections belong to a signal object.
		SignalImpl& operator=(const SignalImpl&) { return *this; }
		~SignalImpl() { m_core->disconnectAll(); }

		/// Connects `callback`; the connection also ends with `receiver` when one is given.
		/// An empty callback connects nothing and returns an empty pointer.
		std::shared_ptr<SignalConnection> connect(const SignalReceiver* receiver, Callback callback)
		{
			return m_core->connect(receiver, std::move(callback));
		}
		std::shared_ptr<SignalConnection> connect(Callback callback) { return m_core->connect(nullptr, std::move(callback)); }

		/// Ends every connection; returns how many were still connected.
		unsigned disconnectAll() { return m_core->disconnectAll(); }

		/// Calls every connected callback with `args`, unless blocked or nested (see above).
		void emitSignal(std::add_lvalue_reference_t<std::add_const_t<Args>>... args)
		{
			auto core = m_core; // a callback may destroy this signal
			core->emit(args...);
		}

		void setBlocked(bool blocked) { m_core->m_blocked.store(blocked, std::memory_order_release); }
		bool isBlocked() const { return m_core->m_blocked.load(std::memory_order_acquire); }
		/// Connections that are still connected, including those waiting for the next emission.
		std::size_t connectionCount() const { return m_core->connectionCount(); }

	private:
		std::shared_ptr<SignalDetail::Core<Args...>> m_core;
	};

	/// The usual spelling of a host signal.
	template <typename... Args>
	using Signal = SignalImpl<0, Args...>;
}
