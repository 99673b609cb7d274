// Minimum-time joint trajectories of the built-in Panda, planned with the library's pieces only:
// the sub-interval lengths are the variables; the spline through the waypoints, its first and
// second derivatives and their nodal values are bounded row by row by the Panda's published
// joint limits; the cost is the total duration; MMA minimises it. The single move is checked
// against the closed form of the minimum-jerk quintic at its Gauss–Lobatto nodes.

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

	/// The Gauss–Lobatto nodes of 6 points on [0, 1].
	std::vector<double> lobattoNodes()
	{
		const double inner = std::sqrt((7.0 - 2.0 * std::sqrt(7.0)) / 21.0);
		const double outer = std::sqrt((7.0 + 2.0 * std::sqrt(7.0)) / 21.0);
		std::vector<double> s{-1.0, -outer, -inner, inner, outer, 1.0};
		for (double& v : s)
			v = (v + 1.0) / 2.0;
		return s;
	}
}

TEST(PandaMinimumTimeTrajectory, SingleMoveMeetsTheClosedForm)
{
	CapturingLogSink log;
	const Eigen::VectorXd ready = groupState("ready");
	const Eigen::VectorXd extended = groupState("extended");
	const Eigen::VectorXd move = extended - ready;

	// Minimum jerk: q(t) = q0 + move s(t / T), s' = 30 τ² (1 - τ)², s'' = 60 τ (1 - τ)(1 - 2 τ).
	double peakVelocity = 0.0;
	double peakAcceleration = 0.0;
	for (const double tau : lobattoNodes())
	{
		peakVelocity = std::max(peakVelocity, 30.0 * tau * tau * (1.0 - tau) * (1.0 - tau));
		peakAcceleration = std::max(peakAcceleration, std::abs(60.0 * tau * (1.0 - tau) * (1.0 - 2.0 * tau)));
	}
	EXPECT_NEAR(peakVelocity, 1.5823, 1e-4);
	EXPECT_NEAR(peakAcceleration, 4.7589, 1e-4);
	const double byVelocity = peakVelocity * (move.cwiseAbs().array() / kVelocityLimits.array()).maxCoeff();
	const double byAcceleration = std::sqrt(peakAcceleration * (move.cwiseAbs().array() / kAccelerationLimits.array()).maxCoeff());
	const double closedForm = std::max(byVelocity, byAcceleration);
	EXPECT_NEAR(std::abs(move[3]), 2.2562, 1e-4);
	EXPECT_NEAR(closedForm, 1.5823 * 2.2562 / 2.175, 1e-4);

	const Plan plan = minimumTime({ready, extended}, Eigen::VectorXd::Constant(1, 3.0));
	EXPECT_TRUE(plan.solved);
	EXPECT_NEAR(plan.lengths[0], closedForm, 1e-4 * closedForm);
	EXPECT_NEAR(plan.lengths[0], 1.6414, 1e-4 * 1.6414);

	// Joint 4 sets the pace: at its velocity limit at a node, no node beyond any limit.
	const Polynomial velocity = plan.spline.derivative(1);
	double joint4 = 0.0;
	for (std::size_t j = 0; j < Nglp; ++j)
		joint4 = std::max(joint4, std::abs(velocity.vectorXd()[static_cast<Eigen::Index>(j * Joints + 3)]));
	EXPECT_NEAR(joint4, kVelocityLimits[3], 1e-4 * kVelocityLimits[3]);
	EXPECT_LT(largestNodalViolation(plan.spline, 1, kVelocityLimits), 1e-6);
	EXPECT_LT(largestNodalViolation(plan.spline, 2, kAccelerationLimits), 1e-6);

	// Between the nodes the bounds do not hold: the velocity peaks at the middle, 1.875 times
	// the move over the duration, and the acceleration at 5.7735 (at 1/2 ± 1/√12) against the
	// nodes' 4.7589.
	EXPECT_NEAR(largestSampledRatio(plan.spline, 1, kVelocityLimits, 1e-4), 1.875 / peakVelocity, 1e-4);
	const Polynomial acceleration = plan.spline.derivative(2);
	double nodalPeak = 0.0;
	for (std::size_t j = 0; j < Nglp; ++j)
		nodalPeak = std::max(nodalPeak, std::abs(acceleration.vectorXd()[static_cast<Eigen::Index>(j * Joints + 3)]));
	Eigen::VectorXd onlyJoint4 = Eigen::VectorXd::Constant(7, std::numeric_limits<double>::infinity());
	onlyJoint4[3] = nodalPeak;
	EXPECT_NEAR(largestSampledRatio(plan.spline, 2, onlyJoint4, 1e-4), 10.0 / std::sqrt(3.0) / peakAcceleration, 1e-4);
	EXPECT_NEAR(10.0 / std::sqrt(3.0) / peakAcceleration, 1.213, 1e-3);
}

TEST(PandaMinimumTimeTrajectory, ThroughSeveralWaypoints)
{
	CapturingLogSink log;
	const Eigen::VectorXd ready = groupState("ready");
	Eigen::VectorXd turned = ready;
	turned[0] += 1.0;
	const std::vector<Eigen::VectorXd> waypoints{ready, groupState("extended"), turned, ready};

	// The start: the distance-proportional allocation of the waypoint interpolation, scaled
	// uniformly until every node meets the limits, the busiest one exactly.
	const IntervalPartitionXd allocation = optimalIntervalPartitionForL1VelocityNorm(waypoints);
	ASSERT_EQ(allocation.size(), 3u);
	const auto scaled = scaledToLimits(waypoints, allocation.asVector(), kVelocityLimits, kAccelerationLimits);
	ASSERT_TRUE(scaled);
	const Eigen::VectorXd start = *scaled;
	const auto atStart = MinimumTimeProblem(waypoints, kVelocityLimits, kAccelerationLimits).spline(start);
	ASSERT_TRUE(atStart);
	EXPECT_NEAR(std::max(largestNodalRatio(*atStart, 1, kVelocityLimits), std::sqrt(largestNodalRatio(*atStart, 2, kAccelerationLimits))), 1.0, 1e-12);

	const Plan plan = minimumTime(waypoints, start);
	EXPECT_TRUE(plan.solved);
	const Eigen::VectorXd breaks = plan.spline.intervalPartition().breakPoints();
	for (std::size_t i = 0; i < waypoints.size(); ++i)
		EXPECT_LT((*plan.spline.value(breaks[static_cast<Eigen::Index>(i)]) - waypoints[i]).cwiseAbs().maxCoeff(), 1e-9) << i;
	EXPECT_LT(largestNodalViolation(plan.spline, 1, kVelocityLimits), 1e-6);
	EXPECT_LT(largestNodalViolation(plan.spline, 2, kAccelerationLimits), 1e-6);
	EXPECT_LE(plan.lengths.sum(), start.sum());
}
