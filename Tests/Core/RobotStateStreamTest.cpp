/*
 * Checks a robot state stream through two minimal subclasses that acquire no data of their own. A
 * test binds a robot instance with init() and then hands states to publishNewData(), which stores
 * a record and passes it to the listeners; publishing before init() is refused. The stream's world
 * matrix and the instance's base pose mirror each other, so many tests change one side and inspect
 * the other, counting signals to prove that the update does not echo. The remaining tests cover
 * configuration blocks, the tool transform, and publishing from several threads at once.
 */
#include "RobotStateStream.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Properties.h>
#include <Support/CapturingLogSink.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// The tiny arm: flange link_3, effector tool.
	std::shared_ptr<const RobotModel> tinyArm()
	{
		// Loaded once and shared, so a test can compare a stream's model pointer with the one
		// returned here.
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"}));
		return model;
	}

	std::shared_ptr<RobotInstance> newInstance() { return std::make_shared<RobotInstance>(tinyArm()); }

	/// A robot stream that publishes whatever the test hands it.
	class TestRobotStream : public RobotStateStream
	{
	public:
		// The flag decides what the stream claims about nominal tool support, which one test
		// varies.
		explicit TestRobotStream(bool supportsNominal = false)
			: RobotStateStream("Tiny Arm", RobotStreamType::State, "Test Robot Stream")
			, m_supportsNominal(supportsNominal)
		{
		}
		// Closing has to happen here: once the base destructor runs, calls no longer dispatch to
		// this class's closeImpl().
		~TestRobotStream() override { close(); }

		using RobotStateStream::m_robotInstance;
		using RobotStateStream::publishNewData;

		bool supportsSetting_flange_T_effector_nominal() const override { return m_supportsNominal; }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		// The stream produces nothing by itself; data enters through the exposed publishNewData().
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		bool m_supportsNominal;
	};

	// Sets the first joint and leaves the others at zero, so the model must have at least one
	// joint. The same stamp is passed for both time arguments, which lets a test recognise a state
	// by its number.
	std::shared_ptr<const RobotState> stateOf(const std::shared_ptr<const RobotInstance>& instance, double firstJoint, std::uint64_t stamp)
	{
		JointState joints;
		joints.position.measured = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(instance->robotModelRef()->numberOfJoints()));
		joints.position.measured[0] = firstJoint;
		return std::make_shared<const RobotState>(instance, joints, std::nullopt, stamp, stamp);
	}

	// Translating before rotating keeps the offset unrotated, so the last column is exactly (x,
	// -20, 35). The axis is normalised because AngleAxis expects a unit vector. Equal arguments
	// give equal matrices, which is why many tests can compare without a tolerance.
	Eigen::Isometry3d pose(double x, double angle)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.translate(Eigen::Vector3d(x, -20.0, 35.0));
		p.rotate(Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 3).normalized()));
		return p;
	}

	/// A stream made by the default constructor.
	class DefaultRobotStream : public RobotStateStream
	{
	public:
		~DefaultRobotStream() override { close(); }
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	// Uses the system clock in milliseconds since the epoch, to be comparable with the arrival
	// stamps of records.
	std::uint64_t nowMilliseconds()
	{
		return static_cast<std::uint64_t>(
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
	}

	/// Counts the emissions of the stream's matrix signal and of the instance's base-pose signal.
	struct EmissionCounter
	{
		EmissionCounter(Vantorel::Data& data, RobotInstance& instance)
		{
			connections.push_back(data.signalTransformationChanged.connect([this](Vantorel::Data*) { ++matrix; }));
			connections.push_back(instance.world_T_baseChanged.connect([this](Eigen::Isometry3d) { ++instance_; }));
		}
		~EmissionCounter()
		{
			// Without this the signals would keep calling into a counter that no longer exists.
			for (auto& c : connections)
				c->disconnect();
		}
		std::vector<std::shared_ptr<Vantorel::SignalConnection>> connections;
		int matrix = 0;
		int instance_ = 0;
	};
}

TEST(RobotStateStream, DefaultStreamIsUnboundSimulatedAndOffersItsPlanningFrame)
{
	DefaultRobotStream plain;
	TestRobotStream named;
	// Queries go through the base type, as callers holding a generic stream would make them.
	RobotStateStream* stream = &plain;

	EXPECT_EQ(stream->robotType(), "");
	EXPECT_EQ(stream->robotStreamType(), RobotStreamType::Simulated);
	EXPECT_EQ(stream->name(), "Custom Robot State Stream");
	EXPECT_EQ(stream->kind(), Vantorel::Data::Kind::Unknown);
	EXPECT_EQ(stream->robotInstanceRef(), nullptr);
	EXPECT_EQ(stream->robotModel(), nullptr);
	EXPECT_EQ(stream->robotModelRef(), nullptr);
	EXPECT_FALSE(stream->lastRobotState());
	EXPECT_FALSE(stream->lastData());
	EXPECT_FALSE(stream->base_T_effector_current());
	EXPECT_FALSE(stream->flange_T_effector_nominal());
	// Both sides are converted to the interface type, so this checks that the stream offers itself
	// and not some helper object.
	EXPECT_EQ(stream->controlInterface<PlanningFrameInterface>(), static_cast<PlanningFrameInterface*>(stream));

	EXPECT_EQ(named.robotType(), "Tiny Arm");
	EXPECT_EQ(named.robotStreamType(), RobotStreamType::State);
	EXPECT_EQ(named.name(), "Test Robot Stream");
}

TEST(RobotStateStream, PublishingBeforeInitDropsTheStateWithAnErrorEachTime)
{
	CapturingLogSink log;
	TestRobotStream stream;
	int received = 0;
	stream.signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData>) { ++received; });
	const auto instance = newInstance();

	// Two calls, because the error must be logged for each dropped state and not just for the
	// first.
	stream.publishNewData(stateOf(instance, 0.1, 1));
	stream.publishNewData(stateOf(instance, 0.2, 2));

	EXPECT_EQ(received, 0);
	EXPECT_FALSE(stream.lastRobotState());
	EXPECT_FALSE(stream.lastData());
	int errors = 0;
	// Filters by text first, then checks level and category, so unrelated messages do not disturb
	// the count.
	for (const auto& m : log.messages())
		if (m.message == "did not call init() before using the Stream")
		{
			++errors;
			EXPECT_EQ(m.level, 4);
			EXPECT_EQ(m.category, "RobotStateStream");
		}
	EXPECT_EQ(errors, 2);
}

