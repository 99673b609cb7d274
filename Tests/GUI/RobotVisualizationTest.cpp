// The robot renderer: what it loads (the Panda, a tiny robot with missing, scaled and coloured
// visuals, attached objects), when a draw skips, where it places meshes, restyling, and the
// progress of the load.

#include "GUI/RobotVisualization.h"

#include "GUI/VisualizationTestSupport.h"
#include "HostGui/GuiTestSupport.h"
#include "RobotState.h"

#include <Core/Progress.h>
#include <GL/GlMesh.h>
#include <GL/GlView.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::MatrixChanges;

namespace
{
	Eigen::Isometry3d translation(double x, double y, double z)
	{
		return Eigen::Isometry3d(Eigen::Translation3d(x, y, z));
	}

	/// Every link mesh's world matrix by link name (one mesh per link where that holds).
	std::map<std::string, Eigen::Matrix4d> matricesByLink(RobotVisualization& robot)
	{
		std::map<std::string, Eigen::Matrix4d> matrices;
		// For a link with several meshes the last one visited wins, so the map suits robots with
		// one visual per link.
		robot.adjustMeshes([&matrices](const std::string& link, GlMesh& mesh) { matrices[link] = mesh.mesh()->matrixToWorld(); });
		return matrices;
	}

	/// Records the tasks of a sink: name, total and the step each reached when it ended.
	class RecordingProgress : public Progress
	{
	public:
		struct Record
		{
			std::string name;
			int steps = 0;
			// -1 marks a task that is still running. It differs from 0, a task that ended without
			// taking a step.
			int reached = -1;
		};
		// With `cancelAtOnce` a task is cancelled the moment it is added, before the loader can
		// start on its work.
		explicit RecordingProgress(bool cancelAtOnce = false) : m_cancelAtOnce(cancelAtOnce) {}
		~RecordingProgress() override = default;

		// Returns a copy made under the lock, so a test can look through the records while tasks
		// come and go.
		std::vector<Record> records() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_records;
		}

	protected:
		void taskAdded(Task& task) override
		{
			// Done before the lock is taken, so the mutex is not held while the task runs its own
			// cancelling code.
			if (m_cancelAtOnce)
				task.cancel();
			std::lock_guard<std::mutex> lock(m_mutex);
			m_records.push_back({task.name(), task.steps(), -1});
		}
		void taskRemoved(Task& task) override
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Tasks are matched by name among those still open. Two running tasks of the same name
			// would both be closed by the first one to end.
			for (Record& record : m_records)
				if (record.name == task.name() && record.reached < 0)
					record.reached = task.currentStep();
		}

	private:
		bool m_cancelAtOnce;
		mutable std::mutex m_mutex;
		std::vector<Record> m_records;
	};

	class PandaVisualizationTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			model = Testing::pandaModel();
			ASSERT_NE(model, nullptr);
			instance = std::make_shared<RobotInstance>(model);
		}

		RobotState stateAt(const Eigen::VectorXd& q) const
		{
			JointState joints;
			joints.position.measured = q;
			return RobotState(instance, joints);
		}

		std::shared_ptr<const RobotModel> model;
		std::shared_ptr<RobotInstance> instance;
	};
}

TEST_F(PandaVisualizationTest, LoadsOneMeshPerLinkVisualOfTheArm)
{
	RobotVisualization robot(instance, nullptr);
	EXPECT_EQ(robot.meshes().size(), 8u);
	std::set<std::string> links;
	// meshes() gives no link names, so they are collected through adjustMeshes(), which passes the
	// name along with the mesh.
	robot.adjustMeshes([&links](const std::string& link, GlMesh&) { links.insert(link); });
	EXPECT_EQ(links, (std::set<std::string>{"panda_link0", "panda_link1", "panda_link2", "panda_link3", "panda_link4", "panda_link5",
						 "panda_link6", "panda_link7"}));
	for (const auto& mesh : robot.meshes())
		EXPECT_GT(mesh->numberOfTriangles(), 0u);
}

