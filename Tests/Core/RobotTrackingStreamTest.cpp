/*
 * Checks that a RobotTrackingStream turns the states of a robot stream into tracking records with
 * a flange and an effector instrument. A test publishes states through the robot stream of a
 * RobotFixture; the tracking stream, once opened and started, converts them to world poses, and a
 * Recorder connected to it collects the results. Publishing reaches the recorder before the call
 * returns, so tests count records without waiting. An unchanged pose yields no record, so tests
 * vary the joint value wherever they expect a new one. The final tests cover destruction in either
 * order and access from several threads.
 */
#include "RobotTrackingStream.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <Lib/DataList.h>
#include <Stream/TrackingStreamData.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::TrackingStreamData;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// The tiny arm with flange link_3 and effector tool, or without a flange name.
	std::shared_ptr<const RobotModel> tinyArm(bool withFlange = true)
	{
		// Both models are loaded on the first call, whichever is asked for, and are then shared by
		// the tests.
		static const auto withName = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"}));
		static const auto withoutName = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "", "tool"}));
		return withFlange ? withName : withoutName;
	}

	class TestRobotStream : public Vantorel::Testing::PassiveRobotStream
	{
	public:
		TestRobotStream() : PassiveRobotStream("Tiny Arm", RobotStreamType::Simulated, "Tiny Robot Stream") {}
	};

	/// A plain tracking stream: a data item of another kind than a robot stream.
	class OtherStream : public Vantorel::TrackingStream
	{
	public:
		// The steps below succeed without doing anything, so this stream can stand in a data list
		// without producing data.
		OtherStream() : TrackingStream("Other") {}
		// Closed here because closeImpl() is still reachable. Once the base class destructor runs,
		// virtual calls no longer arrive at this class.
		~OtherStream() override { close(); }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	/// A state whose forward kinematics knows the flange link but not the effector link.
	class FlangeOnlyState : public RobotState
	{
	public:
		using RobotState::RobotState;
		std::optional<RobotArmCartesianState> cartesianState() const override
		{
			// Only the link list is filled. A lookup of link_3 finds a pose while one of the
			// effector link tool finds none, which is the half-complete result the skipping test
			// needs.
			RobotArmCartesianState arm;
			arm.links.emplace_back("link_3", Eigen::Isometry3d(Eigen::Translation3d(1, 2, 3)));
			return arm;
		}
	};

	/// Collects what a stream publishes.
	struct Recorder
	{
		explicit Recorder(Vantorel::Stream& stream)
		{
			// The slot captures this, so a recorder must stay at its address while connected. A
			// record of another type is stored as null and still counted, which is why tests check
			// the pointer before using it.
			connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> d) {
				std::lock_guard<std::mutex> lock(mutex);
				records.push_back(std::dynamic_pointer_cast<const TrackingStreamData>(d));
			});
		}
		// Disconnects before the mutex and the records are destroyed. The tests declare the
		// recorder after the tracking stream, so it also goes away before the signal it listens
		// to.
		~Recorder() { connection->disconnect(); }
		std::size_t size()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return records.size();
		}
		std::shared_ptr<Vantorel::SignalConnection> connection;
		std::mutex mutex;
		std::vector<std::shared_ptr<const TrackingStreamData>> records;
	};

	/// A bound robot stream placed away from the world origin, so that world and base poses differ.
	struct RobotFixture
	{
		// The instance is created first and then bound to the robot stream, so the stream and the
		// states made by state() refer to the same base placement.
		explicit RobotFixture(bool withFlange = true) : instance(std::make_shared<RobotInstance>(tinyArm(withFlange)))
		{
			robot.init(instance);
			Eigen::Isometry3d world_T_base = Eigen::Isometry3d::Identity();
			// Translating before rotating keeps the base at exactly (100, -50, 20); the other
			// order would turn that offset by 0.4 rad.
			world_T_base.translate(Eigen::Vector3d(100, -50, 20));
			world_T_base.rotate(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()));
			robot.set_world_T_base(world_T_base);
		}

		std::shared_ptr<const RobotState> state(double joint, std::uint64_t device, std::uint64_t arrival) const
		{
			JointState joints;
			joints.position.measured = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(instance->robotModelRef()->numberOfJoints()));
			// Only the first joint moves, the others stay at zero. Different values for joint give
			// different flange poses, which the tracking stream needs in order to publish.
			joints.position.measured[0] = joint;
			return std::make_shared<const RobotState>(instance, joints, std::nullopt, device, arrival);
		}

		std::shared_ptr<RobotInstance> instance;
		TestRobotStream robot;
	};

	// Returns the first instrument with this identifier, or null if there is none. The pointer
	// does not keep the record alive, so the caller has to hold on to the record.
	const Vantorel::TrackingInstrument* findInstrument(const TrackingStreamData& data, const std::string& id)
	{
		for (const auto& instrument : data.instruments())
			if (instrument.id.identifier == id)
				return &instrument;
		return nullptr;
	}
}

