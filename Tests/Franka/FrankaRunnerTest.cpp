// The Panda runner over a simulated arm: connection, monitoring, status, native controllers,
// collision presets, the robot's own dynamics and its end-effector and load settings.

#include "ControllerConstants.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaNativeRobotState.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotInstance.h"

#include "Support/CapturingLogSink.h"

#include <franka/exception.h>
#include <franka/model.h>
#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Vantorel::Robotics;
using franka::simulation::SimulatedPanda;
using Vantorel::Testing::CapturingLogSink;
using Status = RobotRunner::RunnerStatus;

namespace
{
	// Limit for the waits on the arm and on the loss signal. It bounds a failing run, because
	// waiting on the future ends as soon as its value is set.
	constexpr auto kDeadline = std::chrono::seconds(20);
	const char* const kCategory = "Robotics.FrankaRunner";

	using Vantorel::Testing::waitUntil;

	// Lengths here are millimetres, as the plug-in's own types use, and the angle is in radians.
	// The axis is normalised first because AngleAxisd expects a unit vector, so callers may pass
	// one such as {1, 0, 1}.
	Eigen::Isometry3d pose(double x, double y, double z, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		T.translation() = Eigen::Vector3d(x, y, z);
		T.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		return T;
	}

	// Largest absolute difference over all 16 matrix entries, so one tolerance bounds both the
	// rotation entries and the translation in millimetres.
	double difference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff(); }

	// Gives each test its own simulated arm and a runner that is not yet connected. A test can
	// therefore prepare the arm first and then decide when, or whether, to connect.
	class FrankaRunnerTest : public ::testing::Test
	{
	protected:
		// The counter is attached before a test can call connect(), so it also counts the state
		// that connect() itself publishes.
		void SetUp() override
		{
			arm = SimulatedPanda::add(address);
			runner = std::make_unique<FrankaRunner>(FrankaLocation(address), std::make_shared<RobotInstance>(frankaPandaArmRobotModel()), RateLimits{});
			connection = runner->signalNewState.connect([this](std::shared_ptr<const RobotState>) { ++published; });
		}
		// The order matters. The handler goes first because it captures this, then the runner,
		// which may still be reading from the arm, and the arm is removed last.
		void TearDown() override
		{
			connection->disconnect();
			runner.reset();
			SimulatedPanda::remove(address);
		}

		// Key under which the arm is registered and the runner looks it up. The expected log
		// messages below spell out the same text, so a change here must be made there too.
		const std::string address = "sim-panda-a";
		std::shared_ptr<SimulatedPanda> arm;
		std::unique_ptr<FrankaRunner> runner;
		// Must be disconnected explicitly in TearDown. Members are destroyed in reverse order, so
		// the counter below would otherwise be gone while the runner could still publish.
		std::shared_ptr<Vantorel::SignalConnection> connection;
		// Atomic because the monitor's thread increments it while the test's thread reads it.
		std::atomic<uint64_t> published{0};
	};

	/// A runner whose location is not a Franka one.
	class RunnerWithPlainLocation : public FrankaRunner
	{
	public:
		// The base constructor takes a FrankaLocation, so the plain location can only be put in
		// its place afterwards. connect() then meets a location of the wrong type.
		RunnerWithPlainLocation() : FrankaRunner(FrankaLocation("sim-panda-a"), std::make_shared<RobotInstance>(frankaPandaArmRobotModel()), RateLimits{})
		{
			m_robotLocation = std::make_unique<RobotLocation>();
		}
	};
}

