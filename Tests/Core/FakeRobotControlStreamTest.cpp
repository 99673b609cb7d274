/*
 * Drives a simulated robot stream outside of motions and compares what it stores, publishes and
 * logs with fixed expectations. Joint vectors enter through the named start state, the
 * configuration, direct setting or a solved Cartesian pose; a vector that passes the size,
 * finiteness and limit checks becomes the stored one, and publication copies it into a robot state
 * that listeners and lastRobotState() see. Tests that call only init() have no worker running, so
 * publications happen solely through their own calls. After open() and start(), in that order, the
 * worker publishes by itself and tests have to wait for a state instead of counting calls.
 */
#include "FakeRobotControlStreamTestSupport.h"

#include "ControllerConstants.h"
#include "Model/RobotGroup.h"

#include <Core/Properties.h>
#include <Support/CapturingLogSink.h>
#include <Support/Retried.h>

#include <limits>
#include <set>
#include <thread>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing::FakeRobot;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// The fourth joint is -0.1 and not 0 because its upper limit is -0.0698: an all-zero vector
	// would be refused for this arm.
	const Eigen::VectorXd kPandaExtended = (Eigen::VectorXd(7) << 0, 0, 0, -0.1, 0, M_PI / 2, M_PI / 4).finished();

	// Taken from the model so that expectations follow its limits: joint_3 of the tiny robot,
	// limited to (-0.1, 0.2), gives 0.05, and a finger joint limited to (0, 0.04) gives 0.02.
	Eigen::VectorXd midpoints(const RobotModel& model) { return model.validJointState(RobotModel::Midpoints).position.measured; }
}

TEST(FakeRobotControlStream, StartPublishesTheFirstNamedMainGroupStateByName)
{
	// The Panda's SRDF lists "ready" before "extended"; the name order decides.
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.open());
	ASSERT_TRUE(robot.start());
	// Compared with a tolerance because M_PI / 2 need not match the model's own number to the last
	// bit. The next check can be exact, since both sides stem from the same stored vector.
	EXPECT_TRUE(approxVector(publishedPositions(robot), kPandaExtended)) << publishedPositions(robot).transpose();
	EXPECT_PRED2(sameVector, robot.jointPositions(), publishedPositions(robot));
	EXPECT_EQ(robot.numberOfJoints(), 7u);
	robot.close();
}

TEST(FakeRobotControlStream, JointsThatTheFirstStateDoesNotNameStayAtTheirMidpoints)
{
	struct Case
	{
		const char* description;
		std::string states;
		std::vector<std::pair<int, double>> named; // index → value over the midpoints
	};
	// Tiny robot joints in model order: joint_1 (−1, 1), joint_2 (continuous), joint_3
	// (−0.1, 0.2), finger_joint_a and finger_joint_b (0, 0.04).
	const std::vector<Case> cases = {
		{"no states", "", {}},
		{"partial state first by name",
			R"(<group_state name="b_all" group="everything"><joint name="joint_1" value="-0.9"/><joint name="joint_2" value="1"/>
			   <joint name="joint_3" value="0.1"/><joint name="finger_joint_a" value="0"/><joint name="finger_joint_b" value="0"/></group_state>
			   <group_state name="a_some" group="everything"><joint name="joint_1" value="0.5"/><joint name="finger_joint_a" value="0.03"/></group_state>)",
			{{0, 0.5}, {3, 0.03}}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.description);
		const auto model = tinyRobot(c.states);
		ASSERT_EQ(model->numberOfJoints(), 5u);
		// Only the joints named by the first state replace a midpoint. In the second case "a_some"
		// sorts before "b_all" although it is listed later, so indices 0 and 3 become 0.5 and
		// 0.03, while joint_3 stays at 0.05 and does not take the 0.1 of "b_all".
		Eigen::VectorXd expected = midpoints(*model);
		for (const auto& [index, value] : c.named)
			expected[index] = value;
		SimulatedRobot robot(model);
		ASSERT_TRUE(robot.open() && robot.start());
		EXPECT_TRUE(approxVector(publishedPositions(robot), expected)) << publishedPositions(robot).transpose();
		robot.close();
	}
}

