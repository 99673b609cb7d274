// Forward kinematics, Jacobian, gravity torques and position IK of the built-in Panda arm and
// UR5e through RobotModel, the way streams and panels ask for them. Joint configurations are
// drawn once, uniformly within the joint limits, from a fixed seed; every iteration takes the
// next one, so the timings are not those of one lucky pose.
//
// kdlForwardKinematics is the yardstick of forwardKinematics: KDL itself computing the frame of
// every segment of the same main chain, in one call (ChainFkSolverPos_recursive's per-segment
// output) and, for comparison, one call per segment. forwardKinematicsOneQueryPerLink is how the
// model computed the same state before it did so in one pass: one solver query per link, each
// naming the chain, looking it up and walking from the base.

#include "Model/RobotModel.h"
#include "Model/RobotSolver.h"
#include "Model/RobotTree.h"

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/tree.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Vantorel::Robotics::RobotModel;

namespace
{
	constexpr std::size_t kConfigurations = 256;

	struct Robot
	{
		std::unique_ptr<RobotModel> model;
		std::vector<Eigen::VectorXd> configurations;
		std::vector<Eigen::Isometry3d> effectorPoses;
	};

	enum class RobotKind
	{
		Panda,
		UR5e
	};

	std::unique_ptr<RobotModel> loadModel(RobotKind kind)
	{
		const std::string resources = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/";
		if (kind == RobotKind::Panda)
			return RobotModel::loadFromFiles(resources + "franka/franka_description", "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm",
				{"panda_link0", "panda_link8", "panda_link8"});
		return RobotModel::loadFromFiles(resources + "universal_robot/ur_description", "urdf/ur5e/ur5e.urdf", "urdf/ur5e/ur5e.srdf", "ur_manipulator",
			{"base_link", "tool0", "tool0"});
	}

	Robot makeRobot(RobotKind kind)
	{
		Robot robot;
		robot.model = loadModel(kind);
		if (!robot.model)
			throw std::runtime_error("The built-in robot files could not be read");
		const Eigen::VectorXd lower = robot.model->validJointState(RobotModel::LowerLimits).position.measured;
		const Eigen::VectorXd upper = robot.model->validJointState(RobotModel::UpperLimits).position.measured;
		std::mt19937 rng(2024);
		while (robot.configurations.size() < kConfigurations)
		{
			Eigen::VectorXd q(lower.size());
			for (Eigen::Index i = 0; i < q.size(); ++i)
				q[i] = std::uniform_real_distribution<double>(lower[i], upper[i])(rng);
			const auto state = robot.model->forwardKinematics(q);
			if (!state || !state->base_T_effector)
				throw std::runtime_error("Forward kinematics failed while preparing the benchmark");
			robot.configurations.push_back(q);
			robot.effectorPoses.push_back(*state->base_T_effector);
		}
		return robot;
	}

	const Robot& robot(RobotKind kind)
	{
		static const Robot panda = makeRobot(RobotKind::Panda);
		static const Robot ur5e = makeRobot(RobotKind::UR5e);
		return kind == RobotKind::Panda ? panda : ur5e;
	}

	void forwardKinematics(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		std::size_t next = 0;
		for (auto _ : state)
		{
			auto result = r.model->forwardKinematics(r.configurations[next++ % kConfigurations]);
			benchmark::DoNotOptimize(result);
		}
	}

	/// The state forwardKinematics gives, from one chainFkPos query per link of the main chain.
	void forwardKinematicsOneQueryPerLink(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		const auto solver = r.model->generateSolver();
		const auto chain = *r.model->robotTreeRef()->getChain(r.model->baseName(), r.model->endEffectorName());
		std::size_t next = 0;
		for (auto _ : state)
		{
			const Eigen::VectorXd& q = r.configurations[next++ % kConfigurations];
			Vantorel::Robotics::RobotArmCartesianState result;
			result.links.reserve(r.model->numberOfJoints());
			const auto segments = chain->segments();
			for (std::size_t i = 0; i < segments.size(); ++i)
			{
				auto pose = solver->chainFkPos(chain, q, static_cast<int>(i));
				pose->translation() *= 1000.0;
				result.links.emplace_back(segments[i]->name(), r.model->base_T_controllerBase() * *pose);
			}
			result.base_T_flange = result.base_T_namedLink(*r.model->flangeName());
			result.base_T_effector = result.base_T_namedLink(r.model->endEffectorName());
			benchmark::DoNotOptimize(result);
		}
	}

	struct KdlChain
	{
		KDL::Chain chain;
		std::vector<KDL::JntArray> configurations;
	};