TEST_F(FrankaRunnerTest, ANewRunnerIsNotConnectedAndOffersTheTwoNativeImpedanceConfigurations)
{
	EXPECT_EQ(runner->status(), Status::NotConnected);
	EXPECT_FALSE(runner->isMoving());
	EXPECT_FALSE(runner->isError());
	EXPECT_FALSE(runner->canStartNewMotion());
	const auto controllers = runner->controllers();
	ASSERT_EQ(controllers.size(), 2u);
	EXPECT_EQ(controllers[0].name, "Native Cartesian Impedance");
	EXPECT_EQ(controllers[1].name, "Native Joint Impedance");
	EXPECT_TRUE(controllers[0].native && controllers[1].native);
	Eigen::Vector3d translational, rotational;
	ASSERT_TRUE(controllers[0].parameters.param("Translational Stiffness", translational));
	ASSERT_TRUE(controllers[0].parameters.param("Rotational Stiffness", rotational));
	EXPECT_EQ(translational, Eigen::Vector3d(1000, 1000, 1000));
	EXPECT_EQ(rotational, Eigen::Vector3d(100, 100, 100));
	double stiffness = 0;
	ASSERT_TRUE(controllers[1].parameters.param("Stiffness", stiffness));
	EXPECT_EQ(stiffness, 100.0);
	EXPECT_EQ(runner->activeCollisionSetting(), CollisionDetectionPreset::Off);
	EXPECT_TRUE(arm->calls().empty()) << "construction touches no robot";
	// Even with a null generator the call returns, and the empty future shows that no motion was
	// started.
	EXPECT_FALSE(runner->startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>()).future);
}

// Subscribes everything before connecting, lets the monitor run, stops it, and then compares what
// was published with what the arm delivered.
TEST_F(FrankaRunnerTest, ConnectPublishesOneStateOnTheCallersThreadThenEveryStateTheMonitorReadsOnce)
{
	std::atomic<bool> firstOnCaller{false};
	std::atomic<bool> seenFirst{false};
	const auto caller = std::this_thread::get_id();
	auto first = runner->signalNewState.connect([&](std::shared_ptr<const RobotState>) {
		// exchange returns the previous value, so only the first state records its thread. Later
		// states come from the monitor and must not overwrite the answer.
		if (!seenFirst.exchange(true))
			firstOnCaller = std::this_thread::get_id() == caller;
	});
	std::atomic<int> monitoringCalls{0};
	std::atomic<int> startedOrFinished{0};
	runner->addMonitoringCallback([&](const franka::RobotState&) { ++monitoringCalls; });
	runner->addMotionStartedCallback([&](const franka::RobotState&) { ++startedOrFinished; });
	runner->addMotionFinishedCallback([&](const franka::RobotState&) { ++startedOrFinished; });

	ASSERT_TRUE(runner->connect());
	// The flag starts as false, so this holds only if a state was published before connect()
	// returned and on this very thread.
	EXPECT_TRUE(firstOnCaller);
	EXPECT_EQ(runner->status(), Status::Idle);
	EXPECT_TRUE(runner->canStartNewMotion());
	// A hundred deliveries make the comparison below cover the monitor's loop and not just the
	// single read made by connect().
	ASSERT_TRUE(arm->waitForDeliveredStates(100, kDeadline));
	// Stopping the monitor first keeps both counters still while they are compared.
	ASSERT_TRUE(runner->disconnect());
	first->disconnect();
	// One state of slack is allowed between delivery and publication. With 100 delivered, 99 to
	// 101 published pass, while publishing each state twice would give about 200 and fail.
	EXPECT_NEAR(static_cast<double>(published.load()), static_cast<double>(arm->deliveredStates()), 1.0);
	EXPECT_EQ(monitoringCalls, 0) << "states the monitor reads itself reach no monitoring callback";
	EXPECT_EQ(startedOrFinished, 0);
	// The arm records arguments as vectors of doubles, which is why the enum value is cast before
	// comparing.
	const auto robotCalls = arm->calls("Robot");
	ASSERT_EQ(robotCalls.size(), 1u);
	EXPECT_EQ(robotCalls[0].arguments[0], std::vector<double>{static_cast<double>(franka::RealtimeConfig::kEnforce)});
	EXPECT_EQ(robotCalls[0].arguments[1], std::vector<double>{50.0});
	EXPECT_EQ(runner->status(), Status::NotConnected);
}

