// Direct kinematics as a differentiable function. The built-in Panda (panda_link0 ->
// panda_link8, 7 joints) and UR5e (base_link -> tool0, 6 joints): value and Jacobian through the
// counted typed entry and the type-erased entry, over 256 seeded in-limit configurations,
// beside KDL's JntToCart plus JntToJac on the same chain built straight from the same URDF
// (the in-run anchor: compare BM_<Arm>_Jacobian_Typed with BM_<Arm>_Jacobian_KDL; aim: within
// 1.2x). PolynomialDirectKinematics over 20 pieces of 8 nodes (160 nodes) beside 160 typed
// calls (aim: within 1.2x). Every case reports its heap allocations per call ("allocs").

#include "MotionPlanning/DirectKinematics.h"

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"

#include "Support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/jacobian.hpp>
#include <kdl_parser/kdl_parser.hpp>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <random>

using namespace Vantorel::Robotics;
using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::AllocationCounter;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	// Both the number of configurations a `Fixture` draws and the modulus with which `measured`
	// cycles through them, so the two cannot drift apart.
	constexpr std::size_t Configurations = 256;

	// Where the URDF is found, and the links at which the chain starts and ends. The link names
	// must exist in that file, or no chain can be extracted.
	struct Arm
	{
		const char* location;
		const char* base;
		const char* tip;
	};
	const Arm Panda{"robres://Robots/franka/franka_description/urdf/panda_arm.urdf", "panda_link0", "panda_link8"};
	const Arm UR5e{"robres://Robots/universal_robot/ur_description/urdf/ur5e/ur5e.urdf", "base_link", "tool0"};

	std::string readText(const char* location)
	{
		// A function-local static is initialised on the first call only, so the path handlers are
		// registered once, before the first read, however many fixtures are built.
		static const bool registered = [] {
			IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
		const auto bytes = IO::readFile(location);
		// A file that cannot be read gives an empty string rather than an error.
		return bytes ? bytes->toString() : std::string();
	}

	/// The chain from the URDF, as KDL gives it, and 256 seeded configurations within the
	/// limits of its joints (continuous joints within +-pi).
	struct Fixture
	{
		explicit Fixture(const Arm& arm)
			: text(readText(arm.location))
		{
			const auto model = urdf::parseURDF(text);
			KDL::Tree tree("root");
			// The order matters: the model is tested for null before it is dereferenced, and the
			// tree must be filled before a chain can be taken from it. Any failure leaves
			// `configurations` empty, which is the sign that `measured` checks.
			if (!model || !kdl_parser::treeFromUrdfModel(*model, tree) || !tree.getChain(arm.base, arm.tip, chain))
				return;
			// The generator starts from the same seed in every fixture, so the typed, type-erased
			// and KDL cases of one arm run on identical configurations.
			std::mt19937 generator(42);
			std::uniform_real_distribution<double> unit(0.0, 1.0);
			for (std::size_t k = 0; k < Configurations; ++k)
			{
				Eigen::VectorXd q(chain.getNrOfJoints());
				Eigen::Index i = 0;
				for (const KDL::Segment& segment : chain.segments)
				{
					// A fixed segment has no joint variable. Skipping it without advancing `i`
					// keeps the entries of q in the order of the chain's moving joints, which are
					// the ones `getNrOfJoints` counts.
					if (segment.getJoint().getType() == KDL::Joint::None)
						continue;
					const auto joint = model->getJoint(segment.getJoint().getName());
					// The full turn stays in force for continuous joints and for joints without
					// limits in the URDF.
					double lower = -M_PI, upper = M_PI;
					if (joint && joint->limits && joint->type != urdf::Joint::CONTINUOUS)
					{
						lower = joint->limits->lower;
						upper = joint->limits->upper;
					}
					// Maps a draw from [0, 1) onto the joint's range: with limits -2 and 2, a draw
					// of 0.25 gives -2 + 0.25 * 4 = -1.
					q[i++] = lower + unit(generator) * (upper - lower);
				}
				configurations.push_back(q);
			}
		}

		std::string text;
		KDL::Chain chain;
		std::vector<Eigen::VectorXd> configurations;
	};

	// Runs `body` once per iteration on the next configuration and expects it to return whether
	// the evaluation succeeded. Whatever the caller sets up beforehand stays outside both the
	// timing and the allocation count.
	template <typename Body>
	void measured(benchmark::State& state, const Fixture& fixture, Body&& body)
	{
		if (fixture.configurations.empty())
		{
			state.SkipWithError("the robot file could not be read");
			return;
		}
		bool ok = true;
		std::size_t k = 0;
		// Created right before the loop, so allocations made for the fixture, the solvers and the
		// output buffers are not counted.
		AllocationCounter counter;
		for (auto _ : state)
		{
			// `body` comes first in the expression so that it still runs after a failure; the
			// failure is remembered and reported after the loop.
			ok = body(fixture.configurations[k]) && ok;
			// After configuration 255 the index returns to 0.
			k = (k + 1) % Configurations;
		}
		// `kAvgIterations` divides by the number of iterations: 2000 allocations over 1000
		// iterations are reported as 2.
		state.counters["allocs"] = benchmark::Counter(static_cast<double>(counter.count()), benchmark::Counter::kAvgIterations);
		if (!ok)
			state.SkipWithError("an evaluation failed");
	}

	void valueTyped(benchmark::State& state, const Arm& arm)
	{
		const Fixture fixture(arm);
		const DirectKinematics f(fixture.text, arm.base, arm.tip);
		Eigen::Isometry3d T;
		measured(state, fixture, [&](const Eigen::VectorXd& q) {
			const bool ok = f.value(q, T);
			benchmark::DoNotOptimize(T.data());
			return ok;
		});
	}

	void jacobianTyped(benchmark::State& state, const Arm& arm)
	{
		const Fixture fixture(arm);
		const DirectKinematics f(fixture.text, arm.base, arm.tip);
		Eigen::Isometry3d T;
		// Six rows for the motion of the tip and one column per joint: 6 x 7 for the Panda, 6 x 6
		// for the UR5e.
		DenseJacobian J(6, f.domainDimension());
		measured(state, fixture, [&](const Eigen::VectorXd& q) {
			const bool ok = f.valueAndDifferential(q, T, DenseJacobianRef(J));
			benchmark::DoNotOptimize(J.data());
			return ok;
		});
	}

	void jacobianTypeErased(benchmark::State& state, const Arm& arm)
	{
		const Fixture fixture(arm);
		const DirectKinematics f(fixture.text, arm.base, arm.tip);
		Eigen::Isometry3d T;
		DenseJacobian J(6, f.domainDimension());
		measured(state, fixture, [&](const Eigen::VectorXd& q) {
			// The qualified name selects the base class's entry, which takes point and value as
			// type-erased references. Wrapping both is part of the timed call; the Jacobian is
			// passed exactly as in `jacobianTyped`, so the difference between the two is the cost
			// of the type erasure.
			const bool ok = f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(q), makeAnyRef(T), DenseJacobianRef(J));
			benchmark::DoNotOptimize(J.data());
			return ok;
		});
	}

	void valueKDL(benchmark::State& state, const Arm& arm)
	{
		const Fixture fixture(arm);
		KDL::ChainFkSolverPos_recursive position(fixture.chain);
		KDL::JntArray joints(fixture.chain.getNrOfJoints());
		KDL::Frame frame;
		measured(state, fixture, [&](const Eigen::VectorXd& q) {
			// KDL reads its own joint array, so the configuration is copied in on each call. The
			// sizes already agree, and Eigen then reuses the storage.
			joints.data = q;
			// The segment number -1 means the whole chain, and KDL returns 0 for success.
			const bool ok = position.JntToCart(joints, frame, -1) == 0;
			benchmark::DoNotOptimize(&frame);
			return ok;
		});
	}

	void jacobianKDL(benchmark::State& state, const Arm& arm)
	{
		const Fixture fixture(arm);
		KDL::ChainFkSolverPos_recursive position(fixture.chain);
		KDL::ChainJntToJacSolver jacobian(fixture.chain);
		KDL::JntArray joints(fixture.chain.getNrOfJoints());
		KDL::Jacobian J(fixture.chain.getNrOfJoints());
		KDL::Frame frame;
		measured(state, fixture, [&](const Eigen::VectorXd& q) {
			joints.data = q;
			// KDL computes pose and Jacobian in two separate solvers. Both run here, because
			// `valueAndDifferential` also delivers both; the Jacobian solver is skipped if the
			// pose failed.
			const bool ok = position.JntToCart(joints, frame, -1) == 0 && jacobian.JntToJac(joints, J, -1) == 0;
			benchmark::DoNotOptimize(J.data.data());
			return ok;
		});
	}
}

