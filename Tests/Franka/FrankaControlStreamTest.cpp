// The movable Panda stream over a simulated arm: its interfaces, its life cycle, the states it
// forwards, and the two motions of the demo through its interfaces on the real-time arm.

#include "CartesianInterpolationMotionGenerator.h"
#include "ControllerConstants.h"
#include "Franka/FrankaControlStream.h"
#include "Franka/FrankaLocation.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateConversions.h"
#include "HoldJointPositionMotionGenerator.h"
#include "JointPositionMotionGenerator.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include "Support/CapturingLogSink.h"

#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Vantorel::Robotics;
using franka::simulation::ClockMode;
using franka::simulation::SimulatedPanda;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Upper limit for waiting on futures and delivered states. A wait returns as soon as its
	// condition holds, so the limit costs time only when something hangs.
	constexpr auto kDeadline = std::chrono::seconds(60);

	using Vantorel::Testing::waitUntil;

	// Largest absolute difference of any matrix element. Rotation entries and millimetres share
	// one scale: two poses that differ only by 50 mm along z give 50, so a bound of 1e-9 demands
	// practically equal poses.
	double difference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff(); }

	/// Opens the stream's protected parts to the tests.
	class ExposedStream : public FrankaControlStream
	{
	public:
		using FrankaControlStream::doWork;
		using FrankaControlStream::openImpl;
		using FrankaControlStream::FrankaControlStream;
		// As every subclass of a stream: the worker is joined before the destructors below run,
		// or it calls doWork() while they change the object's type under it.
		~ExposedStream() override { close(); }
		// Reads the protected interface map. A set makes the comparison independent of
		// registration order while still exposing both a missing and an additional identifier.
		std::set<std::string> identifiers() const
		{
			std::set<std::string> ids;
			for (const auto& [id, object] : m_controlInterfaces)
				ids.insert(id);
			return ids;
		}
	};

	// Gives every test a fresh simulated arm and a closed stream that points at it. The two are
	// linked only by the address, under which the arm has to be registered before the stream is
	// opened.
	class FrankaControlStreamTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			arm = SimulatedPanda::add(address);
			stream = std::make_unique<ExposedStream>(FrankaLocation(address), "Franka Control Stream");
		}
		void TearDown() override
		{
			// The stream goes first, so that its runner has let go of the arm before the address
			// is removed. Resetting is harmless for the test that has already destroyed the stream
			// itself.
			stream.reset();
			SimulatedPanda::remove(address);
		}

		const std::string address = "sim-panda-control";
		std::shared_ptr<SimulatedPanda> arm;
		std::unique_ptr<ExposedStream> stream;
	};
}

