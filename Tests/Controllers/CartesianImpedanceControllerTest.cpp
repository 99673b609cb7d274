#include "Controllers/CartesianImpedanceController.h"

#include "ControllerTestFixture.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing;

namespace
{
	constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
	constexpr double Inf = std::numeric_limits<double>::infinity();

	/// A controller on the stub dynamics with parameters the test adjusts before `init`.
	struct ImpedanceFixture : ::testing::Test
	{
		StubDynamics dynamics;
		CartesianImpedanceController::Parameters* parameters = nullptr;
		std::unique_ptr<CartesianImpedanceController> controller;

		void SetUp() override
		{
			auto owned = std::make_unique<CartesianImpedanceController::Parameters>();
			parameters = owned.get();
			parameters->saturateTau = false;
			controller = std::make_unique<CartesianImpedanceController>(std::move(owned), dynamics);
		}

		/// The torques of one cycle of a robot at `state` towards `setpoint` (base = world).
		MotionStep<Eigen::VectorXd> step(const StateValues& state, const Eigen::Isometry3d& setpoint)
		{
			return (*controller)(makeCycle(makeState(state), 0.001), setpoint);
		}
	};
}

TEST_F(ImpedanceFixture, InitNeedsTheDesiredTorqueWithoutGravity)
{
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

	EXPECT_TRUE(controller->init(makeState(StateValues{})));
}

TEST_F(ImpedanceFixture, InitRefusesStiffnessThatWouldMakeTheTorqueNaN)
{
	const Eigen::Vector3d fine(150, 150, 150);
	const Eigen::Vector3d refused[] = {{NaN, 150, 150}, {150, Inf, 150}, {150, 150, -1}};
	for (const Eigen::Vector3d& stiffness : refused)
	{
		for (const bool translational : {true, false})
		{
			CapturingLogSink log;
			parameters->translationalStiffness = translational ? stiffness : fine;
			parameters->rotationalStiffness = translational ? fine : stiffness;
			EXPECT_FALSE(controller->init(makeState(StateValues{}))) << stiffness.transpose();
			EXPECT_EQ(log.countContaining("The stiffness values must be finite and not negative"), 1);
		}
	}
	parameters->translationalStiffness = Eigen::Vector3d::Zero();
	parameters->rotationalStiffness = fine;
	EXPECT_TRUE(controller->init(makeState(StateValues{})));
}

TEST_F(ImpedanceFixture, InitRefusesParametersOfAnotherController)
{
	struct OtherParameters : TorqueControllerParametersBase<OtherParameters>
	{
	};
	CartesianImpedanceController other(std::make_unique<OtherParameters>(), dynamics);
	EXPECT_FALSE(other.init(makeState(StateValues{})));
	// And a cycle after a refused init is an error, not a crash.
	const auto result = other(makeCycle(makeState(StateValues{})), Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.finished);
	EXPECT_TRUE(result.error);
}

TEST_F(ImpedanceFixture, AtTheSetPointAtRestOnlyTheNullSpaceTermRemains)
{
	const Eigen::Isometry3d here = pose({400, -20, 300}, Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized())));
	StateValues values;
	values.base_T_effector = here;
	values.positions = (Eigen::VectorXd(7) << 0.1, -0.2, 0.3, -1.5, 0.1, 1.2, 0.4).finished();
	ASSERT_TRUE(controller->init(makeState(values)));

	// The robot has moved away from the null-space target, but the null-space stiffness is 0:
	// with no velocity, no Coriolis and no pose error nothing is left.
	values.positions.array() += 0.3;
	const auto result = step(values, here);
	EXPECT_FALSE(result.finished);
	EXPECT_FALSE(result.error);
	ASSERT_EQ(result.command.size(), 7);
	EXPECT_TRUE(result.command.isZero(1e-12)) << result.command.transpose();
	EXPECT_EQ(dynamics.lastSource, DynamicsInterface::Source::PreferNative);
}