TEST(RobotTrackingStream, CompatibleWithExactlyOneRobotStream)
{
	TestRobotStream a, b;
	OtherStream other;
	EXPECT_TRUE(RobotTrackingStream::isCompatible(Vantorel::DataList{&a}));
	EXPECT_FALSE(RobotTrackingStream::isCompatible(Vantorel::DataList{&a, &b}));
	EXPECT_FALSE(RobotTrackingStream::isCompatible(Vantorel::DataList{&other}));
	// One robot stream is not enough if something else is in the list. The constructor taking a
	// list is more lenient and skips other streams.
	EXPECT_FALSE(RobotTrackingStream::isCompatible(Vantorel::DataList{&other, &a}));
	EXPECT_FALSE(RobotTrackingStream::isCompatible(Vantorel::DataList{}));
}

TEST(RobotTrackingStream, OpeningAddsTheFlangeAndEffectorInstruments)
{
	EXPECT_EQ(RobotTrackingStream::FLANGE_INSTRUMENT_ID, "robot-flange");
	EXPECT_EQ(RobotTrackingStream::EFFECTOR_INSTRUMENT_ID, "robot-effector");

	RobotFixture fixture;
	RobotTrackingStream tracking(&fixture.robot, "Robot Tracking");
	EXPECT_EQ(tracking.kind(), Vantorel::Data::Kind::TrackingStream);
	EXPECT_EQ(tracking.matrixConvention(), Vantorel::Pose::TransformationConvention::FromWorld);
	EXPECT_EQ(tracking.numInstruments(), 0u);

	std::vector<Vantorel::InstrumentModifications> announced;
	// Connected before opening, since the announcement is made during open(). One announcement
	// covers both instruments.
	tracking.signalInstrumentsModified.connect([&](Vantorel::InstrumentModifications m) { announced.push_back(m); });
	ASSERT_TRUE(tracking.open());
	ASSERT_EQ(announced.size(), 1u);
	EXPECT_TRUE(announced[0].test(Vantorel::InstrumentModification::InstrumentAdded));

	const auto instruments = tracking.instruments();
	ASSERT_EQ(instruments.size(), 2u);
	EXPECT_EQ(instruments[0].id, Vantorel::TrackerID("robot-flange", "", "flange"));
	EXPECT_EQ(instruments[1].id, Vantorel::TrackerID("robot-effector", "", "effector"));
	EXPECT_TRUE(instruments[0].active);
	EXPECT_TRUE(instruments[1].active);

	RobotTrackingStream another(&fixture.robot, "Another");
	EXPECT_NE(tracking.uuid(), another.uuid());
	// The identifier is the object's address written as a decimal number, so it differs between
	// streams that exist at the same time.
	EXPECT_EQ(tracking.uuid(), std::to_string(reinterpret_cast<std::intptr_t>(&tracking)));
}