// Drives the arm through modes and error flags and checks that status() and the three queries
// agree on each of them.
TEST_F(FrankaRunnerTest, StatusFollowsTheRobotsModeAndErrors)
{
	ASSERT_TRUE(runner->connect());
	franka::Errors reflex;
	reflex.joint_reflex = true;
	// One robot condition and the status it must give. Empty braces for the errors mean that no
	// error flag is set, so idle with a reflex flag shows that an error outweighs an idle mode.
	struct Case
	{
		franka::RobotMode mode;
		franka::Errors errors;
		Status expected;
	};
	// Each case differs from the one before, so that the new answer shows the robot was read.
	const std::vector<Case> cases{
		{franka::RobotMode::kReflex, {}, Status::Error},
		{franka::RobotMode::kMove, {}, Status::MovingExternally},
		{franka::RobotMode::kUserStopped, {}, Status::UserStopped},
		{franka::RobotMode::kGuiding, {}, Status::MovingExternally},
		{franka::RobotMode::kIdle, reflex, Status::Error},
		{franka::RobotMode::kIdle, {}, Status::Idle},
		{franka::RobotMode::kOther, {}, Status::Error},
		{franka::RobotMode::kIdle, {}, Status::Idle},
		{franka::RobotMode::kAutomaticErrorRecovery, {}, Status::Error},
	};
	for (const Case& c : cases)
	{
		arm->setRobotMode(c.mode);
		arm->setCurrentErrors(c.errors);
		// Mode and errors are set in two calls, so a state read between them can mix old and new.
		// Going from guiding to idle with a reflex flag may briefly give Idle before Error, and
		// polling gets past that.
		EXPECT_TRUE(waitUntil([&] { return runner->status() == c.expected; })) << "mode " << static_cast<int>(c.mode);
		EXPECT_EQ(runner->isError(), c.expected == Status::Error);
		EXPECT_EQ(runner->canStartNewMotion(), c.expected == Status::Idle);
		// Holds for kMove as well: a motion the runner did not start counts as MovingExternally,
		// not as its own.
		EXPECT_FALSE(runner->isMoving());
	}
}

// Covers three stages of failure: a location of the wrong type, an address with no arm behind it,
// and a loss once the robot object exists.
TEST_F(FrankaRunnerTest, FailedConnectionsLeaveNothingConnected)
{
	{
		CapturingLogSink log;
		RunnerWithPlainLocation plain;
		EXPECT_FALSE(plain.connect());
		EXPECT_EQ(log.count(4, kCategory, "Wrong type of RobotLocation provided"), 1);
		EXPECT_EQ(plain.status(), Status::NotConnected);
	}
	{
		CapturingLogSink log;
		FrankaRunner nowhere(FrankaLocation("sim-panda-nobody"), std::make_shared<RobotInstance>(frankaPandaArmRobotModel()), RateLimits{});
		EXPECT_FALSE(nowhere.connect());
		EXPECT_EQ(log.count(4, kCategory, "Could not connect to Franka Panda at IP sim-panda-nobody"), 1);
		EXPECT_EQ(nowhere.status(), Status::NotConnected);
	}
	{
		// A connection lost after the robot was made (in the first read): no half-made
		// connection stays.
		ASSERT_TRUE(runner->connect());
		ASSERT_TRUE(runner->disconnect());
		// Zero further states are delivered, so constructing the robot succeeds and the first read
		// fails. The loss applies once, which is why the second attempt below succeeds without
		// resetting the arm.
		arm->loseConnectionAfter(0);
		EXPECT_FALSE(runner->connect());
		EXPECT_EQ(runner->status(), Status::NotConnected);
		EXPECT_TRUE(runner->connect()) << "the next attempt connects afresh";
	}
}

// A model that cannot be loaded does not fail the connection. It is logged, the native queries
// return errors, and the generic dynamics go on working.
TEST_F(FrankaRunnerTest, WithoutTheRobotsModelTheRunnerConnectsAndItsNativeDynamicsSaySo)
{
	CapturingLogSink log;
	arm->setModelFailure(true);
	ASSERT_TRUE(runner->connect());
	EXPECT_EQ(log.count(4, kCategory, "Could not load the robot model from the Franka Panda at IP sim-panda-a"), 1);
	EXPECT_EQ(log.count(4, kCategory, "Generic robot dynamics will be used instead of the Franka ones"), 1);
	RobotState state = frankaRobotStateToRobotState(arm->currentState(), runner->lastState()->robotInstance());
	// The conversion leaves nativeState null, so the record is attached by hand. That leaves the
	// missing model as the only obstacle to a native answer.
	state.nativeState = std::make_shared<FrankaNativeRobotState>(arm->currentState());
	const auto gravity = runner->computeGravityNative(state);
	ASSERT_FALSE(gravity.hasValue());
	EXPECT_EQ(gravity.error().message(), "FrankaRunner: No Franka model loaded, can't compute gravity");
	EXPECT_EQ(runner->computeCoriolisNative(state).error().message(), "FrankaRunner: No Franka model loaded, can't compute Coriolis forces");
	EXPECT_EQ(runner->computeJacobianNative(state).error().message(), "FrankaRunner: No Franka model loaded, can't compute Jacobian");
	EXPECT_TRUE(runner->computeGravity(state).hasValue()) << "the robot model answers instead";
}

