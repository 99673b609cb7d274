#include "Plugin/ManageRobotStreamController.h"

#include "GUI/RobotCollisionSubcontroller.h"
#include "GUI/RobotGoalSubcontroller.h"
#include "GUI/RobotMotionSubcontroller.h"
#include "GUI/RobotTransformsSubcontroller.h"
#include "GUI/RobotVisualizationSubcontroller.h"
#include "IntervalGate.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "RobotControlInterfaces.h"
#include "RobotFactory.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ExpandableGroupBox.h>
#include <Gui/QtHelpers.h>
#include <Stream/Stream.h>

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>


namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "ManageRobotStreamController";
		const char* const kGoalKey = "GoalSubcontroller";
		// The two option boxes are told apart by a colour mark beside their text, the colours of
		// the robot and of the goal ghost. The mark is an icon, not a restyled indicator: a
		// style sheet on the indicator replaces the style's tick mark by a flat square.
		const QColor kCurrentStateMark(210, 200, 190);
		const QColor kGoalStateMark(255, 112, 0);

		/// When a stream record may next refresh a display, shared by every panel of the process
		/// so that many streams together cannot flood the GUI thread with repaints. The first
		/// record ever only starts the first interval.
		IntervalGate& streamRefreshGate()
		{
			static IntervalGate gate(ManageRobotStreamController::RefreshIntervalTicks, IntervalGate::FirstEvent::StartsInterval);
			return gate;
		}

		/// A section's box: a parentless group box titled `title`, holding only `content`.
		QGroupBox* boxAround(QWidget* content, const QString& title)
		{
			auto* box = new QGroupBox();
			box->setTitle(title);
			auto* layout = new QVBoxLayout(box);
			layout->setContentsMargins(3, 3, 3, 3);
			layout->setSpacing(6);
			layout->addWidget(content);
			return box;
		}

		QCheckBox* optionCheckBox(const QString& text, bool checked, const QColor& mark)
		{
			auto* checkBox = new QCheckBox(text);
			checkBox->setChecked(checked);
			QPixmap swatch(14, 14);
			swatch.fill(mark);
			{
				// A dark rim keeps a light mark visible on a light panel.
				QPainter rim(&swatch);
				rim.setPen(QColor(60, 60, 60));
				rim.drawRect(0, 0, swatch.width() - 1, swatch.height() - 1);
			}
			checkBox->setIcon(QIcon(swatch));
			return checkBox;
		}
	}

	ManageRobotStreamController::ManageRobotStreamController(Vantorel::Algorithm* algorithm)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, m_algorithm(dynamic_cast<ManageRobotStreamAlgorithm*>(algorithm))
	{
	}

	ManageRobotStreamController::~ManageRobotStreamController()
	{
		// The stream's records and the motion reports call into this panel from other threads:
		// end those connections before the panel's members go.
		disconnectAll();
	}

	QWidget* ManageRobotStreamController::visualizationPanel() const
	{
		return m_visualization;
	}

	QWidget* ManageRobotStreamController::goalPanel() const
	{
		return m_goal;
	}

	QWidget* ManageRobotStreamController::motionPanel() const
	{
		return m_motion;
	}

	QWidget* ManageRobotStreamController::collisionPanel() const
	{
		return m_collision;
	}

	QWidget* ManageRobotStreamController::transformsPanel() const
	{
		return m_transforms;
	}

	void ManageRobotStreamController::configuration(Vantorel::Properties* properties) const
	{
		AlgorithmController::configuration(properties);
		if (!properties || !m_goal)
			return;
		Vantorel::Properties goal(kGoalKey);
		m_goal->configuration(&goal);
		properties->addSubProperties(goal);
	}

	void ManageRobotStreamController::configure(const Vantorel::Properties* properties)
	{
		AlgorithmController::configure(properties);
		if (!properties || !m_goal)
			return;
		if (const Vantorel::Properties* goal = properties->subProperties(kGoalKey))
			m_goal->configure(goal);
	}

	void ManageRobotStreamController::init()
	{
		RobotStateStream* stream = m_algorithm ? m_algorithm->stream() : nullptr;
		if (!stream)
		{
			VANTOREL_LOG(4, kCategory, "No stream provided, can't init UI");
			return;
		}

		auto* panel = new QVBoxLayout(this);
		if (Vantorel::DisplayWidgetMulti* host = display())
			host->show3DView(true);

		buildOptions(panel);
		if (m_algorithm->showVisualization)
		{
			buildVisualization(*stream);
			place(m_visualizationBox, m_algorithm->showVisualizationUi, panel);
			m_visualizationBoxInPanel = m_algorithm->showVisualizationUi;
		}
		const bool canMove = stream->robotStreamType() != RobotStreamType::State;
		if (canMove && m_algorithm->showCollisionSettingsUi)
			buildCollision(*stream);
		if (canMove && m_algorithm->showGoalState)
			buildGoalAndControl(*stream, panel);
		// The collision presets belong with the motion control, after it.
		if (m_collisionBox)
			panel->addWidget(m_collisionBox);
		if (m_algorithm->showTransformsUi)
			buildTransforms(*stream, panel);
		buildCustomWidget(*stream, panel);

		if (Vantorel::DisplayWidgetMulti* host = display())
		{
			// Shows the new robot, unless the user has moved the camera: that view stays.
			if (Vantorel::ImageView3D* view = host->view3D(0))
				view->frameUnlessNavigated();
		}
		refreshDisplay();

		// The controller is the receiver: the connection ends with the panel.
		stream->signalStreamData.connect(this, [this](std::shared_ptr<const Vantorel::StreamData> data) { onStreamData(std::move(data)); });
	}

	void ManageRobotStreamController::buildOptions(QVBoxLayout* panel)
	{
		m_optionsBox = new QGroupBox();
		m_optionsBox->setTitle(tr("Options"));
		m_optionsLayout = new QVBoxLayout(m_optionsBox);
		place(m_optionsBox, m_algorithm->showOptionsUi, panel);
	}

	void ManageRobotStreamController::buildVisualization(RobotStateStream& stream)
	{
		m_showCurrentState = optionCheckBox(tr("Show Current State"), true, kCurrentStateMark);
		m_optionsLayout->addWidget(m_showCurrentState);
		connect(m_showCurrentState, &QCheckBox::toggled, this, &ManageRobotStreamController::onShowCurrentStateToggled);

		Vantorel::ImageView3D* view = display() ? display()->view3D(0) : nullptr;
		m_visualization = new RobotVisualizationSubcontroller(&stream, view, nullptr, m_algorithm->progress());
		connect(m_visualization, &RobotVisualizationSubcontroller::changed, m_visualization, [this] { refreshDisplay(); }, Qt::DirectConnection);
		m_visualizationBox = boxAround(m_visualization, tr("Visualization"));
	}

	void ManageRobotStreamController::buildCollision(RobotStateStream& stream)
	{
		// Made also for a stream without the preset interface (a simulated one registers none):
		// the motion panel decides whether it is shown.
		m_collision = new RobotCollisionSubcontroller(stream.controlInterface<CollisionDetectionPresetInterface>(), nullptr);
		m_collisionBox = boxAround(m_collision, tr("Collision Settings"));
		m_collisionBox->setVisible(stream.controlInterface<CollisionDetectionPresetInterface>() != nullptr);
	}

	void ManageRobotStreamController::buildGoalAndControl(RobotStateStream& stream, QVBoxLayout* panel)
	{
		const bool goalVisible = m_algorithm->showGoalStateUi;
		m_showGoalState = optionCheckBox(tr("Show Goal State"), goalVisible, kGoalStateMark);
		m_optionsLayout->addWidget(m_showGoalState);
		connect(m_showGoalState, &QCheckBox::toggled, this, &ManageRobotStreamController::onShowGoalStateToggled);

		Vantorel::ImageView3D* view = display() ? display()->view3D(0) : nullptr;
		m_goal = new RobotGoalSubcontroller(&stream, view, nullptr, m_algorithm->progress());
		// Raised on the solver thread too; a display repaint may be asked from any thread.
		m_goal->goalChanged.connect(this, [this] { refreshDisplay(); });
		m_goalBox = boxAround(m_goal, tr("Goal"));
		panel->addWidget(m_goalBox);

		// The motion panel shows the collision presets only for a stream that has them.
		m_motion = new RobotMotionSubcontroller(&stream, m_goal, m_collisionBox, nullptr);
		m_controlBox = boxAround(m_motion, tr("Control"));
		panel->addWidget(m_controlBox);

		// The reports come on the motion thread; the goal editor is a widget.
		QPointer<RobotGoalSubcontroller> goal(m_goal);
		const auto postEditable = [goal](bool editable) {
			Vantorel::QtHelpers::runOnMainThread(
				[goal, editable] {
					if (goal)
						goal->setEditable(editable);
				},
				0);
		};
		m_motion->motionStartedSignal.connect(this, [postEditable] { postEditable(false); });
		m_motion->motionFinishedSignal.connect(this, [postEditable] { postEditable(true); });

		if (!goalVisible)
		{
			m_goal->hideAll();
			m_goalBox->hide();
		}
	}

	void ManageRobotStreamController::buildTransforms(RobotStateStream& stream, QVBoxLayout* panel)
	{
		m_transforms = new RobotTransformsSubcontroller(&stream, nullptr);
		m_transformsBox = new Vantorel::ExpandableGroupBox(tr("Transforms"));
		m_transformsBox->setWidget(m_transforms);
		m_transformsBox->setExpanded(false);
		panel->addWidget(m_transformsBox);
	}

	void ManageRobotStreamController::buildCustomWidget(RobotStateStream& stream, QVBoxLayout* panel)
	{
		Vantorel::ImageView3D* view = display() ? display()->view3D(0) : nullptr;
		m_customWidget = RobotFactory::instance().createCustomControlWidget(stream, view);
		if (!m_customWidget)
			return;
		if (!m_algorithm->showCustomUi)
		{
			// Not shown, but the panel owns it all the same.
			place(m_customWidget, false, panel);
			return;
		}
		m_customWidgetBox = boxAround(m_customWidget, QString::fromStdString(stream.name() + " Controls"));
		panel->addWidget(m_customWidgetBox);
	}

	void ManageRobotStreamController::place(QWidget* widget, bool partOfPanel, QVBoxLayout* panel)
	{
		if (partOfPanel)
		{
			panel->addWidget(widget);
			return;
		}
		widget->setParent(this);
		widget->hide();
	}

	void ManageRobotStreamController::onShowCurrentStateToggled(bool checked)
	{
		if (!m_visualization)
			return;
		if (checked)
			m_visualization->showAll();
		else
			m_visualization->hideAll();
		if (m_visualizationBoxInPanel)
			m_visualizationBox->setVisible(checked);
		refreshDisplay();
	}

	void ManageRobotStreamController::onShowGoalStateToggled(bool checked)
	{
		if (!m_goal)
			return;
		if (checked)
			m_goal->showAll();
		else
			m_goal->hideAll();
		m_goalBox->setVisible(checked);
	}

	void ManageRobotStreamController::onStreamData(std::shared_ptr<const Vantorel::StreamData> data)
	{
		const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
		const RobotState* state = record ? record->robotState() : nullptr;
		std::vector<double> joints;
		if (state)
		{
			const Eigen::VectorXd& q = state->jointState().position.measured;
			joints.assign(q.data(), q.data() + q.size());
		}
		std::lock_guard<std::mutex> lock(m_drawnMutex);
		// Exact comparison: any change is drawn (a NaN always counts as one).
		const auto same = [&](const std::vector<double>& drawn) {
			return drawn.size() == joints.size() && std::equal(drawn.begin(), drawn.end(), joints.begin(), [](double a, double b) { return a == b; });
		};
		if (state && m_drawnJoints && same(*m_drawnJoints))
			return;
		if (!streamRefreshGate().tryPass(Vantorel::Stream::now().time_since_epoch().count()))
			return;
		if (state)
			m_drawnJoints = std::move(joints);
		refreshDisplay();
	}

	void ManageRobotStreamController::refreshDisplay() const
	{
		if (Vantorel::DisplayWidgetMulti* host = display())
			host->update();
	}
}
