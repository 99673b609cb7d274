/*
 * Checks that the planar controller turns one normal and two planar stiffnesses into a Cartesian
 * stiffness and hands it, with the rotational part, to an inner impedance controller. Each test
 * builds a controller on stub dynamics, calls init with a state and, where forces matter, runs one
 * cycle with identity as the set-point. The command then shows which stiffness landed on which
 * axis. The remaining tests cover what init refuses, and which of the two controllers refuses it.
 */
#include "Controllers/PlanarCartesianImpedanceController.h"

#include "ControllerTestFixture.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing;

namespace
{
	const std::string kZeroNormalMessage =
		"The stiffness on the normal axis can't be zero for stability reasons; it can be set to really small values, depending on the robot";

	// The stub is taken by reference, and a test may still change it after init, so it must be
	// declared before the controller and outlive it. The parameters are handed over for good.
	std::unique_ptr<PlanarCartesianImpedanceController> makePlanar(StubDynamics& dynamics, double normalStiffness, Axis normalAxis,
		const Eigen::Vector2d& planarStiffness = Eigen::Vector2d(150, 120))
	{
		auto parameters = std::make_unique<PlanarCartesianImpedanceController::Parameters>();
		parameters->normalStiffness = normalStiffness;
		parameters->planarStiffness = planarStiffness;
		parameters->rotationalStiffness = Eigen::Vector3d(1, 2, 3);
		parameters->referenceFrame = ReferenceFrame::Base;
		parameters->normalAxis = normalAxis;
		return std::make_unique<PlanarCartesianImpedanceController>(std::move(parameters), dynamics);
	}
}

TEST(PlanarCartesianImpedanceControllerTest, TheNormalStiffnessTakesItsAxisAndThePlanarOnesTheOthersInOrder)
{
	struct Case
	{
		Axis axis;
		Eigen::Vector3d stiffness;
	};
	// Errors of 1, 2, 3 mm along x, y, z: the force on each axis reveals its stiffness.
	StateValues values;
	values.base_T_effector = pose({1, 2, 3});
	for (const Case& c : {Case{Axis::X, {10, 150, 120}}, Case{Axis::Y, {150, 10, 120}}, Case{Axis::Z, {150, 120, 10}}})
	{
		StubDynamics dynamics;
		auto planar = makePlanar(dynamics, 10, c.axis);
		ASSERT_TRUE(planar->init(makeState(StateValues{})));
		const auto result = (*planar)(makeCycle(makeState(values), 0.001), Eigen::Isometry3d::Identity());
		ASSERT_FALSE(result.error);
		// For Y as the normal axis the stiffness is (150, 10, 120), so the forces are -(150·1,
		// 10·2, 120·3)·1e-3 = (-0.15, -0.02, -0.36); the factor turns millimetres into metres.
		const Eigen::Vector3d expected = -c.stiffness.cwiseProduct(Eigen::Vector3d(1, 2, 3)) * 1e-3;
		EXPECT_TRUE(result.command.head<3>().isApprox(expected, 1e-12)) << static_cast<int>(c.axis) << ": " << result.command.transpose();
	}
}

TEST(PlanarCartesianImpedanceControllerTest, RotationalStiffnessAndReferenceFrameReachTheInnerController)
{
	StubDynamics dynamics;
	auto planar = makePlanar(dynamics, 10, Axis::Z);
	ASSERT_TRUE(planar->init(makeState(StateValues{})));
	StateValues values;
	values.base_T_effector = pose({0, 0, 0}, Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ())));
	const auto result = (*planar)(makeCycle(makeState(values), 0.001), Eigen::Isometry3d::Identity());
	ASSERT_FALSE(result.error);
	// Turned 0.1 rad about z past the set-point: −3 × sin(0.05) about z.
	EXPECT_NEAR(result.command(5), -3 * std::sin(0.05), 1e-12);
	// Stiffness 1 belongs to this axis; a mixed-up order of the rotational values would show here
	// or about z.
	EXPECT_NEAR(result.command(3), 0.0, 1e-12);
}

TEST(PlanarCartesianImpedanceControllerTest, ZeroNormalStiffnessIsRefusedAnythingElseGoesToTheInnerController)
{
	const RobotState withDesiredTorque = makeState(StateValues{});
	StateValues values;
	values.tauDesiredWithoutGravity.reset();
	const RobotState withoutDesiredTorque = makeState(values);

	{
		// The desired torque is present, so the zero stiffness is the one reason left to refuse.
		StubDynamics dynamics;
		auto planar = makePlanar(dynamics, 0.0, Axis::Y);
		CapturingLogSink log;
		EXPECT_FALSE(planar->init(withDesiredTorque));
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "PlanarCartesianImpedanceController");
		EXPECT_EQ(messages[0].message, kZeroNormalMessage);
	}
	{
		StubDynamics dynamics;
		auto planar = makePlanar(dynamics, 1e-6, Axis::Y);
		EXPECT_TRUE(planar->init(withDesiredTorque));
		// Installed after the successful init, so that only the messages of the second one are
		// counted.
		CapturingLogSink log;
		EXPECT_FALSE(planar->init(withoutDesiredTorque));
		EXPECT_EQ(log.count("This controller requires knowledge of the desired torque without gravity term"), 1);
		EXPECT_EQ(log.count(kZeroNormalMessage), 0);
	}
	{
		// A NaN passes the zero test but not the inner controller's check of the stiffness.
		StubDynamics dynamics;
		auto planar = makePlanar(dynamics, std::numeric_limits<double>::quiet_NaN(), Axis::Y);
		CapturingLogSink log;
		EXPECT_FALSE(planar->init(withDesiredTorque));
		EXPECT_EQ(log.count(kZeroNormalMessage), 0);
		EXPECT_EQ(log.countContaining("The stiffness values must be finite and not negative"), 1);
	}
	{
		StubDynamics dynamics;
		// Stiffness and state are both acceptable here; the refusal comes from the axis value
		// alone.
		auto planar = makePlanar(dynamics, 10, static_cast<Axis>(3));
		EXPECT_FALSE(planar->init(withDesiredTorque));
	}
}

TEST(PlanarCartesianImpedanceControllerTest, TheInnerControllerKeepsItsOwnSaturation)
{
	StubDynamics dynamics;
	auto planar = makePlanar(dynamics, 10, Axis::Z);
	// Switching saturation off in the outer parameters does not reach the inner controller: the
	// Coriolis torque asks for 5 on every joint, yet the first cycle gives 1.
	planar->parameters()->saturateTau = false;
	ASSERT_TRUE(planar->init(makeState(StateValues{})));
	dynamics.coriolis = Eigen::VectorXd::Constant(7, 5.0);
	const auto result = (*planar)(makeCycle(makeState(StateValues{}), 0.001), Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.command.isApprox(Eigen::VectorXd::Ones(7))) << result.command.transpose();
}