TEST_F(FrankaControlStreamTest, TheHolderOffersTheRunnersFiveInterfacesAndTheStreamsPlanningFrame)
{
	EXPECT_EQ(stream->identifiers(), (std::set<std::string>{"PlanningFrameInterface", "StatusInterface", "ControllerInterface",
										 "JointStreamingControlInterface", "CartesianStreamingControlInterface", "CollisionDetectionPresetInterface"}));
	FrankaRunner& runner = stream->runner();
	// The casts matter for the comparison: with several base classes, each interface can sit at a
	// different address inside the same object. Five pointers have to lead to the runner and the
	// planning frame to the stream itself.
	EXPECT_EQ(stream->controlInterface<PlanningFrameInterface>(), static_cast<PlanningFrameInterface*>(stream.get()));
	EXPECT_EQ(stream->controlInterface<StatusInterface>(), static_cast<StatusInterface*>(&runner));
	EXPECT_EQ(stream->controlInterface<ControllerConfigurationInterface>(), static_cast<ControllerConfigurationInterface*>(&runner));
	EXPECT_EQ(stream->controlInterface<JointStreamingControlInterface>(), static_cast<JointStreamingControlInterface*>(&runner));
	EXPECT_EQ(stream->controlInterface<CartesianStreamingControlInterface>(), static_cast<CartesianStreamingControlInterface*>(&runner));
	EXPECT_EQ(stream->controlInterface<CollisionDetectionPresetInterface>(), static_cast<CollisionDetectionPresetInterface*>(&runner));
	// Interfaces that the Panda does not offer are answered with null, so callers have to check
	// before use.
	EXPECT_EQ(stream->controlInterface<JointPTPControlInterface>(), nullptr);
	EXPECT_EQ(stream->controlInterface<GravityCompensationControlInterface>(), nullptr);

	// The runner starts as the stream builds it: no limits, nothing active.
	StatusInterface* status = stream->controlInterface<StatusInterface>();
	EXPECT_EQ(status->rateLimits().maxRotationalVelocity, 0.0);
	EXPECT_EQ(status->rateLimits().maxTranslationalVelocity, 0.0);
	EXPECT_EQ(stream->controlInterface<ControllerConfigurationInterface>()->activeController()->name, "");
	EXPECT_EQ(stream->robotType(), "Franka Emika Panda");
	EXPECT_EQ(stream->robotStreamType(), RobotStreamType::Control);
	EXPECT_FALSE(stream->doWork());

	ExposedStream other(FrankaLocation(address), "Other");
	EXPECT_NE(stream->uuid(), other.uuid());
	// The identifier is the decimal address of the FrankaControlStream part of the object. It is
	// therefore unique among live streams, but it says nothing across runs and can return once a
	// stream is destroyed.
	EXPECT_EQ(stream->uuid(), std::to_string(reinterpret_cast<std::intptr_t>(static_cast<FrankaControlStream*>(stream.get()))));
	EXPECT_TRUE(arm->calls().empty()) << "construction touches no robot";
}

TEST_F(FrankaControlStreamTest, OpeningConnectsOnceAndAppliesTheEffectorOverride)
{
	// Without an override, the robot's end-effector frame stays as the robot has it.
	{
		// Lives only for this block, so that the count of connection messages covers this one
		// open.
		CapturingLogSink log;
		ASSERT_TRUE(stream->open());
		EXPECT_TRUE(stream->runner().isConnected());
		EXPECT_EQ(log.count("Connecting to the Franka robot at the IP address sim-panda-control"), 1);
		EXPECT_TRUE(arm->calls("setEE").empty());
	}
	ASSERT_TRUE(stream->close());
	// With an override the robot's end effector is set so that it lies there in the flange frame.
	Eigen::Isometry3d override_ = Eigen::Isometry3d::Identity();
	override_.translate(Eigen::Vector3d(0.0, 0.0, 103.4)).rotate(Eigen::AngleAxisd(-0.785, Eigen::Vector3d::UnitZ()));
	// Set while the stream is closed; the value reaches the robot with the next open, which is why
	// exactly one "setEE" call is expected after it.
	ASSERT_TRUE(stream->set_flange_T_effector(override_, false));
	ASSERT_TRUE(stream->open());
	ASSERT_EQ(arm->calls("setEE").size(), 1u);
	// Polls because the runner's offset may follow the call with a delay.
	ASSERT_TRUE(waitUntil([&] { return difference(stream->runner().endEffectorOffset(), override_) < 1e-9; }));
	{
		CapturingLogSink log;
		// Calls the implementation directly on an open stream to reach its own check for an
		// existing connection. The two "Robot" calls counted below belong to the two earlier
		// opens, so this call must not add a third.
		EXPECT_TRUE(stream->openImpl()) << "already open";
		EXPECT_EQ(log.count("Connection to the robot already open"), 1);
		EXPECT_EQ(arm->calls("Robot").size(), 2u) << "one connection per open";
		EXPECT_EQ(arm->calls("setEE").size(), 1u) << "the effector is not touched again";
	}
	EXPECT_TRUE(stream->close());
	EXPECT_FALSE(stream->runner().isConnected());
}

