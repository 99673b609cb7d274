// The current-state panel: the 10 ms throttle on a test clock, the base glyph and the tool
// centre point, base and effector changes, states of the wrong size and the inert panel.

#include "GUI/RobotVisualizationSubcontroller.h"

#include "GUI/RobotVisualization.h"
#include "GUI/VisualizationTestSupport.h"
#include "HostGui/GuiTestSupport.h"
#include "RobotState.h"
#include "ui_RobotVisualizationSubcontroller.h"

#include <GL/GlCoordinateSystem.h>
#include <GL/GlPoint.h>
#include <Gui/ImageView3D.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>

#include <QtWidgets/QCheckBox>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>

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

	// A Panda on a passive stream, with a view and a clock that stands still unless a test moves
	// it. States travel from publishNewData() to the panel, which drops those that come too soon
	// by that clock; base and effector changes arrive from the instance instead.
	class RobotVisualizationSubcontrollerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_NE(Testing::pandaModel(), nullptr);
			instance = std::make_shared<RobotInstance>(Testing::pandaModel());
			ASSERT_TRUE(stream.init(instance));
		}

		std::unique_ptr<RobotVisualizationSubcontroller> makePanel()
		{
			// The lambda reads `now` at each call, so moving the member moves the panel's clock.
			// It captures the fixture, which must therefore outlive the panel.
			return std::make_unique<RobotVisualizationSubcontroller>(&stream, &view, nullptr, nullptr, [this] { return now.load(); });
		}

		// The number of joints is not checked here, which lets a test build a state of the wrong
		// size on purpose.
		std::shared_ptr<const RobotState> stateAt(const Eigen::VectorXd& q) const
		{
			JointState joints;
			joints.position.measured = q;
			return std::make_shared<const RobotState>(instance, joints);
		}

		// A state built from the instance alone has its joints at their mid-points. The tests
		// start from this valid posture and change a single joint.
		Eigen::VectorXd midpoints() const { return RobotState(instance).jointState().position.measured; }

		std::shared_ptr<RobotInstance> instance;
		Testing::PassiveRobotStream stream{"Franka Emika Panda", RobotStreamType::Simulated, "Panel Panda"};
		ImageView3D view;
		// Nanoseconds, starting at one second. Atomic because one test publishes from another
		// thread, where the panel may read the clock.
		std::atomic<std::int64_t> now{1'000'000'000};
	};
}

TEST_F(RobotVisualizationSubcontrollerTest, AMillisecondStreamIsDrawnOnlyWhenMoreThanTenMillisecondsPassed)
{
	auto panel = makePanel();
	ASSERT_NE(panel->visualization(), nullptr);
	// Made after the panel, so the placing of the meshes during construction is not counted.
	MatrixChanges changes(panel->visualization()->meshes());
	std::shared_ptr<const RobotState> last;
	std::shared_ptr<const RobotState> lastDrawn;
	for (int k = 0; k < 1000; ++k)
	{
		now = 1'000'000'000 + std::int64_t(k) * 1'000'000;
		Eigen::VectorXd q = midpoints();
		// Runs from -1.0 to -0.001 without repeating a value. The renderer skips a state with
		// unchanged joints, so a repeat would make the count too low.
		q[0] = -1.0 + 0.001 * k;
		last = stateAt(q);
		// The gap must be more than 10 ms: after a draw at 0 ms the state at 10 ms is still
		// dropped and the one at 11 ms is drawn. This picks 0, 11, 22 and so on.
		if (k % 11 == 0)
			lastDrawn = last;
		stream.publishNewData(last);
	}
	// Accepted at 0, 11, 22, ... 990 ms: 91 states; the first joint moves every link but the base.
	EXPECT_EQ(changes.most(), 91);
	EXPECT_EQ(changes.meshesWith(91), 7);
	RobotVisualization reference(instance, nullptr);
	// A second renderer, fed directly with the state of 990 ms, gives the expected matrices. The
	// states of 991 to 999 ms come at most 9 ms after that draw and are dropped.
	reference.setRobotState(*lastDrawn);
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), Testing::sortedMatrices(reference.meshes()))
		<< "the robot shows the state of 990 ms";
	ASSERT_NE(panel->tcpPoint(), nullptr);
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox(lastDrawn->world_T_flange()->translation(), 1e-12));
}

