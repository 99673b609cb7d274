/*
 * Shows a joint trajectory as a half-transparent robot whose pose follows the position slider,
 * moved by hand or by playback. The playback thread draws nothing: it posts slider positions to
 * the GUI thread, where the slider's signal leads to `onPositionChanged`, which builds the robot
 * state. The trajectory and the widgets belong to the GUI thread, while the last index, the speed
 * and the loop flag are shared with playback through atomic loads and stores. `init` has to come
 * before a trajectory can be drawn, as it makes the visualisation and the connections.
 */
#include "GUI/JointTrajectoryVisualizationSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "GUI/RobotVisualization.h"
#include "JointTrajectoryDataComponent.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include "ui_JointTrajectoryVisualizationSubcontroller.h"

#include <Core/Log.h>
#include <Core/StoppableThread.h>
#include <GL/GlMesh.h>
#include <Gui/ImageView3D.h>
#include <Gui/QtHelpers.h>
#include <Lib/TrackingSequence.h>

#include <thread>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "JointTrajectoryVisualizationSubcontroller";

		/// Until the steady clock has advanced by `duration` from now.
		void sleepFor(std::chrono::milliseconds duration)
		{
			// The deadline is fixed once, so waking early and sleeping again does not lengthen the
			// wait.
			const auto until = std::chrono::steady_clock::now() + duration;
			while (std::chrono::steady_clock::now() < until)
				std::this_thread::sleep_until(until);
		}
	}

	JointTrajectoryVisualizationSubcontroller::JointTrajectoryVisualizationSubcontroller(QWidget* parent)
		: QWidget(parent)
		, m_ui(std::make_unique<Ui::JointTrajectoryVisualizationSubcontroller>())
		, m_wait(&sleepFor)
	{
		m_ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
	}

	JointTrajectoryVisualizationSubcontroller::~JointTrajectoryVisualizationSubcontroller()
	{
		// With no samples left, a slider signal during the teardown finds nothing to draw. The
		// thread goes next because its loop uses members of this object; the form goes last, and
		// steps already posted test it before touching the slider.
		m_trajectory.clear();
		// Stops the playback thread and waits for it (at most one step).
		m_thread.reset();
		m_visualization.reset();
		m_ui.reset();
	}

	void JointTrajectoryVisualizationSubcontroller::setWait(Wait wait)
	{
		// A running playback keeps the copy it was started with; the new function takes effect at
		// the next start.
		m_wait = wait ? std::move(wait) : Wait(&sleepFor);
	}

	void JointTrajectoryVisualizationSubcontroller::init(RobotStateStream* stream, Vantorel::ImageView3D* view)
	{
		m_stream = stream;
		m_view = view;
		std::shared_ptr<const RobotInstance> instance;
		if (m_stream)
		{
			const std::shared_ptr<const RobotStateStreamData> last = m_stream->lastData();
			// The instance of the last received robot state is preferred, and the stream's own is
			// used when no such state has arrived. Without a stream the visualisation is made with
			// an empty instance.
			instance = last && last->robotState() ? last->robotState()->robotInstance() : m_stream->robotInstance();
		}
		m_visualization = std::make_shared<RobotVisualization>(instance, nullptr);
		m_visualization->setOutputView(m_view ? m_view->volumeView() : nullptr);
		m_visualization->adjustMeshes([](Vantorel::GlMesh& mesh) { mesh.setAlpha(0.5f); });
		// Stays hidden until `updateTrajectory` receives at least one sample.
		m_visualization->hide();

		connect(m_ui->horizontalSlider_position, &QSlider::valueChanged, this, &JointTrajectoryVisualizationSubcontroller::onPositionChanged);
		// Stored rather than read from the widget later, because the playback thread needs the
		// speed and must not touch widgets.
		connect(m_ui->horizontalSlider_speed, &QSlider::valueChanged, this, [this](int speed) { m_speed.store(speed); });
		connect(m_ui->checkBox_animate, &QCheckBox::toggled, this, &JointTrajectoryVisualizationSubcontroller::onAnimateChanged);
		connect(m_ui->checkBox_loop, &QCheckBox::toggled, this, [this](bool loop) { m_loop.store(loop); });
	}

	void JointTrajectoryVisualizationSubcontroller::setTrajectory(const std::shared_ptr<Vantorel::TrackingSequence>& sequence)
	{
		// A null sequence and one without joint trajectory data both yield an empty trajectory,
		// which clears what was shown before.
		const auto* component = sequence ? sequence->components().dataComponent<JointTrajectoryDataComponent>() : nullptr;
		updateTrajectory(component ? component->trajectory() : std::vector<Eigen::VectorXd>());
	}

	bool JointTrajectoryVisualizationSubcontroller::hasTrajectory() const
	{
		return !m_trajectory.empty();
	}

	void JointTrajectoryVisualizationSubcontroller::updateTrajectory(const std::vector<Eigen::VectorXd>& trajectory)
	{
		// Replaced before the slider moves, so that the slot triggered by the move already draws
		// from the new samples.
		m_trajectory = trajectory;
		m_ui->horizontalSlider_position->setValue(0);
		// Called directly because a slider already at 0 emits nothing, and the first sample of the
		// new trajectory would not be drawn.
		onPositionChanged(0);
		const int lastIndex = static_cast<int>(m_trajectory.size()) - 1;
		QSlider* slider = m_ui->horizontalSlider_position;
		if (lastIndex < 0)
			slider->setMaximum(lastIndex);
		else
		{
			// An empty trajectory before took the minimum down to -1 with the maximum.
			slider->setRange(0, lastIndex);
			Vantorel::QtHelpers::setSilent(slider, 0);
		}
		// Playback reads this index before every step and never looks at the vector. A new
		// trajectory of 50 samples lets a running loop go on to 49; an empty one stores -1, and
		// the loop takes no further step.
		m_lastIndex.store(lastIndex);
		if (m_visualization)
		{
			if (m_trajectory.empty())
				m_visualization->hide();
			else
				m_visualization->show();
		}
		// Covers a box ticked while there was nothing to play: that start returned early, and
		// playback begins now. If a thread already exists, the call does nothing.
		if (m_animate)
			startAnimation();
	}

	void JointTrajectoryVisualizationSubcontroller::onPositionChanged(int position)
	{
		// Besides the time before `init`, this catches the position -1 that the slider takes when
		// an empty trajectory lowers its maximum.
		if (position < 0 || static_cast<std::size_t>(position) >= m_trajectory.size() || !m_stream || !m_visualization)
			return;
		const std::shared_ptr<const RobotInstance> instance = m_stream->robotInstance();
		if (!instance)
			return;
		const Eigen::VectorXd& sample = m_trajectory[static_cast<std::size_t>(position)];
		const std::size_t joints = instance->robotModelRef()->numberOfJoints();
		// A sample of 6 values for a robot with 7 joints is skipped and the robot keeps the pose
		// drawn before; playback simply moves on to the next position.
		if (static_cast<std::size_t>(sample.size()) != joints)
		{
			VANTOREL_LOG(3, kCategory, "Skipping trajectory sample " << position << " with " << sample.size() << " joint positions; the robot has " << joints);
			return;
		}
		JointState jointState;
		jointState.position.measured = sample;
		m_visualization->setRobotState(RobotState(instance, jointState, std::nullopt, 0, 0));
		if (m_view)
			m_view->requestUpdate();
	}

	void JointTrajectoryVisualizationSubcontroller::onAnimateChanged(bool animate)
	{
		m_animate = animate;
		if (animate)
			startAnimation();
		else
			stopAnimation();
	}

	void JointTrajectoryVisualizationSubcontroller::startAnimation()
	{
		if (m_trajectory.empty() || m_thread)
			return;
		m_ui->horizontalSlider_position->setValue(0);
		// Numbers this playback, so that its closing message can be told from that of a later one.
		const int generation = ++m_generation;
		// The loop may use `this` because resetting `m_thread` waits for it to end. The guarded
		// pointer is for the posted calls, which can run after that.
		m_thread = std::make_unique<Vantorel::Threading::StoppableThread>(
			[this, panel = QPointer<JointTrajectoryVisualizationSubcontroller>(this), wait = m_wait, generation] {
				playbackLoop(panel, wait, generation);
			});
	}

	void JointTrajectoryVisualizationSubcontroller::stopAnimation()
	{
		m_thread.reset();
	}

	// Runs on the playback thread, going through the positions once or, while the loop flag is
	// set, again and again. Stop requests are checked before each step, so ending it takes at most
	// the current wait.
	void JointTrajectoryVisualizationSubcontroller::playbackLoop(
		const QPointer<JointTrajectoryVisualizationSubcontroller>& panel, const Wait& wait, int generation)
	{
		using Vantorel::Threading::StoppableThread;
		while (!StoppableThread::isStopRequested())
		{
			bool stepped = false;
			for (int i = 0; i <= m_lastIndex.load(); ++i)
			{
				if (StoppableThread::isStopRequested())
					break;
				stepped = true;
				// Dropped when the panel has ended by the time the GUI thread gets to it.
				Vantorel::QtHelpers::runOnMainThread([panel, i] {
					if (panel && panel->m_ui)
						panel->m_ui->horizontalSlider_position->setValue(i);
				});
				// A speed of 75 waits 25 ms between samples; from 100 upwards there is no wait.
				// The speed is read at each step, so moving its slider acts during playback.
				const int milliseconds = 100 - m_speed.load();
				if (milliseconds > 0)
					wait(std::chrono::milliseconds(milliseconds));
			}
			// Nothing left to play (the trajectory was cleared meanwhile) ends playback as well.
			if (!m_loop.load() || !stepped)
				break;
		}
		// Not for a playback that the user started again meanwhile.
		Vantorel::QtHelpers::runOnMainThread([panel, generation] {
			// Unticking a ticked box also runs `stopAnimation`, which frees the finished thread;
			// while `m_thread` is set, `startAnimation` returns without starting. If playback 1 is
			// stopped and 2 started before this call arrives, 1 differs from 2 and the box stays
			// ticked.
			if (panel && panel->m_ui && panel->m_generation == generation)
				panel->m_ui->checkBox_animate->setChecked(false);
		});
	}
}
