/*
 * Shows the two tool analog inputs of a simulated arm's stream as editable widgets and, given a
 * view, as scalar bars drawn over it. Incoming records pass a rate gate shared by the process and
 * then trigger a refresh on the GUI thread, which reads the analog state from the stream and not
 * from the record. Edits travel the other way: a handler reads the stream's whole state, changes
 * one input and writes it back.
 */
#include "UniversalRobots/URRobotStreamWidget.h"

#include "IntervalGate.h"
#include "RobotState.h"
#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/ToolAnalogInputWidget.h"

#include <Gui/DisplayWidget.h>
#include <Gui/ViewOverlay.h>

#include <QtCore/QMetaObject>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <chrono>

namespace Vantorel::Robotics
{
	namespace
	{
		// Null selects the steady clock. Atomic because the clock is read on whichever thread
		// delivers stream data.
		std::atomic<URRobotStreamWidget::RefreshClock> g_refreshClock{nullptr};

		std::int64_t refreshNowMs()
		{
			// Loaded once into a local, so the pointer tested is the pointer called even if
			// `setRefreshClock` swaps it in between.
			if (URRobotStreamWidget::RefreshClock clock = g_refreshClock.load(std::memory_order_acquire))
				return clock();
			return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
		}

		/// Shared by every panel of the process; the first record ever only starts the first
		/// interval.
		IntervalGate& refreshGate()
		{
			static IntervalGate gate(URRobotStreamWidget::RefreshIntervalMs, IntervalGate::FirstEvent::StartsInterval);
			return gate;
		}

		URRobotState::AnalogIoState::Input* inputOf(URRobotState::AnalogIoState& state, URRobotStreamWidget::Field field)
		{
			switch (field)
			{
			case URRobotStreamWidget::Field::Input0:
				return &state.input0;
			case URRobotStreamWidget::Field::Input1:
				return &state.input1;
			}
			// Reached for a value outside the enumerators; the callers test for null and then
			// leave the state as it was.
			return nullptr;
		}
	}

	std::string toolAnalogUnit(ToolAnalogType type)
	{
		switch (type)
		{
		case ToolAnalogType::Current:
			return "mA";
		case ToolAnalogType::Voltage:
			return "V";
		}
		// An enum with a fixed underlying type can hold other numbers, and the state carries such
		// types unchanged.
		return "N/A";
	}

	URRobotStreamWidget::URRobotStreamWidget(FakeURControlStream* stream, Vantorel::ImageView3D* view, QWidget* parent)
		: QWidget(parent)
		, m_stream(stream)
		, m_view(view)
		, m_hasStream(stream != nullptr)
	{
		// Input widgets and overlay must exist before the first `updateFromStream`, which looks
		// the widgets up with `at` and fills the bars if there are any. Without a stream the panel
		// has no input widgets, though a view still gets its overlay.
		if (m_hasStream)
			buildInputWidgets();
		if (view)
			buildOverlay();
		if (!m_hasStream)
			return;
		m_stream->signalStreamData.connect(this, [this](std::shared_ptr<const Vantorel::StreamData> data) { onStreamData(data); });
		// Shows the current state at once; otherwise the panel would keep its initial values until
		// a record passes the gate.
		updateFromStream();
	}

	URRobotStreamWidget::~URRobotStreamWidget()
	{
		// First, so that the stream callback cannot run while the panel is taken apart.
		disconnectAll();
		if (m_view && m_overlay)
			m_view->removeOverlay(m_overlay);
		m_overlay = nullptr;
		// The input widgets are owned here, not by Qt: they go before the QWidget part deletes
		// its children.
		m_inputWidgets.clear();
	}

	void URRobotStreamWidget::buildInputWidgets()
	{
		auto* layout = new QVBoxLayout(this);
		for (const auto& [field, name] : TOOL_ANALOG_INPUT_NAMES)
		{
			auto widget = std::make_shared<ToolAnalogInputWidget>(name);
			layout->addWidget(widget.get());
			// A plain copy, because lambdas cannot capture a structured binding before C++20.
			const Field input = field;
			// The widget is its own context object, so the connection ends with it; a direct
			// connection runs the handler before the emitting call returns.
			connect(widget.get(), &ToolAnalogInputWidget::valueChanged, widget.get(), [this, input](double value) { onValueChanged(input, value); },
				Qt::DirectConnection);
			connect(widget.get(), &ToolAnalogInputWidget::typeChanged, widget.get(),
				[this, input](URRobotState::AnalogIoState::Type type) { onTypeChanged(input, type); }, Qt::DirectConnection);
			m_inputWidgets.emplace(field, std::move(widget));
		}
		setLayout(layout);
	}

