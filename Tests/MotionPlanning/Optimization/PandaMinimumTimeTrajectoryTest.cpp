// Minimum-time joint trajectories of the built-in Panda, planned with the library's pieces only:
// the sub-interval lengths are the variables; the spline through the waypoints, its first and
// second derivatives and their Bernstein coefficients are bounded row by row by the Panda's
// published joint limits; the cost is the total duration; SLSQP minimises it. The single move is
// checked against the closed form of the minimum-jerk quintic, and every plan against its
// limits on a fine grid of samples.

#include "Franka/FrankaModels.h"
#include "Model/RobotModel.h"
#include "MotionPlanning/WaypointInterpolation.h"

#include "MinimumTimeProblem.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	constexpr std::size_t Nglp = SplinePoints;
	constexpr std::size_t Joints = PandaJoints;
	const Eigen::VectorXd kVelocityLimits = pandaVelocityLimits();
	const Eigen::VectorXd kAccelerationLimits = pandaAccelerationLimits();

	/// A group state of the built-in Panda arm as a joint vector (the suite's environment makes
	/// the built-in files readable).
	Eigen::VectorXd groupState(const std::string& name)
	{
		const auto model = frankaPandaArmRobotModel();
		EXPECT_NE(model, nullptr);
		const SavedGroupState state = model->groupStates().at(name);
		Eigen::VectorXd q(7);
		for (std::size_t j = 0; j < Joints; ++j)
			q[static_cast<Eigen::Index>(j)] = state.jointValues.at("panda_joint" + std::to_string(j + 1)).at(0);
		return q;
	}

	struct Plan
	{
		bool solved = false;
		Eigen::VectorXd lengths;
		Polynomial spline{1, Nglp, Joints};
	};

	/// Minimises the duration from the given lengths and returns the spline on the result.
	Plan minimumTime(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& start)
	{
		MinimumTimeProblem problem(waypoints, kVelocityLimits, kAccelerationLimits);
		Plan plan;
		plan.lengths = start;
		plan.solved = static_cast<bool>(problem.solve(plan.lengths));
		const auto spline = problem.spline(plan.lengths);
		EXPECT_TRUE(spline);
		if (spline)
			plan.spline = *spline;
		return plan;
	}
}

TEST(PandaMinimumTimeTrajectory, SingleMoveKeepsItsLimitsEverywhereAndNearlyMeetsTheClosedForm)
{
	CapturingLogSink log;
	const Eigen::VectorXd ready = groupState("ready");
	const Eigen::VectorXd extended = groupState("extended");
	const Eigen::VectorXd move = extended - ready;

	// Minimum jerk: q(t) = q0 + move s(t / T), s' = 30 τ² (1 - τ)² peaks at 1.875 (τ = 1/2),
	// |s''| = |60 τ (1 - τ)(1 - 2 τ)| at 10/√3 (τ = 1/2 ± 1/√12). The shortest T that keeps
	// every joint within its limits on the whole move:
	const double byVelocity = 1.875 * (move.cwiseAbs().array() / kVelocityLimits.array()).maxCoeff();
	const double byAcceleration = std::sqrt(10.0 / std::sqrt(3.0) * (move.cwiseAbs().array() / kAccelerationLimits.array()).maxCoeff());
	const double tight = std::max(byVelocity, byAcceleration);
	EXPECT_NEAR(std::abs(move[3]), 2.2562, 1e-4);
	EXPECT_NEAR(tight, 1.944995, 1e-6);

	const Plan plan = minimumTime({ready, extended}, Eigen::VectorXd::Constant(1, 3.0));
	EXPECT_TRUE(plan.solved);
	EXPECT_GE(plan.lengths[0], tight * (1.0 - 1e-9));
	EXPECT_LE(plan.lengths[0], tight * 1.002);

	// 200,001 samples: joint 4 reaches its velocity limit in the middle, nothing exceeds a limit.
	const double step = plan.lengths[0] / 200000.0;
	EXPECT_LE(largestSampledRatio(plan.spline, 1, kVelocityLimits, step), 1.0 + 1e-6);
	EXPECT_GE(largestSampledRatio(plan.spline, 1, kVelocityLimits, step), 0.998);
	EXPECT_LE(largestSampledRatio(plan.spline, 2, kAccelerationLimits, step), 1.0 + 1e-6);
}

TEST(PandaMinimumTimeTrajectory, ThroughSeveralWaypoints)
{
	CapturingLogSink log;
	const Eigen::VectorXd ready = groupState("ready");
	Eigen::VectorXd turned = ready;
	turned[0] += 1.0;
	const std::vector<Eigen::VectorXd> waypoints{ready, groupState("extended"), turned, ready};

	// The start: the distance-proportional allocation of the waypoint interpolation, scaled
	// uniformly until the bounds are met, the busiest one exactly.
	const IntervalPartitionXd allocation = optimalIntervalPartitionForL1VelocityNorm(waypoints);
	ASSERT_EQ(allocation.size(), 3u);
	const auto scaled = scaledToLimits(waypoints, allocation.asVector(), kVelocityLimits, kAccelerationLimits);
	ASSERT_TRUE(scaled);
	const Eigen::VectorXd start = *scaled;
	const auto atStart = MinimumTimeProblem(waypoints, kVelocityLimits, kAccelerationLimits).spline(start);
	ASSERT_TRUE(atStart);
	EXPECT_NEAR(std::max(largestCoefficientRatio(*atStart, 1, kVelocityLimits), std::sqrt(largestCoefficientRatio(*atStart, 2, kAccelerationLimits))), 1.0, 1e-12);

	const Plan plan = minimumTime(waypoints, start);
	EXPECT_TRUE(plan.solved);
	const Eigen::VectorXd breaks = plan.spline.intervalPartition().breakPoints();
	for (std::size_t i = 0; i < waypoints.size(); ++i)
		EXPECT_LT((*plan.spline.value(breaks[static_cast<Eigen::Index>(i)]) - waypoints[i]).cwiseAbs().maxCoeff(), 1e-9) << i;
	EXPECT_LE(largestSampledRatio(plan.spline, 1, kVelocityLimits, 1e-4), 1.0 + 1e-6);
	EXPECT_LE(largestSampledRatio(plan.spline, 2, kAccelerationLimits, 1e-4), 1.0 + 1e-6);
	EXPECT_LE(plan.lengths.sum(), start.sum());
}

TEST(PandaMinimumTimeTrajectory, SeededWaypointsArePlannedWithinTheirLimits)
{
	CapturingLogSink log;
	for (const std::size_t W : {5u, 10u, 20u})
	{
		const std::vector<Eigen::VectorXd> waypoints = randomPandaWaypoints(W, 2026);
		const auto start = scaledToLimits(waypoints, optimalIntervalPartitionForL1VelocityNorm(waypoints).asVector(), kVelocityLimits, kAccelerationLimits);
		ASSERT_TRUE(start);
		const Plan plan = minimumTime(waypoints, *start);
		EXPECT_TRUE(plan.solved) << W;
		EXPECT_LT(plan.lengths.sum(), start->sum()) << W;
		// On a 1 ms grid: no limit exceeded, and the busiest joint at its velocity limit.
		const double velocity = largestSampledRatio(plan.spline, 1, kVelocityLimits, 1e-3);
		EXPECT_LE(velocity, 1.0 + 1e-6) << W;
		EXPECT_GE(velocity, 0.99) << W;
		EXPECT_LE(largestSampledRatio(plan.spline, 2, kAccelerationLimits, 1e-3), 1.0 + 1e-6) << W;
	}
}
