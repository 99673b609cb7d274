// Panda states and poses as the plug-in's own types.

#include "Franka/FrankaModels.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotInstance.h"

#include <Core/DateTime.h>

#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <gtest/gtest.h>

#include <random>

using namespace Vantorel::Robotics;

namespace
{
	// Works in whatever unit the caller uses: metres for the robot's records, millimetres for the
	// overrides.
	Eigen::Isometry3d pose(double x, double y, double z, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		T.translation() = Eigen::Vector3d(x, y, z);
		T.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		return T;
	}

	/// A pose in metres, column by column, as the robot library stores it.
	std::array<double, 16> frankaPose(const Eigen::Isometry3d& metres)
	{
		// Eigen maps matrices column by column by default, so the translation lands in elements 12
		// to 14. An x of 0.1 m is m[12].
		std::array<double, 16> m;
		Eigen::Map<Eigen::Matrix4d>(m.data()) = metres.matrix();
		return m;
	}

	// Only the translation carries a unit, so 0.1 becomes 100 while the rotation stays untouched.
	Eigen::Isometry3d millimetres(const Eigen::Isometry3d& metres)
	{
		Eigen::Isometry3d T = metres;
		T.translation() *= 1000.0;
		return T;
	}

	// Each call makes a new instance, so an override set for one case cannot reach the next.
	std::shared_ptr<RobotInstance> pandaInstance() { return std::make_shared<RobotInstance>(frankaPandaArmRobotModel()); }

	// The measured, desired and commanded values all differ, so a conversion that mixes them up is
	// noticed. The torques are filled in to show later that they are not carried over.
	franka::RobotState sampleState(const Eigen::Isometry3d& F_T_EE)
	{
		franka::RobotState s;
		s.O_T_EE = frankaPose(pose(0.3, 0.1, 0.5, 2.5, {1, 0.2, -0.3}));
		s.O_T_EE_d = frankaPose(pose(0.31, 0.1, 0.5, 2.4, {1, 0.2, -0.3}));
		s.O_T_EE_c = frankaPose(pose(0.32, 0.1, 0.49, 2.3, {1, 0.2, -0.3}));
		s.F_T_EE = frankaPose(F_T_EE);
		s.q = {0.1, -0.7, 0.2, -2.3, 0.1, 1.6, 0.8};
		s.q_d = {0.11, -0.71, 0.21, -2.31, 0.11, 1.61, 0.81};
		s.dq = {1, 2, 3, 4, 5, 6, 7};
		s.dq_d = {-1, -2, -3, -4, -5, -6, -7};
		s.tau_J = {9, 9, 9, 9, 9, 9, 9};
		s.time = franka::Duration(250);
		return s;
	}

	void expectNear(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b, double tolerance)
	{
		EXPECT_LE((a.matrix() - b.matrix()).cwiseAbs().maxCoeff(), tolerance)
			<< "\n" << a.matrix() << "\nvs\n" << b.matrix();
	}
}

// Checks each direction against known values: 0.1 m must become 100 mm, and the way back must give
// the original 16 numbers.
TEST(FrankaStateConversions, PosesChangeMetresToMillimetresAndBack)
{
	const Eigen::Isometry3d metres = pose(0.1, -0.2, 0.3, 0.7, {0.3, -1, 0.5});
	const Eigen::Isometry3d converted = frankaPoseToIsom3(frankaPose(metres));
	EXPECT_NEAR(converted.translation().x(), 100.0, 1e-12);
	EXPECT_NEAR(converted.translation().y(), -200.0, 1e-12);
	EXPECT_NEAR(converted.translation().z(), 300.0, 1e-12);
	EXPECT_TRUE(converted.linear().isApprox(metres.linear(), 1e-15));
	const auto back = isom3ToFrankaPose(converted);
	const auto original = frankaPose(metres);
	for (int i = 0; i < 16; ++i)
		EXPECT_NEAR(back[i], original[i], 1e-12) << i;
	EXPECT_EQ(frankaTimeToTimestamp(franka::Duration(250)), 250u);
}

// The flange is the robot's effector pose times the inverse of its F_T_EE. The effector is then
// that flange times the instance's override, for all three kinds of pose.
TEST(FrankaStateConversions, FlangeUndoesTheRobotsEffectorFrameAndTheEffectorAppliesTheInstancesOverride)
{
	struct Case
	{
		const char* name;
		Eigen::Isometry3d F_T_EE; // metres
		std::optional<Eigen::Isometry3d> override_; // millimetres
	};
	const Eigen::Isometry3d tool = pose(0.0, 0.0, 0.1, 0.0, {0, 0, 1});
	const std::vector<Case> cases{
		{"robot frame at the flange, no override", Eigen::Isometry3d::Identity(), std::nullopt},
		{"robot frame 0.1 m along z, no override", tool, std::nullopt},
		{"robot frame 0.1 m along z, an override", tool, pose(10, -20, 150, 0.4, {1, 1, 0})},
		{"a turned robot frame, an override", pose(0.01, 0.02, 0.1034, -0.785, {0, 0, 1}), pose(0, 0, 50, 1.0, {0, 1, 0})},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto instance = pandaInstance();
		instance->set_flange_T_effector_override(c.override_);
		const franka::RobotState s = sampleState(c.F_T_EE);
		const RobotState state = frankaRobotStateToRobotState(s, instance);
		ASSERT_NE(state.cartesianFrames(), nullptr);
		const CartesianFrames& frames = *state.cartesianFrames();
		ASSERT_TRUE(frames.flange && frames.effector);
		// Scaled to millimetres before inverting, because the poses it is multiplied with have
		// already been converted.
		const Eigen::Isometry3d EE_T_F = millimetres(c.F_T_EE).inverse();
		// Without an override the effector coincides with the flange, even when the robot itself
		// has a tool frame set.
		const Eigen::Isometry3d E = c.override_.value_or(Eigen::Isometry3d::Identity());
		const Eigen::Isometry3d O_T_EE[3] = {frankaPoseToIsom3(s.O_T_EE), frankaPoseToIsom3(s.O_T_EE_d), frankaPoseToIsom3(s.O_T_EE_c)};
		const Eigen::Isometry3d flange[3] = {frames.flange->pose.measured, *frames.flange->pose.desired, *frames.flange->pose.commanded};
		const Eigen::Isometry3d effector[3] = {frames.effector->pose.measured, *frames.effector->pose.desired, *frames.effector->pose.commanded};
		for (int i = 0; i < 3; ++i)
		{
			expectNear(flange[i], O_T_EE[i] * EE_T_F, 1e-9);
			expectNear(effector[i], flange[i] * E, 1e-9);
		}
		// A second check that needs no matrix inverse, possible only where the robot's frame is
		// not turned. For the 0.1 m tool the flange must lie 100 mm behind the effector.
		if (c.F_T_EE.linear().isIdentity() && !c.override_)
		{
			// Moved back by the tool's length along the effector frame's own z axis.
			const Eigen::Vector3d back = O_T_EE[0].translation() - O_T_EE[0].linear().col(2) * c.F_T_EE.translation().z() * 1000.0;
			EXPECT_LT((flange[0].translation() - back).norm(), 1e-9);
		}
	}
}

