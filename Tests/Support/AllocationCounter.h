#pragma once
// Counts the heap allocations (every malloc, and therefore every operator new and every Eigen
// allocation) that the calling thread makes while a counter is alive, for tests that pin a
// control cycle to the allocations its interface cannot avoid.
//
// Works by replacing malloc in this test program; under a sanitizer, which owns malloc itself,
// counting is unavailable and `available()` is false.

#include <cstddef>
#include <string>

namespace Vantorel::Testing
{
	class AllocationCounter
	{
	public:
		AllocationCounter();
		~AllocationCounter();
		AllocationCounter(const AllocationCounter&) = delete;
		AllocationCounter& operator=(const AllocationCounter&) = delete;

		/// Allocations on this thread since construction, without those made inside an
		/// `AllocationCounter::Excluded` scope.
		std::size_t count() const;
		static bool available();
		/// Where the first allocation counted since construction was made: the call stack, one
		/// frame a line (innermost first, names demangled where the program knows them); empty
		/// when there was none. For the message of a failing count.
		std::string firstAllocationSite() const;

		/// Allocations made while one is alive are not counted: the work of a collaborator
		/// whose allocations belong to it, not to the code under test.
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
