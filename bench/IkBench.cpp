// Position IK of the Panda arm (panda_link0 to panda_link8) and the UR5e (base_link to tool0)
// with the TRAC-IK stand-in: per-solve timing, and a success-rate run over random reachable
// poses (seed at the limit midpoints, tolerance 1e-5, budget 5 ms) that prints the success
// rate and the solve times per robot.
//
// The chains come from the built-in URDF files when they are present, otherwise from the
// in-code chains the solver's tests use. `--ik_poses=N` sets the size of the success-rate run
// (10000 by default, 0 to skip it).

#include "BenchMain.h"
#include "TestChains.h"

#include <trac_ik/trac_ik.hpp>

#include <benchmark/benchmark.h>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl_parser/kdl_parser.hpp>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Vantorel::Testing::LimitedChain;

namespace
{
	// Seconds, as the solver takes its time limit; the report multiplies by 1000 to print 5 ms.
	constexpr double kBudget = 0.005;
	// Serves twice: as the solver's tolerance and as the bound on poseDifference when
	// runSuccessRate checks an answer.
	constexpr double kEps = 1e-5;

	// The URDF path is relative to VANTOREL_SOURCE_DIR, and base and tip must be link names in
	// that file. The fallback is called only when chainFromUrdf gives nothing.
	struct RobotSource
	{
		const char* name;
		const char* urdf;
		const char* base;
		const char* tip;
		LimitedChain (*fallback)();
	};

	// The position in this table is the robot's index everywhere: in the Arg(0) and Arg(1)
	// registrations, in goals and in the loop of runSuccessRate. A new or moved row needs those
	// changed with it.
	const RobotSource kRobots[] = {
		{"Panda", "Resources/Robots/franka/franka_description/urdf/panda_arm.urdf", "panda_link0", "panda_link8", &Vantorel::Testing::pandaArmChain},
		{"UR5e", "Resources/Robots/universal_robot/ur_description/urdf/ur5e/ur5e.urdf", "base_link", "tool0", &Vantorel::Testing::ur5eChain},
	};

	// Gives a complete chain with limits or nothing at all, so that robot() can fall back on the
	// in-code chain.
	std::optional<LimitedChain> chainFromUrdf(const RobotSource& source)
	{
		const std::filesystem::path path = std::filesystem::path(VANTOREL_SOURCE_DIR) / source.urdf;
		if (!std::filesystem::exists(path))
			return std::nullopt;
		const urdf::ModelInterfaceSharedPtr model = urdf::parseURDFFile(path.string());
		KDL::Tree tree;
		LimitedChain result;
		result.name = source.name;
		// The order of the tests matters: the model is checked before it is dereferenced, and the
		// tree is filled before a chain is taken from it.
		if (!model || !kdl_parser::treeFromUrdfModel(*model, tree) || !tree.getChain(source.base, source.tip, result.chain))
			return std::nullopt;
		std::vector<std::pair<double, double>> limits;
		for (const KDL::Segment& segment : result.chain.segments)
		{
			// A fixed segment takes no entry in KDL's joint arrays. Seven moving joints and one
			// fixed one must give 7 limits, with limit i belonging to joint i.
			if (segment.getJoint().getType() == KDL::Joint::None)
				continue;
			const urdf::JointConstSharedPtr joint = model->getJoint(segment.getJoint().getName());
			// One joint without limits rejects the whole chain, because leaving out its entry
			// would shift the limits of the joints after it.
			if (!joint || !joint->limits)
				return std::nullopt;
			limits.emplace_back(joint->limits->lower, joint->limits->upper);
		}
		result.lower.resize(static_cast<unsigned int>(limits.size()));
		result.upper.resize(static_cast<unsigned int>(limits.size()));
		for (std::size_t i = 0; i < limits.size(); ++i)
		{
			result.lower(static_cast<unsigned int>(i)) = limits[i].first;
			result.upper(static_cast<unsigned int>(i)) = limits[i].second;
		}
		return result;
	}

	const LimitedChain& robot(int index)
	{
		// The first call loads both robots and prints where each came from; later calls only
		// index. The vector never changes afterwards, so the returned references stay valid. The
		// benchmarks call this before their timed loops, which keeps URDF parsing out of the
		// timings.
		static const std::vector<LimitedChain> robots = [] {
			std::vector<LimitedChain> loaded;
			for (const RobotSource& source : kRobots)
			{
				std::optional<LimitedChain> chain = chainFromUrdf(source);
				std::printf("%s chain %s -> %s from %s\n", source.name, source.base, source.tip, chain ? source.urdf : "the in-code figures");
				loaded.push_back(chain ? std::move(*chain) : source.fallback());
			}
			return loaded;
		}();
		return robots[static_cast<std::size_t>(index)];
	}

	// Each target is the tip pose of drawn joints, so a solution is known to exist and a failure
	// is the solver's. The same seed repeats the same targets.
	std::vector<KDL::Frame> reachableTargets(const LimitedChain& chain, int count, std::uint64_t seed)
	{
		std::mt19937_64 random(seed);
		std::vector<KDL::Frame> targets;
		targets.reserve(static_cast<std::size_t>(count));
		for (int i = 0; i < count; ++i)
			targets.push_back(chain.tipPose(chain.randomJoints(random)));
		return targets;
	}