TEST(FrankaStateConversions, JointsCarryMeasuredAndDesiredPositionsAndVelocitiesAndTheRobotsClock)
{
	auto instance = pandaInstance();
	const franka::RobotState s = sampleState(Eigen::Isometry3d::Identity());
	// Taken directly before and after the conversion, these two times bracket the arrival stamp,
	// which comes from the computer's clock and not the robot's.
	const uint64_t before = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	const RobotState state = frankaRobotStateToRobotState(s, instance);
	const uint64_t after = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	const JointState& joints = state.jointState();
	for (int i = 0; i < 7; ++i)
	{
		EXPECT_EQ(joints.position.measured[i], s.q[i]);
		EXPECT_EQ((*joints.position.desired)[i], s.q_d[i]);
		EXPECT_EQ(joints.velocity->measured[i], s.dq[i]);
		EXPECT_EQ((*joints.velocity->desired)[i], s.dq_d[i]);
	}
	EXPECT_EQ(joints.position.measured.size(), 7);
	// Fields the conversion does not fill stay empty instead of holding zeros, torque included,
	// although the sample has values for it.
	EXPECT_FALSE(joints.position.commanded);
	EXPECT_FALSE(joints.velocity->commanded);
	EXPECT_FALSE(joints.torque);
	EXPECT_FALSE(joints.tauDesiredWithoutGravity);
	// The native record is not attached by the conversion. A caller that needs native dynamics has
	// to add it.
	EXPECT_EQ(state.nativeState, nullptr);
	EXPECT_EQ(state.robotInstance(), instance);
	EXPECT_EQ(state.timestampDevice, 250u);
	EXPECT_GE(state.timestampArrival, before);
	EXPECT_LE(state.timestampArrival, after);

	// One element more than the arm has joints: the first seven are used and the eighth is
	// dropped.
	Eigen::VectorXd command(8);
	command << 1, 2, 3, 4, 5, 6, 7, 8;
	EXPECT_EQ(vectorToFrankaJointPositions(command).q, (std::array<double, 7>{1, 2, 3, 4, 5, 6, 7}));
}

// The simulated arm's kinematics come from the published DH figures, the model's from the
// built-in URDF: two independent descriptions of the same arm.
TEST(FrankaStateConversions, TheSimulatedArmsFlangeIsTheModelsForwardKinematics)
{
	auto arm = franka::simulation::SimulatedPanda::add("sim-panda-kinematics");
	arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
	franka::Robot robot("sim-panda-kinematics", franka::RealtimeConfig::kIgnore);
	auto instance = pandaInstance();
	// Limits for the random joint positions, in radians. The fourth joint's range lies wholly
	// below zero, so an all-zero pose would be outside it.
	const std::array<double, 7> qMin{-2.8973, -1.7628, -2.8973, -3.0718, -2.8973, -0.0175, -2.8973};
	const std::array<double, 7> qMax{2.8973, 1.7628, 2.8973, -0.0698, 2.8973, 3.7525, 2.8973};
	// A fixed seed repeats the same 20 samples, so a failing sample number can be looked at again.
	std::mt19937 random(20261217);
	for (int sample = 0; sample < 20; ++sample)
	{
		std::array<double, 7> q;
		for (int i = 0; i < 7; ++i)
			q[i] = std::uniform_real_distribution<double>(qMin[i], qMax[i])(random);
		arm->setJointPositions(q);
		const RobotState converted = frankaRobotStateToRobotState(robot.readOnce(), instance);
		// Holds joint positions only, so the model has to compute the flange itself and cannot
		// take it from a pose the robot reported.
		JointState joints;
		joints.position.measured = Eigen::Map<const Eigen::Matrix<double, 7, 1>>(q.data());
		const RobotState byModel(instance, joints);
		const auto fromRobot = converted.base_T_flange();
		const auto fromModel = byModel.base_T_flange();
		ASSERT_TRUE(fromRobot && fromModel);
		// A single limit for rotation entries and millimetres, loose enough for rounding and far
		// too tight for a wrong link length.
		EXPECT_LT((fromRobot->matrix() - fromModel->matrix()).cwiseAbs().maxCoeff(), 1e-6) << "sample " << sample;
	}
	franka::simulation::SimulatedPanda::remove("sim-panda-kinematics");
}