TEST_F(ImpedanceFixture, TranslationalErrorInMillimetresMeetsTheStiffnessInNewtonsPerMetre)
{
	parameters->translationalStiffness = Eigen::Vector3d(100, 200, 300);
	parameters->referenceFrame = ReferenceFrame::Base;
	ASSERT_TRUE(controller->init(makeState(StateValues{})));

	// Effector 1, 2, 3 mm past the set-point: F = −K·e with e in metres; J = [I | 0].
	StateValues values;
	values.base_T_effector = pose({1, 2, 3});
	const auto result = step(values, Eigen::Isometry3d::Identity());
	ASSERT_FALSE(result.error);
	Eigen::VectorXd expected = Eigen::VectorXd::Zero(7);
	expected.head<3>() = Eigen::Vector3d(-0.1, -0.4, -0.9);
	EXPECT_TRUE(result.command.isApprox(expected, 1e-12)) << result.command.transpose();
}

TEST_F(ImpedanceFixture, EffectorFrameStiffnessActsAlongTheEffectorAxes)
{
	parameters->translationalStiffness = Eigen::Vector3d(100, 200, 300);
	parameters->rotationalStiffness = Eigen::Vector3d::Zero();
	// The effector's x axis is the base's y axis: a 1 mm error along the base's x axis is one
	// along the effector's −y axis and meets the stiffness 200, not 100.
	const Eigen::Quaterniond turned(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
	StateValues values;
	values.base_T_effector = pose({1, 0, 0}, turned);
	const Eigen::Isometry3d setpoint = pose({0, 0, 0}, turned);

	struct Case
	{
		ReferenceFrame frame;
		double expectedForceX;
	};
	for (const Case& c : {Case{ReferenceFrame::Effector, -0.2}, Case{ReferenceFrame::Base, -0.1}})
	{
		parameters->referenceFrame = c.frame;
		ASSERT_TRUE(controller->init(makeState(values)));
		const auto result = step(values, setpoint);
		ASSERT_FALSE(result.error);
		Eigen::VectorXd expected = Eigen::VectorXd::Zero(7);
		expected(0) = c.expectedForceX;
		EXPECT_TRUE(result.command.isApprox(expected, 1e-12)) << static_cast<int>(c.frame) << ": " << result.command.transpose();
	}
}

TEST_F(ImpedanceFixture, TheSetPointIsTakenInTheWorldThroughTheRobotBase)
{
	parameters->referenceFrame = ReferenceFrame::Base;
	auto instance = pandaInstance();
	const Eigen::Isometry3d world_T_base = pose({1000, 500, 0}, Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 3, Eigen::Vector3d::UnitZ())));
	instance->set_world_T_base(world_T_base);
	StateValues values;
	values.base_T_effector = pose({300, 0, 500});
	ASSERT_TRUE(controller->init(makeState(values, instance)));

	const auto atSetpoint = (*controller)(makeCycle(makeState(values, instance), 0.001), world_T_base * *values.base_T_effector);
	ASSERT_FALSE(atSetpoint.error);
	EXPECT_TRUE(atSetpoint.command.isZero(1e-9)) << atSetpoint.command.transpose();

	// The base-frame set-point used as a world pose is off by world_T_base.
	const auto offset = (*controller)(makeCycle(makeState(values, instance), 0.001), *values.base_T_effector);
	EXPECT_GT(offset.command.head<3>().norm(), 0.1);
}