TEST_F(RobotVisualizationSubcontrollerTest, ANewStateIsHandledWithoutAskingTheStreamItHolds)
{
	auto panel = makePanel();
	Eigen::VectorXd q = midpoints();
	q[1] = 0.3;
	const auto state = stateAt(q);
	// The stream holds its data mutex while its listeners run; asking it for its last record
	// there would never return.
	auto publication = std::async(std::launch::async, [&] { stream.publishNewData(state); });
	// The wait is bounded, so a deadlock ends as a failure with a message and does not hang the
	// test run.
	if (publication.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
	{
		std::cerr << "publishing a state to the panel never returned: deadlock in the stream-data handler" << std::endl;
		// Leaving the test normally would not help: the destructor of a future from std::async
		// waits for its thread, and that thread would be the one that is stuck.
		std::_Exit(1);
	}
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox(state->world_T_flange()->translation(), 1e-12));
}

TEST_F(RobotVisualizationSubcontrollerTest, CheckBoxesShowTheBaseGlyphAndTheToolCentrePoint)
{
	// Set before the panel exists, so the glyph has to fetch the base pose when it is built and
	// cannot wait for a change signal.
	instance->set_world_T_base(translation(30, 40, 50));
	auto panel = makePanel();
	int changed = 0;
	QObject::connect(panel.get(), &RobotVisualizationSubcontroller::changed, [&changed] { ++changed; });
	// Glyph and point are both registered with the view from the start, although neither is
	// visible yet; the boxes merely switch their visibility.
	EXPECT_EQ(view.interactiveObjects().size(), 2u);
	EXPECT_EQ(view.volumeView()->objects().size(), 8u) << "the robot is shown from the start";

	GlCoordinateSystem* glyph = panel->coordinateSystem();
	GlPoint* point = panel->tcpPoint();
	ASSERT_NE(glyph, nullptr);
	ASSERT_NE(point, nullptr);
	EXPECT_FALSE(glyph->isVisible());
	EXPECT_FALSE(point->isVisible());
	EXPECT_EQ(glyph->scaling(), 100.0);
	EXPECT_EQ(glyph->matrix(), translation(30, 40, 50).matrix());
	EXPECT_EQ(point->point(), Eigen::Vector3d::Zero()) << "no state published yet: the point has not moved";

	panel->form().checkBox_coordSystem->setChecked(true);
	EXPECT_TRUE(glyph->isVisible());
	EXPECT_EQ(changed, 1);
	panel->form().checkBox_tcp->setChecked(true);
	EXPECT_TRUE(point->isVisible());
	EXPECT_EQ(changed, 1) << "the point's box emits nothing";
	panel->form().checkBox_coordSystem->setChecked(false);
	EXPECT_FALSE(glyph->isVisible());
	EXPECT_EQ(changed, 2);

	// At this moment the glyph's box is off and the point's box is on, which is how the checks
	// below can tell that hiding the panel leaves the point's own setting alone.
	panel->hideAll();
	EXPECT_TRUE(view.volumeView()->objects().empty());
	EXPECT_TRUE(panel->isHidden());
	EXPECT_TRUE(point->isVisible()) << "the point keeps its own visibility";
	panel->showAll();
	EXPECT_EQ(view.volumeView()->objects().size(), 8u);
	EXPECT_FALSE(panel->isHidden());
}

TEST_F(RobotVisualizationSubcontrollerTest, BaseAndEffectorChangesMoveGlyphRobotAndPointAtOnce)
{
	auto panel = makePanel();
	Eigen::VectorXd q = midpoints();
	q[3] = -1.5;
	const auto state = stateAt(q);
	stream.publishNewData(state);
	// Copied before the base moves, as the fixed reference that the 250 mm are added to.
	const Eigen::Vector3d flange = state->world_T_flange()->translation();
	ASSERT_TRUE(panel->tcpPoint()->point().isApprox(flange, 1e-12));
	const auto before = Testing::sortedMatrices(panel->visualization()->meshes());

	// The clock has not moved since the state was published, so a throttled redraw would be
	// dropped here. Changes of base and effector have to get past the 10 ms limit.
	instance->set_world_T_base(translation(0, 0, 250));
	EXPECT_EQ(panel->coordinateSystem()->matrix(), translation(0, 0, 250).matrix());
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox(flange + Eigen::Vector3d(0, 0, 250), 1e-12));
	const auto after = Testing::sortedMatrices(panel->visualization()->meshes());
	ASSERT_EQ(after.size(), before.size());
	for (std::size_t i = 0; i < after.size(); ++i)
	{
		Eigen::Matrix4d expected = before[i];
		// Row 2, column 3 is the z shift. A move along world z changes nothing else in a matrix,
		// and pairing by index relies on this equal shift leaving the order of the lists as it
		// was.
		expected(2, 3) += 250.0;
		EXPECT_LT((after[i] - expected).cwiseAbs().maxCoeff(), 1e-9);
	}

	// An effector 100 mm along the flange's z axis, then none: the point returns to the flange.
	const Eigen::Isometry3d world_T_flange = translation(0, 0, 250) * *state->base_T_flange();
	instance->set_flange_T_effector_override(translation(0, 0, 100));
	// The tool is multiplied from the right, so its 100 mm run along the flange's own z axis,
	// whichever way that points in the world.
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox((world_T_flange * translation(0, 0, 100)).translation(), 1e-9));
	instance->set_flange_T_effector_override(std::nullopt);
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox(world_T_flange.translation(), 1e-9));
}

