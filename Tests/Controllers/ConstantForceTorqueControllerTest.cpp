/*
 * Checks how a planar impedance part and a force part work as one controller: both are built from
 * copied parameters and initialised together, and their torques are summed and then limited by the
 * composite. A test calls make() first, then init(), then cycle(); changes to the stub dynamics
 * between cycles show in the next one. Failures are provoked by emptying single inputs. The last
 * test runs the zero-torque controller on a state stripped of its optional data.
 */
#include "Controllers/ConstantForceTorqueController.h"
#include "Controllers/NullTorqueController.h"

#include "ControllerTestFixture.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing;

namespace
{
	struct CompositeFixture : ::testing::Test
	{
		// Declared before the controller so that it is destroyed after it; the controller works on
		// this object, not on a copy, as tests change its terms between cycles.
		StubDynamics dynamics;
		std::unique_ptr<ConstantForceTorqueController> controller;

		// The adjust callback runs before ownership moves to the controller, so what it sets also
		// reaches the parts.
		void make(const std::function<void(ConstantForceTorqueController::Parameters&)>& adjust = {})
		{
			auto parameters = std::make_unique<ConstantForceTorqueController::Parameters>();
			parameters->referenceFrame = ReferenceFrame::Base;
			if (adjust)
				adjust(*parameters);
			controller = std::make_unique<ConstantForceTorqueController>(std::move(parameters), dynamics);
		}

		MotionStep<Eigen::VectorXd> cycle(double elapsed, const StateValues& values = {}, const Eigen::Isometry3d& setpoint = Eigen::Isometry3d::Identity())
		{
			return (*controller)(makeCycle(makeState(values), elapsed), setpoint);
		}
	};
}

TEST_F(CompositeFixture, InitSwitchesThePartsSaturationOffAndInitialisesBothEvenWhenTheFirstFails)
{
	// The planar part refuses a NaN rotational stiffness, the force part a state without torques.
	make([](auto& parameters) { parameters.rotationalStiffness = Eigen::Vector3d(std::numeric_limits<double>::quiet_NaN(), 1, 1); });
	StateValues values;
	values.torques.reset();
	const RobotState state = makeState(values);

	int saturationChanges = 0;
	for (TorqueControllerBase* part : {static_cast<TorqueControllerBase*>(&controller->planarPart()),
			 static_cast<TorqueControllerBase*>(&controller->constantForcePart())})
	{
		ASSERT_TRUE(part->parameters()->saturateTau.value());
		part->parameters()->saturateTau.valueChanged.connect([&](const Vantorel::ParameterBase&) { ++saturationChanges; });
	}

	CapturingLogSink log;
	EXPECT_FALSE(controller->init(state));
	// One message from each part shows that the second init ran although the first had failed.
	EXPECT_EQ(log.countContaining("The stiffness values must be finite and not negative"), 1);
	EXPECT_EQ(log.count("This robot doesn't provide joint torque measurements"), 1);
	EXPECT_FALSE(controller->planarPart().parameters()->saturateTau.value());
	EXPECT_FALSE(controller->constantForcePart().parameters()->saturateTau.value());
	// Both flags went from true to false, so two changes in total mean one per part, with no
	// switching back and forth.
	EXPECT_EQ(saturationChanges, 2);
	// The composite's own limit stays.
	EXPECT_TRUE(controller->parameters()->saturateTau.value());
}

TEST_F(CompositeFixture, InitNeedsTheDesiredTorqueWithoutGravityBeforeTouchingTheParts)
{
	make();
	StateValues values;
	values.tauDesiredWithoutGravity.reset();
	const RobotState state = makeState(values);
	CapturingLogSink log;
	EXPECT_FALSE(controller->init(state));
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	EXPECT_EQ(messages[0].message, "This controller requires knowledge of the desired torque without gravity term");
	// A successful pass through init() switches this flag off, so finding it still on shows that
	// init() returned before reaching the planar part.
	EXPECT_TRUE(controller->planarPart().parameters()->saturateTau.value());

	EXPECT_TRUE(controller->init(makeState(StateValues{})));
}