	// Every solve starts from the midpoints rather than from the previous answer, so neighbouring
	// targets do not help each other. Failed solves are timed too.
	void BM_IkSolve(benchmark::State& state)
	{
		const LimitedChain& chain = robot(static_cast<int>(state.range(0)));
		state.SetLabel(chain.name);
		const std::vector<KDL::Frame> targets = reachableTargets(chain, 1000, 1);
		TRAC_IK::TRAC_IK solver(chain.chain, chain.lower, chain.upper, kBudget, kEps, TRAC_IK::Speed);
		const KDL::JntArray seed = chain.midpoints();
		KDL::JntArray result(seed.rows());
		std::size_t next = 0;
		std::int64_t solved = 0;
		for (auto _ : state)
		{
			solved += solver.CartToJnt(seed, targets[next], result) >= 0 ? 1 : 0;
			next = (next + 1) % targets.size();
		}
		// A fraction, not a percentage: 950 solved in 1000 iterations gives 0.95.
		state.counters["success"] = benchmark::Counter(static_cast<double>(solved) / static_cast<double>(state.iterations()));
	}
	BENCHMARK(BM_IkSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

	void BM_KdlForwardKinematics(benchmark::State& state)
	{
		const LimitedChain& chain = robot(static_cast<int>(state.range(0)));
		state.SetLabel(chain.name);
		KDL::ChainFkSolverPos_recursive solver(chain.chain);
		const KDL::JntArray q = chain.midpoints();
		KDL::Frame frame;
		for (auto _ : state)
		{
			solver.JntToCart(q, frame);
			benchmark::DoNotOptimize(frame);
		}
	}
	BENCHMARK(BM_KdlForwardKinematics)->Arg(0)->Arg(1);

	void BM_KdlJacobian(benchmark::State& state)
	{
		const LimitedChain& chain = robot(static_cast<int>(state.range(0)));
		state.SetLabel(chain.name);
		KDL::ChainJntToJacSolver solver(chain.chain);
		const KDL::JntArray q = chain.midpoints();
		// KDL needs the column count to match the chain's joints, so the Jacobian is sized before
		// the loop.
		KDL::Jacobian jacobian(q.rows());
		for (auto _ : state)
		{
			solver.JntToJac(q, jacobian);
			benchmark::DoNotOptimize(jacobian.data.data());
		}
	}
	BENCHMARK(BM_KdlJacobian)->Arg(0)->Arg(1);

	// Needs at least one pose, since the statistics divide by the sample count and index into the
	// samples.
	void runSuccessRate(int poses)
	{
		// Percentages in the order of kRobots. They are only printed beside the results; missing
		// one changes nothing else.
		const double goals[] = {99.5, 99.0};
		std::printf("\nIK success rate: %d poses per robot from random in-limit joints, seed at the limit midpoints, "
					"tolerance %g, budget %g ms\n",
			poses, kEps, kBudget * 1000);
		for (int index = 0; index < 2; ++index)
		{
			const LimitedChain& chain = robot(index);
			const std::vector<KDL::Frame> targets = reachableTargets(chain, poses, 20240 + static_cast<std::uint64_t>(index));
			TRAC_IK::TRAC_IK solver(chain.chain, chain.lower, chain.upper, kBudget, kEps, TRAC_IK::Speed);
			KDL::ChainFkSolverPos_recursive fk(chain.chain);
			const KDL::JntArray seed = chain.midpoints();
			KDL::JntArray result(seed.rows());
			std::vector<double> micros;
			micros.reserve(targets.size());
			int solved = 0;
			int wrong = 0;
			for (const KDL::Frame& target : targets)
			{
				const auto start = std::chrono::steady_clock::now();
				const int code = solver.CartToJnt(seed, target, result);
				// Recorded before the result code is looked at, so the mean and percentiles
				// include failed solves. The check by forward kinematics comes later and is not
				// timed.
				micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
				if (code < 0)
					continue;
				++solved;
				KDL::Frame reached;
				fk.JntToCart(result, reached);
				// The answer is checked independently of the solver's own verdict. A wrong one
				// still counts as solved and is reported separately.
				if (Vantorel::Testing::poseDifference(reached, target) > kEps || !chain.withinLimits(result))
					++wrong;
			}
			double sum = 0.0;
			for (double value : micros)
				sum += value;
			std::vector<double> sorted = micros;
			std::sort(sorted.begin(), sorted.end());
			// The index is p times the count, rounded down and held to the last element: with
			// 10000 samples the median is sorted[5000].
			auto percentile = [&](double p) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))]; };
			const double rate = 100.0 * solved / static_cast<double>(targets.size());
			std::printf("%-6s success %6.2f %% (goal >= %.1f %%), mean %.3f ms (goal < 0.4 ms), median %.3f ms, p99 %.3f ms, max %.3f ms, "
						"answers off the target or limits: %d\n",
				chain.name.c_str(), rate, goals[index], sum / static_cast<double>(micros.size()) / 1000.0, percentile(0.5) / 1000.0,
				percentile(0.99) / 1000.0, sorted.back() / 1000.0, wrong);
		}
	}
}

int main(int argc, char** argv)
{
	return Vantorel::Bench::runBenchmarksThenCountedPass(argc, argv, "ik_poses", 10000, runSuccessRate);
}