TEST_F(FrankaControlStreamTest, AnOverrideTheRobotRefusesFailsTheOpenButLeavesTheRunnerConnected)
{
	// Another connection runs a control loop on the arm, so that it rejects settings.
	franka::Robot other(address, franka::RealtimeConfig::kIgnore);
	// Tells the test thread that the control loop has run its first cycle. A promise accepts one
	// value only and throws on a second, hence the flag in the callback.
	std::promise<void> running;
	std::atomic<bool> end{false};
	std::thread control([&] {
		bool first = true;
		other.control([&](const franka::RobotState& state, franka::Duration) {
			if (first)
				running.set_value();
			first = false;
			// Commanding the desired position back makes the arm hold still, while the running
			// loop keeps it busy until the flag asks for the motion to finish.
			franka::JointPositions command(state.q_d);
			command.motion_finished = end.load();
			return command;
		});
	});
	// Without this wait the stream could open before the loop runs, and the robot would then
	// accept the override.
	running.get_future().wait();

	ASSERT_TRUE(stream->set_flange_T_effector(Eigen::Isometry3d(Eigen::Translation3d(0.0, 0.0, 50.0)), false));
	CapturingLogSink log;
	EXPECT_FALSE(stream->open());
	// Counts messages that match in level, category and full text, so the refusal has to be
	// reported exactly once and from the stream, whatever else is logged.
	int refusals = 0;
	for (const auto& m : log.messages())
		refusals += m.level == 4 && m.category == "FrankaControlStream" &&
					m.message == "Could not set the end effector offset; is the robot connected and not moving?";
	EXPECT_EQ(refusals, 1);
	EXPECT_TRUE(stream->runner().isConnected());
	EXPECT_FALSE(stream->set_flange_T_effector_nominal(Eigen::Isometry3d::Identity())) << "the runner's answer";
	// The loop reads the flag by reference and ends at its next cycle. Joining here frees the arm,
	// so the last refusal below can only come from the missing connection.
	end = true;
	control.join();
	// Disconnects through the runner, because the failed open left it connected.
	stream->runner().disconnect();
	EXPECT_FALSE(stream->set_flange_T_effector_nominal(Eigen::Isometry3d::Identity())) << "not connected";
}

TEST_F(FrankaControlStreamTest, TheNominalEffectorIsAlwaysGivenAndSetThroughTheRunner)
{
	EXPECT_TRUE(stream->supportsSetting_flange_T_effector_nominal());
	{
		CapturingLogSink log;
		// Asked before any connection exists: the answer is then the identity and not an empty
		// value.
		const auto before = stream->flange_T_effector_nominal();
		ASSERT_TRUE(before);
		EXPECT_TRUE(before->isApprox(Eigen::Isometry3d::Identity()));
	}
	// Placed on the arm before opening, so the value read afterwards must have come from the robot
	// and not from a call on the stream.
	arm->setNominalEndEffector(isom3ToFrankaPose(Eigen::Isometry3d(Eigen::Translation3d(0.0, 0.0, 100.0))));
	ASSERT_TRUE(stream->open());
	EXPECT_LT(difference(*stream->flange_T_effector_nominal(), Eigen::Isometry3d(Eigen::Translation3d(0.0, 0.0, 100.0))), 1e-9);
	Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
	// Both calls multiply from the right, so the order matters: the offset is applied along the
	// flange axes and the rotation then turns the effector in place. Rotating first would swing
	// the offset around y as well.
	T.translate(Eigen::Vector3d(5.0, 0.0, 150.0)).rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
	EXPECT_TRUE(stream->set_flange_T_effector_nominal(T));
	EXPECT_TRUE(waitUntil([&] { return difference(stream->runner().endEffectorOffset(), T) < 1e-9; }));
}