// Checks first that a state without the native record is refused although the model is loaded,
// then compares the results with a model loaded over a second connection.
TEST_F(FrankaRunnerTest, NativeDynamicsAreTheRobotModelsOnStatesThatCarryTheRobotsOwnRecord)
{
	arm->setJointPositions({0.3, -0.5, 0.4, -2.0, 0.2, 1.8, 0.6});
	ASSERT_TRUE(runner->connect());
	franka::RobotState native = arm->currentState();
	// Coriolis forces vanish at zero velocity, so the copied record gets non-zero joint velocities
	// to make that comparison meaningful.
	native.dq = {0.5, -0.8, 0.6, 0.9, -0.7, 1.1, -1.2};
	const RobotState converted = frankaRobotStateToRobotState(native, runner->lastState()->robotInstance());
	EXPECT_EQ(runner->computeGravityNative(converted).error().message(), "FrankaRunner: can't compute gravity");
	EXPECT_EQ(runner->computeCoriolisNative(converted).error().message(), "FrankaRunner: can't compute Coriolis forces");
	EXPECT_EQ(runner->computeJacobianNative(converted).error().message(), "FrankaRunner: can't compute Jacobian");
	// PreferNative is a preference and not a demand: the native path has just failed for this
	// state, yet a result still comes back from the robot model.
	EXPECT_TRUE(runner->computeGravity(converted, DynamicsInterface::Source::PreferNative).hasValue());

	RobotState withRecord = converted;
	withRecord.nativeState = std::make_shared<FrankaNativeRobotState>(native);
	// An independent client of the same arm supplies the reference values. kIgnore lets it run
	// without real-time scheduling.
	franka::Robot robot(address, franka::RealtimeConfig::kIgnore);
	const franka::Model model = robot.loadModel();
	const auto gravity = runner->computeGravityNative(withRecord);
	const auto coriolis = runner->computeCoriolisNative(withRecord);
	const auto jacobian = runner->computeJacobianNative(withRecord);
	ASSERT_TRUE(gravity.hasValue() && coriolis.hasValue() && jacobian.hasValue());
	const auto g = model.gravity(native);
	const auto c = model.coriolis(native);
	const auto J = model.zeroJacobian(franka::Frame::kEndEffector, native);
	ASSERT_EQ(gravity.value().size(), 7);
	ASSERT_EQ(jacobian.value().cols(), 7);
	for (int i = 0; i < 7; ++i)
	{
		// Exact equality is intended, since both sides evaluate the robot's model on the same
		// record and no unit conversion lies between them.
		EXPECT_EQ(gravity.value()[i], g[i]);
		EXPECT_EQ(coriolis.value()[i], c[i]);
		// The Jacobian arrives as 42 numbers with six per joint. Row 2 of joint 3, for example, is
		// J[6 * 3 + 2], which is J[20].
		for (int r = 0; r < 6; ++r)
			EXPECT_EQ(jacobian.value()(r, i), J[6 * i + r]) << "column by column";
	}
}