	KdlChain kdlChainOf(const Robot& r)
	{
		KdlChain kdl;
		if (!r.model->robotTreeRef()->tree()->getChain(r.model->baseName(), r.model->endEffectorName(), kdl.chain))
			throw std::runtime_error("KDL has no main chain");
		for (const auto& q : r.configurations)
		{
			KDL::JntArray joints(kdl.chain.getNrOfJoints());
			for (unsigned int i = 0; i < joints.rows(); ++i)
				joints(i) = q[i];
			kdl.configurations.push_back(joints);
		}
		return kdl;
	}

	/// KDL's frames of every segment of the main chain, all in one call.
	void kdlForwardKinematics(benchmark::State& state, RobotKind kind)
	{
		const KdlChain kdl = kdlChainOf(robot(kind));
		KDL::ChainFkSolverPos_recursive solver(kdl.chain);
		std::vector<KDL::Frame> frames(kdl.chain.getNrOfSegments());
		std::size_t next = 0;
		for (auto _ : state)
		{
			solver.JntToCart(kdl.configurations[next++ % kConfigurations], frames);
			benchmark::DoNotOptimize(frames.data());
		}
	}

	/// KDL's frames of every segment of the main chain, one call (a walk from the base) each.
	void kdlForwardKinematicsPerSegment(benchmark::State& state, RobotKind kind)
	{
		const KdlChain kdl = kdlChainOf(robot(kind));
		KDL::ChainFkSolverPos_recursive solver(kdl.chain);
		KDL::Frame frame;
		std::size_t next = 0;
		for (auto _ : state)
		{
			const KDL::JntArray& q = kdl.configurations[next++ % kConfigurations];
			for (int segment = 0; segment <= static_cast<int>(kdl.chain.getNrOfSegments()); ++segment)
			{
				solver.JntToCart(q, frame, segment);
				benchmark::DoNotOptimize(frame);
			}
		}
	}

	void jacobian(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		std::size_t next = 0;
		for (auto _ : state)
		{
			auto result = r.model->computeJacobian(r.configurations[next++ % kConfigurations]);
			benchmark::DoNotOptimize(result);
		}
	}

	void gravity(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		std::size_t next = 0;
		for (auto _ : state)
		{
			auto result = r.model->computeGravity(r.configurations[next++ % kConfigurations]);
			benchmark::DoNotOptimize(result);
		}
	}

	/// From the limit midpoints to a random reachable pose (the hard case: no nearby seed).
	void inverseKinematicsFromMidpoints(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		std::size_t next = 0;
		std::size_t failures = 0;
		for (auto _ : state)
		{
			auto result = r.model->inverseKinematics(r.effectorPoses[next++ % kConfigurations], Eigen::VectorXd());
			failures += result.hasValue() ? 0 : 1;
			benchmark::DoNotOptimize(result);
		}
		state.counters["failures"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgIterations);
	}

	/// Tracking: the seed is the configuration itself, slightly disturbed, as in streaming control.
	void inverseKinematicsNearby(benchmark::State& state, RobotKind kind)
	{
		const Robot& r = robot(kind);
		std::vector<Eigen::VectorXd> seeds;
		for (const auto& q : r.configurations)
			seeds.push_back(q + Eigen::VectorXd::Constant(q.size(), 0.01));
		std::size_t next = 0;
		std::size_t failures = 0;
		for (auto _ : state)
		{
			const std::size_t i = next++ % kConfigurations;
			auto result = r.model->inverseKinematics(r.effectorPoses[i], seeds[i]);
			failures += result.hasValue() ? 0 : 1;
			benchmark::DoNotOptimize(result);
		}
		state.counters["failures"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgIterations);
	}
}

BENCHMARK_CAPTURE(forwardKinematics, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(forwardKinematics, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(forwardKinematicsOneQueryPerLink, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(forwardKinematicsOneQueryPerLink, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(kdlForwardKinematics, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(kdlForwardKinematics, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(kdlForwardKinematicsPerSegment, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(kdlForwardKinematicsPerSegment, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(jacobian, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(jacobian, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(gravity, Panda, RobotKind::Panda);
BENCHMARK_CAPTURE(gravity, UR5e, RobotKind::UR5e);
BENCHMARK_CAPTURE(inverseKinematicsFromMidpoints, Panda, RobotKind::Panda)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inverseKinematicsFromMidpoints, UR5e, RobotKind::UR5e)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inverseKinematicsNearby, Panda, RobotKind::Panda)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inverseKinematicsNearby, UR5e, RobotKind::UR5e)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