TEST(RobotStateStream, ListenersReceiveTheStoredRecordStampedOnArrival)
{
	TestRobotStream stream;
	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));
	EXPECT_EQ(stream.robotInstanceRef(), instance.get());
	// Holds because the instance was built on the same shared model.
	EXPECT_EQ(stream.robotModelRef(), tinyArm().get());

	std::vector<std::shared_ptr<const Vantorel::StreamData>> first, second;
	stream.signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData> d) { first.push_back(d); });
	stream.signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData> d) { second.push_back(d); });

	const auto state = stateOf(instance, 0.3, 1234);
	// The two clock readings bracket the call, so the arrival stamp must lie between them whatever
	// the machine's speed.
	const auto before = nowMilliseconds();
	stream.publishNewData(state);
	const auto after = nowMilliseconds();

	const auto last = stream.lastData();
	ASSERT_TRUE(last);
	ASSERT_EQ(first.size(), 1u);
	ASSERT_EQ(second.size(), 1u);
	// Same pointer, so listeners get the stored record itself and not one built for each of them.
	EXPECT_EQ(first[0].get(), last.get());
	EXPECT_EQ(second[0].get(), last.get());
	EXPECT_EQ(last->stream(), &stream);
	// Shared, not copied.
	EXPECT_EQ(last->robotState(), state.get());
	EXPECT_GE(last->timestampArrival(), before);
	EXPECT_LE(last->timestampArrival(), after);

	const auto copy = stream.lastRobotState();
	ASSERT_TRUE(copy);
	// The device stamp passes through unchanged, unlike the arrival stamp, which is set on
	// publication.
	EXPECT_EQ(copy->timestampDevice, 1234u);
	EXPECT_EQ(copy->jointState().position.measured, state->jointState().position.measured);

	// The next publication replaces the record.
	stream.publishNewData(stateOf(instance, 0.4, 1235));
	// The local variable still owns the old record, so its address cannot have been reused and
	// different pointers really mean different records.
	EXPECT_NE(stream.lastData().get(), last.get());
	EXPECT_EQ(stream.lastRobotState()->timestampDevice, 1235u);
}

