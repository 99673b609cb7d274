// Cost of one robot-state publication on the Panda arm, the way the simulated robot publishes:
// a new state every millisecond, each handed to `publishNewData`.
//
// `PublishBare` has one listener that drops every record; `PublishWithTracking` adds a started
// robot tracking stream, whose listener likewise drops its records, so each publication also
// runs one forward kinematics, two instrument updates and one tracking record. Each run
// publishes 100,000 states stamped one millisecond apart (100 s of a 1 kHz robot); they are
// not paced by sleeping, since the cost of a publication is what is measured. Only the
// `publishNewData` call is timed; the producer's making of the state is not.
//
// Counters: `worst_us`, the slowest publication; `share_of_1ms`, the mean cost as a share of
// the 1 ms cycle; `rss_growth_kib`, how much the resident set grew between the first 10,000
// publications and the end (a leak of a record per state would show as several MiB).

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"
#include "RobotTrackingStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Vantorel::Robotics;

namespace
{
	constexpr std::int64_t kStates = 100000;
	constexpr std::int64_t kWarmUp = 10000;

	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	std::shared_ptr<const RobotModel> pandaArm()
	{
		static const std::shared_ptr<const RobotModel> model = RobotModel::loadFromFiles(
			std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description", "urdf/panda_arm.urdf", "urdf/panda_arm.srdf",
			"panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
		return model;
	}

	class BenchRobotStream : public RobotStateStream
	{
	public:
		BenchRobotStream() : RobotStateStream("Franka Emika Panda", RobotStreamType::Simulated, "Bench Robot Stream") {}
		~BenchRobotStream() override { close(); }
		using RobotStateStream::publishNewData;
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	/// Resident set size in KiB.
	long residentKiB()
	{
		long pages = 0, resident = 0;
		if (FILE* f = std::fopen("/proc/self/statm", "r"))
		{
			if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
				resident = 0;
			std::fclose(f);
		}
		return resident * (sysconf(_SC_PAGESIZE) / 1024);
	}

	/// A joint vector that wanders a little, so that consecutive states differ.
	Eigen::VectorXd jointsAt(std::int64_t i)
	{
		Eigen::VectorXd q = kPandaReady;
		q[0] += 0.2 * std::sin(0.001 * static_cast<double>(i));
		q[3] += 0.1 * std::cos(0.0007 * static_cast<double>(i));
		return q;
	}

	void publishStates(benchmark::State& bench, bool withTracking)
	{
		const auto model = pandaArm();
		if (!model)
		{
			bench.SkipWithError("the Panda model could not be loaded");
			return;
		}
		auto instance = std::make_shared<RobotInstance>(model);
		BenchRobotStream robot;
		robot.init(instance);
		robot.signalStreamData.connect([](std::shared_ptr<const Vantorel::StreamData> d) { benchmark::DoNotOptimize(d.get()); });

		std::unique_ptr<RobotTrackingStream> tracking;
		if (withTracking)
		{
			tracking = std::make_unique<RobotTrackingStream>(&robot, "Bench Tracking");
			tracking->open();
			tracking->start();
			tracking->signalStreamData.connect([](std::shared_ptr<const Vantorel::StreamData> d) { benchmark::DoNotOptimize(d.get()); });
		}

		const std::uint64_t t0 = 1700000000000ull;
		double worst = 0.0;
		double total = 0.0;
		long rssAfterWarmUp = 0;
		std::int64_t i = 0;
		JointState joints;
		for (auto _ : bench)
		{
			joints.position.measured = jointsAt(i);
			const auto stamp = t0 + static_cast<std::uint64_t>(i);
			auto state = std::make_shared<const RobotState>(instance, joints, std::nullopt, stamp, stamp);

			const auto start = std::chrono::steady_clock::now();
			robot.publishNewData(std::move(state));
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

			bench.SetIterationTime(seconds);
			worst = std::max(worst, seconds);
			total += seconds;
			if (++i == kWarmUp)
				rssAfterWarmUp = residentKiB();
		}
		const long rssEnd = residentKiB();

		bench.counters["worst_us"] = worst * 1e6;
		bench.counters["share_of_1ms"] = i > 0 ? (total / static_cast<double>(i)) / 1e-3 : 0.0;
		bench.counters["rss_growth_kib"] = static_cast<double>(rssAfterWarmUp > 0 ? rssEnd - rssAfterWarmUp : 0);
		if (tracking)
			tracking->close();
	}

	void PublishBare(benchmark::State& bench) { publishStates(bench, false); }
	void PublishWithTracking(benchmark::State& bench) { publishStates(bench, true); }
}

BENCHMARK(PublishBare)->Iterations(kStates)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PublishWithTracking)->Iterations(kStates)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