TEST_F(FrankaControlStreamTest, WhileStartedEveryRunnerStateArrivesOnceAsACopyOfItsOwn)
{
	arm->setClockMode(ClockMode::kDeterministic);
	// Guards the three lists, because the signal handlers fill them while the test thread reads
	// their sizes.
	std::mutex mutex;
	std::vector<std::shared_ptr<const RobotState>> fromRunner;
	std::vector<const RobotState*> fromStream;
	// Keeps the stream's records alive, since the list above holds bare pointers into them that
	// are read long after the handlers have returned.
	std::vector<std::shared_ptr<const Vantorel::StreamData>> records;
	auto runnerConnection = stream->runner().signalNewState.connect([&](std::shared_ptr<const RobotState> state) {
		std::lock_guard<std::mutex> lock(mutex);
		fromRunner.push_back(state);
	});
	auto streamConnection = stream->signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData> data) {
		std::lock_guard<std::mutex> lock(mutex);
		records.push_back(data);
		fromStream.push_back(static_cast<const RobotStateStreamData&>(*data).robotState());
	});
	ASSERT_TRUE(stream->open());
	ASSERT_TRUE(stream->start());
	EXPECT_EQ(stream->currentState(), Vantorel::Stream::State::Running);
	ASSERT_TRUE(waitUntil([&] {
		std::lock_guard<std::mutex> lock(mutex);
		return fromStream.size() >= 200;
	}));
	ASSERT_TRUE(stream->stop());
	// Remembers both counts after the stop. Another 200 runner states then give the stream ample
	// occasion to forward one wrongly, and an unchanged stream count shows that it did not.
	std::size_t streamed = 0;
	std::size_t runnerBefore = 0;
	{
		std::lock_guard<std::mutex> lock(mutex);
		streamed = fromStream.size();
		runnerBefore = fromRunner.size(); // the runner goes on publishing
	}
	ASSERT_TRUE(waitUntil([&] {
		std::lock_guard<std::mutex> lock(mutex);
		return fromRunner.size() >= runnerBefore + 200;
	}));
	// Both handlers are detached before the comparison, so the lists no longer grow while they are
	// walked.
	runnerConnection->disconnect();
	streamConnection->disconnect();
	EXPECT_TRUE(stream->close());

	std::lock_guard<std::mutex> lock(mutex);
	EXPECT_EQ(fromStream.size(), streamed) << "nothing after the stop";
	// The streamed states are a run of the runner's states without gaps or repeats: the robot's
	// clock advances by one millisecond from each to the next.
	std::map<std::uint64_t, const RobotState*> runnerByStamp;
	for (const auto& state : fromRunner)
		runnerByStamp[state->timestampDevice] = state.get();
	for (std::size_t i = 0; i < fromStream.size(); ++i)
	{
		const RobotState* streamed = fromStream[i];
		if (i > 0)
		{
			// The first state has no predecessor. After it, a step of 0 would be a repeat and a
			// step of 2 a lost state.
			EXPECT_EQ(streamed->timestampDevice, fromStream[i - 1]->timestampDevice + 1);
		}
		const auto found = runnerByStamp.find(streamed->timestampDevice);
		ASSERT_NE(found, runnerByStamp.end());
		// Equal content at a different address: the stream passes on a copy, so the runner's state
		// and the stream's state are separate objects.
		EXPECT_NE(found->second, streamed) << "a state of the stream's own";
		EXPECT_EQ(found->second->jointState().position.measured, streamed->jointState().position.measured);
		EXPECT_EQ(found->second->jointState().velocity->measured, streamed->jointState().velocity->measured);
		EXPECT_EQ(found->second->timestampArrival, streamed->timestampArrival);
		// A tolerance of zero turns the approximate comparison into an exact one, as fits a plain
		// copy.
		EXPECT_TRUE(found->second->base_T_flange()->isApprox(*streamed->base_T_flange(), 0.0));
	}
}