TEST(RobotStateStream, CurrentEffectorComesFromTheLastPublishedState)
{
	TestRobotStream stream;
	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));
	// Binding an instance is not enough; a pose is available once a state has been published.
	EXPECT_FALSE(stream.base_T_effector_current());

	const auto state = stateOf(instance, 0.5, 7);
	stream.publishNewData(state);
	const auto current = stream.base_T_effector_current();
	const auto expected = state->base_T_effector();
	ASSERT_TRUE(current);
	ASSERT_TRUE(expected);
	EXPECT_TRUE(current->isApprox(*expected, 1e-12));
}

TEST(RobotStateStream, InitWithoutInstanceFailsAndKeepsTheBoundOne)
{
	CapturingLogSink log;
	TestRobotStream stream;
	// Tried once unbound and once bound, because a failed call must leave the stream exactly as it
	// was in both situations.
	EXPECT_FALSE(stream.init(nullptr));
	EXPECT_EQ(stream.robotInstanceRef(), nullptr);

	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));
	EXPECT_FALSE(stream.init(nullptr));
	EXPECT_EQ(stream.robotInstanceRef(), instance.get());
	EXPECT_EQ(log.count("tried to init with null RobotInstance"), 2);

	// Still synchronised with the bound instance.
	stream.setMatrixToWorld(pose(10, 0.2).matrix());
	EXPECT_EQ(instance->world_T_base().matrix(), pose(10, 0.2).matrix());
}

TEST(RobotStateStream, WorldMatrixAndBasePoseFollowEachOtherOnceWithoutLooping)
{
	TestRobotStream stream;
	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));
	// Binding copies no pose.
	EXPECT_EQ(instance->world_T_base().matrix(), Eigen::Matrix4d::Identity());
	// Connected after init(), so anything emitted while binding is not counted.
	EmissionCounter counter(stream, *instance);

	// Host side first.
	stream.setMatrixToWorld(pose(100, 0.3).matrix());
	EXPECT_EQ(instance->world_T_base().matrix(), pose(100, 0.3).matrix());
	// One change, one emission on each side. The instance's update must not travel back and set
	// the matrix a second time, or these counts would grow.
	EXPECT_EQ(counter.matrix, 1);
	EXPECT_EQ(counter.instance_, 1);

	// Instance side.
	instance->set_world_T_base(pose(-50, 1.1));
	EXPECT_EQ(stream.matrixToWorld(), pose(-50, 1.1).matrix());
	EXPECT_EQ(counter.matrix, 2);
	EXPECT_EQ(counter.instance_, 2);

	// Through the stream's own setter.
	stream.set_world_T_base(pose(7, -0.4));
	EXPECT_EQ(stream.matrixToWorld(), pose(7, -0.4).matrix());
	EXPECT_EQ(stream.world_T_base().matrix(), pose(7, -0.4).matrix());
	EXPECT_EQ(counter.matrix, 3);
	EXPECT_EQ(counter.instance_, 3);

	// The current pose again: nothing at all.
	stream.set_world_T_base(pose(7, -0.4));
	EXPECT_EQ(counter.matrix, 3);
	EXPECT_EQ(counter.instance_, 3);
}

TEST(RobotStateStream, SetWorldTBaseReachesAnInstanceBoundWithoutInit)
{
	TestRobotStream stream;
	const auto instance = newInstance();
	// Assigns the member directly and so skips whatever init() connects. The setter therefore has
	// to reach the instance on its own.
	stream.m_robotInstance = instance;

	stream.set_world_T_base(pose(3, 0.7));
	EXPECT_EQ(stream.matrixToWorld(), pose(3, 0.7).matrix());
	EXPECT_EQ(instance->world_T_base().matrix(), pose(3, 0.7).matrix());

	// A NaN pose is never equal to the current one, so it is always applied.
	Eigen::Isometry3d nan = pose(3, 0.7);
	// Element (0, 3) is the x translation; the rotation stays valid.
	nan.matrix()(0, 3) = std::numeric_limits<double>::quiet_NaN();
	stream.set_world_T_base(nan);
	// Checked with isnan(), since comparing with NaN by equality is always false.
	EXPECT_TRUE(std::isnan(stream.matrixToWorld()(0, 3)));
	EXPECT_TRUE(std::isnan(instance->world_T_base().matrix()(0, 3)));
}