TEST_F(FrankaRunnerTest, CollisionPresetsSendTheirThresholds)
{
	// Without a connection the preset is refused and nothing is sent to the arm.
	EXPECT_FALSE(runner->activateCollisionPreset(CollisionDetectionPreset::Careful)) << "not connected";
	EXPECT_TRUE(arm->calls("setCollisionBehavior").empty());
	ASSERT_TRUE(runner->connect());

	ASSERT_TRUE(runner->activateCollisionPreset(CollisionDetectionPreset::Careful));
	EXPECT_EQ(runner->activeCollisionSetting(), CollisionDetectionPreset::Careful);
	auto calls = arm->calls("setCollisionBehavior");
	ASSERT_EQ(calls.size(), 1u);
	ASSERT_EQ(calls[0].arguments.size(), 8u);
	// The eight-argument form takes four arrays of seven joint values followed by four of six
	// Cartesian values. Argument 2 is thus seven times 10 and argument 5 six times 20.
	const std::vector<size_t> sizes{7, 7, 7, 7, 6, 6, 6, 6};
	const std::vector<double> values{20, 20, 10, 10, 20, 20, 10, 10};
	for (size_t a = 0; a < 8; ++a)
		EXPECT_EQ(calls[0].arguments[a], std::vector<double>(sizes[a], values[a])) << "argument " << a;

	// Both presets use the form with four arguments and send 100 throughout. Clearing the record
	// before each one lets the count of one call stand for that preset alone.
	for (auto preset : {CollisionDetectionPreset::Off, CollisionDetectionPreset::Compliant})
	{
		arm->clearCalls();
		ASSERT_TRUE(runner->activateCollisionPreset(preset));
		calls = arm->calls("setCollisionBehavior");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].arguments,
			(std::vector<std::vector<double>>{std::vector<double>(7, 100), std::vector<double>(7, 100), std::vector<double>(6, 100), std::vector<double>(6, 100)}));
	}

	CapturingLogSink log;
	arm->clearCalls();
	// The value 3 matches no preset the runner handles. The refusal must leave the last accepted
	// preset active, here Compliant from the end of the loop, and send nothing.
	EXPECT_FALSE(runner->activateCollisionPreset(static_cast<CollisionDetectionPreset>(3)));
	EXPECT_EQ(log.count(4, kCategory, "Unknown collision detection preset"), 1);
	EXPECT_EQ(runner->activeCollisionSetting(), CollisionDetectionPreset::Compliant);
	EXPECT_TRUE(arm->calls("setCollisionBehavior").empty());
}

TEST_F(FrankaRunnerTest, NativeControllersSetTheRobotsImpedanceAndChooseItsControllerMode)
{
	// applyNativeController works on the robot object it is given, so this test never connects the
	// runner and only takes the configurations from it.
	franka::Robot robot(address, franka::RealtimeConfig::kIgnore);
	const auto configurations = runner->controllers();

	EXPECT_EQ(applyNativeController(robot, configurations[0]), franka::ControllerMode::kCartesianImpedance);
	auto calls = arm->calls("setCartesianImpedance");
	ASSERT_EQ(calls.size(), 1u);
	// Two parameters of three values become one array of six, translational first and rotational
	// after it.
	EXPECT_EQ(calls[0].arguments[0], (std::vector<double>{1000, 1000, 1000, 100, 100, 100}));

	EXPECT_EQ(applyNativeController(robot, configurations[1]), franka::ControllerMode::kJointImpedance);
	calls = arm->calls("setJointImpedance");
	ASSERT_EQ(calls.size(), 1u);
	// The single stiffness parameter is applied to all seven joints.
	EXPECT_EQ(calls[0].arguments[0], std::vector<double>(7, 100));

	{
		CapturingLogSink log;
		arm->clearCalls();
		ControllerConfiguration other{"Constant Force", true, Vantorel::Properties()};
		// An unknown name still yields a usable controller mode, but the impedance already set on
		// the robot is left as it is.
		EXPECT_EQ(applyNativeController(robot, other), franka::ControllerMode::kCartesianImpedance);
		EXPECT_EQ(log.count(4, kCategory, "Unknown native controller Constant Force; using native Cartesian impedance"), 1);
		EXPECT_TRUE(arm->calls("setCartesianImpedance").empty());
		EXPECT_TRUE(arm->calls("setJointImpedance").empty());
	}

	// Only one of the two required stiffnesses is present. Unlike an unknown name, an incomplete
	// configuration throws.
	ControllerConfiguration missing{"Native Cartesian Impedance", true, Vantorel::Properties()};
	missing.parameters.setParam("Translational Stiffness", Eigen::Vector3d(1, 2, 3));
	try
	{
		applyNativeController(robot, missing);
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Could not set Cartesian impedance parameters");
	}
}