TEST(FakeRobotControlStream, JointPositionConfigurationIsKeptAndWrongSizesAreRefused)
{
	const Eigen::VectorXd chosen = (Eigen::VectorXd(7) << 0.1, 0.2, 0.3, -1.0, 0.5, 1.0, 0.7).finished();
	{
		SimulatedRobot robot(pandaArm());
		Properties properties;
		properties.setParam("JointPosition", chosen);
		robot.configure(&properties);
		// Neither init() nor open() has been called here: configuring alone has to create the
		// robot instance and publish the vector.
		EXPECT_PRED2(sameVector, publishedPositions(robot), chosen);
		// A later start keeps it.
		ASSERT_TRUE(robot.open() && robot.start());
		EXPECT_PRED2(sameVector, publishedPositions(robot), chosen);
		robot.close();

		// What one stream writes, a new stream of the same robot reads back.
		Properties saved;
		// Saving after close() still has to yield the joints, so the stored vector must outlive
		// the running stream.
		robot.configuration(&saved);
		EXPECT_NE(saved.subProperties("Instance"), nullptr);
		SimulatedRobot restored(pandaArm());
		restored.configure(&saved);
		// Read from the stored vector before the restored stream is opened, so the value can only
		// come from the saved properties.
		EXPECT_PRED2(sameVector, restored.jointPositions(), chosen);
	}
	{
		CapturingLogSink log;
		SimulatedRobot robot(pandaArm());
		Properties properties;
		// The eval() turns Eigen's lazy Constant expression into a real vector, so that the
		// property is stored as a vector type. Six values are one short for this arm.
		properties.setParam("JointPosition", Eigen::VectorXd::Constant(6, 0.1).eval());
		robot.configure(&properties);
		EXPECT_EQ(log.count("Wrong number of joints in the position"), 1);
		// A refused size does not make configure() fail as a whole: the robot still comes up and
		// publishes its default start state.
		EXPECT_TRUE(approxVector(publishedPositions(robot), kPandaExtended));
		for (const auto& message : log.messages())
			if (message.message == "Wrong number of joints in the position")
				EXPECT_EQ(message.level, 4);

		// One joint too many takes the same refusal as one too few, and the count reaches 2
		// because the sink has been capturing since before the first attempt.
		robot.setJointPositions(Eigen::VectorXd::Zero(8));
		EXPECT_EQ(log.count("Wrong number of joints in the position"), 2);
		EXPECT_TRUE(approxVector(robot.jointPositions(), kPandaExtended));
	}
}

TEST(FakeRobotControlStream, SetJointPositionsPublishesAtOnceOnlyWhileTheStreamIsNotRunning)
{
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.init());
	// The fourth value is negative in both vectors of this test because that joint's whole range
	// lies below zero; a uniform 0.25 would be refused and nothing would change.
	const Eigen::VectorXd first = (Eigen::VectorXd(7) << 0.25, 0.25, 0.25, -0.25, 0.25, 0.25, 0.25).finished();
	robot.setJointPositions(first);
	// Read back without waiting: with no worker running, setJointPositions() itself must have
	// published before it returned.
	EXPECT_PRED2(sameVector, publishedPositions(robot), first);

	ASSERT_TRUE(robot.open() && robot.start());
	// Connected after start(), so the start state published there is not what the watcher reports;
	// the wait ends on an exact match with the second vector.
	PublicationWatcher watcher(robot);
	const Eigen::VectorXd second = (Eigen::VectorXd(7) << -0.25, -0.25, -0.25, -0.5, -0.25, 0.25, -0.25).finished();
	robot.setJointPositions(second);
	// The worker publishes every millisecond: the new vector arrives without a call of our own.
	EXPECT_TRUE(watcher.waitUntil([&](int, const Eigen::VectorXd& last) { return sameVector(last, second); }));
	robot.close();
}