TEST_F(CompositeFixture, ThePartsAreBuiltFromACopyOfTheParametersTakenAtConstruction)
{
	ConstantForceTorqueController::Parameters* parameters = nullptr;
	make([&](auto& p) {
		p.planarStiffness = Eigen::Vector2d(100, 200);
		p.axis = Axis::X;
		parameters = &p;
	});
	// Changed after construction: reaches neither part.
	parameters->planarStiffness = Eigen::Vector2d(1, 1);
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	parameters->saturateTau = false;

	// 1 mm past the set-point on y and z: the planar stiffnesses (100, 200) act there, 10 N/m
	// along the normal x; the force along x starts at 0.
	StateValues values;
	values.base_T_effector = pose({1, 1, 1});
	const auto step = cycle(0.0, values);
	ASSERT_FALSE(step.error);
	// With J = [I | 0] the first three torques are the force: 0.001 m times 10, 100 and 200 N/m,
	// negative because it pulls back. Joint velocities and Coriolis terms are zero and add
	// nothing.
	EXPECT_TRUE(step.command.head<3>().isApprox(Eigen::Vector3d(-0.01, -0.1, -0.2), 1e-12)) << step.command.transpose();
}

TEST_F(CompositeFixture, TheCommandIsTheSumOfBothPartsUnderTheCompositesLimit)
{
	make([](auto& p) { p.axis = Axis::Z; });
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	controller->parameters()->saturateTau = false;
	// The force starts at 0 in this cycle, whose dt is 0; the next has a dt of 1 ms, in which it
	// can grow.
	cycle(0.0);
	// The impedance part pulls 2 mm back along x, the force part pushes along z.
	StateValues values;
	values.base_T_effector = pose({2, 0, 0});
	values.base_T_effectorCommanded = values.base_T_effector;
	const auto unsaturated = cycle(0.001, values);
	ASSERT_FALSE(unsaturated.error);
	// 0.3 N over 0.002 m is 150 N/m, the stiffness in effect here without the test setting one.
	EXPECT_NEAR(unsaturated.command(0), -0.3, 1e-12);
	EXPECT_GT(unsaturated.command(2), 0.0);

	// With the composite's limit on, a large Coriolis term is cut to 1 N·m of change.
	controller->parameters()->saturateTau = true;
	dynamics.coriolis = Eigen::VectorXd::Constant(7, 5.0);
	const auto saturated = cycle(0.002);
	ASSERT_FALSE(saturated.error);
	// The planar part limits its own torque (its inner controller keeps saturating) before the
	// composite limits the sum.
	EXPECT_TRUE((saturated.command.array() <= 1.0 + 1e-12).all()) << saturated.command.transpose();
	// Column 7 of the Jacobian is zero, so the Cartesian forces don't reach this joint; its
	// Coriolis torque of 5 is cut to 1 above a desired torque of 0.
	EXPECT_NEAR(saturated.command(6), 1.0, 1e-12);
}

TEST_F(CompositeFixture, AFailingPartEndsTheMotionWithAnEmptyCommand)
{
	make();
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	dynamics.coriolis.reset();
	auto result = cycle(0.0);
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command.size(), 0);

	// Restored so that the missing desired torques alone cause the second failure; cycle() can't
	// leave them out, hence the direct call.
	dynamics.coriolis = Eigen::VectorXd::Zero(7);
	result = (*controller)(makeCycle(makeState(StateValues{}), 0.001, std::nullopt), Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command.size(), 0);
}

TEST(NullTorqueControllerTest, CommandsZerosForEverAndNeedsNothingOfTheState)
{
	StubDynamics dynamics;
	NullTorqueController controller(std::make_unique<ConstantForceTorqueController::Parameters>(), dynamics);
	// Joint positions remain, as they aren't optional.
	StateValues bare;
	bare.velocities.reset();
	bare.torques.reset();
	bare.tauDesiredWithoutGravity.reset();
	bare.base_T_effector.reset();
	const RobotState state = makeState(bare);
	ASSERT_TRUE(controller.init(state));
	for (int i = 0; i < 3; ++i)
	{
		const auto step = controller(makeCycle(state, 0.001 * i, std::nullopt));
		EXPECT_FALSE(step.finished);
		EXPECT_FALSE(step.error);
		EXPECT_EQ(step.command, Eigen::VectorXd::Zero(7));
	}
}