TEST_F(ImpedanceFixture, RotationalErrorPullsTowardsTheSetPointWhicheverSignItsQuaternionHas)
{
	parameters->referenceFrame = ReferenceFrame::Base;
	parameters->rotationalStiffness = Eigen::Vector3d::Constant(30);
	// A half turn about (1, −1, 0)/√2 sits where a rotation matrix's quaternion changes sign: a
	// small turn about x tips it one way, one about z the other way.
	const Eigen::AngleAxisd halfTurn(M_PI, Eigen::Vector3d(1, -1, 0).normalized());
	const double angle = 0.02;
	const Eigen::Quaterniond current(halfTurn * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitX()));
	const Eigen::Quaterniond wanted(halfTurn * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()));
	const Eigen::Quaterniond currentFromMatrix(current.toRotationMatrix());
	const Eigen::Quaterniond wantedFromMatrix(wanted.toRotationMatrix());
	ASSERT_LT(currentFromMatrix.coeffs().dot(wantedFromMatrix.coeffs()), 0.0) << "the case must cross the sign change";

	StateValues values;
	values.base_T_effector = pose({0, 0, 0}, current);
	ASSERT_TRUE(controller->init(makeState(values)));
	const auto result = step(values, pose({0, 0, 0}, wanted));
	ASSERT_FALSE(result.error);

	// The torque turns the effector the short way: about the axis of current⁻¹·wanted,
	// expressed in the base, with 30 × sin(θ/2) ≈ 30 × θ/2.
	const Eigen::AngleAxisd remaining(current.inverse() * wanted);
	const Eigen::Vector3d axisInBase = current * remaining.axis();
	const Eigen::Vector3d torque = result.command.segment<3>(3);
	EXPECT_NEAR(remaining.angle(), angle * std::sqrt(2.0), 1e-3);
	EXPECT_TRUE(torque.isApprox(30 * std::sin(remaining.angle() / 2) * axisInBase, 1e-9)) << torque.transpose() << " vs " << axisInBase.transpose();
	EXPECT_TRUE(result.command.head<3>().isZero(1e-12));

	// The same orientation written with the negated quaternion has no rotational error.
	Eigen::Quaterniond negated = currentFromMatrix;
	negated.coeffs() = -negated.coeffs();
	const auto same = step(values, pose({0, 0, 0}, negated));
	EXPECT_TRUE(same.command.isZero(1e-12)) << same.command.transpose();
}

TEST_F(ImpedanceFixture, CriticalDampingActsOnTheCartesianVelocity)
{
	parameters->translationalStiffness = Eigen::Vector3d(100, 400, 900);
	parameters->rotationalStiffness = Eigen::Vector3d(4, 9, 16);
	parameters->referenceFrame = ReferenceFrame::Base;
	ASSERT_TRUE(controller->init(makeState(StateValues{})));

	StateValues values;
	values.velocities = (Eigen::VectorXd(7) << 1, 1, 1, 1, 1, 1, 0).finished();
	const auto result = step(values, Eigen::Isometry3d::Identity());
	ASSERT_FALSE(result.error);
	// −D·J·dq with D = 2·√k; the null-space term is off.
	Eigen::VectorXd expected(7);
	expected << -20, -40, -60, -4, -6, -8, 0;
	EXPECT_TRUE(result.command.isApprox(expected, 1e-12)) << result.command.transpose();
}

TEST_F(ImpedanceFixture, CoriolisIsAddedAndSaturationBoundsTheChangeAgainstTheDesiredTorque)
{
	parameters->referenceFrame = ReferenceFrame::Base;
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	dynamics.coriolis = (Eigen::VectorXd(7) << 5, -0.4, 0.3, 0, 0, 0, 7).finished();
	const auto unsaturated = step(StateValues{}, Eigen::Isometry3d::Identity());
	EXPECT_TRUE(unsaturated.command.isApprox(*dynamics.coriolis)) << unsaturated.command.transpose();

	parameters->saturateTau = true;
	StateValues values;
	values.tauDesiredWithoutGravity = (Eigen::VectorXd(7) << 0, 0, 0, 0, 0, 0, 10).finished();
	const auto saturated = step(values, Eigen::Isometry3d::Identity());
	ASSERT_FALSE(saturated.error);
	Eigen::VectorXd expected(7);
	// 5 above τJd gives τJd + 1; 0.4 below and 0.3 above pass; 3 below 10 gives 9.
	expected << 1, -0.4, 0.3, 0, 0, 0, 9;
	EXPECT_TRUE(saturated.command.isApprox(expected, 1e-12)) << saturated.command.transpose();
}

