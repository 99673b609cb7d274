/*
 * Exercises one robot's changeable state, namely base pose, tool override, probe transform,
 * attached objects and active group, on top of a constant model that many instances can share.
 * Poses chain as world_T_base * base_T_flange * flange_T_effector, with lengths in millimetres and
 * angles in radians. Inverse kinematics is checked by a round trip: a known joint vector gives a
 * reachable target, and the solution is put back through forward kinematics. Asynchronous answers
 * arrive on the solver's thread and reach the test through a promise and waitFor().
 */
#include "RobotInstance.h"

#include "JointTrajectoryDataComponent.h"
#include "Model/RobotModel.h"
#include "Model/RobotTree.h"

#include <Core/Properties.h>
#include <Lib/TrackingSequence.h>
#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>
#include <Support/TinyRobot.h>

#include <Support/Retried.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

using namespace Vantorel::Robotics;
using Vantorel::Properties;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();
	// An upper bound that turns a hung solver into a failed test. Nothing waits this long when the
	// answer arrives.
	constexpr auto kDeadline = std::chrono::seconds(60);

	/// The Panda arm: flange and effector are both panda_link8, so the nominal tool is the identity.
	std::shared_ptr<const RobotModel> pandaArm()
	{
		// Loading is done once and the result shared by the tests. That keeps them independent
		// because the model is const and each test puts its changes into a RobotInstance of its
		// own.
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		return model;
	}

	/// The Panda with hand: the effector is the hand's tool centre, so the nominal tool is not the identity.
	std::shared_ptr<const RobotModel> pandaHand()
	{
		static const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(kFrankaRoot,
			Vantorel::Testing::pandaArmHandUrdf(), Vantorel::Testing::pandaArmHandSrdf(), "panda_manipulator",
			{"panda_link0", "panda_link8", "panda_hand_tcp"}));
		return model;
	}

	/// The ready pose followed by closed fingers, for models whose tree has the finger joints too.
	Eigen::VectorXd readyFor(const RobotModel& model)
	{
		// Sized by the tree, so the hand model gets nine values. Writing the arm with head(7)
		// relies on the arm joints coming before the fingers in the tree's order; the remaining
		// zeros are the closed fingers.
		Eigen::VectorXd q = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(model.numberOfJoints()));
		q.head(7) = kPandaReady;
		return q;
	}

	// Translates first and rotates second. Eigen multiplies both on the right, so the translation
	// is kept as given and is not turned by the rotation: {1000, 0, 0} with 90° about z still has
	// its origin at x = 1000. AngleAxis needs a unit axis, hence the normalisation.
	Eigen::Isometry3d pose(const Eigen::Vector3d& translation, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.translate(translation);
		p.rotate(Eigen::AngleAxisd(angle, axis.normalized()));
		return p;
	}

	// The largest absolute difference of any matrix entry. Rotation entries and millimetres share
	// the one bound, so a limit of 1e-9 applies to both.
	double maxDifference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		return (a.matrix() - b.matrix()).cwiseAbs().maxCoeff();
	}

	// Throws after the deadline, where a plain get() would block for good. A future gives up its
	// value once, so call this once per request.
	template <typename T>
	T waitFor(std::future<T>& future)
	{
		if (future.wait_for(kDeadline) != std::future_status::ready)
			throw std::runtime_error("the solver thread did not answer in time");
		return future.get();
	}
}

TEST(RobotInstance, NewInstanceHasTheModelsDefaultsAndARunningAsyncSolver)
{
	const auto model = pandaHand();
	RobotInstance instance(model);

	EXPECT_EQ(instance.robotModel(), model);
	EXPECT_EQ(instance.robotModelRef(), model.get());
	// A precision of 0.0 leaves no tolerance, so the base must be exactly the identity.
	EXPECT_TRUE(instance.world_T_base().isApprox(Eigen::Isometry3d::Identity(), 0.0));
	EXPECT_FALSE(instance.flange_T_effector_override());
	EXPECT_FALSE(instance.flange_T_usprobe());
	EXPECT_TRUE(instance.attachedObjects().empty());
	EXPECT_EQ(instance.flange_T_effector().matrix(), model->flange_T_effector_original().matrix());
	EXPECT_GT(maxDifference(instance.flange_T_effector(), Eigen::Isometry3d::Identity()), 0.1) << "the hand's nominal tool is not trivial";
	EXPECT_EQ(instance.activeGroup(), model->group());

	// A stopped solver would answer at once with an empty result.
	std::promise<std::optional<RobotArmCartesianState>> answer;
	auto future = answer.get_future();
	instance.forwardKinematicsAsync([&](const std::optional<RobotArmCartesianState>& state) { answer.set_value(state); }, readyFor(*model));
	const auto state = waitFor(future);
	ASSERT_TRUE(state);
	EXPECT_EQ(state->links.size(), model->robotTreeRef()->numSegments());
}