TEST(RobotTrackingStream, StatesCountOnlyWhileRunningAndCarryTheirTimestamps)
{
	RobotFixture fixture;
	RobotTrackingStream tracking(&fixture.robot, "Robot Tracking");
	Recorder recorder(tracking);

	// Neither closed nor merely opened streams turn states into records.
	fixture.robot.publishNewData(fixture.state(0.1, 10, 20));
	ASSERT_TRUE(tracking.open());
	fixture.robot.publishNewData(fixture.state(0.2, 11, 21));
	EXPECT_EQ(recorder.size(), 0u);
	EXPECT_EQ(tracking.instrumentSet().instrument("robot-flange")->timestamp, 0.0);

	ASSERT_TRUE(tracking.start());
	// Device and arrival stamps lie far apart, for example 1000 and 5000, so mixing them up would
	// be noticed. The joint values differ so that each state yields a record.
	const std::vector<std::shared_ptr<const RobotState>> states = {fixture.state(0.3, 1000, 5000), fixture.state(-0.4, 1001, 5002)};
	for (const auto& state : states)
		fixture.robot.publishNewData(state);
	// An assertion rather than an expectation, because the loop below indexes the records by
	// state.
	ASSERT_EQ(recorder.size(), states.size());

	for (std::size_t i = 0; i < states.size(); ++i)
	{
		SCOPED_TRACE(i);
		const auto& record = recorder.records[i];
		ASSERT_TRUE(record);
		EXPECT_EQ(record->stream(), &tracking);
		EXPECT_EQ(record->timestampDevice(), states[i]->timestampDevice);
		EXPECT_EQ(record->timestampArrival(), states[i]->timestampArrival);
		const auto* flange = findInstrument(*record, "robot-flange");
		const auto* effector = findInstrument(*record, "robot-effector");
		ASSERT_TRUE(flange && effector);
		EXPECT_TRUE(flange->matrix.isApprox(states[i]->world_T_flange()->matrix(), 1e-12));
		EXPECT_TRUE(effector->matrix.isApprox(states[i]->world_T_effector()->matrix(), 1e-12));
		EXPECT_EQ(flange->quality, 1.0);
		// The record carries both stamps, but the instrument has a single one, which is the
		// arrival time converted to double.
		EXPECT_EQ(flange->timestamp, static_cast<double>(states[i]->timestampArrival));
		EXPECT_EQ(effector->timestamp, static_cast<double>(states[i]->timestampArrival));
		EXPECT_EQ(flange->error, 0.0);
	}
	// The world poses, not the base ones: the robot stands away from the origin.
	EXPECT_FALSE(findInstrument(*recorder.records[0], "robot-flange")->matrix.isApprox(states[0]->base_T_flange()->matrix(), 1e-6));

	// The same state again changes no instrument data, so nothing is published.
	fixture.robot.publishNewData(states.back());
	EXPECT_EQ(recorder.size(), states.size());

	ASSERT_TRUE(tracking.stop());
	// This joint value was not used before, so the missing record is due to the stop and not to an
	// unchanged pose.
	fixture.robot.publishNewData(fixture.state(0.5, 1002, 5003));
	EXPECT_EQ(recorder.size(), states.size());
}

TEST(RobotTrackingStream, StateWithoutEffectorPoseIsSkipped)
{
	CapturingLogSink log;
	RobotFixture fixture;
	RobotTrackingStream tracking(&fixture.robot, "Robot Tracking");
	Recorder recorder(tracking);
	ASSERT_TRUE(tracking.open());
	ASSERT_TRUE(tracking.start());

	// A complete state goes first, so that the instruments hold a real pose and time stamp that a
	// wrong update would overwrite.
	const auto good = fixture.state(0.3, 1, 2);
	fixture.robot.publishNewData(good);
	ASSERT_EQ(recorder.size(), 1u);
	const auto before = tracking.instruments();

	JointState joints;
	// The same joint positions as in the good state, so the two kinds of state differ in their
	// kinematics result and not in their joints.
	joints.position.measured = good->jointState().position.measured;
	for (int i = 0; i < 2; ++i)
		fixture.robot.publishNewData(std::make_shared<const FlangeOnlyState>(fixture.instance, joints, std::nullopt, 3 + i, 4 + i));

	EXPECT_EQ(recorder.size(), 1u);
	// One message for each incomplete state, in contrast to a missing flange name, which is
	// reported once per stream run.
	EXPECT_EQ(log.count("forward kinematics failed!"), 2);
	// Neither instrument moved: no identity pose was taken for a measurement.
	const auto after = tracking.instruments();
	ASSERT_EQ(after.size(), before.size());
	for (std::size_t i = 0; i < after.size(); ++i)
	{
		EXPECT_EQ(after[i].matrix, before[i].matrix);
		EXPECT_EQ(after[i].timestamp, before[i].timestamp);
	}
}