TEST_F(PandaVisualizationTest, PlacesEveryLinkMeshAtItsLinkPoseInTheWorld)
{
	RobotVisualization robot(instance, nullptr);
	Eigen::VectorXd q(7);
	q << 0.1, -0.4, 0.2, -2.0, 0.3, 1.6, 0.7;
	const RobotState state = stateAt(q);
	// Setting the state also places the meshes; no draw() is needed before they are read.
	robot.setRobotState(state);
	// The Panda's visuals have no origin offset: each mesh sits at its link's pose.
	for (const auto& [link, matrix] : matricesByLink(robot))
	{
		SCOPED_TRACE(link);
		const auto expected = state.world_T_namedLink(link);
		ASSERT_TRUE(expected.has_value());
		EXPECT_TRUE(matrix.isApprox(expected->matrix(), 1e-12));
	}
}

TEST_F(PandaVisualizationTest, EqualJointsLeaveTheMeshesAloneUnlessTheDrawIsForced)
{
	RobotVisualization robot(instance, nullptr);
	// The first draw puts the meshes at the mid-point posture. The counter is made after it and so
	// starts from a robot already in place.
	robot.draw(false);
	const auto before = Testing::sortedMatrices(robot.meshes());
	MatrixChanges changes(robot.meshes());

	// Same joints on a robot placed elsewhere: only the joints count for the skip.
	auto elsewhere = std::make_shared<RobotInstance>(model);
	// 500 mm higher, so that a draw which was not skipped would visibly move the meshes.
	elsewhere->set_world_T_base(translation(0, 0, 500));
	JointState joints;
	joints.position.measured = RobotState(instance).jointState().position.measured;
	robot.setRobotState(RobotState(elsewhere, joints));
	robot.draw(false);
	EXPECT_EQ(changes.total(), 0);
	EXPECT_EQ(Testing::sortedMatrices(robot.meshes()), before);

	// The skipped state was kept all the same: forcing the draw now moves all eight meshes, the
	// base link included, to the robot that stands 500 mm higher.
	robot.draw(true);
	EXPECT_EQ(changes.meshesWith(1), 8) << "a forced draw places every mesh for the stored state";
}

TEST_F(PandaVisualizationTest, ANaNJointCountsAsAChange)
{
	RobotVisualization robot(instance, nullptr);
	Eigen::VectorXd q = RobotState(instance).jointState().position.measured;
	q[3] = std::numeric_limits<double>::quiet_NaN();
	robot.setRobotState(stateAt(q));
	{
		MatrixChanges changes(robot.meshes());
		// NaN is unequal even to itself, so comparing the new joints with the drawn ones never
		// finds them the same and the skip does not apply.
		robot.setRobotState(stateAt(q));
		EXPECT_GT(changes.total(), 0) << "the same NaN state is drawn again";
	}
	MatrixChanges changes(robot.meshes());
	// The unforced draw compares the stored state with the last drawn one and meets the same
	// inequality, even though no new state came in.
	robot.draw(false);
	EXPECT_GT(changes.total(), 0) << "and again";
}

TEST_F(PandaVisualizationTest, MovingTheBaseMovesEveryMeshWithoutANewState)
{
	RobotVisualization robot(instance, nullptr);
	robot.draw(false);
	const std::map<std::string, Eigen::Matrix4d> before = matricesByLink(robot);
	// No state is set and draw() is not called: the renderer hears of the move from the instance
	// and places its meshes again.
	instance->set_world_T_base(translation(100, 0, 0));
	const std::map<std::string, Eigen::Matrix4d> after = matricesByLink(robot);
	ASSERT_EQ(after.size(), 8u);
	for (const auto& [link, matrix] : after)
	{
		SCOPED_TRACE(link);
		Eigen::Matrix4d expected = before.at(link);
		expected(0, 3) += 100.0;
		EXPECT_LT((matrix - expected).cwiseAbs().maxCoeff(), 1e-9);
	}

	// The override of the effector also redraws (forced), and moves nothing here.
	MatrixChanges changes(robot.meshes());
	// Link meshes hang on their links, not on the effector. The redraw gives them the matrices
	// they already have, and that does not count as a change.
	instance->set_flange_T_effector_override(translation(0, 0, 50));
	EXPECT_EQ(changes.total(), 0);
}

