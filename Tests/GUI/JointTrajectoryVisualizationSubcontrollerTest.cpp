// The joint trajectory playback panel: the waits the playback asks for, one pass and loops,
// stopping, trajectories without joints, and work posted for a panel that has ended.

#include "GUI/JointTrajectoryVisualizationSubcontroller.h"

#include "GUI/RobotVisualization.h"
#include "GUI/VisualizationTestSupport.h"
#include "HostGui/GuiTestSupport.h"
#include "JointTrajectoryDataComponent.h"
#include "RobotState.h"
#include "ui_JointTrajectoryVisualizationSubcontroller.h"

#include <Core/StoppableThread.h>
#include <GL/GlMesh.h>
#include <Gui/ImageView3D.h>
#include <Lib/TrackingSequence.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/WaitUntil.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::processEventsUntil;

namespace
{
	/// The playback's waits, recorded. Closed, each wait holds the playback thread until the
	/// test lets one step pass (or the thread is asked to stop); open, waits return at once.
	class SteppedWait
	{
	public:
		// The returned callable keeps a pointer to this object, so the SteppedWait must outlive
		// any panel that was given it. The playback thread runs the callable, while the test
		// drives the other methods from its own thread, so they share state under m_mutex.
		JointTrajectoryVisualizationSubcontroller::Wait function()
		{
			return [this](std::chrono::milliseconds duration) {
				std::unique_lock<std::mutex> lock(m_mutex);
				// The duration is recorded before the thread is held, so once asked(n) holds, the
				// thread has arrived in its n-th wait but need not have left it.
				m_asked.push_back(duration.count());
				m_changed.notify_all();
				// A stop request comes without a notification: look again every millisecond.
				while (!(m_open || m_passes > 0 || Threading::StoppableThread::isStopRequested()))
					m_changed.wait_for(lock, std::chrono::milliseconds(1));
				// A pass is used up by one wait. With m_passes at 1, the wait that takes it sets
				// the count to 0, and the next wait holds the thread again.
				if (m_passes > 0)
					--m_passes;
			};
		}

		/// Waits (without blocking the GUI thread's events) until `count` waits were asked.
		bool asked(std::size_t count)
		{
			// The predicate takes the lock for one check at a time, so the playback thread can
			// record a wait while events are being processed.
			return processEventsUntil([&] {
				std::lock_guard<std::mutex> lock(m_mutex);
				return m_asked.size() >= count;
			});
		}
		// Returns a copy made under the lock, so a test can compare it while the playback thread
		// goes on recording.
		std::vector<long> durations() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return {m_asked.begin(), m_asked.end()};
		}
		// Passes are counted, not just signalled: one given before the thread reaches its wait is
		// kept and lets that wait through.
		void passOne()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			++m_passes;
			m_changed.notify_all();
		}
		// Nothing closes the waits again within a test. Later waits return at once but are still
		// recorded.
		void open()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_open = true;
			m_changed.notify_all();
		}

	private:
		// Mutable because durations() is const and still has to lock.
		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		std::deque<long> m_asked;
		int m_passes = 0;
		bool m_open = false;
	};

	class JointTrajectoryPlaybackTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_NE(Testing::pandaModel(), nullptr);
			instance = std::make_shared<RobotInstance>(Testing::pandaModel());
			ASSERT_TRUE(stream.init(instance));
			panel = std::make_unique<JointTrajectoryVisualizationSubcontroller>();
			// The wait is replaced before any trajectory is set, because setTrajectory() can start
			// the playback at once and its first wait must already be a recorded one.
			panel->setWait(wait.function());
		}
		void TearDown() override
		{
			// The order matters: open waits let a held thread go, then the panel ends, and only
			// then are leftover events flushed, while the view and the stream still exist. If
			// SetUp stopped early, panel is null and reset() does nothing.
			wait.open();
			panel.reset();
			Testing::flushEvents();
		}

		/// `count` samples; sample i has every joint at the mid-point plus 0.1 × i.
		std::shared_ptr<TrackingSequence> trajectory(int count) const
		{
			std::vector<Eigen::VectorXd> samples;
			// Sample 0 is this pose itself. With a count of 3 the offsets are 0, 0.1 and 0.2 on
			// every joint.
			const Eigen::VectorXd mid = RobotState(instance).jointState().position.measured;
			for (int i = 0; i < count; ++i)
				samples.push_back(mid.array() + 0.1 * i);
			auto sequence = std::make_shared<TrackingSequence>("trajectory");
			sequence->components().addDataComponent(std::make_unique<JointTrajectoryDataComponent>(instance.get(), samples));
			return sequence;
		}

		/// The world matrices of the played-back robot for sample `i` of `trajectory`.
		std::vector<Eigen::Matrix4d> placementOf(int i) const
		{
			// A second, independent visualization supplies the expected matrices. Both sides are
			// sorted, so the order of the meshes does not affect a comparison.
			RobotVisualization reference(instance, nullptr);
			JointState joints;
			// This is the same expression as in trajectory(), which gives the same doubles, so
			// tests can compare matrices for equality without a tolerance.
			joints.position.measured = RobotState(instance).jointState().position.measured.array() + 0.1 * i;
			reference.setRobotState(RobotState(instance, joints));
			return Testing::sortedMatrices(reference.meshes());
		}

		QSlider* position() const { return panel->form().horizontalSlider_position; }
		QSlider* speed() const { return panel->form().horizontalSlider_speed; }
		QCheckBox* animate() const { return panel->form().checkBox_animate; }
		QCheckBox* loop() const { return panel->form().checkBox_loop; }

		std::shared_ptr<RobotInstance> instance;
		Testing::PassiveRobotStream stream{"Franka Emika Panda", RobotStreamType::Simulated, "Playback Panda"};
		ImageView3D view;
		SteppedWait wait;
		// Declared last so that it is destroyed first: the panel uses the instance, stream, view
		// and wait above it.
		std::unique_ptr<JointTrajectoryVisualizationSubcontroller> panel;
	};
}