// `BENCHMARK` registers functions that take only the state, so each pairing of a case with an arm
// needs a wrapper. The library may call a wrapper several times while it settles the iteration
// count; each call builds its fixture anew, outside the timed loop.
static void BM_Panda_Value_Typed(benchmark::State& state) { valueTyped(state, Panda); }
static void BM_Panda_Value_KDL(benchmark::State& state) { valueKDL(state, Panda); }
static void BM_Panda_Jacobian_Typed(benchmark::State& state) { jacobianTyped(state, Panda); }
static void BM_Panda_Jacobian_TypeErased(benchmark::State& state) { jacobianTypeErased(state, Panda); }
static void BM_Panda_Jacobian_KDL(benchmark::State& state) { jacobianKDL(state, Panda); }
static void BM_UR5e_Value_Typed(benchmark::State& state) { valueTyped(state, UR5e); }
static void BM_UR5e_Value_KDL(benchmark::State& state) { valueKDL(state, UR5e); }
static void BM_UR5e_Jacobian_Typed(benchmark::State& state) { jacobianTyped(state, UR5e); }
static void BM_UR5e_Jacobian_TypeErased(benchmark::State& state) { jacobianTypeErased(state, UR5e); }
static void BM_UR5e_Jacobian_KDL(benchmark::State& state) { jacobianKDL(state, UR5e); }
BENCHMARK(BM_Panda_Value_Typed);
BENCHMARK(BM_Panda_Value_KDL);
BENCHMARK(BM_Panda_Jacobian_Typed);
BENCHMARK(BM_Panda_Jacobian_TypeErased);
BENCHMARK(BM_Panda_Jacobian_KDL);
BENCHMARK(BM_UR5e_Value_Typed);
BENCHMARK(BM_UR5e_Value_KDL);
BENCHMARK(BM_UR5e_Jacobian_Typed);
BENCHMARK(BM_UR5e_Jacobian_TypeErased);
BENCHMARK(BM_UR5e_Jacobian_KDL);

