/*
 * Checks that a task keeps its step between zero and its total, also under concurrent increments,
 * and that a progress sink lists its living tasks and can cancel them together. A task enters the
 * sink's list on construction and leaves it on destruction.
 */
#include <Core/Progress.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Vantorel;

TEST(Progress, TaskCountsStepsButNeverPastItsTotalAlsoWhenThreadsRace)
{
	Progress progress;
	Progress::Task task(&progress, 100, "Loading robot meshes");
	EXPECT_EQ(task.name(), "Loading robot meshes");
	task.incrementStep(-3);
	EXPECT_EQ(task.currentStep(), 0);
	std::vector<std::thread> threads;
	// Four threads add 4000 steps to a total of 100, so the limit must hold while they compete.
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 1000; ++i)
				task.incrementStep(1);
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(task.currentStep(), 100);
	task.setCurrentStep(250);
	EXPECT_EQ(task.currentStep(), 100);
	task.setCurrentStep(-1);
	EXPECT_EQ(task.currentStep(), 0);
}

TEST(Progress, SinkListsItsTasksAndCancelsThem)
{
	Progress progress;
	auto first = std::make_unique<Progress::Task>(&progress, 3, "a");
	Progress::Task second(&progress, 5, "b");
	ASSERT_EQ(progress.tasks().size(), 2u);
	EXPECT_FALSE(second.wasCanceled());
	progress.cancelAll();
	EXPECT_TRUE(first->wasCanceled());
	EXPECT_TRUE(second.wasCanceled());
	first.reset();
	ASSERT_EQ(progress.tasks().size(), 1u);
	EXPECT_EQ(progress.tasks().front()->name(), "b");

	// Without a sink the task must still work by itself.
	Progress::Task alone(nullptr, 2, "no sink");
	alone.cancel();
	EXPECT_TRUE(alone.wasCanceled());
}
