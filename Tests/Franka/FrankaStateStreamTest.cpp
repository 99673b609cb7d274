// The read-only Panda stream over a simulated arm of the robot library.

#include "Franka/FrankaLocation.h"
#include "Franka/FrankaStateConversions.h"
#include "Franka/FrankaStateStream.h"

#include "Support/CapturingLogSink.h"

#include <franka/simulated_panda.h>

#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Vantorel::Robotics;
using franka::simulation::ClockMode;
using franka::simulation::SimulatedPanda;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Runs a Franka state stream against a simulated arm and compares what the stream publishes,
	// returns and logs with what the arm recorded. The fixture registers the arm under an address,
	// builds the stream on the same address and counts publications in an atomic, since they can
	// arrive while the test thread waits. The tests take the stream through open, start, stop and
	// close, wait for a count or a state within a deadline, and then look at the arm's list of
	// calls. The unknown-address test does without the fixture, so no arm is registered for it.
	constexpr auto kDeadline = std::chrono::seconds(20);
	const char* const kCategory = "Robotics.FrankaStateStream";

	// Normalizes the axis itself, so callers may pass one such as {1, 0, 1}; it must not be zero.
	// The angle is in radians and the translation keeps the caller's unit, millimetres in these
	// tests.
	Eigen::Isometry3d pose(double x, double y, double z, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		T.translation() = Eigen::Vector3d(x, y, z);
		T.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		return T;
	}

	// The largest absolute difference of any matrix element, so one bound covers rotation and
	// translation. It is not relative to the size of the values.
	double difference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff(); }

	using Vantorel::Testing::waitUntil;

	class FrankaStateStreamTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			arm = SimulatedPanda::add(address);
			stream = std::make_unique<FrankaStateStream>(FrankaLocation(address), "Franka State Stream");
			// The slot captures the fixture, so it has to be disconnected before the fixture's
			// members go.
			connection = stream->signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData>) { ++published; });
		}
		void TearDown() override
		{
			// The order matters: first no more counting, then the stream ends and lets go of the
			// arm, and only then is the address removed.
			connection->disconnect();
			stream.reset();
			SimulatedPanda::remove(address);
		}

		const std::string address = "sim-panda-a";
		std::shared_ptr<SimulatedPanda> arm;
		std::unique_ptr<FrankaStateStream> stream;
		std::shared_ptr<Vantorel::SignalConnection> connection;
		std::atomic<uint64_t> published{0};
	};
}

TEST_F(FrankaStateStreamTest, PublishesEachDeliveredStateOnceUntilStoppedAndReadsTheSameConnectionAgainAfterAStart)
{
	ASSERT_TRUE(stream->open());
	ASSERT_TRUE(stream->start());
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Running);
	// 200 states of the real-time clock: about 200 ms.
	ASSERT_TRUE(arm->waitForDeliveredStates(200, kDeadline));
	ASSERT_TRUE(stream->stop());
	const uint64_t delivered = arm->deliveredStates();
	// A stop can fall between the delivery of a state and its publication, so the two counts may
	// differ by one.
	EXPECT_NEAR(static_cast<double>(published.load()), static_cast<double>(delivered), 1.0);

	// The reader has ended: the connection is free for a direct read, which publishes nothing.
	EXPECT_TRUE(stream->flange_T_effector_nominal());
	// The direct read takes exactly one more state from the arm, while the publication count below
	// stays where it was.
	EXPECT_EQ(arm->deliveredStates(), delivered + 1);
	EXPECT_NEAR(static_cast<double>(published.load()), static_cast<double>(delivered), 1.0);

	// The counter is not reset between starts, so the second run is measured from this value.
	const uint64_t before = published;
	ASSERT_TRUE(stream->start());
	ASSERT_TRUE(waitUntil([&] { return published >= before + 5; }));
	ASSERT_TRUE(stream->stop());
	EXPECT_EQ(arm->calls("Robot").size(), 1u) << "a second start reads the same connection";
	// One "read" call for each start, against a single "Robot" call: the connection outlives a
	// stop.
	EXPECT_EQ(arm->calls("read").size(), 2u);
	const auto robotCalls = arm->calls("Robot");
	// The arm records arguments as lists of doubles, hence the cast of the enumerator. kIgnore
	// lets libfranka connect without a real-time kernel.
	EXPECT_EQ(robotCalls[0].arguments[0], std::vector<double>{static_cast<double>(franka::RealtimeConfig::kIgnore)});
	EXPECT_EQ(robotCalls[0].arguments[1], std::vector<double>{50.0});
	EXPECT_TRUE(stream->close());
}

