#pragma once
// Happens-before edges for ThreadSanitizer across hand-overs it cannot see: Qt's event queue is
// built without the tool's instrumentation, so work posted to another thread through it looks
// unsynchronised. `releaseTo(x)` on the posting thread before the hand-over and `acquireFrom(x)`
// on the receiving thread when the work runs tell the tool what the queue's own locks guarantee.
// Nothing in builds without the thread sanitizer.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Vantorel::ThreadSanitizer
{
	inline void releaseTo([[maybe_unused]] const void* handOver)
	{
#if defined(__SANITIZE_THREAD__)
		__tsan_release(const_cast<void*>(handOver));
#endif
	}

	inline void acquireFrom([[maybe_unused]] const void* handOver)
	{
#if defined(__SANITIZE_THREAD__)
		__tsan_acquire(const_cast<void*>(handOver));
#endif
	}
}
