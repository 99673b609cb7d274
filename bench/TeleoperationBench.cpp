// Tele-operation on the simulated Panda: the hand-over of one master sample to the running
// motion (goal computation, goal signal, mailbox), and one limited control cycle of the
// generator (set-point step, inverse kinematics of the flange and the check that it can still
// brake within reach and the joint limits), with the 99th percentile
// and the slowest cycle as counters (`p99_us`, `worst_us`), and the mean (`mean_us`) to set beside
// FrankaControlBench's BM_CallbackPath.

#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"
#include "ControlIterationInfo.h"
#include "Franka/FakeFrankaControlStream.h"
#include "Files/PathHandler.h"
#include "IO/TeleroboticsAlgorithm.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	constexpr double kPi = 3.14159265358979323846;

	// Joint angles in radians; in degrees they are 0, -45, 0, -135, 0, 90 and 45.
	Eigen::VectorXd readyPose()
	{
		Eigen::VectorXd q(7);
		q << 0.0, -kPi / 4.0, 0.0, -3.0 * kPi / 4.0, 0.0, kPi / 2.0, kPi / 4.0;
		return q;
	}

	// A tracking stream without a device: the open, close, start and stop hooks just report
	// success, and doWork() produces no data, so samples come from publish() alone and the
	// benchmark decides when each one is sent.
	class Master : public Vantorel::TrackingStream
	{
	public:
		Master() : TrackingStream("Bench master") {}
		// Closing here, while the Master part still exists, lets virtual calls reach the overrides
		// below; in the base destructor they no longer would.
		~Master() override { close(); }
		void publish(const Eigen::Matrix4d& pose)
		{
			Vantorel::TrackingInstrument instrument;
			instrument.id = Vantorel::TrackerID("absolute", "", "absolute");
			instrument.matrix = pose;
			instrument.quality = 1.0;
			instrument.active = true;
			signalStreamData.emitSignal(std::make_shared<const Vantorel::TrackingStreamData>(this, std::vector<Vantorel::TrackingInstrument>{instrument}));
		}

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	// Takes durations in seconds and reports microseconds. It sorts the caller's vector in place,
	// so the order of the cycles is lost afterwards, and with no samples it sets no counters.
	void setPercentiles(benchmark::State& state, std::vector<double>& times)
	{
		if (times.empty())
			return;
		state.counters["mean_us"] = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()) * 1e6;
		std::sort(times.begin(), times.end());
		// The index is rounded down: for 1000 samples 0.99 * 999 = 989.01 selects entry 989. Using
		// size - 1 keeps it inside the vector even for a single sample.
		state.counters["p99_us"] = times[static_cast<std::size_t>(0.99 * static_cast<double>(times.size() - 1))] * 1e6;
		state.counters["worst_us"] = times.back() * 1e6;
	}

	void BM_SampleToGoalHandOver(benchmark::State& state)
	{
		IO::registerDefaultPathHandlers();
		Master master;
		FakeFrankaControlStream robot;
		if (!robot.init())
		{
			state.SkipWithError("no simulated Panda");
			return;
		}
		robot.setJointPositions(readyPose());
		TeleroboticsAlgorithm algorithm(&master, &robot);
		algorithm.compute();
		algorithm.enabled = true;
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		// Two samples at the identity pose pass through before timing starts, so the first
		// hand-overs are not among the measured ones.
		master.publish(pose);
		master.publish(pose);
		std::vector<double> times;
		int k = 0;
		for (auto _ : state)
		{
			// The offset climbs from 0 to 0.99 in steps of 0.01 and then drops back to 0, so from
			// the second iteration on each sample differs from the one before it.
			pose(0, 3) = 0.01 * (k++ % 100);
			const auto start = std::chrono::steady_clock::now();
			master.publish(pose);
			// The end time is read before push_back stores the value, so a reallocation of the
			// vector is not part of the recorded time, though it does count in the benchmark's own
			// time.
			times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		}
		setPercentiles(state, times);
		// Runs while the algorithm and the master still exist; they are destroyed only when the
		// function returns.
		robot.stopMotion();
	}
	BENCHMARK(BM_SampleToGoalHandOver);

	void BM_LimitedControlCycle(benchmark::State& state)
	{
		IO::registerDefaultPathHandlers();
		FakeFrankaControlStream robot;
		if (!robot.init())
		{
			state.SkipWithError("no simulated Panda");
			return;
		}
		const auto instance = robot.robotInstance();
		Vantorel::Robotics::JointState joints;
		joints.position.measured = readyPose();
		const RobotState initial(instance, joints);
		LimitedCartesianStreamingMotionGenerator::Parameters parameters;
		parameters.limits = {50.0, 30.0 * kPi / 180.0, 50.0, 30.0 * kPi / 180.0};
		parameters.maxTranslationalJerk = 500.0;
		parameters.maxRotationalJerk = 300.0 * kPi / 180.0;
		parameters.maxJointVelocity = 30.0 * kPi / 180.0;
		parameters.maxJointAcceleration = 300.0 * kPi / 180.0;
		// The loop renews the goal only every 4000 cycles, so the timeout is set far beyond any
		// such gap.
		parameters.inputTimeout = 1e9;
		LimitedCartesianStreamingMotionGenerator generator(parameters, instance);
		if (!generator.init(initial))
		{
			state.SkipWithError("the generator refused the Panda");
			return;
		}
		const Eigen::Isometry3d start = generator.setPoint();
		ControlIterationInfo info;
		// As the Panda's runner steps it: into a command prepared before the first cycle.
		MotionStep<Eigen::VectorXd> step;
		step.command = readyPose();
		std::vector<double> times;
		// Room for 4,194,304 samples, about 32 MiB, so storing a sample does not reallocate until
		// that many cycles have run.
		times.reserve(1 << 22);
		int k = 0;
		for (auto _ : state)
		{
			// True at k = 0 as well, so a goal is set before the first step. Goals alternate
			// between the displaced pose (k = 0, 8000) and the start (k = 4000), and each is
			// computed from start, so no error builds up. This work lies before t0 and stays out
			// of the recorded times.
			if (k % 4000 == 0)
			{
				// Back and forth 40 mm and 10°: the set-point keeps moving.
				Eigen::Isometry3d goal = start;
				const double sign = (k / 4000) % 2 == 0 ? 1.0 : 0.0;
				goal.translation().x() += 40.0 * sign;
				// Multiplying on the right turns the goal about its own z axis, not that of the
				// base; with sign 0 the rotation is the identity.
				goal.linear() = goal.linear() * Eigen::AngleAxisd(sign * 10.0 * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
				generator.updateGoal(goal);
			}
			++k;
			const auto t0 = std::chrono::steady_clock::now();
			generator.stepInto(info, step);
			benchmark::DoNotOptimize(step);
			times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		}
		setPercentiles(state, times);
	}
	BENCHMARK(BM_LimitedControlCycle);
}

BENCHMARK_MAIN();