TEST(FakeRobotControlStream, NonFiniteOrOutOfLimitJointPositionsAreRefused)
{
	// The Panda's fourth joint moves within [-3.0718, -0.0698], its sixth within [-0.0175, 3.7525].
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.init());
	const Eigen::VectorXd kept = robot.jointPositions();
	struct Case
	{
		const char* name;
		Eigen::Index joint;
		double value;
		std::string message;
	};
	// Messages count joints from zero, so the fourth joint appears as position 3. Infinity also
	// lies outside the limits, but is reported as not finite: that check has to come before the
	// limit check.
	const std::vector<Case> cases = {
		{"NaN", 2, std::numeric_limits<double>::quiet_NaN(), "Joint positions refused: Joint position 2 is not a finite number (nan)"},
		{"infinity", 0, std::numeric_limits<double>::infinity(), "Joint positions refused: Joint position 0 is not a finite number (inf)"},
		{"100 rad", 6, 100.0, "Joint positions refused: Joint position 6 (100) is outside the joint's limits [-2.8973, 2.8973]"},
		{"just above the fourth joint's upper limit", 3, -0.0697, "Joint positions refused: Joint position 3 (-0.0697) is outside the joint's limits [-3.0718, -0.0698]"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		PublicationWatcher watcher(robot);
		// Only one joint differs from a valid vector, so the refusal can have no other cause, and
		// a single bad value must reject all seven.
		Eigen::VectorXd positions = kept;
		positions[c.joint] = c.value;
		robot.setJointPositions(positions);
		EXPECT_EQ(log.count(c.message), 1);
		EXPECT_PRED2(sameVector, robot.jointPositions(), kept);
		// The refused vector must not even cause the old one to be published again.
		EXPECT_EQ(watcher.count(), 0);
		// The same path through the configuration.
		Properties properties;
		// Saving the robot's own configuration first keeps all other settings as they are, so the
		// joint vector is the only thing that changes when it is loaded again.
		robot.configuration(&properties);
		properties.setParam("JointPosition", positions);
		robot.configure(&properties);
		EXPECT_EQ(log.count(c.message), 2);
		EXPECT_PRED2(sameVector, robot.jointPositions(), kept);
	}
	// The limits themselves are positions the robot can take.
	Eigen::VectorXd atLimits = kept;
	// Limits are inclusive: -0.0698 is accepted here, while -0.0697, a mere 0.0001 rad higher, is
	// refused in the cases above.
	atLimits[3] = -0.0698;
	atLimits[5] = -0.0175;
	robot.setJointPositions(atLimits);
	EXPECT_NEAR((robot.jointPositions() - atLimits).norm(), 0.0, 1e-12);
}

TEST(FakeRobotControlStream, DoWorkPublishesAndAsksToBeCalledAgainAfterThePeriod)
{
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.init());
	PublicationWatcher watcher(robot);
	// The two clock readings enclose the call. Its own reading of the time lies between them, so
	// the requested time must lie between both readings plus one period of 10000 ticks, which is
	// the worker's millisecond.
	const auto before = Vantorel::Stream::now();
	const auto next = robot.doWork();
	const auto after = Vantorel::Stream::now();
	ASSERT_TRUE(next);
	EXPECT_TRUE(next->waitForTime);
	EXPECT_EQ(watcher.count(), 1);
	EXPECT_GE(next->time, before + Vantorel::Stream::Ticks(10000));
	EXPECT_LE(next->time, after + Vantorel::Stream::Ticks(10000));

	// While started, states keep coming.
	ASSERT_TRUE(robot.open() && robot.start());
	// The watcher has already counted the direct doWork() call, so the count of 20 includes that
	// one.
	EXPECT_TRUE(watcher.waitUntil([](int count, const Eigen::VectorXd&) { return count >= 20; }));
	robot.close();
}

