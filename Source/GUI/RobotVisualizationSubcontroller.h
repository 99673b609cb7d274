#pragma once
// The "Visualization" panel of a robot stream: the stream's current state drawn in a 3-D view,
// with the robot's base coordinate system and its tool centre point on request.

#include <Core/Signal.h>
#include <GL/Interactive.h>

#include <QtWidgets/QWidget>

#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Ui
{
	class RobotVisualizationSubcontroller;
}

namespace Vantorel
{
	class GlCoordinateSystem;
	class GlPoint;
	class ImageView3D;
	class Progress;
	class StreamData;
}

namespace Vantorel::Robotics
{
	class RobotState;
	class RobotStateStream;
	class RobotVisualization;

	/// Shows a robot stream's current state through a `RobotVisualization` in a 3-D view and
	/// follows every new state, drawing at most one state per 10 ms (the first that arrives
	/// strictly more than 10 ms after the last one drawn). Two check boxes show the robot's base
	/// coordinate system (a 100 mm glyph at world_T_base; `changed` is emitted) and a point at
	/// the tool centre point (world_T_flange × flange_T_effector; nothing emitted). A change of
	/// the base pose or of the effector override moves the robot, the glyph and the point at
	/// once. Without a stream or robot instance the panel only logs "no stream provided".
	///
	/// Threads: construction, the slots, `hideAll`/`showAll` and destruction on the GUI thread.
	/// The stream's records arrive on its publishing thread while the stream holds its data
	/// mutex: that handler touches no widget, only mesh matrices (through the renderer's lock)
	/// and the point's position (scene objects are safe from any thread), and it never reads the
	/// stream's last record. The base-pose and override handlers run on the thread that changes
	/// the instance.
	class RobotVisualizationSubcontroller : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		/// Nanoseconds of a steady clock; the throttle reads it once per record.
		using SteadyClock = std::function<std::int64_t()>;

		/// A panel for `stream` drawing into `view` (both not owned; the view may be null); the
		/// renderer reports its mesh loading into `progress` (may be null). `clock` replaces the
		/// steady clock (tests); empty: std::chrono::steady_clock.
		RobotVisualizationSubcontroller(RobotStateStream* stream, Vantorel::ImageView3D* view, QWidget* parent, Vantorel::Progress* progress,
			SteadyClock clock = {});
		~RobotVisualizationSubcontroller() override;

		/// Hides the robot and this panel; the glyph and the point keep their own visibility.
		void hideAll();
		/// Shows the robot and this panel.
		void showAll();

		/// The current-state robot; null for an inert panel.
		std::shared_ptr<RobotVisualization> visualization() const { return m_visualization; }
		/// The base glyph and the point; null for an inert panel.
		Vantorel::GlCoordinateSystem* coordinateSystem() const;
		Vantorel::GlPoint* tcpPoint() const;
		const Ui::RobotVisualizationSubcontroller& form() const { return *m_ui; }

	Q_SIGNALS:
		/// The base-coordinate-system check box changed.
		void changed();

	public Q_SLOTS:
		/// Shows the base coordinate system when `state` is not 0, then emits `changed`.
		void onStateChanged(int state);

	private:
		/// Moves the point to the tool centre point of the stream's last state.
		void updateTcpPoint(const std::optional<Eigen::Isometry3d>& flange_T_effector);
		/// The same for a state in hand (the stream's data handler must not ask the stream).
		void placeTcpPoint(const RobotState& state, const std::optional<Eigen::Isometry3d>& flange_T_effector);
		void onNewStreamData(const std::shared_ptr<const Vantorel::StreamData>& data);

		RobotStateStream* m_stream = nullptr;
		Vantorel::ImageView3D* m_view = nullptr;
		std::shared_ptr<RobotVisualization> m_visualization;
		std::unique_ptr<Vantorel::Interactive<Vantorel::GlCoordinateSystem, Vantorel::Manipulator>> m_coordinateSystem;
		std::unique_ptr<Vantorel::Interactive<Vantorel::GlPoint, Vantorel::Manipulator>> m_tcpPoint;
		std::unique_ptr<Ui::RobotVisualizationSubcontroller> m_ui;
		SteadyClock m_clock;
		/// The steady-clock time of the last accepted record, nanoseconds.
		std::atomic<std::int64_t> m_lastUpdate{0};
	};
}
