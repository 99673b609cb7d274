#pragma once
// A lock-free queue from one producer thread to one consumer thread that grows instead of
// refusing an entry.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Single-producer single-consumer queue without locks that grows on demand: a ring of
	/// fixed-size ring buffers. The first block holds the capacity given at construction; when
	/// every block is full the producer adds a block twice as large as the largest so far, but
	/// of at most `kMaxBlockCapacity` entries, and it reuses blocks the consumer has drained.
	/// The producer never waits and `push` never refuses an entry; `tryPush` never allocates:
	/// it grows only into a block the consumer made ready with `prepareGrowth`, and refuses the
	/// entry when there is none. The consumer never frees. `consume` reads an entry in place,
	/// so that its storage stays with the queue for the producer to overwrite (no allocation
	/// per entry for types that own memory); `pop` moves the entry out.
	///
	/// Threads: `push` and `tryPush` on one thread, `consume`, `pop` and `prepareGrowth` on one
	/// other thread, for the queue's whole life.
	template <typename T>
	class SpscQueue
	{
	public:
		/// The largest block the queue adds when it grows.
		static constexpr std::size_t kMaxBlockCapacity = 512;

		explicit SpscQueue(std::size_t capacity) : m_largestCapacity(std::max<std::size_t>(1, capacity))
		{
			Block* first = new Block(m_largestCapacity);
			first->next.store(first, std::memory_order_relaxed);
			m_front.store(first, std::memory_order_relaxed);
			m_tail.store(first, std::memory_order_relaxed);
		}

		~SpscQueue()
		{
			Block* start = m_front.load(std::memory_order_relaxed);
			Block* block = start;
			do
			{
				Block* next = block->next.load(std::memory_order_relaxed);
				delete block;
				block = next;
			} while (block != start);
			delete m_spare.load(std::memory_order_relaxed);
		}

		SpscQueue(const SpscQueue&) = delete;
		SpscQueue& operator=(const SpscQueue&) = delete;

		/// Producer only.
		void push(const T& value) { emplace(value); }
		/// Producer only.
		void push(T&& value) { emplace(std::move(value)); }
		/// Producer only: adds the entry when the blocks the queue has, or the block
		/// `prepareGrowth` made ready, can take it; else leaves `value` untouched and returns
		/// false. Never allocates for a type whose assignment does not: the form for a thread
		/// that must not allocate, whose queue grows on the consumer's thread instead.
		bool tryPush(const T& value)
		{
			if (pushWithoutGrowing(value))
				return true;
			Block* spare = m_spare.exchange(nullptr, std::memory_order_acq_rel);
			if (!spare)
				return false;
			link(spare);
			return pushWithoutGrowing(value);
		}

		/// Consumer only (or one other thread that is not the producer): makes a block of
		/// `capacity` entries ready for `tryPush` to grow into, unless one is ready; true when it
		/// made one.
		bool prepareGrowth(std::size_t capacity = kMaxBlockCapacity)
		{
			if (m_spare.load(std::memory_order_acquire))
				return false;
			m_spare.store(new Block(std::max<std::size_t>(1, capacity)), std::memory_order_release);
			return true;
		}

		/// Consumer only: hands the oldest entry to `use` and removes it; false when empty.
		template <typename F>
		bool consume(F&& use)
		{
			Block* front = m_front.load(std::memory_order_relaxed);
			if (front->tryConsume(use))
				return true;
			if (front == m_tail.load(std::memory_order_acquire))
				return false;
			// The producer has moved on, possibly after writing here once more.
			if (front->tryConsume(use))
				return true;
			Block* next = front->next.load(std::memory_order_acquire);
			m_front.store(next, std::memory_order_release);
			return next->tryConsume(use);
		}

		/// Consumer only: moves the oldest entry into `out` and removes it; false (and `out`
		/// unchanged) when empty.
		bool pop(T& out)
		{
			return consume([&out](T& entry) { out = std::move(entry); });
		}

		/// Producer only: the entries the queue can hold without growing.
		std::size_t capacity() const
		{
			std::size_t total = 0;
			Block* start = m_tail.load(std::memory_order_relaxed);
			Block* block = start;
			do
			{
				total += block->capacity();
				block = block->next.load(std::memory_order_acquire);
			} while (block != start);
			return total;
		}

	private:
		class Block
		{
		public:
			explicit Block(std::size_t capacity) : m_slots(capacity + 1) {}

			std::size_t capacity() const { return m_slots.size() - 1; }

			template <typename V>
			bool tryPush(V&& value)
			{
				const std::size_t tail = m_tail.load(std::memory_order_relaxed);
				const std::size_t nextTail = (tail + 1) % m_slots.size();
				if (nextTail == m_head.load(std::memory_order_acquire))
					return false;
				// Assigning to a filled slot reuses the storage an earlier entry left there.
				if (m_slots[tail])
					*m_slots[tail] = std::forward<V>(value);
				else
					m_slots[tail].emplace(std::forward<V>(value));
				m_tail.store(nextTail, std::memory_order_release);
				return true;
			}

			template <typename F>
			bool tryConsume(F& use)
			{
				const std::size_t head = m_head.load(std::memory_order_relaxed);
				if (head == m_tail.load(std::memory_order_acquire))
					return false;
				use(*m_slots[head]);
				m_head.store((head + 1) % m_slots.size(), std::memory_order_release);
				return true;
			}

			std::atomic<Block*> next{nullptr};

		private:
			/// Empty until first written; a type needs no default constructor.
			std::vector<std::optional<T>> m_slots;
			std::atomic<std::size_t> m_head{0};
			std::atomic<std::size_t> m_tail{0};
		};

		template <typename V>
		bool pushWithoutGrowing(V&& value)
		{
			Block* tail = m_tail.load(std::memory_order_relaxed);
			// A refused push leaves `value` untouched, so it may be forwarded again below.
			if (tail->tryPush(std::forward<V>(value)))
				return true;
			// Blocks between the tail and the consumer's block were drained and left behind.
			Block* next = tail->next.load(std::memory_order_relaxed);
			if (next == m_front.load(std::memory_order_acquire))
				return false;
			next->tryPush(std::forward<V>(value));
			m_tail.store(next, std::memory_order_release);
			return true;
		}

		template <typename V>
		void emplace(V&& value)
		{
			if (pushWithoutGrowing(std::forward<V>(value)))
				return;
			Block* tail = m_tail.load(std::memory_order_relaxed);
			Block* next = tail->next.load(std::memory_order_relaxed);
			m_largestCapacity = std::min(2 * m_largestCapacity, std::max(kMaxBlockCapacity, m_largestCapacity));
			Block* added = new Block(m_largestCapacity);
			added->tryPush(std::forward<V>(value));
			added->next.store(next, std::memory_order_relaxed);
			tail->next.store(added, std::memory_order_release);
			m_tail.store(added, std::memory_order_release);
		}

		/// Producer only: puts the empty block `added` after the tail and makes it the tail.
		void link(Block* added)
		{
			Block* tail = m_tail.load(std::memory_order_relaxed);
			added->next.store(tail->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
			tail->next.store(added, std::memory_order_release);
			m_tail.store(added, std::memory_order_release);
		}

		std::atomic<Block*> m_front{nullptr};
		std::atomic<Block*> m_tail{nullptr};
		/// A block made ready by `prepareGrowth`, not yet in the ring.
		std::atomic<Block*> m_spare{nullptr};
		/// Producer only.
		std::size_t m_largestCapacity;
	};
}