// Before the first state, queries answer with identity and log the lack of data, while settings
// return false. Once connected, the settings reach the arm in its own units and frames.
TEST_F(FrankaRunnerTest, EffectorQueriesAndSettings)
{
	{
		CapturingLogSink log;
		EXPECT_TRUE(runner->endEffectorOffset().isApprox(Eigen::Isometry3d::Identity()));
		EXPECT_TRUE(runner->endEffectorPosition().isApprox(Eigen::Isometry3d::Identity()));
		EXPECT_TRUE(runner->nominalEndEffectorOffset().isApprox(Eigen::Isometry3d::Identity()));
		// Three queries were made, so each one must log the message once.
		EXPECT_EQ(log.count(4, kCategory, "Not yet connected to the robot, there is no state data!"), 3);
	}
	EXPECT_FALSE(runner->setEndEffectorOffset(Eigen::Isometry3d::Identity()));
	EXPECT_FALSE(runner->setLoad(1.0, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity()));
	EXPECT_TRUE(arm->calls().empty());

	const Eigen::Isometry3d N = pose(0.0, 0.0, 103.4, -0.7853981633974483, {0, 0, 1});
	// Set before connecting, so that the very first state read by connect() already carries the
	// nominal frame.
	arm->setNominalEndEffector(isom3ToFrankaPose(N));
	ASSERT_TRUE(runner->connect());
	EXPECT_LT(difference(runner->nominalEndEffectorOffset(), N), 1e-12);

	const Eigen::Isometry3d T = pose(5.0, -3.0, 120.0, 0.3, {1, 0, 1});
	ASSERT_TRUE(runner->setEndEffectorOffset(T));
	const auto setEE = arm->calls("setEE");
	ASSERT_EQ(setEE.size(), 1u);
	// The robot wants the effector frame relative to the nominal one, so N is taken out: N * sent
	// gives T again. Without any turns, 103.4 mm and 120 mm along z would leave 16.6 mm, sent as
	// 0.0166 m.
	const auto sent = isom3ToFrankaPose(N.inverse(Eigen::Isometry) * T);
	for (int i = 0; i < 16; ++i)
		EXPECT_NEAR(setEE[0].arguments[0][i], sent[i], 1e-12) << i;
	EXPECT_TRUE(waitUntil([&] { return difference(runner->endEffectorOffset(), T) < 1e-9; })) << "read back after the next state";

	Eigen::Matrix3d inertia;
	inertia << 0.1, 0.01, 0.02, 0.01, 0.2, 0.03, 0.02, 0.03, 0.3;
	ASSERT_TRUE(runner->setLoad(0.75, Eigen::Vector3d(0.01, 0.02, 0.05), inertia));
	const auto load = arm->calls("setLoad");
	ASSERT_EQ(load.size(), 1u);
	// Mass, centre of mass and inertia pass through unscaled. Unlike poses, 0.01 is sent as 0.01.
	EXPECT_EQ(load[0].arguments, (std::vector<std::vector<double>>{{0.75}, {0.01, 0.02, 0.05}, {0.1, 0.01, 0.02, 0.01, 0.2, 0.03, 0.02, 0.03, 0.3}}));
}

// Separates what survives a disconnect, the last state and the loaded model, from what needs a
// live connection, such as setting a load.
TEST_F(FrankaRunnerTest, DisconnectKeepsModelAndLastStateAndConnectAgainReplacesTheConnection)
{
	arm->setNominalEndEffector(isom3ToFrankaPose(pose(0, 0, 100, 0, {0, 0, 1})));
	ASSERT_TRUE(runner->connect());
	ASSERT_TRUE(runner->disconnect());
	EXPECT_EQ(runner->status(), Status::NotConnected);
	{
		CapturingLogSink log;
		EXPECT_NEAR(runner->nominalEndEffectorOffset().translation().z(), 100.0, 1e-12);
		EXPECT_EQ(log.count("Not yet connected to the robot, there is no state data!"), 0);
	}
	// The last state is shared and const, so a copy receives the native record.
	RobotState state = *runner->lastState();
	state.nativeState = std::make_shared<FrankaNativeRobotState>(arm->currentState());
	EXPECT_TRUE(runner->computeGravityNative(state).hasValue()) << "the model stays";
	EXPECT_FALSE(runner->setLoad(1.0, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity()));

	const uint64_t before = published;
	ASSERT_TRUE(runner->connect());
	// connect() publishes one state itself, so waiting for five more proves that a new monitor is
	// running.
	EXPECT_TRUE(waitUntil([&] { return published >= before + 5; })) << "a new monitor publishes";
	// The call record was never cleared, so two calls mean one for each of the two connections
	// made so far.
	EXPECT_EQ(arm->calls("Robot").size(), 2u);
	EXPECT_EQ(arm->calls("loadModel").size(), 2u);
	ASSERT_TRUE(runner->connect()) << "connecting a connected runner replaces its monitor first";
	EXPECT_EQ(runner->status(), Status::Idle);
}

