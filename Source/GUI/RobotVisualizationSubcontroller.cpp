/*
 * Keeps a rendered robot, a base glyph and a tool point in a 3-D view in step with a robot stream.
 * The constructor places them from the stream's last record, then connects stream records, the
 * instance's signals and the two check boxes. Instance signals reach the point through
 * updateTcpPoint, which asks the stream for its last record; the record handler calls
 * placeTcpPoint with the state in hand. Teardown cuts the connections before releasing what the
 * handlers use.
 */
#include "GUI/RobotVisualizationSubcontroller.h"

#include "GUI/FocusedWheel.h"
#include "GUI/RobotVisualization.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include "ui_RobotVisualizationSubcontroller.h"

#include <Core/Log.h>
#include <GL/GlCoordinateSystem.h>
#include <GL/GlPoint.h>
#include <Gui/ImageView3D.h>

#include <chrono>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotVisualizationSubcontroller";
		/// States closer than this to the last drawn one are not drawn.
		constexpr std::int64_t kMinimumIntervalNs = 10'000'000;

		std::int64_t steadyNanoseconds()
		{
			return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
		}
	}

	RobotVisualizationSubcontroller::RobotVisualizationSubcontroller(RobotStateStream* stream, Vantorel::ImageView3D* view, QWidget* parent,
		Vantorel::Progress* progress, SteadyClock clock)
		: QWidget(parent)
		, m_stream(stream)
		, m_view(view)
		, m_ui(std::make_unique<Ui::RobotVisualizationSubcontroller>())
		, m_clock(clock ? std::move(clock) : SteadyClock(&steadyNanoseconds))
	{
		m_ui->setupUi(this);
		takeWheelOnlyWhenFocused(this);
		// Returning here leaves the renderer, glyph and point null and nothing connected. That is
		// why hideAll, showAll, onStateChanged and the accessors test for null, while the signal
		// handlers do not.
		if (!m_stream || !m_stream->robotInstance())
		{
			VANTOREL_LOG(4, kCategory, "no stream provided");
			return;
		}
		const std::shared_ptr<const RobotInstance> instance = m_stream->robotInstance();

		const std::shared_ptr<const RobotStateStreamData> last = m_stream->lastData();
		if (last && last->robotState())
			m_visualization = std::make_shared<RobotVisualization>(*last->robotState(), progress);
		else
			m_visualization = std::make_shared<RobotVisualization>(instance, progress);
		m_visualization->setOutputView(m_view ? m_view->volumeView() : nullptr);
		m_visualization->draw(false);
		m_visualization->show();

		auto* glyph = new Vantorel::GlCoordinateSystem();
		glyph->setScaling(100);
		glyph->setVisible(m_ui->checkBox_coordSystem->isChecked());
		m_coordinateSystem = std::make_unique<Vantorel::Interactive<Vantorel::GlCoordinateSystem, Vantorel::Manipulator>>(glyph);
		glyph->setMatrix(instance->world_T_base().matrix());
		if (m_view)
			m_view->addInteractiveObject(m_coordinateSystem.get());
		connect(m_ui->checkBox_coordSystem, &QCheckBox::stateChanged, this, &RobotVisualizationSubcontroller::onStateChanged);

		auto* point = new Vantorel::GlPoint();
		m_tcpPoint = std::make_unique<Vantorel::Interactive<Vantorel::GlPoint, Vantorel::Manipulator>>(point);
		if (m_view)
			m_view->addInteractiveObject(m_tcpPoint.get());
		point->setVisible(m_ui->checkBox_tcp->isChecked());

		updateTcpPoint(instance->flange_T_effector());
		// The cast serves only to connect to the instance's signals; no pose is written through
		// it.
		auto& signals = const_cast<RobotInstance&>(*instance);
		signals.flange_T_effector_overrideChanged.connect(
			this, [this](const std::optional<Eigen::Isometry3d>& flange_T_effector) { updateTcpPoint(flange_T_effector); });
		connect(m_ui->checkBox_tcp, &QCheckBox::toggled, this, [this](bool visible) {
			m_tcpPoint->setVisible(visible);
			if (m_view)
				m_view->requestUpdate();
		});
		// The unforced draw changes nothing while the measured joints are the same; the forced
		// redraw for a new base comes from the renderer's own connection to the instance.
		signals.world_T_baseChanged.connect(this, [this](const Eigen::Isometry3d& world_T_base) {
			m_coordinateSystem->object()->setMatrix(world_T_base.matrix());
			m_visualization->draw(false);
			updateTcpPoint(m_stream->robotInstance()->flange_T_effector());
		});
		// Connected last: a record may arrive from the publishing thread straight away, and its
		// handler uses the renderer and the point without a null test.
		m_stream->signalStreamData.connect(this, [this](std::shared_ptr<const Vantorel::StreamData> data) { onNewStreamData(data); });
	}

	RobotVisualizationSubcontroller::~RobotVisualizationSubcontroller()
	{
		// Waits for a record being handled on the stream's thread.
		disconnectAll();
		if (m_view)
		{
			m_view->removeInteractiveObject(m_coordinateSystem.get());
			m_view->removeInteractiveObject(m_tcpPoint.get());
		}
		m_ui.reset();
		m_tcpPoint.reset();
		m_coordinateSystem.reset();
		m_visualization.reset();
	}

	Vantorel::GlCoordinateSystem* RobotVisualizationSubcontroller::coordinateSystem() const
	{
		return m_coordinateSystem ? m_coordinateSystem->object() : nullptr;
	}

	Vantorel::GlPoint* RobotVisualizationSubcontroller::tcpPoint() const
	{
		return m_tcpPoint ? m_tcpPoint->object() : nullptr;
	}

	// The stream stays connected, so accepted states are still handed to the hidden renderer and
	// showAll brings the robot back at the latest one.
	void RobotVisualizationSubcontroller::hideAll()
	{
		if (m_visualization)
			m_visualization->hide();
		hide();
	}

	void RobotVisualizationSubcontroller::showAll()
	{
		if (m_visualization)
			m_visualization->show();
		show();
	}

	void RobotVisualizationSubcontroller::onStateChanged(int state)
	{
		if (m_coordinateSystem)
			m_coordinateSystem->setVisible(state != 0);
		Q_EMIT changed();
	}

	// The point stays where it is when the stream has no record yet or the record carries no
	// state.
	void RobotVisualizationSubcontroller::updateTcpPoint(const std::optional<Eigen::Isometry3d>& flange_T_effector)
	{
		const std::shared_ptr<const RobotStateStreamData> last = m_stream->lastData();
		if (!last || !last->robotState())
			return;
		placeTcpPoint(*last->robotState(), flange_T_effector);
	}

	void RobotVisualizationSubcontroller::placeTcpPoint(const RobotState& state, const std::optional<Eigen::Isometry3d>& flange_T_effector)
	{
		const std::optional<Eigen::Isometry3d> world_T_flange = state.world_T_refFrame(ReferenceFrame::Flange);
		if (!world_T_flange)
			return;
		// Without an effector the point sits on the flange itself. With the flange at (500, 0,
		// 300), its z axis pointing down, and an effector offset of (0, 0, 100), the point lands
		// at (500, 0, 200).
		const Eigen::Isometry3d world_T_tcp = *world_T_flange * flange_T_effector.value_or(Eigen::Isometry3d::Identity());
		m_tcpPoint->object()->setPoint(world_T_tcp.translation());
	}

	void RobotVisualizationSubcontroller::onNewStreamData(const std::shared_ptr<const Vantorel::StreamData>& data)
	{
		const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
		if (!record)
			return;
		const std::int64_t now = m_clock();
		// With the last accepted record at 50,000,000 ns, one at 60,000,000 is skipped and one at
		// 60,000,001 passes. The stored time starts at 0, so a replacement clock must read above
		// 10,000,000 before anything is drawn.
		if (now - m_lastUpdate.load() <= kMinimumIntervalNs)
			return;
		// Stored before the state is examined, so a record without a state also uses up the
		// interval.
		m_lastUpdate.store(now);
		const RobotState* state = record->robotState();
		if (!state)
			return;
		// The renderer checks the joint count too, but returning here also holds the point back,
		// so robot and point keep showing the same state.
		const std::size_t joints = m_stream->robotModelRef()->numberOfJoints();
		const auto given = static_cast<std::size_t>(state->jointState().position.measured.size());
		if (given != joints)
		{
			// Counted as drawn, so that a stream of such states warns at most every 10 ms.
			VANTOREL_LOG(3, kCategory, "Skipping a robot state with " << given << " joint positions; the robot has " << joints);
			return;
		}
		m_visualization->setRobotState(*state);
		// The stream holds its data mutex while it calls here: the record in hand, not lastData().
		placeTcpPoint(*state, m_stream->robotInstance()->flange_T_effector());
	}
}