TEST_F(FrankaStateStreamTest, PublishedStatesAreTheConvertedStatesOfTheRobot)
{
	arm->setClockMode(ClockMode::kDeterministic);
	const std::array<double, 7> q{0.1, -0.6, 0.2, -2.2, 0.1, 1.7, 0.5};
	arm->setJointPositions(q);
	ASSERT_TRUE(stream->start()) << "a closed stream is opened first";
	ASSERT_TRUE(waitUntil([&] { return published >= 3; }));
	ASSERT_TRUE(stream->stop());
	const auto last = stream->lastRobotState();
	ASSERT_TRUE(last);
	// Read after the stop. The comparison needs the arm's state to be still the one published
	// last, timestamp included.
	const franka::RobotState robot = arm->currentState();
	// Uses the library's own conversion and the stream's instance, so this checks that the stream
	// passes states on unaltered, not the conversion itself.
	const RobotState expected = frankaRobotStateToRobotState(robot, stream->robotInstance());
	EXPECT_EQ(last->timestampDevice, robot.time.toMSec());
	EXPECT_EQ(last->jointState().position.measured, expected.jointState().position.measured);
	EXPECT_LT(difference(*last->base_T_flange(), *expected.base_T_flange()), 1e-12);
	EXPECT_EQ(last->robotInstance(), stream->robotInstance());
}

TEST_F(FrankaStateStreamTest, TheNominalEffectorFrameIsTheRobotsAndSettingItMovesTheRobotsEffectorFrame)
{
	// 103.4 mm along the flange's z axis and -pi/4, a turn of -45 degrees, about it.
	const Eigen::Isometry3d Nmm = pose(0.0, 0.0, 103.4, -0.7853981633974483, {0, 0, 1});
	arm->setNominalEndEffector(isom3ToFrankaPose(Nmm));

	// Without a connection there is no answer.
	EXPECT_FALSE(stream->flange_T_effector_nominal());
	// Refused before anything reaches the robot, as the empty call list shows. Whether setting is
	// supported at all does not depend on a connection.
	EXPECT_FALSE(stream->set_flange_T_effector_nominal(Eigen::Isometry3d::Identity()));
	EXPECT_TRUE(arm->calls("setEE").empty());
	EXPECT_TRUE(stream->supportsSetting_flange_T_effector_nominal());

	// Open, not running: read from the robot.
	ASSERT_TRUE(stream->open());
	auto nominal = stream->flange_T_effector_nominal();
	ASSERT_TRUE(nominal);
	EXPECT_LT(difference(*nominal, Nmm), 1e-12);

	// Running: from the last state read.
	ASSERT_TRUE(stream->start());
	ASSERT_TRUE(waitUntil([&] { return published >= 1; }));
	// Taken while the reader runs; an equal count afterwards proves that the answer came from the
	// state already read.
	const uint64_t readsBefore = arm->calls("readOnce").size();
	nominal = stream->flange_T_effector_nominal();
	ASSERT_TRUE(nominal);
	EXPECT_LT(difference(*nominal, Nmm), 1e-12);
	EXPECT_EQ(arm->calls("readOnce").size(), readsBefore) << "the robot is not read beside the reader";

	const Eigen::Isometry3d T = pose(5.0, -3.0, 120.0, 0.3, {1, 0, 1}); // millimetres
	ASSERT_TRUE(stream->set_flange_T_effector_nominal(T));
	const auto setEE = arm->calls("setEE");
	ASSERT_EQ(setEE.size(), 1u);
	// The robot takes the effector frame relative to its nominal one, so the nominal frame is
	// divided out from the left. Here z becomes 120 - 103.4 = 16.6 mm, and undoing the -45 degree
	// turn takes (5, -3) to about (5.66, 1.41) mm.
	const auto sent = isom3ToFrankaPose(Nmm.inverse(Eigen::Isometry) * T);
	// Stops the test before the loop indexes a list that is too short.
	ASSERT_EQ(setEE[0].arguments[0].size(), 16u);
	for (int i = 0; i < 16; ++i)
		EXPECT_NEAR(setEE[0].arguments[0][i], sent[i], 1e-12) << i;
	// The robot's next state has its effector frame at T in the flange frame (metres).
	const auto F_T_EE = arm->currentState().F_T_EE;
	const auto expected = isom3ToFrankaPose(T);
	for (int i = 0; i < 16; ++i)
		EXPECT_NEAR(F_T_EE[i], expected[i], 1e-12) << i;
	ASSERT_TRUE(stream->stop());
}