	void URRobotStreamWidget::buildOverlay()
	{
		auto bars = std::make_unique<Vantorel::GlScalarBarOverlay>();
		bars->setDrawBackground(false);
		bars->setNumBars(TOOL_ANALOG_INPUT_NAMES.size());
		auto overlay = std::make_unique<Vantorel::InteractiveOverlay>(std::move(bars), Vantorel::InteractiveOverlay::TopLeft);
		overlay->setVisible(true);
		overlay->setMargin(5, 5);
		overlay->overlay()->setVisible(true);
		// The raw pointer is taken before ownership moves to the view; the destructor needs it to
		// remove the overlay again.
		m_overlay = overlay.get();
		m_view->addOverlay(std::move(overlay), false);
	}

	ToolAnalogInputWidget* URRobotStreamWidget::inputWidget(Field field) const
	{
		const auto it = m_inputWidgets.find(field);
		return it == m_inputWidgets.end() ? nullptr : it->second.get();
	}

	void URRobotStreamWidget::setRefreshClock(RefreshClock clock) { g_refreshClock.store(clock, std::memory_order_release); }

	void URRobotStreamWidget::onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data)
	{
		// Tested before the gate, so empty data does not use up a refresh slot.
		if (!data)
			return;
		if (!refreshGate().tryPass(refreshNowMs()))
			return;
		// Checked after the gate: data of another kind has still used up its slot.
		const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
		if (!record || !dynamic_cast<const URRobotState*>(record->robotState()))
			return;
		// Directly on the GUI thread, queued from a worker; a queued call dies with the panel.
		QMetaObject::invokeMethod(this, &URRobotStreamWidget::updateFromStream, Qt::AutoConnection);
	}

	void URRobotStreamWidget::updateFromStream()
	{
		if (!m_stream)
			return;
		// A queued call may run after newer records have arrived; reading here shows the stream's
		// state as of now.
		const URRobotState::AnalogIoState state = m_stream->analogIoState();
		updateInput(Field::Input0, state.input0);
		updateInput(Field::Input1, state.input1);
	}

	void URRobotStreamWidget::updateInput(Field field, const URRobotState::AnalogIoState::Input& input)
	{
		// The range follows the input's type, so the bar's limits change together with its unit.
		const ToolAnalogRange range = toolAnalogRange(input.type);
		m_inputWidgets.at(field)->setInputState(input);

		if (!m_overlay)
			return;
		// The interactive overlay hands back its content as a general overlay, so the bar type has
		// to be recovered.
		auto* bars = dynamic_cast<Vantorel::GlScalarBarOverlay*>(m_overlay->overlay());
		if (!bars)
			return;
		const std::string label = TOOL_ANALOG_INPUT_NAMES.at(field) + " (" + toolAnalogUnit(input.type) + ")";
		// The enumerator's number is the bar index, so it must stay below the bar count set in
		// `buildOverlay`. A voltage input is labelled with its name followed by " (V)".
		bars->setBarValue(static_cast<std::size_t>(field), label, input.value, {range.lower, range.upper}, true);
		if (m_view)
			m_view->update();
	}

	void URRobotStreamWidget::onTypeChanged(Field field, URRobotState::AnalogIoState::Type type)
	{
		if (!m_stream)
			return;
		// Starts from the full state, so the other input is written back as it was read.
		URRobotState::AnalogIoState state = m_stream->analogIoState();
		if (URRobotState::AnalogIoState::Input* input = inputOf(state, field))
		{
			input->type = type;
			// The old number was in the previous type's unit, so the value restarts at the lower
			// end of the new range.
			input->value = toolAnalogRange(type).lower;
		}
		m_stream->setAnalogIoState(state);
	}

	void URRobotStreamWidget::onValueChanged(Field field, double value)
	{
		if (!m_stream)
			return;
		// The same read, change and write as in `onTypeChanged`, but the type is kept and the
		// value is stored without a range check here.
		URRobotState::AnalogIoState state = m_stream->analogIoState();
		if (URRobotState::AnalogIoState::Input* input = inputOf(state, field))
			input->value = value;
		m_stream->setAnalogIoState(state);
	}
}