// --- 160 nodes

static void BM_Panda_Polynomial160_Jacobian(benchmark::State& state)
{
	const Fixture fixture(Panda);
	const PolynomialDirectKinematics f(fixture.text, Panda.base, Panda.tip, 20, 8);
	Polynomial q(20, 8, 7);
	std::size_t k = 0;
	// Node k receives configuration k. The 20 * 8 = 160 nodes stay below 256, so the modulo does
	// not wrap, and the inputs are the same first 160 that `BM_Panda_160SingleCalls_Jacobian`
	// uses.
	for (auto node = q.begin(); node != q.end(); ++node, ++k)
		*node = fixture.configurations[k % Configurations];
	SE3::PolynomialSE3 poses(20, 8);
	SparseJacobian J = f.differentialSparsityStructure();
	// The configuration handed in is ignored, since q already holds all nodes. One iteration
	// therefore covers 160 nodes, and both its time and its "allocs" are totals for all of them.
	measured(state, fixture, [&](const Eigen::VectorXd&) {
		const bool ok = f.valueAndDifferential(q, poses, SparseJacobianRef(J));
		benchmark::DoNotOptimize(J.valuePtr());
		return ok;
	});
}
BENCHMARK(BM_Panda_Polynomial160_Jacobian);

static void BM_Panda_160SingleCalls_Jacobian(benchmark::State& state)
{
	const Fixture fixture(Panda);
	const DirectKinematics f(fixture.text, Panda.base, Panda.tip);
	Eigen::Isometry3d T;
	DenseJacobian J(6, 7);
	measured(state, fixture, [&](const Eigen::VectorXd&) {
		bool ok = true;
		// All 160 calls make up one iteration, to match one polynomial evaluation. They overwrite
		// the same T and J, so no per-node results are stored here, whereas the polynomial case
		// fills a whole sparse Jacobian.
		for (std::size_t k = 0; k < 160; ++k)
			ok = f.valueAndDifferential(fixture.configurations[k], T, DenseJacobianRef(J)) && ok;
		benchmark::DoNotOptimize(J.data());
		return ok;
	});
}
BENCHMARK(BM_Panda_160SingleCalls_Jacobian);

BENCHMARK_MAIN();
