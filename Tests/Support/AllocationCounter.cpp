#include "Support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOREL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANTOREL_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(VANTOREL_COUNT_ALLOCATIONS) && defined(__GLIBC__)
#define VANTOREL_COUNT_ALLOCATIONS 1
#endif
#ifndef VANTOREL_COUNT_ALLOCATIONS
#define VANTOREL_COUNT_ALLOCATIONS 0
#endif

namespace
{
	// Initial-exec thread-locals of the program itself: reading them never allocates.
	thread_local std::size_t t_allocations = 0;
	thread_local int t_excluded = 0;
}

#if VANTOREL_COUNT_ALLOCATIONS
namespace
{
	void countAllocation()
	{
		if (t_excluded == 0)
			++t_allocations;
	}
}

extern "C"
{
	void* __libc_malloc(std::size_t size);
	void* __libc_calloc(std::size_t count, std::size_t size);
	void* __libc_realloc(void* block, std::size_t size);
	void* __libc_memalign(std::size_t alignment, std::size_t size);

	// glibc lets a program interpose its allocation functions; the C library's own allocator
	// stays behind them, so free keeps working on every block handed out here.
	void* malloc(std::size_t size)
	{
		countAllocation();
		return __libc_malloc(size);
	}

	void* calloc(std::size_t count, std::size_t size)
	{
		countAllocation();
		return __libc_calloc(count, size);
	}

	void* realloc(void* block, std::size_t size)
	{
		countAllocation();
		return __libc_realloc(block, size);
	}

	void* memalign(std::size_t alignment, std::size_t size)
	{
		countAllocation();
		return __libc_memalign(alignment, size);
	}

	void* aligned_alloc(std::size_t alignment, std::size_t size)
	{
		countAllocation();
		return __libc_memalign(alignment, size);
	}

	int posix_memalign(void** block, std::size_t alignment, std::size_t size)
	{
		// Powers of two that are multiples of sizeof(void*), as posix_memalign requires.
		if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
			return EINVAL;
		countAllocation();
		void* result = __libc_memalign(alignment, size);
		if (!result)
			return ENOMEM;
		*block = result;
		return 0;
	}
}
#endif

namespace Vantorel::Testing
{
	AllocationCounter::AllocationCounter() : m_start(t_allocations) {}

	AllocationCounter::~AllocationCounter() = default;

	std::size_t AllocationCounter::count() const
	{
		return t_allocations - m_start;
	}

	bool AllocationCounter::available()
	{
		return VANTOREL_COUNT_ALLOCATIONS != 0;
	}

	AllocationCounter::Excluded::Excluded()
	{
		++t_excluded;
	}

	AllocationCounter::Excluded::~Excluded()
	{
		--t_excluded;
	}
}