TEST_F(PandaVisualizationTest, AStateOfTheWrongSizeIsSkippedWithOneWarning)
{
	RobotVisualization robot(instance, nullptr);
	robot.draw(false);
	const auto before = Testing::sortedMatrices(robot.meshes());
	JointState joints;
	// Six values, one fewer than the arm's seven joints. The state is rejected as a whole, so no
	// link is moved by the six that are there.
	joints.position.measured = Eigen::VectorXd::Constant(6, 0.3);
	const RobotState wrong(instance, joints);
	CapturingLogSink log;
	robot.setRobotState(wrong);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 3);
	EXPECT_EQ(log.messages()[0].category, "RobotVisualization");
	EXPECT_EQ(Testing::sortedMatrices(robot.meshes()), before);
}

TEST_F(PandaVisualizationTest, ShowAddsNothingBeforeAViewAndHideTakesEverythingOut)
{
	RobotVisualization robot(instance, nullptr);
	GlVolumeView view;
	// Without a view this call has nowhere to put the meshes, and it is not made up for later:
	// setting the view leaves it empty until show() is called again.
	robot.show();
	robot.setOutputView(&view);
	EXPECT_TRUE(view.objects().empty()) << "setOutputView adds nothing by itself";
	robot.show();
	EXPECT_EQ(view.objects().size(), 8u);
	// A second show() must not add the same objects twice; the count stays at eight.
	robot.show();
	EXPECT_EQ(view.objects().size(), 8u);
	robot.hide();
	EXPECT_TRUE(view.objects().empty());

	robot.show();
	{
		RobotVisualization copy(robot);
		// This compares shared pointers, so equality means the very same mesh objects and not
		// merely equal geometry.
		EXPECT_EQ(copy.meshes(), robot.meshes()) << "a copy shares the meshes";
	}
	EXPECT_TRUE(view.objects().empty()) << "the copy's end hides the shared meshes";
	// Needed because the end of the copy emptied the view. Without it the loop below would find no
	// objects and check nothing.
	robot.show();
	robot.render(GL::ViewState());
	for (GlObject* object : view.objects())
		EXPECT_EQ(static_cast<GlMesh*>(object)->drawCount(), 1u);
}

TEST_F(PandaVisualizationTest, AdjustingTwiceEqualsAdjustingOnce)
{
	RobotVisualization robot(instance, nullptr);
	GlVolumeView view;
	robot.setOutputView(&view);
	robot.draw(false);
	robot.show();
	// Holds copies by value, taken before any restyling, to compare the geometry with afterwards.
	std::vector<Mesh> loaded;
	for (const auto& mesh : robot.meshes())
		loaded.push_back(*mesh);
	const auto placed = Testing::sortedMatrices(robot.meshes());

	const auto halfTransparent = [](GlMesh& mesh) { mesh.setAlpha(0.5f); };
	robot.adjustMeshes(halfTransparent);
	// The second pass has to start from the loaded meshes and not from the result of the first, or
	// repeated restyling would pile up changes.
	robot.adjustMeshes(halfTransparent);
	const auto meshes = robot.meshes();
	ASSERT_EQ(meshes.size(), loaded.size());
	for (std::size_t i = 0; i < meshes.size(); ++i)
		EXPECT_TRUE(meshes[i]->sameMeshAs(loaded[i])) << "mesh " << i << " is its loaded self again";
	EXPECT_EQ(Testing::sortedMatrices(meshes), placed);
	// The robot was on show before the restyling, so it has to be back in the view after it, once
	// per mesh.
	ASSERT_EQ(view.objects().size(), 8u) << "shown again";
	for (GlObject* object : view.objects())
	{
		auto* mesh = static_cast<GlMesh*>(object);
		EXPECT_EQ(mesh->alpha(), 0.5f);
		EXPECT_TRUE(mesh->faceNormalsEnabled());
	}
}