TEST_F(FrankaControlStreamTest, DestroyingTheStreamDuringAMotionStopsTheRobot)
{
	arm->setClockMode(ClockMode::kDeterministic);
	ASSERT_TRUE(stream->open());
	auto* status = stream->controlInterface<StatusInterface>();
	status->setRateLimits(RateLimits{100.0, 2.0, 100.0, 2.0});
	auto* controllers = stream->controlInterface<ControllerConfigurationInterface>();
	controllers->activateController(*controllers->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
	// Limits and controller are set first, and the runner may need some cycles before it reports
	// that a motion can start.
	ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));
	const MotionResult result = stream->controlInterface<JointStreamingControlInterface>()->startMotion(
		std::make_unique<HoldJointPositionMotionGenerator>(HoldJointPositionMotionGenerator::Parameters()));
	ASSERT_TRUE(result.future);
	// Twenty further states make sure that the control loop is really turning when the stream is
	// destroyed.
	ASSERT_TRUE(arm->waitForDeliveredStates(arm->deliveredStates() + 20, kDeadline));
	EXPECT_TRUE(status->isMoving());
	stream.reset();
	ASSERT_EQ(result.future->wait_for(kDeadline), std::future_status::ready);
	// The motion ends without a result. Its promise is dropped unfulfilled, so get() throws
	// instead of returning false, and the caller's future stays usable although the stream is
	// gone.
	EXPECT_THROW(result.future->get(), std::future_error);
	EXPECT_FALSE(arm->controlRunning());
	EXPECT_EQ(arm->calls("stop").size(), 1u);
}

TEST_F(FrankaControlStreamTest, TheDemosTwoMotionsThroughTheStreamsInterfacesOnTheRealTimeArm)
{
	// The arm starts away from "ready", so that the joint motion has something to do.
	arm->setJointPositions({0.3, -0.5, -0.2, -2.0, 0.2, 1.9, 0.5});
	ASSERT_TRUE(stream->open());
	ASSERT_TRUE(stream->start());
	auto* status = stream->controlInterface<StatusInterface>();
	auto* controllers = stream->controlInterface<ControllerConfigurationInterface>();
	auto* joints = stream->controlInterface<JointStreamingControlInterface>();
	auto* cartesian = stream->controlInterface<CartesianStreamingControlInterface>();
	ASSERT_TRUE(status && controllers && joints && cartesian);
	// The demo's limits for the generators (mm/s, rad/s, mm/s², rad/s²), with a gentler joint
	// acceleration: on a loaded machine a late cycle while accelerating shows the arm a jerk
	// in proportion. The runner's guard gets room above the generators' cruise speed.
	const RateLimits limits{80.0, 1.0, 200.0, 0.5};
	// The generators cruise at up to 1 rad/s and accelerate at 0.5 rad/s², while the runner
	// tolerates 1.5 and 2.0. With equal values, small overshoots from timing could trip the guard.
	status->setRateLimits(RateLimits{80.0, 1.5, 200.0, 2.0});
	controllers->activateController(*controllers->controllerWithName(CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE));
	ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));

	const auto model = stream->robotModel();
	const auto ready = model->groupStates().at("ready");
	// The group state stores its values by joint name, whereas the generator wants a vector in
	// joint order. The name list supplies that order, and front() takes the first value of each
	// joint.
	const auto names = model->jointNames(true);
	Eigen::VectorXd target(static_cast<Eigen::Index>(names.size()));
	for (std::size_t i = 0; i < names.size(); ++i)
		target[static_cast<Eigen::Index>(i)] = ready.jointValues.at(names[i]).front();
	JointPositionMotionGenerator::Parameters jointParameters;
	jointParameters.target = target;
	jointParameters.rateLimits = limits;
	const MotionResult jointMotion = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(jointParameters)));
	ASSERT_TRUE(jointMotion.future);
	ASSERT_EQ(jointMotion.future->wait_for(kDeadline), std::future_status::ready);
	EXPECT_TRUE(jointMotion.future->get());
	// The future can be ready before the runner is idle again, so the next motion and the reading
	// of the final state both wait for the status.
	ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));
	const auto afterJoints = stream->lastRobotState();
	ASSERT_TRUE(afterJoints);
	EXPECT_LT((afterJoints->jointState().position.measured - target).cwiseAbs().maxCoeff(), 1e-3);

	// 100 mm down, the flange's target in the world; the arm's effector is its flange.
	const Eigen::Isometry3d start = stream->world_T_base() * *afterJoints->base_T_flange();
	Eigen::Isometry3d goal = start;
	// Translating from the left moves the goal along the world's z axis. A plain translate() would
	// move it along the flange's own axes, which depend on how the arm is turned.
	goal.pretranslate(Eigen::Vector3d(0.0, 0.0, -100.0));
	CartesianInterpolationMotionGenerator::Parameters cartesianParameters;
	// The goal describes the flange, but the generator is given an effector pose, so the
	// flange-to-effector offset is appended.
	cartesianParameters.target = goal * stream->robotInstance()->flange_T_effector();
	cartesianParameters.rateLimits = limits;
	const MotionResult down = cartesian->startMotion(std::make_unique<CartesianInterpolationMotionGenerator>(std::move(cartesianParameters)));
	ASSERT_TRUE(down.future);
	ASSERT_EQ(down.future->wait_for(kDeadline), std::future_status::ready);
	EXPECT_TRUE(down.future->get());
	ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));
	const auto last = stream->lastRobotState();
	ASSERT_TRUE(last);
	const Eigen::Isometry3d reached = stream->world_T_base() * *last->base_T_flange();
	EXPECT_LT((reached.translation() - goal.translation()).norm(), 1.0) << "within 1 mm";
	// And the robot itself agrees.
	const Eigen::Isometry3d robotFlange = frankaPoseToIsom3(arm->currentState().O_T_EE);
	EXPECT_LT((robotFlange.translation() - goal.translation()).norm(), 1.0);
	EXPECT_TRUE(stream->stop());
	EXPECT_TRUE(stream->close());
}

