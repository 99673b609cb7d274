// The control loop calls update once per cycle: planning and following must not touch the
// heap. Global operator new is replaced in this test program to count allocations while a
// flag is raised.

#include <ruckig/ruckig.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<bool> counting{false};
	std::atomic<int> allocations{0};
}

void* operator new(std::size_t size)
{
	if (counting.load())
	{
		++allocations;
	}
	if (void* p = std::malloc(size == 0 ? 1 : size))
	{
		return p;
	}
	throw std::bad_alloc();
}

// GCC cannot tell that these deletes pair with the malloc-based new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
	std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	std::free(p);
}
#pragma GCC diagnostic pop

TEST(RuckigAllocation, UpdatesAllocateNothing)
{
	using namespace ruckig;
	auto generator = std::make_unique<Ruckig<7>>(0.001);
	auto output = std::make_unique<OutputParameter<7>>();
	InputParameter<7> input;
	input.max_velocity.fill(2.0);
	input.max_acceleration.fill(5.0);
	input.max_jerk.fill(100.0);
	for (std::size_t i = 0; i < 7; ++i)
	{
		input.current_velocity[i] = 0.3 * static_cast<double>(i) - 0.9;
		input.target_position[i] = 0.4 * static_cast<double>(i) - 1.0;
	}

	counting = true;
	Result result = Result::Working;
	for (int step = 0; step < 3000 && result == Result::Working; ++step)
	{
		if (step == 100)
		{
			input.target_position[2] += 0.5; // a new plan mid-motion
			input.synchronization = Synchronization::Phase;
		}
		if (step == 200)
		{
			input.control_interface = ControlInterface::Velocity;
			input.synchronization = Synchronization::None;
		}
		result = generator->update(input, *output);
		output->pass_to_input(input);
	}
	counting = false;
	EXPECT_EQ(result, Result::Finished);
	EXPECT_EQ(allocations.load(), 0);
}