TEST(FakeRobotControlStream, DoWorkKeepsToAGridOfAbsoluteTimesAndSkipsPastTimesAfterAnOverrun)
{
	using Vantorel::Stream;
	// Not started on purpose: a running worker would call doWork() too and move the grid between
	// the calls below.
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.init());
	const Stream::Ticks period(10000);
	const auto first = robot.doWork();
	ASSERT_TRUE(first);
	// Called again before its time, the worker is asked back one period after the previous
	// time, not one period after this call: late or early wake-ups do not shift the grid.
	const auto second = robot.doWork();
	ASSERT_TRUE(second);
	EXPECT_EQ(second->time - first->time, period);

	// A call more than one period late (an overrun, made here by waiting) does not ask for
	// the missed publications at once: the next time is the grid's next one in the future.
	std::this_thread::sleep_until(std::chrono::system_clock::now() + std::chrono::milliseconds(5));
	// With the first call at 0 ms, the grid times are 1 ms for the first answer and 2 ms for the
	// second. After the sleep it is at least 5 ms, so the next future time is 6 ms or later, at
	// least four periods after the second.
	const auto late = robot.doWork();
	const auto after = Stream::now();
	ASSERT_TRUE(late);
	// The answer lay in the future when doWork() read the clock, but this reading was taken later
	// and may have passed it; one period of slack covers that.
	EXPECT_GT(late->time, after - period);
	EXPECT_LE(late->time, after + period);
	// Skipping must drop whole periods. A grid restarted from the late call would leave a
	// remainder here.
	EXPECT_EQ((late->time - first->time).count() % period.count(), 0);
	EXPECT_GE(late->time - second->time, 4 * period);
}

TEST(FakeRobotControlStream, StatesCarryTheJointVectorAndWallClockStamps)
{
	SimulatedRobot robot(pandaArm());
	// Cut to whole milliseconds like the stamps it is compared with; a finer value could be larger
	// than a stamp taken later within the same millisecond.
	const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
	ASSERT_TRUE(robot.init());
	const auto state = robot.lastRobotState();
	ASSERT_TRUE(state);
	EXPECT_EQ(state->timestampDevice, state->timestampArrival);
	EXPECT_GE(state->timestampDevice, static_cast<std::uint64_t>(before));
	EXPECT_EQ(state->cartesianFrames(), nullptr);
	// Only measured positions are simulated. Consumers have to cope with absent desired positions,
	// velocities and torques, which are left out and not filled with zeros.
	EXPECT_FALSE(state->jointState().position.desired);
	EXPECT_FALSE(state->jointState().velocity);
	EXPECT_FALSE(state->jointState().torque);
	EXPECT_EQ(state->robotInstanceRef(), robot.robotInstanceRef());
}

TEST(FakeRobotControlStream, OffersItsInterfacesButNotTheCollisionPresets)
{
	SimulatedRobot robot(pandaArm());
	EXPECT_EQ(robot.robotStreamType(), RobotStreamType::Simulated);
	EXPECT_NE(robot.controlInterface<StatusInterface>(), nullptr);
	EXPECT_NE(robot.controlInterface<JointStreamingControlInterface>(), nullptr);
	EXPECT_NE(robot.controlInterface<CartesianStreamingControlInterface>(), nullptr);
	EXPECT_NE(robot.controlInterface<ControllerConfigurationInterface>(), nullptr);
	EXPECT_NE(robot.controlInterface<PlanningFrameInterface>(), nullptr);
	// Presets can still be set by calling the stream directly, but code that looks for the
	// interface must not find it.
	EXPECT_EQ(robot.controlInterface<CollisionDetectionPresetInterface>(), nullptr);
	EXPECT_EQ(robot.controlInterface<JointPTPControlInterface>(), nullptr);
	EXPECT_FALSE(robot.supportsSetting_flange_T_effector_nominal());

	const auto status = robot.controlInterface<StatusInterface>();
	EXPECT_EQ(status->rateLimits().maxTranslationalVelocity, 0.0);
	EXPECT_EQ(status->robotLocation(), nullptr);
	EXPECT_FALSE(status->isError());
	EXPECT_TRUE(status->tryRecoverFromError());
	EXPECT_FALSE(status->isMoving());
	// True although nothing has been published yet. It tells only that no motion is in the way;
	// startMotion() still refuses as long as there is no state to start from.
	EXPECT_TRUE(status->canStartNewMotion());
	EXPECT_EQ(status->activeMotionGenerator(), nullptr);
	status->stopMotion(); // nothing to stop
}

