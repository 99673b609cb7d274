/*
 * Checks how a RobotState answers pose queries from joint values, optionally reported frames and a
 * RobotInstance, and how often it runs forward kinematics to do so. The tests share two Panda
 * models that count joint count queries; since those counters keep growing from test to test, a
 * test reads the counter before and after its queries and judges the difference. Pose tests build
 * an expected transform by hand and compare it with the state's answer, and tests of failing input
 * capture the log and match its text. The last test covers the stream record that wraps a shared
 * state.
 */
#include "RobotState.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/DateTime.h>
#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	// Radians, one value per arm joint. The hand model needs two more values, which handReady()
	// appends.
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	/// A model that counts how often its joint count is asked for. Forward kinematics of an
	/// instance asks exactly once per run, so the count tells how often kinematics ran.
	class CountingModel : public RobotModel
	{
	public:
		// The model is loaded before it is moved in here, so joint count queries made while
		// loading are not counted and the counter starts at zero.
		explicit CountingModel(RobotModel&& model) : RobotModel(std::move(model)) {}
		std::size_t numberOfJoints() const override
		{
			calls.fetch_add(1);
			return RobotModel::numberOfJoints();
		}
		// Mutable because the tests hold the model as a pointer to const, and atomic because the
		// concurrency test may count from several threads.
		mutable std::atomic<int> calls{0};
	};

	/// Panda arm (7 joints; flange = effector = panda_link8) or Panda with hand (9 joints in the
	/// tree; effector panda_hand_tcp, a non-trivial nominal tool).
	std::shared_ptr<const CountingModel> loadPanda(bool withHand)
	{
		if (withHand)
			return std::make_shared<const CountingModel>(RobotModel::loadFromBuffers(kFrankaRoot, Vantorel::Testing::pandaArmHandUrdf(),
				Vantorel::Testing::pandaArmHandSrdf(), "panda_manipulator", {"panda_link0", "panda_link8", "panda_hand_tcp"}));
		// The names are given in the order base, flange, effector. Naming panda_link8 twice puts
		// the effector on the flange, so this model has no tool offset.
		return std::make_shared<const CountingModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
	}

	std::shared_ptr<const CountingModel> pandaArm()
	{
		// Loaded on the first call and then shared by the tests, so its counter carries over from
		// one test to the next.
		static const auto model = loadPanda(false);
		return model;
	}

	std::shared_ptr<const CountingModel> pandaHand()
	{
		static const auto model = loadPanda(true);
		return model;
	}

	JointState jointsAt(const Eigen::VectorXd& q)
	{
		// Only the measured positions are filled, and the size of q is not checked. Tests rely on
		// this to pass six values to a seven-joint model.
		JointState joints;
		joints.position.measured = q;
		return joints;
	}

	Eigen::VectorXd handReady()
	{
		// Seven arm values followed by two zeros for the remaining joints of the hand model's
		// tree.
		Eigen::VectorXd q = Eigen::VectorXd::Zero(9);
		q.head(7) = kPandaReady;
		return q;
	}

	Eigen::Isometry3d pose(const Eigen::Vector3d& translation, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		// Both calls multiply from the right, so the result is translation * rotation and the
		// translation column stays exactly as given. Rotating first would turn the translation as
		// well. The axis is normalized because AngleAxisd expects a unit vector, which (1, 1, 0)
		// is not.
		p.translate(translation);
		p.rotate(Eigen::AngleAxisd(angle, axis.normalized()));
		return p;
	}

	CartesianState reported(const Eigen::Isometry3d& p)
	{
		CartesianState state;
		state.pose.measured = p;
		return state;
	}

	double maxDifference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		// The largest absolute difference over the 16 matrix entries, so one tolerance covers
		// rotation and translation entries alike.
		return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff();
	}
}

TEST(RobotState, WrongJointCountIsLoggedAndTheStateStillMade)
{
	auto instance = std::make_shared<const RobotInstance>(pandaArm());
	// The sink has to exist before the state, because the message is logged by the constructor.
	CapturingLogSink log;
	// The last two arguments are the device and the arrival time stamp, in that order. Using 5 and
	// 6 would reveal a swap.
	const RobotState state(instance, jointsAt(Eigen::VectorXd::Zero(6)), std::nullopt, 5, 6);

	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "RobotState");
	EXPECT_EQ(messages[0].message, "Number of joints 6 does not agree with robot model (7)");
	EXPECT_EQ(state.jointState().position.measured.size(), 6);
	EXPECT_EQ(state.timestampDevice, 5u);
	EXPECT_EQ(state.timestampArrival, 6u);
	EXPECT_EQ(state.robotInstanceRef(), instance.get());
	EXPECT_FALSE(state.nativeState);
}