TEST(RobotStateStream, SharedInstanceNoLongerReachesADestroyedStream)
{
	const auto instance = newInstance();
	{
		TestRobotStream stream;
		ASSERT_TRUE(stream.init(instance));
		// Proves that the link works while the stream lives, so that its absence later means
		// something.
		instance->set_world_T_base(pose(1, 0.1));
		EXPECT_EQ(stream.matrixToWorld(), pose(1, 0.1).matrix());
	}
	// Would write into the destroyed stream if its connection were still in place.
	instance->set_world_T_base(pose(2, 0.2));
	EXPECT_EQ(instance->world_T_base().matrix(), pose(2, 0.2).matrix());
	// The instance outlives the stream here, so the stream has to remove its own connection when
	// destroyed.
	EXPECT_EQ(instance->world_T_baseChanged.connectionCount(), 0u);
}

TEST(RobotStateStream, RebindingEndsTheSynchronisationWithThePreviousInstance)
{
	TestRobotStream stream;
	const auto first = newInstance();
	const auto second = newInstance();
	ASSERT_TRUE(stream.init(first));
	// Binding again without closing first must replace the link, not add a second one.
	ASSERT_TRUE(stream.init(second));
	EXPECT_EQ(stream.robotInstanceRef(), second.get());
	EXPECT_EQ(first->world_T_baseChanged.connectionCount(), 0u);

	first->set_world_T_base(pose(5, 0.5));
	// The matrix is still the identity because neither binding nor the old instance's change may
	// alter it.
	EXPECT_EQ(stream.matrixToWorld(), Eigen::Matrix4d::Identity());

	EmissionCounter counter(stream, *second);
	stream.setMatrixToWorld(pose(6, 0.6).matrix());
	EXPECT_EQ(second->world_T_base().matrix(), pose(6, 0.6).matrix());
	// The old instance keeps its own pose, so the link is cut in both directions.
	EXPECT_EQ(first->world_T_base().matrix(), pose(5, 0.5).matrix());
	EXPECT_EQ(counter.matrix, 1);
	EXPECT_EQ(counter.instance_, 1);

	second->set_world_T_base(pose(8, 0.8));
	EXPECT_EQ(stream.matrixToWorld(), pose(8, 0.8).matrix());
}

TEST(RobotStateStream, ConfigurationCarriesTheInstanceInItsOwnBlock)
{
	CapturingLogSink log;
	TestRobotStream stream;
	Properties unbound;
	stream.configuration(&unbound);
	// The block is created even without an instance, and is left empty.
	const auto* emptyBlock = unbound.subProperties("Instance");
	ASSERT_NE(emptyBlock, nullptr);
	EXPECT_TRUE(emptyBlock->subProperties().empty());
	EXPECT_TRUE(emptyBlock->paramNames().empty());
	EXPECT_EQ(log.count("Could not get robot instance configuration"), 1);

	// Reuses the properties written above, which now contain an "Instance" block that an unbound
	// stream cannot apply.
	stream.configure(&unbound);
	EXPECT_EQ(log.count("Could not configure robot instance"), 1);
	// Without an "Instance" block there is nothing to complain about.
	Properties noBlock;
	stream.configure(&noBlock);
	EXPECT_EQ(log.count("Could not configure robot instance"), 1);
	// Null is accepted for reading and for writing.
	stream.configure(nullptr);
	stream.configuration(nullptr);

	// A bound stream writes its instance and takes a configured base pose, which the world
	// matrix follows.
	const auto source = newInstance();
	source->set_world_T_base(pose(12, 0.9));
	Properties configured;
	// A separate instance writes the block, so the pose applied below can have come from nowhere
	// but the properties.
	source->configuration(configured.addSubProperties("Instance"));

	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));
	stream.configure(&configured);
	// Compared with a tolerance, as the pose has been through its stored form and back.
	EXPECT_TRUE(instance->world_T_base().isApprox(pose(12, 0.9), 1e-12));
	EXPECT_TRUE(stream.matrixToWorld().isApprox(pose(12, 0.9).matrix(), 1e-12));

	Properties written;
	stream.configuration(&written);
	ASSERT_NE(written.subProperties("Instance"), nullptr);
	// The instance writes its own properties as the reference, so the stream's block is compared
	// with it text for text and the test need not know the format.
	Properties expected;
	instance->configuration(&expected);
	ASSERT_TRUE(written.subProperties("Instance")->paramText("World_T_Base"));
	ASSERT_TRUE(expected.paramText("World_T_Base"));
	EXPECT_EQ(*written.subProperties("Instance")->paramText("World_T_Base"), *expected.paramText("World_T_Base"));
}