// The setter compares with the stored pose and stays silent when they are equal, so setting the
// identity on a new instance emits nothing.
TEST(RobotInstance, BasePoseSignalsOnlyRealChanges)
{
	RobotInstance instance(pandaArm());
	std::vector<Eigen::Isometry3d> emitted;
	instance.world_T_baseChanged.connect([&](const Eigen::Isometry3d& p) { emitted.push_back(p); });

	instance.set_world_T_base(Eigen::Isometry3d::Identity());
	EXPECT_TRUE(emitted.empty());

	Eigen::Isometry3d moved = Eigen::Isometry3d::Identity();
	// A shift of 1e-12 mm is far below anything physical but must still be signalled: the
	// comparison is exact and has no tolerance. The second identical call adds nothing, which
	// leaves one emission.
	moved(1, 3) = 1e-12;
	instance.set_world_T_base(moved);
	instance.set_world_T_base(moved);
	ASSERT_EQ(emitted.size(), 1u);
	EXPECT_EQ(emitted[0].matrix(), moved.matrix());
	EXPECT_EQ(instance.world_T_base().matrix(), moved.matrix());

	// A NaN never equals itself, so such a pose always counts as a change.
	Eigen::Isometry3d broken = moved;
	broken(0, 3) = std::numeric_limits<double>::quiet_NaN();
	instance.set_world_T_base(broken);
	instance.set_world_T_base(broken);
	// One emission from the shifted pose plus one for each of the two NaN calls.
	EXPECT_EQ(emitted.size(), 3u);
}

// Unlike the base pose, the override is not compared with its old value, so setting the same tool
// twice emits twice. Setting nullopt emits too, and makes the model's nominal tool effective
// again.
TEST(RobotInstance, OverrideSignalsOnEveryCall)
{
	RobotInstance instance(pandaHand());
	std::vector<std::optional<Eigen::Isometry3d>> emitted;
	instance.flange_T_effector_overrideChanged.connect([&](const std::optional<Eigen::Isometry3d>& o) { emitted.push_back(o); });

	const Eigen::Isometry3d tool = pose({0, 0, 150}, 0.3, Eigen::Vector3d::UnitZ());
	instance.set_flange_T_effector_override(tool);
	instance.set_flange_T_effector_override(tool);
	ASSERT_EQ(emitted.size(), 2u);
	EXPECT_EQ(emitted[1]->matrix(), tool.matrix());
	EXPECT_EQ(instance.flange_T_effector().matrix(), tool.matrix());

	instance.set_flange_T_effector_override(std::nullopt);
	ASSERT_EQ(emitted.size(), 3u);
	EXPECT_FALSE(emitted[2]);
	EXPECT_FALSE(instance.flange_T_effector_override());
	EXPECT_EQ(instance.flange_T_effector().matrix(), instance.robotModel()->flange_T_effector_original().matrix());
}

// Listeners hear about each accepted choice, even a repeated one. A name the model does not know
// returns false, keeps the group chosen before and emits nothing.
TEST(RobotInstance, ActiveGroupChangesOnlyToGroupsOfTheModel)
{
	RobotInstance instance(pandaHand());
	int emissions = 0;
	instance.activeGroupChanged.connect([&] { ++emissions; });

	EXPECT_TRUE(instance.setActiveGroup("panda_arm", nullptr));
	EXPECT_EQ(instance.activeGroup()->name(), "panda_arm");
	EXPECT_TRUE(instance.setActiveGroup("panda_arm", nullptr));
	EXPECT_EQ(emissions, 2) << "choosing the active group again still emits";

	EXPECT_FALSE(instance.setActiveGroup("no_such_group", nullptr));
	EXPECT_EQ(instance.activeGroup()->name(), "panda_arm");
	EXPECT_EQ(emissions, 2);
}