TEST(RobotTrackingStream, ModelWithoutFlangeNamePublishesNothing)
{
	CapturingLogSink log;
	RobotFixture fixture(false);
	RobotTrackingStream tracking(&fixture.robot, "Robot Tracking");
	Recorder recorder(tracking);
	ASSERT_TRUE(tracking.open());
	ASSERT_TRUE(tracking.start());

	// Said once, not once per state.
	for (int i = 0; i < 5; ++i)
		fixture.robot.publishNewData(fixture.state(0.3 + 0.01 * i, 1 + i, 2 + i));
	// The five joint values run from 0.30 to 0.34 and all differ, so nothing is held back here for
	// being unchanged.
	EXPECT_EQ(recorder.size(), 0u);
	// Counted by the exact text, so that other messages in the log neither add to the count nor
	// fail the level and category checks.
	int errors = 0;
	for (const auto& m : log.messages())
		if (m.message == "Failed to retrieve flange transform")
		{
			++errors;
			EXPECT_EQ(m.level, 4);
			EXPECT_EQ(m.category, "RobotTrackingStream");
		}
	EXPECT_EQ(errors, 1);
}

TEST(RobotTrackingStream, DataListConstructorFollowsTheFirstRobotStream)
{
	RobotFixture fixture;
	OtherStream other;
	// The robot stream stands second on purpose: the constructor has to pass over the other stream
	// to find it.
	RobotTrackingStream tracking(Vantorel::DataList{&other, &fixture.robot}, "From List");
	EXPECT_EQ(tracking.connectionCount(), 1u);
	Recorder recorder(tracking);
	ASSERT_TRUE(tracking.open());
	ASSERT_TRUE(tracking.start());
	fixture.robot.publishNewData(fixture.state(0.2, 1, 2));
	EXPECT_EQ(recorder.size(), 1u);

	RobotTrackingStream none(Vantorel::DataList{&other}, "Nothing");
	EXPECT_EQ(none.connectionCount(), 0u);
	// The cast gives the null pointer the type of a robot stream, which selects that constructor.
	// Without a robot stream, the tracking stream has no connection but still opens and starts.
	RobotTrackingStream null(static_cast<RobotStateStream*>(nullptr), "Null");
	EXPECT_EQ(null.connectionCount(), 0u);
	EXPECT_TRUE(null.open());
	EXPECT_TRUE(null.start());
}

TEST(RobotTrackingStream, EitherStreamMayBeDestroyedFirst)
{
	RobotFixture fixture;
	{
		RobotTrackingStream tracking(&fixture.robot, "Short-lived");
		ASSERT_TRUE(tracking.open());
		ASSERT_TRUE(tracking.start());
		EXPECT_EQ(fixture.robot.signalStreamData.connectionCount(), 1u);
	}
	EXPECT_EQ(fixture.robot.signalStreamData.connectionCount(), 0u);
	// Publishing after the tracking stream is gone must find no listener left, which the
	// connection count of 0 above confirms.
	fixture.robot.publishNewData(fixture.state(0.1, 1, 2));

	// Held by pointer so that the robot stream can be destroyed while the tracking stream lives
	// on. Its end has to remove the connection on the tracking side too.
	auto robot = std::make_unique<RobotFixture>();
	RobotTrackingStream tracking(&robot->robot, "Outliving");
	EXPECT_EQ(tracking.connectionCount(), 1u);
	robot.reset();
	EXPECT_EQ(tracking.connectionCount(), 0u);
}

