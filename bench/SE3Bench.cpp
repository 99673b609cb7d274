// The pose chart and parametrisation on 4096 random poses, with and without Jacobians, beside
// Eigen's matrix <-> angle-axis round trip on the same poses (the anchor of this run: compare
// BM_ChartRoundTrip with BM_EigenAngleAxisRoundTrip); and the evaluation of an SE(3)
// trajectory of 20 pieces of 8 nodes at 10^5 times, synchronised and right after a node edit,
// which makes the first evaluation rewrite all 160 nodes through the chart.

#include "MotionPlanning/PolynomialSE3.h"
#include "MotionPlanning/SE3.h"

#include <Core/Log.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;

namespace
{
	constexpr std::size_t PoseCount = 4096;
	constexpr std::size_t Times = 100000;

	using Poses = std::vector<Eigen::Isometry3d, Eigen::aligned_allocator<Eigen::Isometry3d>>;

	const Poses& poses()
	{
		static const Poses drawn = [] {
			std::srand(1);
			Poses result(PoseCount);
			for (Eigen::Isometry3d& pose : result)
				pose = SE3::random();
			return result;
		}();
		return drawn;
	}

	/// Raises the host log's level above errors while alive.
	class ErrorsSilenced
	{
	public:
		ErrorsSilenced() : m_previous(Vantorel::Log::g_globalLevel.exchange(Vantorel::Log::Fatal)) {}
		~ErrorsSilenced() { Vantorel::Log::g_globalLevel.store(m_previous); }
		ErrorsSilenced(const ErrorsSilenced&) = delete;
		ErrorsSilenced& operator=(const ErrorsSilenced&) = delete;

	private:
		int m_previous;
	};

	const std::vector<Eigen::VectorXd>& coordinates()
	{
		static const std::vector<Eigen::VectorXd> charted = [] {
			std::vector<Eigen::VectorXd> result(PoseCount, Eigen::VectorXd(6));
			for (std::size_t i = 0; i < PoseCount; ++i)
				SE3::chart(poses()[i], result[i]);
			return result;
		}();
		return charted;
	}
}

static void BM_Chart(benchmark::State& state)
{
	const bool withJacobian = state.range(0) != 0;
	Eigen::VectorXd x(6);
	Eigen::MatrixXd jacobian(6, 6);
	std::size_t i = 0;
	for (auto _ : state)
	{
		const Eigen::Isometry3d& pose = poses()[i++ % PoseCount];
		if (withJacobian)
			SE3::chart(pose, x, jacobian);
		else
			SE3::chart(pose, x);
		benchmark::DoNotOptimize(x.data());
		benchmark::DoNotOptimize(jacobian.data());
	}
}
BENCHMARK(BM_Chart)->ArgName("jacobian")->Arg(0)->Arg(1);

static void BM_Parametrization(benchmark::State& state)
{
	const bool withJacobian = state.range(0) != 0;
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	Eigen::MatrixXd jacobian(6, 6);
	std::size_t i = 0;
	for (auto _ : state)
	{
		const Eigen::VectorXd& x = coordinates()[i++ % PoseCount];
		if (withJacobian)
			SE3::parametrization(x, pose, jacobian);
		else
			SE3::parametrization(x, pose);
		benchmark::DoNotOptimize(pose.data());
		benchmark::DoNotOptimize(jacobian.data());
	}
}
BENCHMARK(BM_Parametrization)->ArgName("jacobian")->Arg(0)->Arg(1);

// Pose -> coordinates -> pose, without Jacobians.
static void BM_ChartRoundTrip(benchmark::State& state)
{
	Eigen::VectorXd x(6);
	Eigen::Isometry3d back = Eigen::Isometry3d::Identity();
	std::size_t i = 0;
	for (auto _ : state)
	{
		SE3::chart(poses()[i++ % PoseCount], x);
		SE3::parametrization(x, back);
		benchmark::DoNotOptimize(back.data());
	}
}
BENCHMARK(BM_ChartRoundTrip);

// The anchor: the same round trip of the rotation through Eigen's angle-axis.
static void BM_EigenAngleAxisRoundTrip(benchmark::State& state)
{
	Eigen::Isometry3d back = Eigen::Isometry3d::Identity();
	std::size_t i = 0;
	for (auto _ : state)
	{
		const Eigen::Isometry3d& pose = poses()[i++ % PoseCount];
		const Eigen::AngleAxisd angleAxis(pose.linear());
		back.linear() = angleAxis.toRotationMatrix();
		back.translation() = pose.translation();
		benchmark::DoNotOptimize(back.data());
	}
}
BENCHMARK(BM_EigenAngleAxisRoundTrip);

static void BM_PolynomialSE3Values(benchmark::State& state)
{
	const bool edited = state.range(0) != 0;
	std::srand(2);
	const SE3::PolynomialSE3 source = SE3::PolynomialSE3::random(IntervalPartitionXd(0.0, 10.0, 20), 8);
	source.value(0.0); // synchronised
	std::vector<double> times(Times);
	for (double& t : times)
		t = source.interval().randomPoint();
	const Eigen::Isometry3d edit = SE3::random();
	Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
	// Between nodes of angles up to 3.1 the interpolated angle can pass 3.1: those times are
	// refused. Their log lines would time the console, not the evaluation; they are counted.
	const ErrorsSilenced silenced;
	int64_t refused = 0;
	for (auto _ : state)
	{
		state.PauseTiming();
		SE3::PolynomialSE3 p = source;
		if (edited)
			p.point(17)->get() = edit;
		state.ResumeTiming();
		for (double t : times)
		{
			refused += p.value(t, out) ? 0 : 1;
			benchmark::DoNotOptimize(out.data());
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Times));
	state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PolynomialSE3Values)->ArgName("edited")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rewrite alone: one evaluation right after a node edit (160 chart calls and one value).
static void BM_PolynomialSE3FirstValueAfterEdit(benchmark::State& state)
{
	std::srand(3);
	SE3::PolynomialSE3 p = SE3::PolynomialSE3::random(IntervalPartitionXd(0.0, 10.0, 20), 8);
	const Eigen::Isometry3d edit = SE3::random();
	Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
	for (auto _ : state)
	{
		p.point(17)->get() = edit;
		p.value(4.2, out);
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_PolynomialSE3FirstValueAfterEdit);

BENCHMARK_MAIN();
