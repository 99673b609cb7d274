/*
 * Checks how a package received from an arm becomes a robot state: time stamps, joints, tool
 * analog inputs and the poses of flange and effector. Simulated arms on a manual clock supply the
 * packages, so a test sets up the arm, advances it and converts the package that results. The
 * poses are derived from the TCP pose the arm reports, and are compared with the model's forward
 * kinematics or with transforms worked out in the test. Copies are covered too, since the analog
 * values belong to the derived state type alone.
 */
#include "Franka/FrankaModels.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "UniversalRobots/URModels.h"
#include "UniversalRobots/URRobotStateConversions.h"

#include <Core/DateTime.h>
#include <Support/CapturingLogSink.h>

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>
#include <ur_rtde/simulated_arm.h>

#include <gtest/gtest.h>

#include <random>

using namespace Vantorel::Robotics;
using namespace std::chrono_literals;
using ur_rtde::RTDEControlInterface;
using ur_rtde::RTDEReceiveInterface;
using ur_rtde::simulation::ArmModel;
using ur_rtde::simulation::ClockMode;
using ur_rtde::simulation::ScopedArm;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::vector<double> kWorking = {0.3, -1.2, 1.4, -1.6, -1.5, 0.4};

	/// A simulated arm on the test's clock, placed at `kWorking`, and a receive interface
	/// that holds one package.
	struct ArmWithPackage
	{
		// An empty recipe makes the receive interface ask for its default fields; a named one
		// limits what the package holds.
		explicit ArmWithPackage(ArmModel model = ArmModel::UR5e, std::vector<std::string> recipe = {})
			: arm("ur-sim-a", model, ClockMode::Manual)
		{
			// Set before the receiver connects, so the packages it gets show these angles.
			arm->setJointPositions(kWorking);
			receive = std::make_unique<RTDEReceiveInterface>("ur-sim-a", recipe);
		}
		// Advances the arm by one period on each call, then gives access to the receiver's
		// package. The result is a reference and not a copy, so a test should convert it before it
		// calls this again.
		ur_rtde::RobotState& package()
		{
			arm->advance(arm->period());
			return *ur_rtde::extensions::robot_state(*receive);
		}

		// Declared before the receiver and so destroyed after it: the connection closes while the
		// arm still exists.
		ScopedArm arm;
		std::unique_ptr<RTDEReceiveInterface> receive;
	};

	std::shared_ptr<RobotInstance> instanceOf(const std::shared_ptr<const RobotModel>& model) { return std::make_shared<RobotInstance>(model); }
}

TEST(URRobotStateToURRobotState, TimestampsJointsAnalogInputsAndTheStatesType)
{
	ArmWithPackage source;
	const double period = std::chrono::duration<double>(source.arm->period()).count();
	// Fetching the package advances the clock by one period, so the time is set that much early
	// and the package carries 12.3456 s.
	source.arm->setTimestamp(12.3456 - period);
	source.arm->setToolAnalogInputs(4.25, 7.5);
	source.arm->setToolAnalogInputTypes(2);
	const auto instance = instanceOf(UR5eArmRobotModel());

	const std::uint64_t before = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	const URRobotState state = URRobotStateToURRobotState(source.package(), instance);
	const std::uint64_t after = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	// 12.3456 s is 12345.6 ms; the fraction is cut off, not rounded up to 12346.
	EXPECT_EQ(state.timestampDevice, 12345u);
	// The arrival time comes from this computer's clock and not from the arm, so it is bracketed
	// by two readings.
	EXPECT_GE(state.timestampArrival, before);
	EXPECT_LE(state.timestampArrival, after);
	EXPECT_EQ(state.robotInstance(), instance);

	const JointState& joints = state.jointState();
	EXPECT_TRUE(joints.position.measured.isApprox(Eigen::Map<const Eigen::VectorXd>(kWorking.data(), 6), 0.0));
	// Only the measured position is filled in. The other quantities stay empty, so a reader can
	// tell "not given" from zero.
	EXPECT_FALSE(joints.position.desired || joints.position.commanded || joints.velocity || joints.torque || joints.tauDesiredWithoutGravity);

	// The type word holds one bit per input, clear for current and set for voltage. 2 is binary
	// 10: input 0 is current and input 1 voltage. 7 is binary 111: both are voltage, and the third
	// bit changes nothing.
	EXPECT_EQ(state.analogIoState.input0.type, ToolAnalogType::Current);
	EXPECT_EQ(state.analogIoState.input0.value, 4.25);
	EXPECT_EQ(state.analogIoState.input1.type, ToolAnalogType::Voltage);
	EXPECT_EQ(state.analogIoState.input1.value, 7.5);
	source.arm->setToolAnalogInputTypes(7);
	const URRobotState seven = URRobotStateToURRobotState(source.package(), instance);
	EXPECT_EQ(seven.analogIoState.input0.type, ToolAnalogType::Voltage);
	EXPECT_EQ(seven.analogIoState.input1.type, ToolAnalogType::Voltage);

	// A copy as a plain robot state has no analog state; a copy as a UR state keeps it.
	const std::shared_ptr<const RobotState> plain = std::make_shared<RobotState>(seven);
	EXPECT_EQ(dynamic_cast<const URRobotState*>(plain.get()), nullptr);
	const std::shared_ptr<const RobotState> published = std::make_shared<URRobotState>(seven);
	ASSERT_NE(dynamic_cast<const URRobotState*>(published.get()), nullptr);
	EXPECT_EQ(dynamic_cast<const URRobotState&>(*published).analogIoState.input1.value, 7.5);
}