// Follows one loss from the last good state through the signal, the status and the log to a new
// connection, and ends with error recovery.
TEST_F(FrankaRunnerTest, AConnectionLostWhileIdleIsSaidOnceAndTheRunnerReportsNotConnectedUntilItConnectsAgain)
{
	CapturingLogSink log;
	ASSERT_TRUE(runner->connect());
	ASSERT_TRUE(waitUntil([&] { return runner->canStartNewMotion(); }));
	// When the last state came and when the loss was noticed, on the threads that saw them.
	std::atomic<std::int64_t> lastStateAt{0};
	// A promise accepts one value only and a second set_value throws, so the loss must be
	// signalled just once while this handler is attached.
	std::promise<std::int64_t> noticed;
	// Plain clock ticks fit into an atomic and a promise. They are turned back into a duration
	// where the two times are compared.
	const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
	const auto stamping = runner->signalNewState.connect([&](std::shared_ptr<const RobotState>) { lastStateAt.store(now()); });
	const auto loss = runner->signalConnectionLost.connect([&] { noticed.set_value(now()); });
	// Three more states still arrive, so the loss hits a monitor that is already running and not
	// connect() itself.
	arm->loseConnectionAfter(3);
	auto noticedAt = noticed.get_future();
	ASSERT_EQ(noticedAt.wait_for(kDeadline), std::future_status::ready);
	EXPECT_LE(std::chrono::steady_clock::duration(noticedAt.get() - lastStateAt.load()), std::chrono::milliseconds(100));

	// Taken once the loss has been signalled. From here on the counter must stand still until the
	// runner connects again.
	const uint64_t after = published;
	EXPECT_EQ(runner->status(), Status::NotConnected);
	EXPECT_FALSE(runner->isConnected());
	EXPECT_FALSE(runner->canStartNewMotion());
	EXPECT_EQ(log.countContaining("Lost the connection to the Franka Panda at IP sim-panda-a: libfranka: UDP receive: Timeout"), 1);
	// The exception from the read has to be handled inside the runner and must not escape to the
	// thread's general handler.
	EXPECT_EQ(log.countContaining("Caught unhandled exception in thread"), 0);
	const uint64_t delivered = arm->deliveredStates();
	EXPECT_TRUE(runner->disconnect());
	EXPECT_EQ(published, after) << "nothing stale after the loss";
	EXPECT_EQ(arm->deliveredStates(), delivered) << "the monitor read no more";
	// Both handlers refer to locals of this test, and the promise is already used up, so they are
	// detached before a new connection can fire them again.
	stamping->disconnect();
	loss->disconnect();

	ASSERT_TRUE(runner->connect()) << "a new connection";
	EXPECT_TRUE(waitUntil([&] { return published >= after + 5; }));
	EXPECT_TRUE(waitUntil([&] { return runner->canStartNewMotion(); }));
	EXPECT_EQ(log.countContaining("Lost the connection"), 1);
	EXPECT_TRUE(runner->disconnect());

	CapturingLogSink recovery;
	arm->setRecoveryFailure(true);
	// Refused before any recovery is tried: the failure message counted below appears once, for
	// the connected attempt only.
	EXPECT_FALSE(runner->tryRecoverFromError()) << "not connected";
	ASSERT_TRUE(runner->connect());
	EXPECT_FALSE(runner->tryRecoverFromError());
	EXPECT_EQ(recovery.count(4, kCategory, "Automatic error recovery failed"), 1);
	arm->setRecoveryFailure(false);
	// Starting from a reflex makes the return to Idle below the effect of the recovery.
	arm->setRobotMode(franka::RobotMode::kReflex);
	EXPECT_TRUE(runner->tryRecoverFromError());
	EXPECT_TRUE(waitUntil([&] { return runner->status() == Status::Idle; }));
}