TEST(RobotState, ConstructorsFillTimestampsAndJoints)
{
	auto instance = std::make_shared<const RobotInstance>(pandaArm());
	CapturingLogSink log;

	const RobotState midpoints(instance);
	EXPECT_EQ(midpoints.timestampDevice, 0u);
	EXPECT_EQ(midpoints.timestampArrival, 0u);
	EXPECT_EQ(midpoints.cartesianFrames(), nullptr);
	// Compared without tolerance: a state made from the instance alone must hold exactly the
	// model's midpoint positions.
	EXPECT_EQ(midpoints.jointState().position.measured, pandaArm()->validJointState(RobotModel::Midpoints).position.measured);

	// The two clock readings bracket the constructor, which gives before <= arrival <= device <=
	// after. Equality is allowed because the steps may fall into the same millisecond.
	const auto before = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	const RobotState now(instance, jointsAt(kPandaReady));
	const auto after = Vantorel::DateTime::currentMillisecondsSinceEpochUtc();
	EXPECT_GE(now.timestampArrival, before);
	EXPECT_LE(now.timestampArrival, now.timestampDevice) << "arrival is read first";
	EXPECT_LE(now.timestampDevice, after);
	EXPECT_EQ(now.cartesianFrames(), nullptr);
	EXPECT_TRUE(log.messages().empty());
}

TEST(RobotState, WithoutInstanceOnlyReportedFramesAndTheWorldAnswer)
{
	CapturingLogSink log;
	CartesianFrames frames;
	const Eigen::Isometry3d flange = pose({300, 0, 500}, 0.2, Eigen::Vector3d::UnitX());
	frames.flange = reported(flange);
	// Without an instance there is no base placement, so flange and effector have base poses from
	// the reported frame but no world poses.
	const RobotState state(nullptr, jointsAt(kPandaReady), frames, 0, 0);
	EXPECT_EQ(log.count("Null robot model passed to the constructor!"), 1);
	EXPECT_EQ(state.robotInstance(), nullptr);

	EXPECT_EQ(state.world_T_refFrame(ReferenceFrame::World)->matrix(), Eigen::Matrix4d::Identity());
	EXPECT_FALSE(state.world_T_refFrame(ReferenceFrame::Base));
	EXPECT_FALSE(state.world_T_flange());
	EXPECT_FALSE(state.world_T_effector());
	EXPECT_EQ(state.base_T_flange()->matrix(), flange.matrix());
	// No effector was reported and there is no instance to supply a tool, so the effector falls
	// back to the flange pose.
	EXPECT_EQ(state.base_T_effector()->matrix(), flange.matrix());

	// Drops what the constructor and the queries above logged, so the count of 2 stands for one
	// message from each of the two queries below.
	log.clear();
	EXPECT_FALSE(state.cartesianState());
	EXPECT_FALSE(state.world_T_namedLink("panda_link3"));
	EXPECT_EQ(log.count("Missing robot model, can't compute forward kinematics"), 2);
}