TEST_F(FrankaControlStreamTest, ClosingAtTheMomentAMotionsFutureBecomesTrueDisconnectsTheRobot)
{
	arm->setClockMode(ClockMode::kDeterministic);
	// Spans all twenty runs, so that a single complaint about disconnecting in any of them fails
	// the final check.
	CapturingLogSink log;
	// The close races with the end of the motion, and one pass might miss the narrow overlap;
	// repeating it, with a new connection each time, makes a hit likelier.
	for (int run = 0; run < 20; ++run)
	{
		SCOPED_TRACE(run);
		ASSERT_TRUE(stream->open());
		ASSERT_TRUE(stream->start());
		auto* status = stream->controlInterface<StatusInterface>();
		auto* controllers = stream->controlInterface<ControllerConfigurationInterface>();
		auto* joints = stream->controlInterface<JointStreamingControlInterface>();
		status->setRateLimits(RateLimits{100.0, 2.0, 100.0, 2.0});
		controllers->activateController(*controllers->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
		ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));

		// A short motion of the last joint, away and back on alternate runs.
		const std::array<double, 7> q = arm->currentState().q;
		Eigen::VectorXd target = Eigen::Map<const Eigen::Matrix<double, 7, 1>>(q.data());
		// Run 0 adds 0.05 rad and run 1 takes it away again, so the joint stays near its starting
		// angle however many runs there are.
		target[6] += run % 2 == 0 ? 0.05 : -0.05;
		JointPositionMotionGenerator::Parameters parameters;
		parameters.target = target;
		parameters.rateLimits = RateLimits{100.0, 1.0, 100.0, 1.0};
		const MotionResult motion = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
		ASSERT_TRUE(motion.future);
		ASSERT_EQ(motion.future->wait_for(kDeadline), std::future_status::ready);
		ASSERT_TRUE(motion.future->get());
		// At once: no wait for the status.
		EXPECT_TRUE(stream->close());
		EXPECT_FALSE(stream->runner().isConnected());
		EXPECT_EQ(stream->runner().status(), RobotRunner::RunnerStatus::NotConnected);
	}
	EXPECT_EQ(log.countContaining("Tried disconnecting"), 0);
}