TEST(TinyRobotVisualizationTest, MissingScaledAndColouredVisualsOfALink)
{
	// Declared first so that it is destroyed last: the mesh files have to be there while the
	// renderer loads them.
	Testing::TemporaryFolder folder;
	const auto model = Testing::tinyModelWithVisuals(folder);
	auto instance = std::make_shared<RobotInstance>(model);
	// The sink comes before the renderer because a missing file is reported while loading, in the
	// constructor.
	CapturingLogSink log;
	RobotVisualization robot(instance, nullptr);
	robot.draw(false);

	const std::string missing = folder.file("missing.obj");
	EXPECT_EQ(log.count("Could not load the mesh at path " + missing), 1);
	for (const auto& message : log.messages())
		if (message.message.find("missing.obj") != std::string::npos)
		{
			EXPECT_EQ(message.level, 4);
			EXPECT_EQ(message.category, "RobotVisualization");
		}

	std::map<std::string, std::vector<const Mesh*>> byLink;
	std::map<std::string, std::vector<Eigen::Vector3f>> colours;
	std::map<std::string, Eigen::Matrix4d> placed;
	robot.adjustMeshes([&](const std::string& link, GlMesh& mesh) {
		// Plain pointers into the renderer's meshes. They are used while `robot` is alive and with
		// no further adjustMeshes() call in between.
		byLink[link].push_back(mesh.mesh());
		placed[link] = mesh.mesh()->matrixToWorld();
	});
	// Checked before the lookups below, because operator[] would add an empty entry for a name
	// that is not there.
	EXPECT_EQ(byLink.size(), 4u);
	ASSERT_EQ(byLink["link_1"].size(), 1u) << "the missing visual shows nothing, the second one shows";

	// Joints at their mid-points: joint_1 0, joint_2 0, joint_3 50 mm. Link 1 sits 100 mm above
	// the base; its second visual is 20 mm along x, turned a quarter about z.
	const Eigen::Isometry3d link1Visual = translation(20, 0, 100) * Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ());
	EXPECT_TRUE(placed["link_1"].isApprox(link1Visual.matrix(), 1e-12)) << placed["link_1"];
	// 100 + 200 + 300 are the fixed heights up to link 3, 50 is the mid-point of joint 3, and the
	// visual sits 10 mm lower: 640 mm in all.
	EXPECT_TRUE(placed["link_3"].isApprox(translation(0, 0, 100 + 200 + 300 + 50 - 10).matrix(), 1e-12)) << placed["link_3"];
	EXPECT_TRUE(placed["base_link"].isApprox(Eigen::Matrix4d::Identity(), 1e-12));

	// A file in millimetres scaled by 0.001 is the size of the same box in metres: 100 × 50 × 20 mm.
	const Eigen::AlignedBox3d scaled = byLink["link_2"].front()->bounds();
	// The box in metres serves as the yardstick: both files have to give the same bounds once
	// their units and scales are applied.
	const Eigen::AlignedBox3d metres = byLink["base_link"].front()->bounds();
	EXPECT_LT((scaled.min() - metres.min()).cwiseAbs().maxCoeff(), 1e-9);
	EXPECT_LT((scaled.max() - metres.max()).cwiseAbs().maxCoeff(), 1e-9);
	// Checks the absolute size as well, since two boxes that were wrong by the same factor would
	// pass the comparison above.
	EXPECT_LT((scaled.max() - Eigen::Vector3d(100, 50, 20)).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(TinyRobotVisualizationTest, AttachedObjectsStayAlignedWhenAMeshIsMissing)
{
	Testing::TemporaryFolder folder;
	const auto model = Testing::tinyModelWithVisuals(folder);
	auto instance = std::make_shared<RobotInstance>(model);
	const std::string missing = folder.file("no-such-object.obj");
	// The missing mesh comes first on purpose. If its entry were dropped, the second object would
	// move up and be placed with the first one's pose.
	instance->addAttachedObject({translation(0, 0, 30), missing});
	instance->addAttachedObject({translation(10, 0, 0), folder.file("box_m.obj")});
	CapturingLogSink log;
	RobotVisualization robot(instance, nullptr);
	EXPECT_EQ(log.count("Mesh with path '" + missing + "' could not be found and won't be displayed."), 1);
	for (const auto& message : log.messages())
		if (message.message.find("no-such-object") != std::string::npos)
		{
			EXPECT_EQ(message.level, 4);
			EXPECT_EQ(message.category, "");
		}

	GlVolumeView view;
	robot.setOutputView(&view);
	robot.draw(true);
	robot.show();
	const std::vector<GlObject*> objects = view.objects();
	ASSERT_EQ(objects.size(), 4u + 2u) << "four link meshes, then both attached entries";
	// The entry without a mesh keeps its place in the view as an object whose mesh is null, so
	// whoever walks through these objects has to expect that.
	auto* first = static_cast<GlMesh*>(objects[4]);
	auto* second = static_cast<GlMesh*>(objects[5]);
	EXPECT_EQ(first->mesh(), nullptr);
	ASSERT_NE(second->mesh(), nullptr);
	// The flange is the chain's tip, the tool: 100 + 200 + 300 + 50 (joint 3 mid-point) + 50 mm up.
	EXPECT_TRUE(second->mesh()->matrixToWorld().isApprox(translation(10, 0, 700).matrix(), 1e-12)) << second->mesh()->matrixToWorld();
	EXPECT_EQ(robot.meshes().size(), 4u) << "attached objects are not among the link meshes";

	// Attached objects follow the base just as the links do: y goes from 0 to -40 while the 10
	// along x and the 700 along z stay.
	instance->set_world_T_base(translation(0, -40, 0));
	EXPECT_TRUE(second->mesh()->matrixToWorld().isApprox(translation(10, -40, 700).matrix(), 1e-12));
}

TEST(RobotVisualizationWithoutModelTest, LoadsNothingAndSaysSoAtEveryDraw)
{
	CapturingLogSink log;
	// A null instance is accepted: the constructor reports it, loads nothing and leaves a renderer
	// that can still be called.
	RobotVisualization robot(std::shared_ptr<const RobotInstance>(), nullptr);
	EXPECT_EQ(log.count("No model provided, can't load robot meshes"), 1);
	EXPECT_TRUE(robot.meshes().empty());
	log.clear();
	robot.draw(false);
	robot.draw(true);
	robot.render(GL::ViewState());
	// One message each for the unforced draw, the forced draw and render(). The sink was cleared
	// before them, so the constructor's message is not among these.
	EXPECT_EQ(log.count("Can't draw robot, no meshes available"), 3);
	for (const auto& message : log.messages())
	{
		EXPECT_EQ(message.level, 4);
		EXPECT_EQ(message.category, "RobotVisualization");
	}
}

TEST(RobotVisualizationProgressTest, ACancelledLoadLoadsNoLinkWhoseTaskHadNotStarted)
{
	RecordingProgress progress(true);
	RobotVisualization robot(std::make_shared<RobotInstance>(Testing::pandaModel()), &progress);
	EXPECT_TRUE(robot.meshes().empty());
	const auto records = progress.records();
	// The task is added before the cancellation takes effect, so it appears with its full total of
	// one step per link although no mesh was loaded.
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].name, "Loading robot meshes");
	EXPECT_EQ(records[0].steps, static_cast<int>(Testing::pandaModel()->description()->links.size()));
}