TEST_F(JointTrajectoryPlaybackTest, TheFormAndAHalfTransparentHiddenRobot)
{
	EXPECT_EQ(panel->objectName(), "JointTrajectoryVisualizationSubcontroller");
	EXPECT_TRUE(animate()->isChecked());
	EXPECT_TRUE(loop()->isChecked());
	EXPECT_EQ(speed()->minimum(), 0);
	EXPECT_EQ(speed()->maximum(), 99);
	EXPECT_EQ(speed()->value(), 0);
	EXPECT_EQ(position()->tickPosition(), QSlider::TicksBothSides);
	EXPECT_FALSE(panel->hasTrajectory());

	panel->init(&stream, &view);
	EXPECT_TRUE(view.volumeView()->objects().empty()) << "hidden until a trajectory arrives";
	// Animate is checked by default and would start the playback thread. With it off, the robot
	// rests on sample 0 and the slider alone moves it.
	animate()->setChecked(false);
	panel->setTrajectory(trajectory(3));
	EXPECT_TRUE(panel->hasTrajectory());
	EXPECT_FALSE(panel->isPlaying());
	const auto shown = view.volumeView()->objects();
	ASSERT_EQ(shown.size(), 8u);
	// The view was empty before the trajectory arrived, so what it holds now is the robot's
	// meshes, which the cast below relies on.
	for (GlObject* object : shown)
		EXPECT_EQ(static_cast<GlMesh*>(object)->alpha(), 0.5f);
	// The slider holds sample indices, so three samples end at 2.
	EXPECT_EQ(position()->maximum(), 2);
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(0));

	position()->setValue(2);
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(2)) << "dragging the slider shows that sample";
}

// The speed is changed while the thread is held in a wait, so a change cannot affect the wait in
// progress, only the one asked after the pass.
TEST_F(JointTrajectoryPlaybackTest, WaitsFollowTheSpeedFromNinetyNineMillisecondsOn)
{
	panel->init(&stream, &view);
	panel->setTrajectory(trajectory(5));
	ASSERT_TRUE(panel->isPlaying());
	ASSERT_TRUE(wait.asked(1));
	speed()->setValue(99);
	wait.passOne();
	ASSERT_TRUE(wait.asked(2));
	speed()->setValue(0);
	wait.passOne();
	ASSERT_TRUE(wait.asked(3));
	// The first wait is 99 ms although the speed is 0. The later two match 100 minus the speed:
	// 100 - 99 = 1, then 100 - 0 = 100.
	EXPECT_EQ(wait.durations(), (std::vector<long>{99, 1, 100}));
}

TEST_F(JointTrajectoryPlaybackTest, OneSampleWithoutLoopIsShownOnceThenAnimateSwitchesOff)
{
	panel->init(&stream, &view);
	// Loop and the wait are set before the trajectory, because with Animate checked the playback
	// starts inside setTrajectory().
	loop()->setChecked(false);
	wait.open();
	panel->setTrajectory(trajectory(1));
	// The switch-off is posted to the GUI thread, so it takes effect only while events are
	// processed.
	ASSERT_TRUE(processEventsUntil([&] { return !animate()->isChecked(); }));
	EXPECT_FALSE(panel->isPlaying()) << "switching Animate off destroyed the finished thread";
	EXPECT_EQ(wait.durations(), (std::vector<long>{99}));
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(0));
}