// When the configuration holds a probe transform but no tool, configure() derives the tool
// override from the probe. It stores the result without emitting the override signal, so a
// listener does not learn of the change this way.
TEST(RobotInstance, ProbeTransformAloneDefinesTheToolSilently)
{
	RobotInstance instance(pandaArm());
	int overrideSignals = 0;
	instance.flange_T_effector_overrideChanged.connect([&](const std::optional<Eigen::Isometry3d>&) { ++overrideSignals; });

	const Eigen::Isometry3d probe = pose({10, -20, 95}, 0.7, Eigen::Vector3d(1, 2, 3));
	Properties p;
	p.setParam("Flange_T_USProbe", Eigen::Matrix4d(probe.matrix()));
	instance.configure(&p);

	// The effector is the probe turned by -π/2 about its x axis.
	const Eigen::Isometry3d effector_T_probe(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
	ASSERT_TRUE(instance.flange_T_effector_override());
	// flange_T_effector is flange_T_probe times the inverse of effector_T_probe. The mounting is a
	// pure rotation, so the derived tool keeps the probe's origin at {10, -20, 95} and only its
	// axes turn.
	EXPECT_LT(maxDifference(*instance.flange_T_effector_override(), probe * effector_T_probe.inverse()), 1e-12);
	ASSERT_TRUE(instance.flange_T_usprobe());
	EXPECT_EQ(instance.flange_T_usprobe()->matrix(), probe.matrix());
	EXPECT_EQ(overrideSignals, 0);
}

TEST(RobotInstance, DefaultProbeMountingTurnsAboutXOnly)
{
	// With the probe on the flange itself, the override is the inverse of the default mounting.
	RobotInstance instance(pandaArm());
	Properties p;
	p.setParam("Flange_T_USProbe", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
	instance.configure(&p);
	ASSERT_TRUE(instance.flange_T_effector_override());
	// With an identity probe the override is just the inverse of the mounting, so inverting it
	// again isolates the mounting for the checks below.
	const Eigen::Isometry3d effector_T_probe = instance.flange_T_effector_override()->inverse();

	// A turn of +90° about x takes y to z and z to -y, and leaves x alone. The small tolerance is
	// for the first two, whose entries contain the cosine of π/2, about 6e-17 in double precision.
	const Eigen::Matrix3d r = effector_T_probe.linear();
	EXPECT_LT((r * Eigen::Vector3d::UnitY() - Eigen::Vector3d::UnitZ()).norm(), 1e-15);
	EXPECT_LT((r * Eigen::Vector3d::UnitZ() + Eigen::Vector3d::UnitY()).norm(), 1e-15);
	EXPECT_EQ(r * Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitX());
	EXPECT_EQ(effector_T_probe.translation(), Eigen::Vector3d::Zero());
	EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-15);
	// The residue must be there: the mounting is computed from the angle and not rounded to clean
	// zeros and ones.
	EXPECT_GT(std::abs(r(1, 1)), 0.0) << "cos(π/2) in double precision is not exactly 0";
}

// With both keys present the tool is taken as given and nothing is derived from the probe, which
// is still stored. The override signal comes once, for the explicit tool, not a second time for
// the probe.
TEST(RobotInstance, ExplicitToolWinsOverTheProbe)
{
	RobotInstance instance(pandaArm());
	int overrideSignals = 0;
	int baseSignals = 0;
	instance.flange_T_effector_overrideChanged.connect([&](const std::optional<Eigen::Isometry3d>&) { ++overrideSignals; });
	instance.world_T_baseChanged.connect([&](const Eigen::Isometry3d&) { ++baseSignals; });

	const Eigen::Isometry3d tool = pose({0, 0, 120}, 0.1, Eigen::Vector3d::UnitY());
	const Eigen::Isometry3d probe = pose({0, 5, 80}, -0.4, Eigen::Vector3d::UnitX());
	const Eigen::Isometry3d base = pose({1000, 0, 0}, M_PI / 2, Eigen::Vector3d::UnitZ());
	Properties p;
	p.setParam("World_T_Base", Eigen::Matrix4d(base.matrix()));
	p.setParam("Flange_T_Effector", Eigen::Matrix4d(tool.matrix()));
	p.setParam("Flange_T_USProbe", Eigen::Matrix4d(probe.matrix()));
	instance.configure(&p);

	EXPECT_EQ(instance.flange_T_effector_override()->matrix(), tool.matrix());
	EXPECT_EQ(instance.flange_T_usprobe()->matrix(), probe.matrix());
	EXPECT_EQ(instance.world_T_base().matrix(), base.matrix());
	EXPECT_EQ(overrideSignals, 1);
	EXPECT_EQ(baseSignals, 1);

	// Applying the same configuration again shows the two signalling rules side by side: the base
	// setter sees an equal pose and is silent, the override setter emits regardless.
	instance.configure(&p);
	EXPECT_EQ(baseSignals, 1) << "the same base pose again is no change";
	EXPECT_EQ(overrideSignals, 2);
}

// Children whose names begin with "AttachedObject" are read, so "Camera" is skipped even though it
// has a mesh path. A matching child without keys still counts and gets an identity pose and an
// empty path.
TEST(RobotInstance, AttachedObjectsAreReadFromMatchingChildrenAndOnlyAppended)
{
	const Eigen::Isometry3d cup = pose({0, 30, 40}, 0.2, Eigen::Vector3d::UnitZ());
	Properties p;
	Properties* objects = p.addSubProperties("AttachedObjects");
	Properties* first = objects->addSubProperties("AttachedObject0");
	first->setParam("Flange_T_AttachedObject", Eigen::Matrix4d(cup.matrix()));
	first->setParam("AttachedObjectMeshPath", std::string("rob://cup.ply"));
	objects->addSubProperties("Camera")->setParam("AttachedObjectMeshPath", std::string("ignored.ply"));
	objects->addSubProperties("AttachedObjectWithoutKeys");

	RobotInstance instance(pandaArm());
	instance.configure(&p);
	ASSERT_EQ(instance.attachedObjects().size(), 2u);
	EXPECT_EQ(instance.attachedObjects()[0].flange_T_attachedObject.matrix(), cup.matrix());
	EXPECT_EQ(instance.attachedObjects()[0].meshPath, "rob://cup.ply");
	EXPECT_EQ(instance.attachedObjects()[1].flange_T_attachedObject.matrix(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(instance.attachedObjects()[1].meshPath, "");

	// Configuring does not clear the list first: two objects plus the same two again make four.
	// Reapplying a configuration to a live instance therefore duplicates its objects.
	instance.configure(&p);
	EXPECT_EQ(instance.attachedObjects().size(), 4u);
}

TEST(RobotInstance, ConfigurationWritesWhatIsSetAndReadsBack)
{
	RobotInstance instance(pandaArm());
	{
		Properties p;
		instance.configuration(&p);
		// The base pose is written even when it is still the identity, and the AttachedObjects
		// node exists even when it has no children. Tool and probe are left out while unset, so a
		// reader can tell "not set" from "identity".
		EXPECT_TRUE(p.hasParam("World_T_Base"));
		EXPECT_FALSE(p.hasParam("Flange_T_Effector"));
		EXPECT_FALSE(p.hasParam("Flange_T_USProbe"));
		ASSERT_NE(p.subProperties("AttachedObjects"), nullptr);
		EXPECT_TRUE(p.subProperties("AttachedObjects")->subProperties().empty());
	}

	instance.set_world_T_base(pose({1000, 0, 50}, 0.5, Eigen::Vector3d::UnitZ()));
	instance.set_flange_T_effector_override(pose({0, 0, 200}, 0.25, Eigen::Vector3d::UnitX()));
	Properties probe;
	probe.setParam("Flange_T_USProbe", Eigen::Matrix4d(pose({0, 0, 100}, 0.0, Eigen::Vector3d::UnitX()).matrix()));
	instance.configure(&probe);
	instance.addAttachedObject({pose({1, 2, 3}, 0.1, Eigen::Vector3d::UnitY()), "a.ply"});
	// An empty mesh path is deliberate here: the object must still be written with both of its
	// keys, as checked below.
	instance.addAttachedObject({pose({4, 5, 6}, 0.2, Eigen::Vector3d::UnitX()), ""});

	Properties p;
	instance.configuration(&p);
	const auto* objects = p.subProperties("AttachedObjects");
	ASSERT_NE(objects, nullptr);
	const auto children = objects->subProperties();
	ASSERT_EQ(children.size(), 2u);
	// Children are numbered in the order in which the objects were added, and reading them back
	// restores that order.
	EXPECT_EQ(children[0]->name(), "AttachedObject0");
	EXPECT_EQ(children[1]->name(), "AttachedObject1");
	EXPECT_TRUE(children[1]->hasParam("Flange_T_AttachedObject"));
	EXPECT_TRUE(children[1]->hasParam("AttachedObjectMeshPath"));

	// Reading back needs a fresh instance. On the original one the two objects would be appended
	// to those already there. The comparisons are exact, so the matrices must pass through the
	// properties without rounding.
	RobotInstance copy(pandaArm());
	copy.configure(&p);
	EXPECT_EQ(copy.world_T_base().matrix(), instance.world_T_base().matrix());
	EXPECT_EQ(copy.flange_T_effector_override()->matrix(), instance.flange_T_effector_override()->matrix());
	EXPECT_EQ(copy.flange_T_usprobe()->matrix(), instance.flange_T_usprobe()->matrix());
	ASSERT_EQ(copy.attachedObjects().size(), 2u);
	for (std::size_t i = 0; i < 2; ++i)
	{
		EXPECT_EQ(copy.attachedObjects()[i].flange_T_attachedObject.matrix(), instance.attachedObjects()[i].flange_T_attachedObject.matrix());
		EXPECT_EQ(copy.attachedObjects()[i].meshPath, instance.attachedObjects()[i].meshPath);
	}
}

TEST(RobotInstance, ForwardKinematicsGivesEverySegmentFlangeEffectorAndAttachedObjects)
{
	const auto model = pandaHand();
	RobotInstance instance(model);
	const Eigen::VectorXd q = readyFor(*model);

	// One value too few and, below, one too many are both refused with an empty result. The vector
	// is neither padded nor cut, so a caller holding only the seven arm joints must extend them to
	// the tree's nine first.
	EXPECT_FALSE(instance.validJointPosition(q.head(q.size() - 1)));
	EXPECT_FALSE(instance.forwardKinematics(q.head(q.size() - 1)));
	Eigen::VectorXd tooLong(q.size() + 1);
	tooLong << q, 0.0;
	EXPECT_FALSE(instance.forwardKinematics(tooLong));

	ASSERT_TRUE(instance.validJointPosition(q));
	const auto plain = instance.forwardKinematics(q);
	ASSERT_TRUE(plain);
	ASSERT_EQ(plain->links.size(), model->robotTreeRef()->numSegments());
	// The strict comparison also rules out two entries with the same name.
	for (std::size_t i = 1; i < plain->links.size(); ++i)
		EXPECT_LT(plain->links[i - 1].first, plain->links[i].first) << "ascending segment names";
	ASSERT_TRUE(plain->base_T_flange && plain->base_T_effector);
	// The flange pose must be exactly its link's pose. The effector is held to a tolerance, which
	// leaves room for a product of flange and tool to round differently from the link's own chain.
	EXPECT_EQ(plain->base_T_flange->matrix(), plain->base_T_namedLink("panda_link8")->matrix());
	EXPECT_LT(maxDifference(*plain->base_T_effector, *plain->base_T_namedLink("panda_hand_tcp")), 1e-9);
	EXPECT_TRUE(plain->attachedObjects.empty());

	// The world placement does not enter: every pose is relative to the base.
	instance.set_world_T_base(pose({1000, 0, 0}, 1.0, Eigen::Vector3d::UnitZ()));
	const Eigen::Isometry3d tool = pose({0, 0, 250}, -0.6, Eigen::Vector3d::UnitZ());
	instance.set_flange_T_effector_override(tool);
	const Eigen::Isometry3d cup = pose({0, 40, 20}, 0.3, Eigen::Vector3d::UnitX());
	instance.addAttachedObject({cup, "cup.ply"});
	const auto tooled = instance.forwardKinematics(q);
	ASSERT_TRUE(tooled && tooled->base_T_effector && tooled->base_T_flange);
	// Base pose and tool have both changed, yet the flange result is bit for bit the same: neither
	// takes part in computing it.
	EXPECT_EQ(tooled->base_T_flange->matrix(), plain->base_T_flange->matrix());
	EXPECT_LT(maxDifference(*tooled->base_T_effector, *tooled->base_T_flange * tool), 1e-9);
	ASSERT_EQ(tooled->attachedObjects.size(), 1u);
	// Attached objects hang on the flange. Changing the tool override does not move them.
	EXPECT_LT(maxDifference(tooled->attachedObjects[0], *tooled->base_T_flange * cup), 1e-9);
}

TEST(RobotInstance, ForwardKinematicsWithoutFlangeLeavesFlangeAndObjectsEmptySilently)
{
	// The empty second name leaves the model without a flange link. Attached objects are placed
	// relative to the flange, so they cannot be computed and are left out, while the effector
	// still gets its pose.
	const auto model = std::make_shared<const RobotModel>(
		RobotModel::loadFromBuffers(kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "", "panda_link8"}));
	RobotInstance instance(model);
	instance.addAttachedObject({pose({0, 0, 10}, 0.0, Eigen::Vector3d::UnitX()), ""});

	// The sink is created after the model and the instance, so it captures only what
	// forwardKinematics() logs.
	CapturingLogSink log;
	const auto state = instance.forwardKinematics(kPandaReady);
	ASSERT_TRUE(state);
	EXPECT_FALSE(state->base_T_flange);
	EXPECT_TRUE(state->attachedObjects.empty());
	ASSERT_TRUE(state->base_T_effector);
	EXPECT_EQ(state->base_T_effector->matrix(), state->base_T_namedLink("panda_link8")->matrix());
	EXPECT_TRUE(log.messages().empty());
}

// The target comes from forward kinematics of a chosen joint vector, which guarantees that it can
// be reached. The empty seed leaves the starting point to the solver. The comparison is between
// poses, not joints, because a seven-joint arm can reach one pose in many ways.
TEST(RobotInstance, InverseKinematicsReachesAWorldTargetFromTheMidpoints)
{
	RobotInstance instance(pandaArm());
	instance.set_world_T_base(pose({1000, 0, 0}, 0.0, Eigen::Vector3d::UnitZ()));
	const Eigen::VectorXd goal = (Eigen::VectorXd(7) << 0.3, -0.5, 0.2, -2.0, 0.1, 1.8, 0.5).finished();
	const Eigen::Isometry3d world_T_target = instance.world_T_base() * *instance.forwardKinematics(goal)->base_T_namedLink("panda_link8");

	const auto solution = instance.inverseKinematics(world_T_target, Eigen::VectorXd());
	ASSERT_TRUE(solution) << solution.error().message();
	const auto reached = instance.forwardKinematics(solution.value());
	ASSERT_TRUE(reached);
	const Eigen::Isometry3d world_T_reached = instance.world_T_base() * *reached->base_T_namedLink("panda_link8");
	EXPECT_LT((world_T_reached.translation() - world_T_target.translation()).norm(), 0.01); // millimetres
	// The bound is on the entries of the rotation matrices; for small errors these are about the
	// same size as the angle in radians.
	EXPECT_LT((world_T_reached.linear() - world_T_target.linear()).cwiseAbs().maxCoeff(), 1e-4);

	// The group form names the chain's tip.
	const auto groupSolution = instance.inverseKinematics(std::map<std::string, Eigen::Isometry3d>{{"panda_link8", world_T_target}}, kPandaReady);
	ASSERT_TRUE(groupSolution) << groupSolution.error().message();
	const auto groupReached = instance.forwardKinematics(groupSolution.value());
	ASSERT_TRUE(groupReached);
	// Multiplying the isometry with the translation vector applies rotation and offset, so the
	// reached point is compared in the world, where the target was given.
	EXPECT_LT((instance.world_T_base() * groupReached->base_T_namedLink("panda_link8")->translation() - world_T_target.translation()).norm(), 0.01);
}

// The arm's inverse kinematics needs a single path from base to tip, which the branching hand
// group does not have. The synchronous form returns this as an error. The asynchronous form logs
// it and calls back with an empty optional before it returns.
TEST(RobotInstance, InverseKinematicsNeedsAChainForASingleTarget)
{
	RobotInstance instance(pandaHand());
	ASSERT_TRUE(instance.setActiveGroup("hand", nullptr));
	ASSERT_FALSE(instance.activeGroup()->asChain()) << "two fingers: not one chain";

	const auto result = instance.inverseKinematics(Eigen::Isometry3d::Identity(), Eigen::VectorXd());
	ASSERT_FALSE(result);
	EXPECT_EQ(result.error().message(), "RobotInstance::inverseKinematics: The active group is not a chain.");

	CapturingLogSink log;
	bool called = false;
	// Starts as true so that the final check passes only if the callback has cleared it.
	bool answered = true;
	instance.inverseKinematicsAsync(
		[&](const std::optional<RobotInstance::IkResult>& r) {
			called = true;
			answered = r.has_value();
		},
		Eigen::Isometry3d::Identity(), Eigen::VectorXd());
	EXPECT_TRUE(called) << "answered at once, on the caller's thread";
	EXPECT_FALSE(answered);
	EXPECT_EQ(log.count("RobotInstance::inverseKinematicsAsync: The active group is not a chain."), 1);
}

// The target here is for the tool in use, including its override, not for the model's nominal
// effector. The base is moved and turned as well, so both conversions have to be right for the
// reached pose to match.
TEST(RobotInstance, AsyncInverseKinematicsPutsTheToolOnTheTarget)
{
	const auto model = pandaHand();
	RobotInstance instance(model);
	instance.set_world_T_base(pose({1000, 0, 0}, M_PI / 3, Eigen::Vector3d::UnitZ()));
	instance.set_flange_T_effector_override(pose({0, 0, 180}, 0.4, Eigen::Vector3d::UnitZ()));
	Eigen::VectorXd goal = readyFor(*model);
	goal.head(7) << 0.3, -0.5, 0.2, -2.0, 0.1, 1.8, 0.5;
	const Eigen::Isometry3d world_T_target = instance.world_T_base() * *instance.forwardKinematics(goal)->base_T_effector;

	std::promise<std::optional<RobotInstance::IkResult>> answer;
	auto future = answer.get_future();
	const auto caller = std::this_thread::get_id();
	// Written by the callback before it sets the promise and read only after the future has
	// answered. That order makes the plain variable usable across the two threads.
	std::thread::id worker;
	instance.inverseKinematicsAsync(
		[&](const std::optional<RobotInstance::IkResult>& r) {
			worker = std::this_thread::get_id();
			answer.set_value(r);
		},
		world_T_target, goal.head(7) + Eigen::VectorXd::Constant(7, 0.05));
	const auto result = waitFor(future);
	EXPECT_NE(worker, caller);
	ASSERT_TRUE(result && *result);

	// Forward kinematics takes the whole tree, so the arm's solution is put into a nine-value
	// vector first. The finger values there do not affect the effector, which is placed relative
	// to the flange.
	Eigen::VectorXd q = readyFor(*model);
	q.head(7) = result->value().head(7);
	const auto reached = instance.forwardKinematics(q);
	ASSERT_TRUE(reached && reached->base_T_effector);
	const Eigen::Isometry3d world_T_reached = instance.world_T_base() * *reached->base_T_effector;
	EXPECT_LT((world_T_reached.translation() - world_T_target.translation()).norm(), 0.01);
	EXPECT_LT((world_T_reached.linear() - world_T_target.linear()).cwiseAbs().maxCoeff(), 1e-4);
}

TEST(RobotInstance, AsyncInverseKinematicsHandsTheSolversErrorOn)
{
	// Three metres from the base: out of the Panda's reach. The caller gets the reason, not
	// an empty answer that reads like "no answer yet".
	RobotInstance instance(pandaHand());
	std::promise<std::optional<RobotInstance::IkResult>> answer;
	auto future = answer.get_future();
	instance.inverseKinematicsAsync([&](const std::optional<RobotInstance::IkResult>& r) { answer.set_value(r); },
		pose({3000, 0, 500}, 0, Eigen::Vector3d::UnitZ()), Eigen::VectorXd());
	const auto result = waitFor(future);
	// There are two layers of result. The outer optional is set because the solver did run; the
	// inner result is a failure and carries the message. An empty outer value is what the caller
	// gets when the request never reached the solver.
	ASSERT_TRUE(result.has_value());
	ASSERT_FALSE(*result);
	EXPECT_FALSE(result->error().message().empty());
}

TEST(RobotInstance, VelocityKinematicsTurnWorldVelocitiesIntoTheBase)
{
	const auto model = pandaHand();
	RobotInstance instance(model);
	const Eigen::Isometry3d world_T_base = pose({1000, 200, 0}, M_PI / 2, Eigen::Vector3d::UnitZ());
	instance.set_world_T_base(world_T_base);
	const Eigen::VectorXd q = readyFor(*model);
	const Eigen::Vector3d v(10, 0, 5);
	const Eigen::Vector3d w(0, 0.1, 0);

	// The base is turned by +90° about z: a world x velocity is a base -y velocity.
	const auto fromVectors = instance.inverseKinematicsVel(v, w, q);
	const auto expected = model->inverseKinematicsVel(Eigen::Vector3d(0, -10, 5), Eigen::Vector3d(0.1, 0, 0), q);
	ASSERT_TRUE(fromVectors && expected);
	EXPECT_LT((fromVectors.value() - expected.value()).cwiseAbs().maxCoeff(), 1e-12);

	// Without an override the matrix form only turns the motion into the base.
	Eigen::Matrix4d delta = pose({10, 0, 5}, 0.02, Eigen::Vector3d::UnitZ()).matrix();
	Eigen::Matrix4d inBase = Eigen::Matrix4d::Identity();
	// The transpose of a rotation is its inverse. The translation stays zero, because the matrix
	// describes a motion and must not pick up the position of the base.
	inBase.topLeftCorner<3, 3>() = world_T_base.linear().transpose();
	const auto fromMatrix = instance.inverseKinematicsVel(delta, q);
	const auto expectedMatrix = model->inverseKinematicsVel(Eigen::Matrix4d(inBase * delta), q);
	ASSERT_TRUE(fromMatrix && expectedMatrix);
	EXPECT_LT((fromMatrix.value() - expectedMatrix.value()).cwiseAbs().maxCoeff(), 1e-12);

	// An override equal to the nominal tool changes nothing.
	instance.set_flange_T_effector_override(model->flange_T_effector_original());
	const auto sameTool = instance.inverseKinematicsVel(delta, q);
	ASSERT_TRUE(sameTool);
	EXPECT_LT((sameTool.value() - expectedMatrix.value()).cwiseAbs().maxCoeff(), 1e-12);

	// The base is still turned and an override is set at this point, yet the Jacobian equals the
	// model's exactly: it is passed on as the model gives it, without conversion to the world.
	const auto jacobian = instance.computeJacobian(q);
	const auto modelJacobian = model->computeJacobian(q);
	ASSERT_TRUE(jacobian && modelJacobian);
	EXPECT_EQ(jacobian.value(), modelJacobian.value());
}

// The samples are poses of the model's nominal effector relative to the base. Base pose and
// override are set to clearly different values first, so a sample that used either one would not
// match.
TEST(RobotInstance, TrajectoryHoldsNominalEffectorPosesAndTheJointVectors)
{
	const auto model = pandaHand();
	RobotInstance instance(model);
	// Neither placement nor tool enter the samples.
	instance.set_world_T_base(pose({1000, 0, 0}, 0.3, Eigen::Vector3d::UnitZ()));
	instance.set_flange_T_effector_override(pose({0, 0, 300}, 0.0, Eigen::Vector3d::UnitZ()));

	std::vector<Eigen::VectorXd> positions(3, readyFor(*model));
	positions[1][0] = 0.4;
	positions[2][3] = -1.5;
	const std::vector<double> timestamps = {0.0, 0.5, 1.25};
	const auto sequence = instance.createTrajectory(positions, timestamps);
	ASSERT_TRUE(sequence);
	ASSERT_EQ(sequence->size(), 3u);
	for (std::size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(sequence->timestamp(i), timestamps[i]);
		const auto expected = instance.forwardKinematics(positions[i])->base_T_namedLink("panda_hand_tcp");
		EXPECT_EQ(sequence->matrix(i), expected->matrix());
	}
	const auto* component = sequence->components().dataComponent<JointTrajectoryDataComponent>();
	ASSERT_NE(component, nullptr);
	// The component keeps the full joint vectors next to the poses and names the instance they
	// belong to, compared here by address.
	EXPECT_EQ(component->trajectory(), positions);
	EXPECT_EQ(component->robot(), &instance);

	// A vector whose kinematics fail adds no sample, but stays in the component.
	positions[1].conservativeResize(7);
	const auto gappy = instance.createTrajectory(positions, timestamps);
	ASSERT_TRUE(gappy);
	ASSERT_EQ(gappy->size(), 2u);
	// The last sample moves up to index 1 but keeps its own time, 1.25 and not 0.5. After such a
	// gap, sample indices no longer match the indices of the joint vectors, of which there are
	// still three.
	EXPECT_EQ(gappy->timestamp(1), 1.25);
	EXPECT_EQ(gappy->components().dataComponent<JointTrajectoryDataComponent>()->trajectory().size(), 3u);
}

// Three positions with two timestamps give a null sequence and one log message. No positions at
// all is valid input and gives a sequence that exists but is empty.
TEST(RobotInstance, TrajectoryWithTooFewTimestampsIsRefused)
{
	RobotInstance instance(pandaArm());
	CapturingLogSink log;
	const std::vector<Eigen::VectorXd> positions(3, kPandaReady);
	EXPECT_EQ(instance.createTrajectory(positions, {0.0, 1.0}), nullptr);
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);

	const auto empty = instance.createTrajectory({}, {});
	ASSERT_TRUE(empty);
	EXPECT_TRUE(empty->empty());
}

TEST(RobotInstance, DestructionWaitsForPendingAsyncRequests)
{
	// Declared outside the block so that it outlives the instance, whose solver thread still
	// writes to it during destruction.
	std::atomic<int> answers{0};
	{
		RobotInstance instance(pandaArm());
		for (int i = 0; i < 20; ++i)
			instance.forwardKinematicsAsync([&](const std::optional<RobotArmCartesianState>& state) { answers += state ? 1 : 100; }, kPandaReady);
	}
	// The worker has ended: nothing can arrive any more, and every queued request was answered.
	EXPECT_EQ(answers.load(), 20);
}

TEST(RobotInstance, ArmInverseKinematicsOnAPandaWithHandKeepsTheFingers)
{
	const auto model = pandaHand();
	RobotInstance instance(model);
	instance.set_world_T_base(pose({500, 200, 0}, 0.4, Eigen::Vector3d::UnitZ()));
	Eigen::VectorXd goal = readyFor(*model);
	goal.head(7) << 0.3, -0.5, 0.2, -2.0, 0.1, 1.8, 0.5;
	const Eigen::Isometry3d world_T_tcp = instance.world_T_base() * *instance.forwardKinematics(goal)->base_T_namedLink("panda_hand_tcp");

	// Every seed the solver accepts: none, the chain's seven values, the tree's nine.
	Eigen::VectorXd tree = readyFor(*model);
	// A finger value other than zero, so that fingers reset to zero could not pass for fingers
	// that were kept.
	tree[7] = tree[8] = 25.0; // fingers half open, millimetres
	for (const Eigen::VectorXd& seed : {Eigen::VectorXd(), Eigen::VectorXd(kPandaReady), tree})
	{
		SCOPED_TRACE(seed.size());
		const auto solution = instance.inverseKinematics(world_T_tcp, seed);
		ASSERT_TRUE(solution) << solution.error().message();
		// The solution covers the chain only, whichever length the seed had. A caller that needs
		// all nine joints uses the tree form below.
		EXPECT_EQ(solution->size(), 7);
	}

	// The tree form merges the arm's solution into the tree vector; the fingers stay.
	const auto merged = instance.inverseKinematicsForTree(world_T_tcp, tree);
	ASSERT_TRUE(merged) << merged.error().message();
	ASSERT_EQ(merged->size(), 9);
	// Exact equality, because the finger values must be carried over unchanged from the vector
	// passed in.
	EXPECT_EQ((*merged)[7], 25.0);
	EXPECT_EQ((*merged)[8], 25.0);
	const Eigen::Isometry3d reached = instance.world_T_base() * *instance.forwardKinematics(*merged)->base_T_namedLink("panda_hand_tcp");
	EXPECT_LT((reached.translation() - world_T_tcp.translation()).norm(), 0.05);

	// The asynchronous form takes the tree's seed as well.
	std::promise<std::optional<RobotInstance::IkResult>> answer;
	auto answered = answer.get_future();
	instance.inverseKinematicsAsync([&answer](const std::optional<RobotInstance::IkResult>& r) { answer.set_value(r); }, world_T_tcp, tree);
	const auto async = waitFor(answered);
	ASSERT_TRUE(async && *async);
	EXPECT_EQ((*async)->size(), 7);

	// Five values fit neither the chain nor the tree. The seed is refused, not filled up, and the
	// message names both accepted lengths.
	const auto badSeed = instance.inverseKinematics(world_T_tcp, Eigen::VectorXd::Zero(5));
	ASSERT_FALSE(badSeed);
	EXPECT_EQ(badSeed.error().message(), "The seed has 5 values; the chain panda_link0->panda_hand_tcp takes 7 and the tree 9");
	// The tree form is stricter than the plain one: the chain's seven values are a valid seed
	// there but are refused here, since they hold no finger positions to keep.
	const auto chainForTree = instance.inverseKinematicsForTree(world_T_tcp, kPandaReady);
	ASSERT_FALSE(chainForTree);
	EXPECT_EQ(chainForTree.error().message(), "The tree joint vector has 7 values; the chain panda_link0->panda_hand_tcp takes 7 and the tree 9");
}

TEST(RobotInstance, PrismaticJointsSpeakMillimetresThroughInverseKinematics)
{
	// The tiny arm from base_link to tool: joint_1, joint_2 and the prismatic joint_3.
	const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
		"", Vantorel::Testing::TinyRobot::urdf(), Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "link_3", "tool"}));
	RobotInstance instance(model);
	Eigen::VectorXd q = Eigen::VectorXd::Zero(5);
	// The vector mixes units: radians for the two turning joints, millimetres for the sliding
	// joint and the fingers.
	q << 0.3, -0.2, 150.0, 10.0, 10.0; // joint_3 at 150 mm, fingers at 10 mm
	const Eigen::Isometry3d target = *instance.forwardKinematics(q)->base_T_namedLink("tool");

	Eigen::VectorXd seed = q;
	// The seed is 0.1 rad off on the turning joints and 50 mm off on the sliding one, so the
	// solver has to move all three.
	seed.head(3) << 0.2, -0.1, 100.0;
	const auto solution = Vantorel::Testing::retried([&] { return instance.inverseKinematics(target, seed); });
	ASSERT_TRUE(solution) << solution.error().message();
	ASSERT_EQ(solution->size(), 3);
	// The size of the number is the point of this check: a result left in metres would read 0.15
	// and fail.
	EXPECT_NEAR((*solution)[2], 150.0, 0.05) << "millimetres, as the model gives them";

	const auto merged = Vantorel::Testing::retried([&] { return instance.inverseKinematicsForTree(target, seed); });
	ASSERT_TRUE(merged);
	const Eigen::Isometry3d reached = *instance.forwardKinematics(*merged)->base_T_namedLink("tool");
	EXPECT_LT((reached.translation() - target.translation()).norm(), 0.05) << merged->transpose();
}