TEST_F(FrankaStateStreamTest, OffersThePlanningFrameInterfaceOnly)
{
	EXPECT_EQ(stream->controlInterface<PlanningFrameInterface>(), static_cast<PlanningFrameInterface*>(stream.get()));
	EXPECT_EQ(stream->controlInterface<StatusInterface>(), nullptr);
	EXPECT_EQ(stream->controlInterface<JointStreamingControlInterface>(), nullptr);
	EXPECT_EQ(stream->controlInterface<CartesianStreamingControlInterface>(), nullptr);
	EXPECT_EQ(stream->controlInterface<ControllerConfigurationInterface>(), nullptr);
	EXPECT_EQ(stream->controlInterface<CollisionDetectionPresetInterface>(), nullptr);
	EXPECT_EQ(stream->robotType(), "Franka Emika Panda");
	// Both streams have the same address and differ in name, so the address alone does not decide
	// the uuid.
	EXPECT_NE(stream->uuid(), FrankaStateStream(FrankaLocation(address), "other").uuid());
}

TEST(FrankaStateStreamAddressTest, AnUnknownAddressFailsTheOpenWithTheAddressInTheMessage)
{
	CapturingLogSink log;
	FrankaStateStream stream(FrankaLocation("sim-panda-nobody"), "Franka State Stream");
	EXPECT_FALSE(stream.open());
	EXPECT_FALSE(stream.start());
	EXPECT_EQ(stream.currentState(), Vantorel::Stream::State::Closed);
	int found = 0;
	// Walks through the messages instead of only counting them, because level and category are
	// checked too.
	for (const auto& m : log.messages())
		if (m.message == "Could not connect to the Franka robot at the IP address sim-panda-nobody")
		{
			++found;
			EXPECT_EQ(m.level, 4);
			EXPECT_EQ(m.category, kCategory);
		}
	EXPECT_GE(found, 1);
	EXPECT_EQ(log.count("Connecting to the Franka robot at the IP address sim-panda-nobody"), 2) << "open, and start opening first";
}

TEST_F(FrankaStateStreamTest, ARefusedConnectionFailsTheOpenAndALaterOpenConnects)
{
	CapturingLogSink log;
	arm->setRefuseConnections(true);
	EXPECT_FALSE(stream->open());
	EXPECT_EQ(log.count("Could not connect to the Franka robot at the IP address sim-panda-a"), 1);
	arm->setRefuseConnections(false);
	// The same stream object connects without a close in between, so a refused open leaves nothing
	// behind that blocks the next one.
	EXPECT_TRUE(stream->open());
}

TEST_F(FrankaStateStreamTest, ALostConnectionIsSaidOnceStopsTheStreamAndClosingAndOpeningConnectsAgain)
{
	arm->setClockMode(ClockMode::kDeterministic);
	CapturingLogSink log;
	ASSERT_TRUE(stream->open());
	// Set between open and start, so that the connection is made normally and breaks while the
	// reader runs.
	arm->loseConnectionAfter(5);
	ASSERT_TRUE(stream->start());
	ASSERT_TRUE(waitUntil([&] { return stream->currentState() == Vantorel::Stream::State::Opened; })) << "the stream stopped itself";
	// Five states were delivered before the loss, so five are published; the failed read must not
	// publish the last one again.
	EXPECT_EQ(published, 5u) << "nothing stale";
	EXPECT_EQ(log.count("Lost the connection to the Franka robot at the IP address sim-panda-a: libfranka: UDP receive: Timeout (the connection to "
						"sim-panda-a was lost)"),
		1);
	// The reader has to handle the library's exception itself, before it reaches the thread's
	// general handler.
	EXPECT_EQ(log.countContaining("Caught unhandled exception in thread"), 0);
	// A start does not reconnect. Only a close followed by an open makes a new connection.
	EXPECT_FALSE(stream->start()) << "the broken connection stays broken";
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Opened);

	ASSERT_TRUE(stream->close());
	ASSERT_TRUE(stream->open());
	ASSERT_TRUE(stream->start());
	// The counter goes on from 5, so reaching 10 takes five states from the new connection.
	ASSERT_TRUE(waitUntil([&] { return published >= 10; }));
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Running);
	EXPECT_TRUE(stream->close()) << "closing a running stream ends the reader before the connection";
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Closed);
}