TEST(RobotState, EffectorFollowsReportedFramesAndTheOverride)
{
	// Kept non-const because the tool override is changed between the cases.
	auto instance = std::make_shared<RobotInstance>(pandaHand());
	const Eigen::Isometry3d nominal = pandaHand()->flange_T_effector_original();
	const Eigen::Isometry3d tool = pose({0, 0, 220}, 0.5, Eigen::Vector3d::UnitZ());
	const Eigen::Isometry3d F = pose({400, 10, 300}, 0.3, Eigen::Vector3d(1, 1, 0));
	const Eigen::Isometry3d E = pose({410, 20, 150}, 2.0, Eigen::Vector3d::UnitX());

	CartesianFrames flangeOnly;
	flangeOnly.flange = reported(F);
	CartesianFrames both = flangeOnly;
	both.effector = reported(E);

	struct Case
	{
		const char* what;
		std::optional<CartesianFrames> frames;
		std::optional<Eigen::Isometry3d> override_;
		Eigen::Isometry3d expected;
	};
	// A reported effector pose is taken to include the nominal tool. With an override, E *
	// nominal.inverse() first goes back to the flange and tool is then applied; if the override
	// equals the nominal tool, the two cancel and E remains. With only a flange reported, the
	// nominal tool is not added, so F is the answer without an override. F and E are unrelated
	// poses, so using the wrong one shows up.
	const std::vector<Case> cases = {
		{"flange only, no override", flangeOnly, std::nullopt, F},
		{"flange only, override", flangeOnly, tool, F * tool},
		{"effector reported, no override", both, std::nullopt, E},
		{"effector reported, override", both, tool, E * nominal.inverse() * tool},
		{"effector reported, override equal to the nominal tool", both, nominal, E},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		instance->set_flange_T_effector_override(c.override_);
		const RobotState state(instance, jointsAt(handReady()), c.frames, 0, 0);
		// Read after construction, so that anything the constructor asks of the model does not
		// count as a kinematics run.
		const auto callsBefore = pandaHand()->calls.load();
		ASSERT_TRUE(state.base_T_effector());
		EXPECT_LT(maxDifference(*state.base_T_effector(), c.expected), 1e-9);
		EXPECT_EQ(state.base_T_flange()->matrix(), F.matrix());
		EXPECT_EQ(pandaHand()->calls.load(), callsBefore) << "reported frames need no kinematics";
	}

	// Without frames: the kinematics pose of the model's effector link, corrected by the override.
	instance->set_flange_T_effector_override(std::nullopt);
	const RobotState plain(instance, jointsAt(handReady()), std::nullopt, 0, 0);
	const Eigen::Isometry3d tcp = *plain.cartesianState()->base_T_namedLink("panda_hand_tcp");
	EXPECT_LT(maxDifference(*plain.base_T_effector(), tcp), 1e-12);
	instance->set_flange_T_effector_override(tool);
	const RobotState tooled(instance, jointsAt(handReady()), std::nullopt, 0, 0);
	// Both expectations describe the same pose: the model's effector link is flange * nominal, so
	// removing the nominal tool leaves the flange, to which the override is applied.
	EXPECT_LT(maxDifference(*tooled.base_T_effector(), tcp * nominal.inverse() * tool), 1e-9);
	EXPECT_LT(maxDifference(*tooled.base_T_effector(), *tooled.base_T_flange() * tool), 1e-9);
}