TEST(FakeRobotControlStream, OffersThreeControllerConfigurations)
{
	SimulatedRobot robot(pandaArm());
	const auto controllers = robot.controllers();
	ASSERT_EQ(controllers.size(), 3u);
	EXPECT_EQ(controllers[0].name, "Native Cartesian Impedance");
	EXPECT_TRUE(controllers[0].native);
	EXPECT_EQ(*controllers[0].parameters.paramText("Translational Stiffness"), "1000 1000 1000");
	EXPECT_EQ(*controllers[0].parameters.paramText("Rotational Stiffness"), "100 100 100");
	EXPECT_EQ(controllers[1].name, "Native Joint Impedance");
	EXPECT_TRUE(controllers[1].native);
	EXPECT_EQ(*controllers[1].parameters.paramText("Stiffness"), "100");
	EXPECT_EQ(controllers[2].name, "Constant Force");
	EXPECT_FALSE(controllers[2].native);
	// Compared as an ordered list, so the names must come out in exactly this order.
	EXPECT_EQ(controllers[2].parameters.paramNames(), (std::vector<std::string>{"Axis", "Force", "Planar Stiffness", "Rotational Stiffness"}));
	EXPECT_EQ(*controllers[2].parameters.paramText("Axis"), "Z");
	EXPECT_EQ(*controllers[2].parameters.paramText("Force"), "10");
	const auto active = robot.activeController();
	// Before a controller is activated the result is present but has an empty name, so a null
	// check alone does not tell whether one was chosen.
	ASSERT_TRUE(active);
	EXPECT_EQ(active->name, "");
	EXPECT_FALSE(active->native);
}

TEST(FakeRobotControlStream, CollisionPresetsAreLoggedAndUnknownOnesRefused)
{
	SimulatedRobot robot(pandaArm());
	struct Case
	{
		int value;
		bool accepted;
		const char* message;
	};
	// Plain integers are cast so that 3, which is no known preset, can be passed as well. The
	// order matters for the check after the loop.
	for (const Case& c : {Case{1, true, "Collision detection is set to Careful"}, Case{2, true, "Collision detection is set to Compliant"},
			 Case{0, true, "Collision detection is disabled"}, Case{3, false, "Unknown collision detection preset"}})
	{
		CapturingLogSink log;
		EXPECT_EQ(robot.activateCollisionPreset(static_cast<CollisionDetectionPreset>(c.value)), c.accepted) << c.value;
		EXPECT_EQ(log.count(c.message), 1) << c.value;
	}
	// The last accepted value was 0 and the 3 after it was refused, so the refused value must not
	// show up as the setting.
	EXPECT_EQ(robot.activeCollisionSetting(), CollisionDetectionPreset::Off);
}

TEST(FakeRobotControlStream, UuidIsTheAddressAndStable)
{
	// Both robots are alive at the same time, which guarantees different addresses; one created
	// after the other's end could reuse its memory.
	SimulatedRobot a(pandaArm());
	SimulatedRobot b(pandaArm());
	EXPECT_NE(a.uuid(), b.uuid());
	EXPECT_EQ(a.uuid(), a.uuid());
	// The cast to the base class comes first because a base part may sit at a different address
	// than the whole object, and the stream takes its own address as a FakeRobotControlStream.
	EXPECT_EQ(a.uuid(), std::to_string(reinterpret_cast<std::intptr_t>(static_cast<const FakeRobotControlStream*>(&a))));
}