TEST_F(ImpedanceFixture, UnsupportedReferenceFramesEndWithZerosAndOneMessagePerCycle)
{
	for (const ReferenceFrame frame : {ReferenceFrame::Flange, ReferenceFrame::World})
	{
		parameters->referenceFrame = frame;
		ASSERT_TRUE(controller->init(makeState(StateValues{})));
		CapturingLogSink log;
		const auto result = step(StateValues{}, Eigen::Isometry3d::Identity());
		EXPECT_TRUE(result.finished);
		EXPECT_TRUE(result.error);
		EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].message, "Not implemented");
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "");
	}
}

TEST_F(ImpedanceFixture, FailedDynamicsTermsEndWithAnEmptyCommand)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	dynamics.coriolis.reset();
	auto result = step(StateValues{}, Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command.size(), 0);

	dynamics.coriolis = Eigen::VectorXd::Zero(7);
	dynamics.jacobian.reset();
	result = step(StateValues{}, Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.finished && result.error);
	EXPECT_EQ(result.command.size(), 0);
}

TEST_F(ImpedanceFixture, MissingStateTermsEndWithZeros)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	struct Case
	{
		const char* what;
		StateValues values;
	};
	StateValues noVelocity;
	noVelocity.velocities.reset();
	StateValues shortPositions;
	shortPositions.positions = Eigen::VectorXd::Zero(6);
	Case cases[] = {{"no velocity", noVelocity}, {"six positions", shortPositions}};
	for (const Case& c : cases)
	{
		CapturingLogSink log;
		const auto result = step(c.values, Eigen::Isometry3d::Identity());
		EXPECT_TRUE(result.finished && result.error) << c.what;
		EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7)) << c.what;
		EXPECT_FALSE(log.messages().empty()) << c.what;
	}

	// With saturation the desired torques are needed every cycle.
	parameters->saturateTau = true;
	StateValues noDesired;
	noDesired.tauDesiredWithoutGravity.reset();
	const auto result = step(noDesired, Eigen::Isometry3d::Identity());
	EXPECT_TRUE(result.finished && result.error);
}

TEST_F(ImpedanceFixture, ANonFiniteTorqueNeverLeavesTheController)
{
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	for (const bool saturate : {false, true})
	{
		parameters->saturateTau = saturate;
		dynamics.coriolis = (Eigen::VectorXd(7) << 0, 0, NaN, 0, 0, 0, 0).finished();
		CapturingLogSink log;
		const auto result = step(StateValues{}, Eigen::Isometry3d::Identity());
		EXPECT_TRUE(result.finished && result.error) << "saturate " << saturate;
		EXPECT_EQ(result.command, Eigen::VectorXd::Zero(7));
		EXPECT_EQ(log.countContaining("The computed torque is not finite"), 1);
	}
	// A NaN in the reference of the saturation is caught as well.
	dynamics.coriolis = Eigen::VectorXd::Zero(7);
	StateValues values;
	values.tauDesiredWithoutGravity = (Eigen::VectorXd(7) << 0, Inf, 0, 0, 0, 0, 0).finished();
	EXPECT_TRUE(step(values, Eigen::Isometry3d::Identity()).error);
}

TEST_F(ImpedanceFixture, DampingUsesTheWholeJacobian)
{
	dynamics.jacobian = DynamicsInterface::Jacobian::Random(6, 7);
	parameters->referenceFrame = ReferenceFrame::Base;
	ASSERT_TRUE(controller->init(makeState(StateValues{})));
	StateValues values;
	values.velocities = Eigen::VectorXd::LinSpaced(7, -0.3, 0.3);
	const auto result = step(values, Eigen::Isometry3d::Identity());
	ASSERT_FALSE(result.error);
	Eigen::Matrix<double, 6, 6> damping = Eigen::Matrix<double, 6, 6>::Zero();
	damping.diagonal() << Eigen::Vector3d::Constant(2 * std::sqrt(150.0)), Eigen::Vector3d::Constant(2 * std::sqrt(30.0));
	const Eigen::VectorXd expected = -dynamics.jacobian->transpose() * damping * *dynamics.jacobian * *values.velocities;
	EXPECT_TRUE(result.command.isApprox(expected, 1e-10)) << result.command.transpose() << "\n" << expected.transpose();
}