TEST(RobotVisualizationProgressTest, StepsReachTheGuiThreadAndNeverPassTheTotal)
{
	// Two links, three visuals each: six meshes against a total of one step per link.
	Testing::TemporaryFolder folder;
	Testing::TinyRobot::writeVisualMeshes(folder.path());
	const std::string box = "<visual><geometry><mesh filename=\"" + folder.file("box_m.obj") + "\"/></geometry></visual>";
	const std::string urdf = "<?xml version=\"1.0\"?><robot name=\"twin\"><link name=\"a\">" + box + box + box + "</link><link name=\"b\">" + box +
							 box + box + "</link><joint name=\"j\" type=\"revolute\"><parent link=\"a\"/><child link=\"b\"/><axis xyz=\"0 0 1\"/>"
										 "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint></robot>";
	const std::string srdf = "<?xml version=\"1.0\"?><robot name=\"twin\"><group name=\"g\"><chain base_link=\"a\" tip_link=\"b\"/></group></robot>";
	const auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(folder.path(), urdf, srdf, "", RobotModel::NotableFrames{}));
	const int links = static_cast<int>(model->description()->links.size());

	RecordingProgress progress;
	{
		RobotVisualization robot(std::make_shared<RobotInstance>(model), &progress);
		// The meshes are complete when the constructor returns; the progress display is what lags
		// behind.
		EXPECT_EQ(robot.meshes().size(), 6u);
		ASSERT_EQ(progress.records().size(), 1u);
		EXPECT_EQ(progress.records()[0].reached, -1) << "the steps are still on their way to the GUI thread";
		// The posted steps run only when this thread processes its events, so the task cannot end
		// before this wait.
		ASSERT_TRUE(Testing::processEventsUntil([&] { return progress.records()[0].reached >= 0; }));
		// Six meshes are loaded but the total is two, one per link. Counting a step per mesh would
		// carry the task to 6 of 2.
		EXPECT_EQ(progress.records()[0].reached, links) << "the task ends with its last posted step, at its total";
		EXPECT_TRUE(progress.tasks().empty());
	}

	// A renderer that ends before its steps ran: the steps lapse with it.
	RecordingProgress orphaned;
	{
		// Destroyed at the closing brace before events are processed, so its steps are still
		// waiting in the queue at that point.
		RobotVisualization robot(std::make_shared<RobotInstance>(model), &orphaned);
	}
	ASSERT_EQ(orphaned.records().size(), 1u);
	EXPECT_EQ(orphaned.records()[0].reached, 0) << "the task left the sink with its renderer";
	// Delivers whatever is still queued. By now the renderer is gone, so a step that ran all the
	// same would reach for a destroyed object.
	Testing::flushEvents();
	EXPECT_TRUE(orphaned.tasks().empty());
}

