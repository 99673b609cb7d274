#pragma once
// The panel of a simulated UR arm: its tool's two analog inputs, edited and shown as bars.

#include "UniversalRobots/URRobotState.h"

#include <Core/Signal.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace Vantorel
{
	class ImageView3D;
	class InteractiveOverlay;
	class StreamData;
}

namespace Vantorel::Robotics
{
	class FakeURControlStream;
	class ToolAnalogInputWidget;

	/// The custom control panel of a simulated UR arm. One `ToolAnalogInputWidget` per tool
	/// analog input turns user edits into a new analog state of the stream; the stream's
	/// published states come back, at most one refresh per 10 ms across all panels of the
	/// process, into both input widgets and into two scalar bars over the robot's 3-D view.
	/// The refresh reads the stream again, so changes made elsewhere show as well.
	///
	/// Without a stream the panel has no input widgets and shows only its (unset) bars;
	/// without a view it has no bars.
	///
	/// Threads: GUI thread, except the stream callback, which runs on the publishing thread
	/// and only posts the refresh to this panel (a refresh still queued when the panel ends
	/// never runs).
	class URRobotStreamWidget : public QWidget, public Vantorel::SignalReceiver
	{
		Q_OBJECT

	public:
		/// The tool analog inputs, numbered as the arm numbers them; also the index of the
		/// input's bar.
		enum class Field
		{
			Input0 = 0,
			Input1 = 1
		};

		/// Refreshes caused by stream records are at least this far apart, in milliseconds.
		static constexpr std::int64_t RefreshIntervalMs = 10;
		/// A clock in milliseconds for the refresh throttle.
		using RefreshClock = std::int64_t (*)();

		/// A panel for `stream` (not owned; may be null) whose bars go into `view` (may be null),
		/// which owns them until this panel ends.
		URRobotStreamWidget(FakeURControlStream* stream, Vantorel::ImageView3D* view, QWidget* parent = nullptr);
		/// Stops listening to the stream, takes the bars back from the view and deletes them,
		/// then the input widgets.
		~URRobotStreamWidget() override;

		/// Shows the stream's analog state in both input widgets and both bars.
		void updateFromStream();

		/// The input widget of `field`; null without a stream.
		ToolAnalogInputWidget* inputWidget(Field field) const;
		/// The overlay handed to the view; null without a view.
		Vantorel::InteractiveOverlay* overlay() const { return m_overlay; }

		/// Makes the throttle, shared by all panels, read `clock` (null: the steady clock). For
		/// tests; set it while no stream publishes.
		static void setRefreshClock(RefreshClock clock);

	public Q_SLOTS:
		/// The user chose `type` for `field`: the stream's input takes the type and the type's
		/// lower limit as value.
		void onTypeChanged(Field field, URRobotState::AnalogIoState::Type type);
		/// The user set the value of `field`.
		void onValueChanged(Field field, double value);

	private:
		/// A record of the stream, on the publishing thread.
		void onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data);
		void updateInput(Field field, const URRobotState::AnalogIoState::Input& input);
		void buildInputWidgets();
		void buildOverlay();

		FakeURControlStream* m_stream;
		Vantorel::InteractiveOverlay* m_overlay = nullptr;
		std::unordered_map<Field, std::shared_ptr<ToolAnalogInputWidget>> m_inputWidgets;
		/// Guarded: a view that ended before the panel took its bars with it.
		QPointer<Vantorel::ImageView3D> m_view;
		bool m_hasStream;
	};

	/// The names of the tool analog inputs, in the order the panel shows them.
	inline const std::map<URRobotStreamWidget::Field, std::string> TOOL_ANALOG_INPUT_NAMES = {
		{URRobotStreamWidget::Field::Input0, "Tool Analog Input 0"},
		{URRobotStreamWidget::Field::Input1, "Tool Analog Input 1"},
	};

	/// The unit of an input type: "mA", "V", or "N/A" for any other type number.
	std::string toolAnalogUnit(ToolAnalogType type);
}