TEST(RobotState, WorldPosesComposeTheBasePlacement)
{
	auto instance = std::make_shared<RobotInstance>(pandaArm());
	// Shifted and turned, so that leaving out the base or multiplying in the wrong order would
	// change the results.
	const Eigen::Isometry3d world_T_base = pose({1000, -200, 30}, M_PI / 3, Eigen::Vector3d::UnitZ());
	instance->set_world_T_base(world_T_base);
	const RobotState state(instance, jointsAt(kPandaReady), std::nullopt, 0, 0);
	const auto fk = instance->forwardKinematics(kPandaReady);

	EXPECT_EQ(state.world_T_refFrame(ReferenceFrame::World)->matrix(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(state.world_T_refFrame(ReferenceFrame::Base)->matrix(), world_T_base.matrix());
	EXPECT_LT(maxDifference(*state.world_T_flange(), world_T_base * *fk->base_T_flange), 1e-9);
	EXPECT_LT(maxDifference(*state.world_T_effector(), world_T_base * *fk->base_T_effector), 1e-9);
	EXPECT_LT(maxDifference(*state.world_T_namedLink("panda_link4"), world_T_base * *fk->base_T_namedLink("panda_link4")), 1e-9);
	// Link names are matched with regard to case, and an unknown name gives an empty result. The
	// same holds for a reference frame value the state does not handle.
	EXPECT_FALSE(state.world_T_namedLink("PANDA_LINK4"));
	EXPECT_FALSE(state.world_T_refFrame(static_cast<ReferenceFrame>(7)));
}

TEST(RobotState, KinematicsRunOnceAndAreCopiedAlong)
{
	const auto model = pandaArm();
	auto instance = std::make_shared<const RobotInstance>(model);
	const RobotState state(instance, jointsAt(kPandaReady), std::nullopt, 0, 0);

	// Four queries follow, two for the whole arm and two for single poses, yet together they may
	// run kinematics only once.
	const int before = model->calls.load();
	const auto first = state.cartesianState();
	const auto second = state.cartesianState();
	state.base_T_flange();
	state.world_T_effector();
	ASSERT_TRUE(first && second);
	EXPECT_EQ(model->calls.load() - before, 1);
	EXPECT_EQ(first->links.size(), second->links.size());

	const RobotState copy(state);
	// Starts with other joints and no kinematics result of its own, so the assignment has to bring
	// over both the joints and the cached poses of state.
	RobotState assigned(instance, jointsAt(Eigen::VectorXd::Zero(7)), std::nullopt, 1, 1);
	assigned = state;
	const int afterFirst = model->calls.load();
	ASSERT_TRUE(copy.cartesianState() && assigned.cartesianState());
	EXPECT_EQ(model->calls.load(), afterFirst) << "copies carry the cache";
	EXPECT_EQ(assigned.cartesianState()->base_T_flange->matrix(), first->base_T_flange->matrix());
}

TEST(RobotState, FailedKinematicsAreTriedAndReportedAgain)
{
	const auto model = pandaArm();
	auto instance = std::make_shared<const RobotInstance>(model);
	CapturingLogSink log;
	const RobotState state(instance, jointsAt(Eigen::VectorXd::Zero(6)), std::nullopt, 0, 0);
	// Removes the joint count message of the constructor, leaving only what the queries log.
	log.clear();

	const int before = model->calls.load();
	EXPECT_FALSE(state.cartesianState());
	EXPECT_FALSE(state.cartesianState());
	// A failure is not cached: two queries mean two attempts and two messages, unlike a success,
	// which is kept.
	EXPECT_EQ(model->calls.load() - before, 2);
	EXPECT_EQ(log.count("Computing the forward kinematics failed"), 2);
	EXPECT_FALSE(state.base_T_flange());
	EXPECT_FALSE(state.world_T_effector());
	EXPECT_TRUE(state.world_T_refFrame(ReferenceFrame::Base)) << "the base needs no kinematics";
}

TEST(RobotState, ConcurrentFirstQueriesComputeKinematicsOnce)
{
	constexpr int kThreads = 8;
	const auto model = pandaArm();
	auto instance = std::make_shared<const RobotInstance>(model);
	for (int round = 0; round < 10; ++round)
	{
		SCOPED_TRACE(round);
		// A new state per round, since a state that has already answered would serve the threads
		// from its cache.
		const auto state = std::make_shared<const RobotState>(instance, jointsAt(kPandaReady), std::nullopt, 0, 0);
		const int before = model->calls.load();

		// Every thread announces itself and waits until all have, so that the first queries
		// overlap as closely as threads allow.
		std::atomic<int> ready{0};
		std::atomic<int> answered{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t)
			threads.emplace_back([&] {
				ready.fetch_add(1);
				// The last thread to arrive brings the count to 8 and releases the others.
				while (ready.load() < kThreads)
					std::this_thread::yield();
				const auto cartesian = state->cartesianState();
				if (cartesian && cartesian->base_T_effector)
					answered.fetch_add(1);
			});
		for (auto& thread : threads)
			thread.join();

		EXPECT_EQ(answered.load(), kThreads);
		// Eight threads get a complete answer from a single run, so those that did not compute
		// must have received the result of the one that did.
		EXPECT_EQ(model->calls.load() - before, 1);
	}
}

TEST(RobotStateStreamData, WrapsAndSharesOneState)
{
	auto state = std::make_shared<const RobotState>(std::make_shared<const RobotInstance>(pandaArm()), jointsAt(kPandaReady), std::nullopt, 11, 22);
	RobotStateStreamData data(nullptr, state);
	EXPECT_EQ(data.robotState(), state.get());
	EXPECT_EQ(data.timestampDevice(), 0u) << "the record's time stamps are its own";
	// Set before cloning, so that 33 in the clone proves the stamp came from the record and not
	// from the state, which carries 11.
	data.setTimestampDevice(33);

	const auto clone = data.clone();
	const auto* typed = dynamic_cast<const RobotStateStreamData*>(clone.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(typed->robotState(), state.get()) << "the same state object, not a copy";
	EXPECT_EQ(typed->timestampDevice(), 33u);

	const RobotStateStreamData empty(nullptr, nullptr);
	EXPECT_EQ(empty.robotState(), nullptr);
	// Done last, because data is moved from here and must not be relied on afterwards.
	EXPECT_EQ(RobotStateStreamData(std::move(data)).robotState(), state.get());
}