TEST_F(JointTrajectoryPlaybackTest, WithLoopThePlaybackReturnsToTheFirstSample)
{
	panel->init(&stream, &view);
	std::vector<int> values;
	// valueChanged fires only on a change. The slider already stands at 0 when the trajectory
	// arrives, so the first value recorded is 1.
	QObject::connect(position(), &QSlider::valueChanged, [&values](int value) { values.push_back(value); });
	panel->setTrajectory(trajectory(2));
	ASSERT_TRUE(wait.asked(1));
	wait.passOne();
	ASSERT_TRUE(processEventsUntil([&] { return position()->value() == 1; }));
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(1));
	ASSERT_TRUE(wait.asked(2));
	wait.passOne();
	ASSERT_TRUE(processEventsUntil([&] { return position()->value() == 0; }));
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(0));
	// Two passes allow two steps, 0 to 1 and back to 0. The third wait gets no pass and holds the
	// thread, so the list cannot grow before this check.
	EXPECT_EQ(values, (std::vector<int>{1, 0}));
	EXPECT_TRUE(animate()->isChecked());
}

TEST_F(JointTrajectoryPlaybackTest, AnimateOffEndsTheThreadAfterTheCurrentStep)
{
	panel->init(&stream, &view);
	panel->setTrajectory(trajectory(4));
	ASSERT_TRUE(wait.asked(1));
	wait.passOne();
	ASSERT_TRUE(wait.asked(2));
	// The first step must have reached the slider before Animate goes off. Otherwise it could
	// still be queued and the checks below would not tell it from a further step.
	ASSERT_TRUE(processEventsUntil([&] { return position()->value() == 1; }));
	// The stop request ends the current wait; the thread then leaves without a further step.
	animate()->setChecked(false);
	// Checked without processing events first: the thread has to be gone by the time setChecked()
	// returns.
	EXPECT_FALSE(panel->isPlaying());
	Testing::flushEvents();
	EXPECT_EQ(wait.durations().size(), 2u);
	EXPECT_EQ(position()->value(), 1);
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), placementOf(1));
}

TEST_F(JointTrajectoryPlaybackTest, ASequenceWithoutJointsHidesTheRobotAndEmptiesTheSlider)
{
	panel->init(&stream, &view);
	animate()->setChecked(false);
	panel->setTrajectory(trajectory(3));
	ASSERT_EQ(view.volumeView()->objects().size(), 8u);
	panel->setTrajectory(std::make_shared<TrackingSequence>("no joints"));
	EXPECT_FALSE(panel->hasTrajectory());
	// The maximum is the number of samples minus one, so no samples give 0 - 1 = -1.
	EXPECT_EQ(position()->maximum(), -1);
	EXPECT_TRUE(view.volumeView()->objects().empty());
	// A null sequence is accepted and treated like one without joints.
	panel->setTrajectory(nullptr);
	EXPECT_EQ(position()->maximum(), -1);

	animate()->setChecked(true);
	EXPECT_FALSE(panel->isPlaying()) << "nothing to play";
	EXPECT_TRUE(wait.durations().empty());

	// Samples again: the slider counts from 0.
	animate()->setChecked(false);
	panel->setTrajectory(trajectory(2));
	// QSlider lowers its minimum along with a maximum set below it, so the empty state left the
	// minimum at -1. It has to be put back to 0, or the slider could point before the first
	// sample.
	EXPECT_EQ(position()->minimum(), 0);
	EXPECT_EQ(position()->maximum(), 1);
}

TEST_F(JointTrajectoryPlaybackTest, ASampleOfTheWrongSizeIsSkippedWithOneWarning)
{
	panel->init(&stream, &view);
	animate()->setChecked(false);
	auto sequence = std::make_shared<TrackingSequence>("short samples");
	// Sample 0 fits the robot and is shown on arrival. Sample 1 has three values, too few for the
	// robot, and is reached only by moving the slider.
	const Eigen::VectorXd good = RobotState(instance).jointState().position.measured;
	sequence->components().addDataComponent(
		std::make_unique<JointTrajectoryDataComponent>(instance.get(), std::vector<Eigen::VectorXd>{good, Eigen::VectorXd::Zero(3)}));
	panel->setTrajectory(sequence);
	const auto before = Testing::sortedMatrices(panel->visualization()->meshes());
	// The sink is created after setTrajectory(), so what it captures comes from the slider move
	// alone.
	CapturingLogSink log;
	position()->setValue(1);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 3);
	EXPECT_EQ(log.messages()[0].category, "JointTrajectoryVisualizationSubcontroller");
	EXPECT_EQ(Testing::sortedMatrices(panel->visualization()->meshes()), before);
}

// The test waits with waitUntil, not processEventsUntil: handling events here would deliver the
// posted steps to the living panel and leave nothing to drop.
TEST_F(JointTrajectoryPlaybackTest, WorkPostedForAPanelThatEndedIsDropped)
{
	panel->init(&stream, &view);
	loop()->setChecked(false);
	wait.open();
	panel->setTrajectory(trajectory(3));
	// The thread runs its pass and posts its slider steps and the switch-off of Animate; the
	// panel ends before the GUI thread gets to them.
	ASSERT_TRUE(Testing::waitUntil([&] { return wait.durations().size() == 3; }));
	Testing::QueuedFunctionCounter dropped;
	panel.reset();
	Testing::flushEvents();
	// Three slider steps and the switch-off of Animate found no panel.
	EXPECT_EQ(dropped.count(), 4);
}