TEST(URRobotStateToURRobotState, TheFlangeIsTheModelsForwardKinematicsOnSimulatedArms)
{
	// The stand-in's kinematics (from the published DH figures), the base rotation and our
	// descriptions (through KDL) must agree.
	std::mt19937 random(5);
	std::uniform_real_distribution<double> angle(-3.0, 3.0);
	for (const auto& [model, load] : {std::pair{ArmModel::UR5e, &UR5eArmRobotModel}, std::pair{ArmModel::UR10, &UR10ArmRobotModel}})
	{
		SCOPED_TRACE(ur_rtde::simulation::armModelName(model));
		ScopedArm arm("ur-sim-a", model, ClockMode::Manual);
		RTDEControlInterface control("ur-sim-a");
		RTDEReceiveInterface receive("ur-sim-a");
		const auto instance = instanceOf(load());
		for (int i = 0; i < 10; ++i)
		{
			std::vector<double> target(6);
			for (double& q : target)
				q = angle(random);
			// The last argument makes the move asynchronous. A blocking move would wait for the
			// arm to arrive, while on the manual clock time passes only when this thread advances
			// it.
			ASSERT_TRUE(control.moveJ(target, 3.0, 20.0, true));
			ASSERT_TRUE(arm->advanceUntilSteady(20s));
			// One more period, so that the package converted below was sent after the arm came to
			// rest.
			arm->advance(arm->period());
			const URRobotState state = URRobotStateToURRobotState(*ur_rtde::extensions::robot_state(receive), instance);
			const auto fk = instance->robotModel()->forwardKinematics(state.jointState().position.measured);
			ASSERT_TRUE(fk && fk->base_T_flange);
			const Eigen::Isometry3d& flange = state.cartesianFrames()->flange->pose.measured;
			EXPECT_LT((flange.translation() - fk->base_T_flange->translation()).norm(), 1e-6) << "mm";
			EXPECT_LT((flange.linear() - fk->base_T_flange->linear()).cwiseAbs().maxCoeff(), 1e-9);
			// In these models the nominal effector is the flange itself, so the two poses must be
			// exactly equal.
			EXPECT_TRUE(state.cartesianFrames()->effector->pose.measured.isApprox(flange, 0.0));
			// The commanded pose comes from the arm's target. At rest target and measurement
			// agree, so the two can be compared this closely.
			EXPECT_TRUE(state.cartesianFrames()->flange->pose.commanded->isApprox(flange, 1e-15)) << "the arm follows its set-point";
		}
	}
}

