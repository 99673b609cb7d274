// The braking check on the Panda's chain: a set-point at rest or moving gently inside the
// workspace can brake; at the edge of reach it can brake going inwards, not outwards, also when
// a crumb of an earlier braking still heads outwards; one whose joints would have to turn faster
// than their limits is too fast. And a check allocates nothing, also spread over cycles, where it
// comes to the same result within the work it said it needs.

#include "Controllers/BrakingReachCheck.h"

#include "Files/PathHandler.h"
#include "Franka/FrankaModels.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Support/AllocationCounter.h>

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;

namespace
{
	constexpr double kPi = 3.14159265358979323846;

	std::shared_ptr<const BranchKeepingChainSolver> pandaSolver()
	{
		IO::registerDefaultPathHandlers();
		const auto model = frankaPandaArmRobotModel();
		const RobotInstance instance(model);
		auto solver = BranchKeepingChainSolver::create(*model->robotTreeRef(), **instance.activeGroup()->asChain());
		return solver ? std::make_shared<const BranchKeepingChainSolver>(std::move(*solver)) : nullptr;
	}

	/// The chain's tip at `q` as a set-point with tele-operation's limits, moving at `velocity`
	/// (mm/s) with `acceleration` (mm/s²).
	CartesianSetPoint setPointAt(const BranchKeepingChainSolver& solver, const Eigen::VectorXd& q, const Eigen::Vector3d& velocity,
		const Eigen::Vector3d& acceleration)
	{
		CartesianSetPoint setPoint;
		setPoint.translation = VectorRateLimiter{50.0, 50.0, 500.0};
		setPoint.rotation = VectorRateLimiter{30.0 * kPi / 180.0, 30.0 * kPi / 180.0, 300.0 * kPi / 180.0};
		const Eigen::Isometry3d pose = solver.tipPose(q);
		setPoint.translation.position = pose.translation();
		setPoint.translation.velocity = velocity;
		setPoint.translation.acceleration = acceleration;
		setPoint.orientation = pose.linear();
		return setPoint;
	}
}

TEST(BrakingReachCheck, JudgesTheBrakingByTheJointsItNeeds)
{
	const auto solver = pandaSolver();
	ASSERT_TRUE(solver);
	Eigen::VectorXd ready(7);
	ready << 0.0, -kPi / 4.0, 0.0, -3.0 * kPi / 4.0, 0.0, kPi / 2.0, kPi / 4.0;
	// Where tele-operation towards a goal 1000 mm forward and 300 mm up from "ready" brakes at
	// the edge of reach, and that direction.
	Eigen::VectorXd edge(7);
	edge << 0.0, 0.535846, 0.0, -0.610039, 0.0, 1.14588, 0.785398;
	const Eigen::Vector3d outwards = Eigen::Vector3d(1000.0, 0.0, 300.0).normalized();

	struct Case
	{
		const char* name;
		Eigen::VectorXd q;
		Eigen::Vector3d velocity;
		Eigen::Vector3d acceleration;
		BrakingReachCheck::JointLimits limits;
		BrakingReachCheck::Result expected;
	};
	const BrakingReachCheck::JointLimits roomy{30.0 * kPi / 180.0, 300.0 * kPi / 180.0};
	// Joints fast enough that only their reach decides, next to the stretched arm's singularity.
	const BrakingReachCheck::JointLimits fast{10.0, 1000.0};
	const Eigen::Vector3d none = Eigen::Vector3d::Zero();
	const Case cases[] = {
		{"at rest", ready, none, none, roomy, BrakingReachCheck::Result::Possible},
		{"gently, inside", ready, Eigen::Vector3d(20.0, 0.0, 0.0), none, roomy, BrakingReachCheck::Result::Possible},
		{"at the edge, outwards", edge, 20.0 * outwards, none, fast, BrakingReachCheck::Result::OutOfReach},
		{"at the edge, inwards", edge, -20.0 * outwards, none, fast, BrakingReachCheck::Result::Possible},
		{"at the edge, inwards, joints within tele-operation's limits", edge, -20.0 * outwards, none, roomy, BrakingReachCheck::Result::TooFast},
		// What is left of the braking at the edge, as the set-point starts back towards a goal
		// within reach: the margin beyond its rest is no reason to stay.
		{"at the edge, a crumb outwards, starting inwards", edge, 1e-4 * outwards, -0.5 * outwards, roomy, BrakingReachCheck::Result::Possible},
		{"joints too slow for the flange", ready, Eigen::Vector3d(50.0, 0.0, 0.0), none, {0.01, 300.0 * kPi / 180.0},
			BrakingReachCheck::Result::TooFast},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		BrakingReachCheck check(solver, Eigen::Isometry3d::Identity(), Eigen::Isometry3d::Identity(), c.limits);
		const CartesianSetPoint start = setPointAt(*solver, c.q, c.velocity, c.acceleration);
		// The joints' velocity that goes with the set-point's: a cycle earlier it was there.
		CartesianSetPoint before = start;
		before.translation.position -= c.velocity * 0.001;
		auto workspace = solver->makeWorkspace();
		ASSERT_TRUE(solver->solve(before.pose(), c.q, workspace));
		const Eigen::VectorXd velocity = (c.q - workspace.solution()) / 0.001;

		std::size_t allocations = 0;
		BrakingReachCheck::Result result;
		{
			AllocationCounter counter;
			result = check.from(start, c.q, velocity);
			allocations = counter.count();
		}
		EXPECT_EQ(result, c.expected);
		if (AllocationCounter::available())
		{
			EXPECT_EQ(allocations, 0u);
		}

		// Spread over control cycles one share at a time, the check comes to the same result,
		// within the shares it said it would need (a caller spreads it over cycles by them).
		check.begin(start, c.q, velocity);
		const int estimated = check.estimatedWork();
		int shares = 0;
		std::optional<BrakingReachCheck::Result> spread;
		{
			AllocationCounter counter;
			while (!spread && shares <= BrakingReachCheck::kMaxSteps)
			{
				spread = check.advance(1);
				++shares;
			}
			allocations = counter.count();
		}
		EXPECT_EQ(spread, c.expected);
		EXPECT_LE(shares, estimated);
		if (AllocationCounter::available())
		{
			EXPECT_EQ(allocations, 0u);
		}
	}
}