TEST(FakeRobotControlStream, SetCartesianPoseSolvesFromTheLastPublishedState)
{
	SimulatedRobot robot(pandaArm());
	// A half turn about X makes the effector's Z axis point straight down. Lengths are in
	// millimetres, so the 1e-3 tolerance below is a micrometre.
	const Eigen::Isometry3d target = Eigen::Translation3d(400.0, 50.0, 500.0) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX());
	{
		CapturingLogSink log;
		EXPECT_FALSE(robot.setCartesianPose(target)); // nothing published yet
		EXPECT_EQ(log.count("Cartesian pose refused: the robot has no state to start from yet"), 1);
		EXPECT_FALSE(robot.lastRobotState());
	}

	ASSERT_TRUE(robot.init());
	// A refusal leaves the robot where it is, so a request that ran out of the solver's time
	// budget on a slow machine is asked again.
	EXPECT_TRUE(Vantorel::Testing::retried([&] { return robot.setCartesianPose(target); }));
	// Taken from the published state, so this covers the solver's result, its storage and its
	// publication together.
	const auto reached = robot.lastRobotState()->world_T_effector();
	ASSERT_TRUE(reached);
	EXPECT_LT((reached->translation() - target.translation()).norm(), 1e-3);

	// Out of reach and not a number: refused with a word, the robot stays where it is.
	Eigen::Isometry3d notANumber = target;
	notANumber.translation().x() = std::nan("");
	const struct
	{
		const char* name;
		Eigen::Isometry3d pose;
		const char* message;
	} refused[] = {
		{"out of reach", Eigen::Isometry3d(Eigen::Translation3d(5000.0, 0.0, 0.0)), "Cartesian pose refused: no joint positions reach it"},
		{"not a number", notANumber, "Cartesian pose refused: it is not finite"},
	};
	for (const auto& c : refused)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		const Eigen::VectorXd before = robot.jointPositions();
		EXPECT_FALSE(robot.setCartesianPose(c.pose));
		EXPECT_PRED2(sameVector, robot.jointPositions(), before);
		EXPECT_EQ(log.countContaining(c.message), 1);
		// A failed solve must be reported as such and must not pass an empty joint vector on to
		// setJointPositions(), which would complain about its size.
		EXPECT_FALSE(log.contains("Wrong number of joints"));
	}
}

TEST(FakeRobotControlStream, WithoutARobotInstanceItRefusesToInitialiseOrStart)
{
	CapturingLogSink log;
	SimulatedRobot robot(nullptr);
	EXPECT_FALSE(robot.init());
	EXPECT_EQ(log.count("Could not create the robot instance"), 1);
	// Opening needs no robot instance; only starting does, and a failed start must leave the
	// stream open but not running.
	ASSERT_TRUE(robot.open());
	EXPECT_FALSE(robot.start());
	EXPECT_FALSE(robot.isRunning());
	// From here on, calls that would normally need a robot must return without using the absent
	// instance, including a configuration pointer that is null.
	robot.configure(nullptr);
	Properties properties;
	properties.setParam("JointPosition", Eigen::VectorXd::Zero(7).eval());
	robot.configure(&properties);
	robot.setJointPositions(Eigen::VectorXd::Zero(7));
	EXPECT_FALSE(robot.setCartesianPose(Eigen::Isometry3d::Identity()));
	EXPECT_EQ(robot.numberOfJoints(), 0u);
	EXPECT_FALSE(robot.lastRobotState());
	EXPECT_FALSE(robot.startMotion(jointGenerator(rampFor(1, Eigen::VectorXd::Zero(7), 0.0))).future);
	EXPECT_EQ(log.count("Can't start new motion"), 1);
	// The worker is still asked to come back, although there is nothing to publish: the missing
	// instance does not end its schedule.
	EXPECT_TRUE(robot.doWork());
	EXPECT_FALSE(robot.lastRobotState());
	Properties saved;
	robot.configuration(&saved);
	EXPECT_TRUE(robot.close());
}

TEST(FakeRobotControlStream, StopAndCloseKeepTheJointVectorAndARestartStaysThere)
{
	SimulatedRobot robot(pandaArm());
	ASSERT_TRUE(robot.open() && robot.start());
	const Eigen::VectorXd moved = (Eigen::VectorXd(7) << 0.3, 0.3, 0.3, -0.3, 0.3, 0.3, 0.3).finished();
	robot.setJointPositions(moved);
	// The worker may not have published the new vector before the stop. It must survive anyway,
	// because it is stored when it is set and not when it is published.
	ASSERT_TRUE(robot.stop());
	ASSERT_TRUE(robot.close());
	EXPECT_PRED2(sameVector, robot.jointPositions(), moved);
	ASSERT_TRUE(robot.open() && robot.start());
	// The named start state applies only as long as no joint vector exists; a restart publishes
	// the stored one.
	EXPECT_PRED2(sameVector, publishedPositions(robot), moved);
	// Still 1 after two rounds of open() and start(): the restart reuses the robot instance, so
	// references held by earlier states keep matching.
	EXPECT_EQ(robot.instanceCreations, 1);
	robot.close();
}