TEST(URRobotStateToURRobotState, TheTcpIsTheNominalEffectorAndTheOverrideHangsOffTheFlange)
{
	ArmWithPackage source;
	// One package serves all the conversions in this test, so differences between the results come
	// from the instance alone.
	ur_rtde::RobotState& package = source.package();
	// The package gives the TCP in the arm's own base frame; the rotation applied on the left
	// takes it to the base frame of the model.
	const Eigen::Isometry3d tcp = UR_BASE_ROTATION * URPoseToIsom3(package.getActual_TCP_pose());

	// The UR models' TCP is the flange: an override moves the effector, not the flange.
	const auto instance = instanceOf(UR5eArmRobotModel());
	Eigen::Isometry3d tool = Eigen::Isometry3d::Identity();
	tool.translation() = Eigen::Vector3d(0, 0, 150);
	tool.linear() = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
	instance->set_flange_T_effector_override(tool);
	const URRobotState overridden = URRobotStateToURRobotState(package, instance);
	const CartesianFrames& frames = *overridden.cartesianFrames();
	EXPECT_TRUE(frames.flange->pose.measured.isApprox(tcp, 1e-12));
	EXPECT_TRUE(overridden.base_T_flange()->isApprox(tcp, 1e-12));
	EXPECT_TRUE(overridden.base_T_effector()->isApprox(tcp * tool, 1e-12)) << "the instance's effector hangs off the flange";
	// The override enters through `base_T_effector()` only. The stored effector frame keeps what
	// the arm reported, so the two differ by the tool, here 150 mm and 0.4 rad.
	EXPECT_TRUE(frames.effector->pose.measured.isApprox(tcp, 1e-12)) << "the robot's own TCP";
	EXPECT_TRUE(frames.effector->pose.commanded->isApprox(tcp, 1e-12));
	EXPECT_FALSE(frames.flange->pose.desired || frames.effector->pose.desired || frames.flange->secondary || frames.effector->secondary);

	// A model whose nominal effector lies ahead of the flange: the flange is behind the TCP.
	CapturingLogSink quiet; // a Panda instance given six joints is logged as such
	const auto panda = instanceOf(frankaPandaArmHandRobotModel());
	ASSERT_NE(panda->robotModel(), nullptr);
	// From tcp = flange * nominal follows flange = tcp * inverse(nominal). The Isometry hint lets
	// the inverse use the transposed rotation.
	const Eigen::Isometry3d flange = tcp * panda->robotModel()->flange_T_effector_original().inverse(Eigen::Isometry);
	const URRobotState hand = URRobotStateToURRobotState(package, panda);
	EXPECT_TRUE(hand.base_T_effector()->isApprox(tcp, 1e-12));
	EXPECT_TRUE(hand.base_T_flange()->isApprox(flange, 1e-12));
	panda->set_flange_T_effector_override(tool);
	const URRobotState handOverridden = URRobotStateToURRobotState(package, panda);
	EXPECT_TRUE(handOverridden.base_T_flange()->isApprox(flange, 1e-12));
	// The override replaces the nominal offset and does not add to it: the result is flange *
	// tool, not tcp * tool.
	EXPECT_TRUE(handOverridden.base_T_effector()->isApprox(flange * tool, 1e-12));
}

TEST(URRobotStateToURRobotState, ARecipeWithoutTheTargetPoseGivesNoCommandedPosesAndNoLogLine)
{
	ArmWithPackage source(ArmModel::UR5e,
		{"timestamp", "actual_q", "actual_TCP_pose", "tool_analog_input0", "tool_analog_input1", "tool_analog_input_types"});
	const auto instance = instanceOf(UR5eArmRobotModel()); // a first load may log
	ur_rtde::RobotState& package = source.package();
	// Starts after the model and the package are there, so only lines from the conversion itself
	// are judged.
	CapturingLogSink log;
	const URRobotState state = URRobotStateToURRobotState(package, instance);
	// A field the recipe leaves out gives an empty optional, not an identity pose that could pass
	// for a real target.
	EXPECT_FALSE(state.cartesianFrames()->flange->pose.commanded);
	EXPECT_FALSE(state.cartesianFrames()->effector->pose.commanded);
	EXPECT_TRUE(log.messages().empty());
}

TEST(URRobotStateToURRobotState, AGetterThatThrowsPassesItsExceptionOn)
{
	ArmWithPackage source;
	ur_rtde::RobotState& package = source.package();
	// Armed after the package was fetched, so it is the conversion's own read of the pose that
	// fails.
	source.arm->failNextRead("actual_TCP_pose");
	EXPECT_THROW(URRobotStateToURRobotState(package, instanceOf(UR5eArmRobotModel())), std::runtime_error);
}

TEST(URRobotState, ConstructorsStartWithZeroAnalogStateAndCopiesKeepIt)
{
	const URRobotState fromModel(UR10ArmRobotModel());
	ASSERT_NE(fromModel.robotInstance(), nullptr);
	EXPECT_EQ(fromModel.robotInstance()->robotModel(), UR10ArmRobotModel());
	EXPECT_EQ(fromModel.timestampDevice, 0u);
	// The joint vector gets its size from the model, without a package having been received.
	EXPECT_EQ(fromModel.jointState().position.measured.size(), 6);
	EXPECT_EQ(fromModel.analogIoState.input0.type, ToolAnalogType::Current);
	EXPECT_EQ(fromModel.analogIoState.input1.value, 0.0);

	URRobotState changed(fromModel);
	changed.analogIoState.input1 = {static_cast<ToolAnalogType>(5), 2.5};
	const URRobotState moved(std::move(changed));
	EXPECT_EQ(static_cast<int>(moved.analogIoState.input1.type), 5) << "unknown types are carried unchanged";
	URRobotState assigned(fromModel);
	// `assigned` starts with the zeros of `fromModel`, so the 2.5 can only come from the
	// assignment.
	assigned = moved;
	EXPECT_EQ(assigned.analogIoState.input1.value, 2.5);
	// The cast picks the constructor that takes a plain state, although the object is a UR state:
	// the analog values start again at zero while the robot instance is shared.
	const URRobotState fromPlain(static_cast<const RobotState&>(moved));
	EXPECT_EQ(fromPlain.analogIoState.input1.value, 0.0);
	EXPECT_EQ(fromPlain.robotInstance(), moved.robotInstance());
}
