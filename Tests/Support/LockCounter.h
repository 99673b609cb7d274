#pragma once
// Counts the mutex locks (every pthread_mutex_lock and pthread_mutex_trylock, and therefore
// every std::mutex lock) that the calling thread takes while a counter is alive, for tests that
// pin a control cycle to taking no lock another thread could hold.
//
// Works by interposing the lock functions in this test program; under a sanitizer, which
// intercepts them itself, counting is unavailable and `available()` is false.

#include <cstddef>

namespace Vantorel::Testing
{
	class LockCounter
	{
	public:
		LockCounter();
		LockCounter(const LockCounter&) = delete;
		LockCounter& operator=(const LockCounter&) = delete;

		/// Locks taken on this thread since construction, without those taken inside a
		/// `LockCounter::Excluded` scope.
		std::size_t count() const;
		static bool available();

		/// Locks taken while one is alive are not counted: a collaborator's own.
		class Excluded
		{
		public:
			Excluded();
			~Excluded();
			Excluded(const Excluded&) = delete;
			Excluded& operator=(const Excluded&) = delete;
		};

	private:
		std::size_t m_start;
	};
}
