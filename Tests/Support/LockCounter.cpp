#include "LockCounter.h"

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOREL_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANTOREL_COUNT_LOCKS 0
#endif
#endif
#if !defined(VANTOREL_COUNT_LOCKS) && defined(__GLIBC__)
#define VANTOREL_COUNT_LOCKS 1
#endif
#ifndef VANTOREL_COUNT_LOCKS
#define VANTOREL_COUNT_LOCKS 0
#endif

namespace
{
	// Initial-exec thread-locals of the program itself: reading them takes no lock.
	thread_local std::size_t t_locks = 0;
	thread_local int t_excluded = 0;
}

#if VANTOREL_COUNT_LOCKS
// The C library's own entry points behind the interposed ones, under the names it exports them
// by for programs built before its threads moved into it.
__asm__(".symver vantorel_libc_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver vantorel_libc_mutex_trylock,__pthread_mutex_trylock@GLIBC_2.2.5");

extern "C"
{
	int vantorel_libc_mutex_lock(pthread_mutex_t* mutex);
	int vantorel_libc_mutex_trylock(pthread_mutex_t* mutex);

	int pthread_mutex_lock(pthread_mutex_t* mutex)
	{
		if (t_excluded == 0)
			++t_locks;
		return vantorel_libc_mutex_lock(mutex);
	}

	int pthread_mutex_trylock(pthread_mutex_t* mutex)
	{
		if (t_excluded == 0)
			++t_locks;
		return vantorel_libc_mutex_trylock(mutex);
	}
}
#endif

namespace Vantorel::Testing
{
	LockCounter::LockCounter() : m_start(t_locks) {}

	std::size_t LockCounter::count() const { return t_locks - m_start; }

	bool LockCounter::available() { return VANTOREL_COUNT_LOCKS != 0; }

	LockCounter::Excluded::Excluded() { ++t_excluded; }

	LockCounter::Excluded::~Excluded() { --t_excluded; }
}
