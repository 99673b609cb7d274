#include "Support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cxxabi.h>
#include <execinfo.h>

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

	/// The call stack of the first allocation counted after the newest counter of the thread
	/// was made (`t_traceFrom` is the count it started at).
	constexpr int kMaxFrames = 48;
	thread_local void* t_frames[kMaxFrames];
	thread_local int t_frameCount = 0;
	thread_local std::size_t t_traceFrom = static_cast<std::size_t>(-1);
	thread_local bool t_tracing = false;

	[[maybe_unused]] void traceFirstAllocation()
	{
		// The unwinder may allocate while it loads: those allocations are not traced again.
		if (t_tracing || t_allocations != t_traceFrom + 1)
			return;
		t_tracing = true;
		t_frameCount = backtrace(t_frames, kMaxFrames);
		t_tracing = false;
	}

	/// The unwinder loads its library on first use, which allocates: done once before any
	/// counter runs.
	const bool g_unwinderLoaded = [] {
		void* frame[1];
		return backtrace(frame, 1) >= 0;
	}();
}

#if VANTOREL_COUNT_ALLOCATIONS
namespace
{
	void countAllocation()
	{
		if (t_excluded == 0 && !t_tracing)
		{
			++t_allocations;
			traceFirstAllocation();
		}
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
	AllocationCounter::AllocationCounter() : m_start(t_allocations)
	{
		(void)g_unwinderLoaded;
		t_traceFrom = m_start;
		t_frameCount = 0;
	}

	AllocationCounter::~AllocationCounter() = default;

	std::size_t AllocationCounter::count() const
	{
		return t_allocations - m_start;
	}

	std::string AllocationCounter::firstAllocationSite() const
	{
		if (count() == 0 || t_frameCount == 0)
			return {};
		const int frames = t_frameCount;
		const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(t_frames, frames), &std::free);
		std::string site;
		// The first frames are this counter's own.
		for (int i = 2; symbols && i < frames; ++i)
		{
			std::string line = symbols.get()[i];
			// "program(mangled+0x12) [0x...]": the mangled name demangled.
			const auto open = line.find('(');
			const auto plus = line.find('+', open);
			if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
			{
				int status = 0;
				const std::unique_ptr<char, decltype(&std::free)> name(
					abi::__cxa_demangle(line.substr(open + 1, plus - open - 1).c_str(), nullptr, nullptr, &status), &std::free);
				if (status == 0 && name)
					line = line.substr(0, open + 1) + name.get() + line.substr(plus);
			}
			site += line + "\n";
		}
		return site;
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