TEST_F(FrankaControlStreamTest, ALostConnectionIdleOrMovingStopsTheStreamIsSaidOnceAndClosingAndOpeningConnectsAgain)
{
	arm->setClockMode(ClockMode::kDeterministic);
	// Both cases use the same stream and arm. Each round ends closed, so the moving case also
	// shows that a stream recovers fully from an earlier loss.
	for (const bool moving : {false, true})
	{
		SCOPED_TRACE(moving ? "moving" : "idle");
		CapturingLogSink log;
		// Atomic because the handler counts outside the test thread's control while the test reads
		// it.
		std::atomic<uint64_t> published{0};
		const auto counting = stream->signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData>) { ++published; });
		ASSERT_TRUE(stream->open());
		ASSERT_TRUE(stream->start());
		auto* status = stream->controlInterface<StatusInterface>();
		auto* controllers = stream->controlInterface<ControllerConfigurationInterface>();
		auto* joints = stream->controlInterface<JointStreamingControlInterface>();
		ASSERT_TRUE(status->setRateLimits(RateLimits{100.0, 2.0, 100.0, 2.0}));
		controllers->activateController(*controllers->controllerWithName(CONTROLLER_NATIVE_JOINT_IMPEDANCE));
		ASSERT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));

		MotionResult motion;
		if (moving)
		{
			// Joint 7 turns for a second; the connection breaks 200 cycles in.
			const std::array<double, 7> q = arm->currentState().q;
			JointPositionMotionGenerator::Parameters parameters;
			parameters.target = Eigen::Map<const Eigen::Matrix<double, 7, 1>>(q.data());
			// Half a radian at no more than 0.5 rad/s takes at least one second. At one
			// millisecond per cycle, 200 cycles are over after 0.2 s, so the break falls inside
			// the motion.
			parameters.target[6] -= 0.5;
			parameters.rateLimits = RateLimits{100.0, 0.5, 100.0, 1.0};
			arm->loseConnectionAfter(200);
			motion = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
			ASSERT_TRUE(motion.future);
		}
		else
			arm->loseConnectionAfter(20);

		// The stream falls back to opened, not closed, although the runner has no connection any
		// more. This is why the recovery below has to call close() before open().
		ASSERT_TRUE(waitUntil([&] { return stream->currentState() == Vantorel::Stream::State::Opened; })) << "the stream stopped itself";
		EXPECT_EQ(stream->runner().status(), RobotRunner::RunnerStatus::NotConnected);
		EXPECT_FALSE(status->canStartNewMotion());
		EXPECT_EQ(log.countContaining("Lost the connection to the Franka Panda at IP sim-panda-control: libfranka: UDP receive: Timeout"), 1);
		EXPECT_EQ(log.countContaining("Caught unhandled exception in thread"), 0);
		if (moving)
		{
			ASSERT_EQ(motion.future->wait_for(kDeadline), std::future_status::ready);
			// As with a destroyed stream, the interrupted motion leaves its promise unfulfilled,
			// so the caller gets an exception and not a false result.
			EXPECT_THROW(motion.future->get(), std::future_error) << "the motion did not end well";
			EXPECT_EQ(log.countContaining("Control loop interrupted after"), 1);
		}
		// Reference point for two checks: the count must stand still while disconnected, and has
		// to grow by at least five once the stream is running again.
		const uint64_t after = published;
		const auto last = stream->lastRobotState();
		ASSERT_TRUE(last);
		// Without a connection a start is turned down at once: the result carries no future, so
		// callers must test it before waiting.
		EXPECT_FALSE(joints->startMotion(std::make_unique<HoldJointPositionMotionGenerator>(HoldJointPositionMotionGenerator::Parameters{})).future);
		EXPECT_EQ(published, after) << "nothing stale";

		ASSERT_TRUE(stream->close());
		ASSERT_TRUE(stream->open()) << "connects again";
		ASSERT_TRUE(stream->start());
		EXPECT_TRUE(waitUntil([&] { return published >= after + 5; }));
		EXPECT_TRUE(waitUntil([&] { return status->canStartNewMotion(); }));
		// Still one message after reconnecting: the old loss is not announced again by closing,
		// opening or new states.
		EXPECT_EQ(log.countContaining("Lost the connection"), 1);
		ASSERT_TRUE(stream->close());
		// The handler refers to the counter of this round by reference, so it has to be detached
		// before the counter goes out of scope.
		counting->disconnect();
	}
}