TEST_F(PandaVisualizationTest, AStateWriterRacesRestylingShowingAndRendering)
{
	RobotVisualization robot(instance, nullptr);
	GlVolumeView view;
	robot.setOutputView(&view);
	robot.show();
	const Eigen::VectorXd mid = RobotState(instance).jointState().position.measured;
	std::atomic<bool> done{false};
	// The writer sets 2000 states, no two with the same joints, so none is skipped as unchanged.
	// Meanwhile this thread replaces, draws, removes and adds the same meshes.
	std::thread writer([&] {
		for (int k = 0; k < 2000; ++k)
		{
			Eigen::VectorXd q = mid;
			q[0] = -1.0 + 0.001 * k;
			q[2] = 0.5 - 0.0005 * k;
			robot.setRobotState(stateAt(q));
		}
		done = true;
	});
	int rounds = 0;
	// Runs as long as the writer does and for at least 20 rounds, in case the writer finishes
	// before the first ones are through.
	while (!done || rounds < 20)
	{
		robot.adjustMeshes([](GlMesh& mesh) { mesh.setAlpha(0.5f); });
		robot.render(GL::ViewState());
		robot.hide();
		robot.show();
		// The number of meshes must hold in the middle of the race too. An assertion that returned
		// from here would destroy a thread not yet joined, which ends the program.
		EXPECT_EQ(robot.meshes().size(), 8u);
		++rounds;
	}
	// After this no more states arrive, so the meshes can be compared at rest.
	writer.join();

	// Whatever the interleaving, the robot ends placed for the writer's last state.
	Eigen::VectorXd q = mid;
	// The same expressions as in the writer with k = 1999, so the doubles match to the last bit
	// and the matrices can be compared exactly. The joints end at about 0.999 and -0.4995.
	q[0] = -1.0 + 0.001 * 1999;
	q[2] = 0.5 - 0.0005 * 1999;
	RobotVisualization reference(instance, nullptr);
	reference.setRobotState(stateAt(q));
	EXPECT_EQ(Testing::sortedMatrices(robot.meshes()), Testing::sortedMatrices(reference.meshes()));
	// Each round ends with hide() and show(), so the view has to hold one object per mesh, with
	// none lost or added twice.
	EXPECT_EQ(view.objects().size(), 8u);
}