TEST_F(RobotVisualizationSubcontrollerTest, AStateOfTheWrongSizeIsSkippedWithOneWarning)
{
	auto panel = makePanel();
	stream.publishNewData(stateAt(midpoints()));
	const auto before = Testing::sortedMatrices(panel->visualization()->meshes());
	const Eigen::Vector3d point = panel->tcpPoint()->point();
	// Nine values for an arm with seven joints.
	const auto wrong = stateAt(Eigen::VectorXd::Constant(9, 0.2));
	// Moves 20 ms on, past the throttle. Otherwise the state could be dropped for coming too soon,
	// and its size would never be looked at.
	now += 20'000'000;
	CapturingLogSink log;
	stream.publishNewData(wrong);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 3);
	EXPECT_EQ(log.messages()[0].category, "RobotVisualizationSubcontroller");
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), before);
	EXPECT_EQ(panel->tcpPoint()->point(), point);
}

TEST_F(RobotVisualizationSubcontrollerTest, AStreamThatPublishedShowsItsLastState)
{
	Eigen::VectorXd q = midpoints();
	q[5] = 2.5;
	const auto state = stateAt(q);
	// Published while no panel is listening, so the panel has to ask the stream for its last
	// record when it is built.
	stream.publishNewData(state);
	auto panel = makePanel();
	RobotVisualization reference(instance, nullptr);
	reference.setRobotState(*state);
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), Testing::sortedMatrices(reference.meshes()));
	EXPECT_TRUE(panel->tcpPoint()->point().isApprox(state->world_T_flange()->translation(), 1e-12));
}

TEST(RobotVisualizationSubcontrollerInertTest, WithoutStreamOrInstanceThePanelOnlySaysSo)
{
	Testing::PassiveRobotStream unbound("Franka Emika Panda", RobotStreamType::Simulated, "Unbound");
	ImageView3D view;
	// A null stream and a stream without an instance have to end the same way. Both passes share
	// one view, so anything the first panel left in it would show up in the second.
	for (RobotStateStream* stream : {static_cast<RobotStateStream*>(nullptr), static_cast<RobotStateStream*>(&unbound)})
	{
		CapturingLogSink log;
		RobotVisualizationSubcontroller panel(stream, &view, nullptr, nullptr);
		ASSERT_EQ(log.messages().size(), 1u);
		EXPECT_EQ(log.messages()[0].level, 4);
		EXPECT_EQ(log.messages()[0].category, "RobotVisualizationSubcontroller");
		EXPECT_EQ(log.messages()[0].message, "no stream provided");
		EXPECT_EQ(panel.visualization(), nullptr);
		EXPECT_EQ(panel.coordinateSystem(), nullptr);
		EXPECT_EQ(panel.form().checkBox_coordSystem->text(), "Base Coordinate System");
		EXPECT_EQ(panel.form().checkBox_tcp->text(), "Tool Center Point (TCP)");
		// The form exists even without a robot, so its box can still be clicked. The handler then
		// has to manage with a null glyph, just as hideAll() and showAll() do with a null
		// renderer.
		panel.form().checkBox_coordSystem->setChecked(true);
		panel.hideAll();
		panel.showAll();
		EXPECT_TRUE(view.interactiveObjects().empty());
		EXPECT_TRUE(view.volumeView()->objects().empty());
	}
}