TEST(RobotTrackingStream, DestroyingTheTrackingStreamWaitsForARunningPublication)
{
	RobotFixture fixture;
	// Built in advance with 50 different joint values, so the publishing thread spends its time in
	// publishNewData() and not in making states.
	std::vector<std::shared_ptr<const RobotState>> states;
	for (int i = 0; i < 50; ++i)
		states.push_back(fixture.state(0.01 * i, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i)));

	for (int round = 0; round < 20; ++round)
	{
		auto tracking = std::make_unique<RobotTrackingStream>(&fixture.robot, "Racing");
		ASSERT_TRUE(tracking->open());
		ASSERT_TRUE(tracking->start());
		std::atomic<bool> started{false};
		std::thread publisher([&] {
			for (std::size_t i = 0; i < states.size(); ++i)
			{
				fixture.robot.publishNewData(states[i]);
				// Set only after a publication has returned, so the main thread destroys the
				// tracking stream once publishing has begun, with up to 49 states still to come.
				started = true;
			}
		});
		while (!started.load())
			std::this_thread::yield();
		// Destroyed while the other thread may be inside its slot, so the destructor must not
		// finish before that call has. The publisher then carries on without a listener until it
		// is joined.
		tracking.reset();
		publisher.join();
	}
	EXPECT_EQ(fixture.robot.signalStreamData.connectionCount(), 0u);
}

TEST(RobotTrackingStream, RecordsMatchOneOfTwoBasesThatAnotherThreadAlternates)
{
	RobotFixture fixture;
	RobotTrackingStream tracking(&fixture.robot, "Robot Tracking");
	Recorder recorder(tracking);
	ASSERT_TRUE(tracking.open() && tracking.start());

	const Eigen::Isometry3d baseA = fixture.instance->world_T_base();
	Eigen::Isometry3d baseB = Eigen::Isometry3d::Identity();
	baseB.translate(Eigen::Vector3d(-700, 300, 90));
	baseB.rotate(Eigen::AngleAxisd(-2.1, Eigen::Vector3d(1, 1, 0).normalized()));

	std::atomic<bool> done{false};
	// Even steps set baseB and odd steps baseA, so the base keeps changing while the main thread
	// publishes.
	std::thread writer([&] {
		for (int i = 0; !done.load(); ++i)
			fixture.instance->set_world_T_base(i % 2 ? baseA : baseB);
	});
	std::vector<std::shared_ptr<const RobotState>> states;
	for (int i = 0; i < 2000; ++i)
	{
		// The device stamp is the index into states, which lets a record be traced back to its
		// state later. The joint alternates between -0.25 and 0.25 so that successive poses
		// differ.
		states.push_back(fixture.state(i % 2 ? 0.25 : -0.25, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i)));
		fixture.robot.publishNewData(states.back());
	}
	done = true;
	writer.join();

	std::lock_guard<std::mutex> lock(recorder.mutex);
	// Only a lower bound, there to make sure the comparison below has enough records to mean
	// something.
	ASSERT_GT(recorder.records.size(), 100u);
	int neither = 0;
	for (const auto& record : recorder.records)
	{
		const auto* flange = findInstrument(*record, "robot-flange");
		ASSERT_TRUE(flange);
		// The flange pose relative to the base does not depend on where the base stands, so it can
		// be asked for after the writer has ended.
		const Eigen::Isometry3d base_T_flange = *states[static_cast<std::size_t>(record->timestampDevice())]->base_T_flange();
		const bool onA = flange->matrix.isApprox((baseA * base_T_flange).matrix(), 1e-9);
		const bool onB = flange->matrix.isApprox((baseB * base_T_flange).matrix(), 1e-9);
		// Adds 1 for a record that fits neither base, such as one that combines the rotation of
		// one with the translation of the other.
		neither += !onA && !onB;
	}
	EXPECT_EQ(neither, 0) << "of " << recorder.records.size() << " records";
	ASSERT_TRUE(tracking.stop());
}