// Setting the tool always writes the instance's override. The nominal transform is attempted just
// when the stream supports it and the caller asks for it.
TEST(RobotStateStream, SettingTheToolHonoursNominalSupport)
{
	const Eigen::Isometry3d tool = pose(0, 0.25);
	struct Case
	{
		// Names the case in failure output through SCOPED_TRACE.
		const char* what;
		bool supportsNominal;
		bool alsoNominal;
		bool result;
		int nominalErrors;
	};
	// The result turns false in the last row alone: both flags are set, but this subclass does not
	// implement the nominal setter. For the second row, asking without support is not an error, so
	// the call still succeeds.
	const Case cases[] = {
		{"only the override", false, false, true, 0},
		{"nominal asked, not supported", false, true, true, 0},
		{"supported, nominal not asked", true, false, true, 0},
		{"supported but not implemented", true, true, false, 1},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Created anew for each case, so the message count starts at zero.
		CapturingLogSink log;
		TestRobotStream stream(c.supportsNominal);
		const auto instance = newInstance();
		ASSERT_TRUE(stream.init(instance));
		EXPECT_EQ(stream.set_flange_T_effector(tool, c.alsoNominal), c.result);
		// Holds for the failing case too: the override is in place although the call returns
		// false.
		ASSERT_TRUE(instance->flange_T_effector_override());
		EXPECT_EQ(instance->flange_T_effector_override()->matrix(), tool.matrix());
		EXPECT_EQ(stream.flange_T_effector().matrix(), tool.matrix());
		EXPECT_EQ(log.count("This subclass of RobotStateStream declares support for setting flange_T_effector_nominal, but it does "
							"not implement set_flange_T_effector_nominal()"),
			c.nominalErrors);
	}

	CapturingLogSink log;
	// With no instance there is nowhere to store the override, so the call fails and logs once.
	TestRobotStream unbound;
	EXPECT_FALSE(unbound.set_flange_T_effector(tool, false));
	EXPECT_EQ(log.count("No instance present, can't configure flange_T_effector"), 1);
}

// Listeners need no locking of their own against concurrent publishers; this test checks that
// promise.
TEST(RobotStateStream, PublicationsFromSeveralThreadsReachListenersOneAtATime)
{
	TestRobotStream stream;
	const auto instance = newInstance();
	ASSERT_TRUE(stream.init(instance));

	std::atomic<int> inside{0};
	std::atomic<int> overlaps{0};
	std::atomic<int> received{0};
	stream.signalStreamData.connect([&](std::shared_ptr<const Vantorel::StreamData>) {
		// fetch_add() returns the value before the increment, so anything but 0 means another
		// thread is already inside the listener.
		if (inside.fetch_add(1) != 0)
			overlaps.fetch_add(1);
		// Gives other threads a chance to enter while this one is still inside, making a missing
		// lock more likely to show.
		std::this_thread::yield();
		received.fetch_add(1);
		inside.fetch_sub(1);
	});

	constexpr int kThreads = 4;
	constexpr int kEach = 300;
	// All 4 x 300 = 1200 states are built up front, so the publishers merely read the vector and
	// need no lock around it.
	std::vector<std::shared_ptr<const RobotState>> states;
	for (int i = 0; i < kThreads * kEach; ++i)
		states.push_back(stateOf(instance, 0.001 * i, static_cast<std::uint64_t>(i)));

	std::vector<std::thread> publishers;
	for (int t = 0; t < kThreads; ++t)
		publishers.emplace_back([&, t] {
			// Each thread takes its own slice; thread 2, for example, publishes states 600 to 899.
			for (int i = 0; i < kEach; ++i)
				stream.publishNewData(states[static_cast<std::size_t>(t * kEach + i)]);
		});
	// Pollers read while the publishers run.
	std::thread poller([&] {
		for (int i = 0; i < 500; ++i)
			(void)stream.lastRobotState();
	});
	// The publishers must be finished before the totals are read, or the count could still be
	// rising.
	for (auto& p : publishers)
		p.join();
	poller.join();

	// Serialising must not drop anything: all 1200 publications arrive.
	EXPECT_EQ(received.load(), kThreads * kEach);
	EXPECT_EQ(overlaps.load(), 0);
	ASSERT_TRUE(stream.lastData());
}
