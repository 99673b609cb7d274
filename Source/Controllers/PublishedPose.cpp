/*
 * Keeps the top three rows of a pose in twelve atomics, guarded by a counter that is odd during a
 * write. A reader copies them between two loads of the counter and drops the copy if these differ,
 * since it may mix two poses.
 */
#include "Controllers/PublishedPose.h"

#include <thread>

namespace Vantorel::Robotics
{
	PublishedPose::PublishedPose(const Eigen::Isometry3d& initial)
	{
		for (int row = 0; row < 3; ++row)
		{
			// Each row's translation follows its rotation: slots 3, 7 and 11 hold x, y and z.
			for (int column = 0; column < 4; ++column)
				m_values[static_cast<std::size_t>(4 * row + column)].store(initial.matrix()(row, column), std::memory_order_relaxed);
		}
	}

	void PublishedPose::publish(const Eigen::Isometry3d& pose)
	{
		// Relaxed is enough, as only the one writer changes the counter.
		const std::uint64_t sequence = m_sequence.load(std::memory_order_relaxed);
		m_sequence.store(sequence + 1, std::memory_order_relaxed);
		// The odd sequence is seen before any value changes.
		std::atomic_thread_fence(std::memory_order_release);
		for (int row = 0; row < 3; ++row)
		{
			for (int column = 0; column < 4; ++column)
				m_values[static_cast<std::size_t>(4 * row + column)].store(pose.matrix()(row, column), std::memory_order_relaxed);
		}
		m_sequence.store(sequence + 2, std::memory_order_release);
	}

	std::optional<std::pair<Eigen::Isometry3d, std::uint64_t>> PublishedPose::tryRead() const
	{
		const std::uint64_t before = m_sequence.load(std::memory_order_acquire);
		if (before % 2 != 0)
			return std::nullopt;
		// Identity supplies the bottom row, which is not stored.
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		for (int row = 0; row < 3; ++row)
		{
			for (int column = 0; column < 4; ++column)
				pose.matrix()(row, column) = m_values[static_cast<std::size_t>(4 * row + column)].load(std::memory_order_relaxed);
		}
		// The values are read before the sequence is read again.
		std::atomic_thread_fence(std::memory_order_acquire);
		if (m_sequence.load(std::memory_order_relaxed) != before)
			return std::nullopt;
		return std::make_pair(pose, before / 2);
	}

	Eigen::Isometry3d PublishedPose::read() const
	{
		for (;;)
		{
			if (const auto read = tryRead())
				return read->first;
			std::this_thread::yield();
		}
	}

	std::uint64_t PublishedPose::version() const
	{
		// Halving drops the odd mark: during the fourth publication the sequence is 7, which gives
		// 3.
		return m_sequence.load(std::memory_order_acquire) / 2;
	}
}