// One thread switches base and tool between two known values while this one reads. A read that
// caught a half-finished write would mix entries of both and equal neither.
TEST(RobotInstance, BaseAndToolReadWhileAnotherThreadSetsThemAreNeverHalfWritten)
{
	RobotInstance instance(pandaArm());
	const Eigen::Isometry3d baseA = pose({1000, -300, 50}, 0.7, Eigen::Vector3d(1, 2, 3));
	const Eigen::Isometry3d baseB = pose({-200, 800, -10}, -1.9, Eigen::Vector3d(-3, 1, 0));
	const Eigen::Isometry3d toolA = pose({0, 0, 100}, 0.5, Eigen::Vector3d::UnitX());
	const Eigen::Isometry3d toolB = pose({10, 20, 30}, -2.5, Eigen::Vector3d::UnitY());
	// Both values are set before the writer starts. Otherwise the first reads could see the
	// identity base or the nominal tool and be counted as torn.
	instance.set_world_T_base(baseA);
	instance.set_flange_T_effector_override(toolA);

	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (int i = 0; i < 20000; ++i)
		{
			instance.set_world_T_base(i % 2 ? baseA : baseB);
			instance.set_flange_T_effector_override(i % 2 ? toolA : toolB);
		}
		done = true;
	});
	int torn = 0;
	int reads = 0;
	const auto same = [](const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) { return a.matrix() == b.matrix(); };
	// Runs until the writer has finished and at least 1000 reads are done, so the test still reads
	// enough when the writer happens to be quick.
	while (!done.load() || reads < 1000)
	{
		const Eigen::Isometry3d base = instance.world_T_base();
		const Eigen::Isometry3d tool = instance.flange_T_effector();
		// Base and tool are judged separately. They are set by two calls, so a read may well find
		// the new base with the old tool; only a mixture within one pose counts.
		torn += !same(base, baseA) && !same(base, baseB);
		torn += !same(tool, toolA) && !same(tool, toolB);
		++reads;
	}
	writer.join();
	EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}
