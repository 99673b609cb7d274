// The pose published through a sequence lock: a writer racing readers never lets a reader see a
// pose made of two publications, and the count of publications comes with the pose it belongs to.

#include "Controllers/PublishedPose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	/// The k-th pose: translation (k, -k, 2k), turned k·0.001 rad about z. Every entry tells k.
	Eigen::Isometry3d poseNumber(std::uint64_t k)
	{
		const double value = static_cast<double>(k);
		Eigen::Isometry3d pose(Eigen::AngleAxisd(value * 0.001, Eigen::Vector3d::UnitZ()));
		pose.translation() = Eigen::Vector3d(value, -value, 2.0 * value);
		return pose;
	}

	/// Which publication a pose read back is, or -1 when its entries belong to different ones.
	long numberOf(const Eigen::Isometry3d& pose)
	{
		const double k = pose.translation().x();
		return pose.isApprox(poseNumber(static_cast<std::uint64_t>(k)), 1e-12) && pose.translation().x() >= 0.0 ? static_cast<long>(k) : -1;
	}
}

TEST(PublishedPose, AWriterRacingReadersNeverHandsOutATornPose)
{
	PublishedPose published(poseNumber(0));
	constexpr std::uint64_t kPublications = 200000;
	std::atomic<bool> writerDone{false};
	std::atomic<long> torn{0}, versionMismatch{0}, backwards{0}, consistentReads{0};
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; ++r)
	{
		readers.emplace_back([&] {
			long last = 0;
			// Reads until the writer is done, and once more after.
			for (bool more = true; more;)
			{
				more = !writerDone.load();
				if (const auto read = published.tryRead())
				{
					const long number = numberOf(read->first);
					if (number < 0)
						++torn;
					else
					{
						++consistentReads;
						if (static_cast<std::uint64_t>(number) != read->second)
							++versionMismatch;
						if (number < last)
							++backwards;
						last = number;
					}
				}
				if (numberOf(published.read()) < 0)
					++torn;
			}
		});
	}
	for (std::uint64_t k = 1; k <= kPublications; ++k)
		published.publish(poseNumber(k));
	writerDone = true;
	for (auto& reader : readers)
		reader.join();
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(versionMismatch.load(), 0) << "the count belongs to the pose";
	EXPECT_EQ(backwards.load(), 0) << "a reader never sees an older pose after a newer one";
	EXPECT_GT(consistentReads.load(), 0);
	EXPECT_EQ(published.version(), kPublications);
	EXPECT_EQ(numberOf(published.read()), static_cast<long>(kPublications));
}
