/*
 * Checks the panel that ties a simulated stream to two input widgets and to two bars drawn over a
 * 3-D view. An edit in a widget changes the stream's state, and the record published for it comes
 * back through the stream's signal to refresh the panel. Refreshes are throttled, so a test moves
 * the clock by hand before a change it expects to see. A record from another thread is queued to
 * the GUI thread, so it shows only once events are processed. When the panel goes, its overlay and
 * its connection go with it.
 */
#include "Franka/FakeFrankaControlStream.h"
#include "UniversalRobots/FakeURControlStream.h"
#include "UniversalRobots/URBlueprint.h"
#include "UniversalRobots/ToolAnalogInputWidget.h"
#include "UniversalRobots/URRobotStreamWidget.h"

#include "HostGui/GuiTestSupport.h"
#include "ui_ToolAnalogInputWidget.h"

#include <Gui/DisplayWidget.h>
#include <Gui/ViewOverlay.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vantorel::Robotics;
using Field = URRobotStreamWidget::Field;
using AnalogIoState = URRobotState::AnalogIoState;
using Vantorel::GlScalarBarOverlay;
using Vantorel::ImageView3D;

namespace
{
	/// The throttle's clock in these tests, in milliseconds.
	std::atomic<std::int64_t> g_nowMs{1000000};
	// Read by the throttle on whichever thread publishes, hence the atomic. The time is not reset
	// between tests and only moves forward, because the throttle's state outlasts a single panel.
	std::int64_t testNow() { return g_nowMs.load(); }

	AnalogIoState analog(ToolAnalogType type0, double value0, ToolAnalogType type1, double value1)
	{
		AnalogIoState state;
		state.input0 = {type0, value0};
		state.input1 = {type1, value1};
		return state;
	}

	// Exact comparison of the doubles is intended: values such as 12.5 and 6.25 must pass through
	// the panel unchanged.
	bool same(const AnalogIoState::Input& a, const AnalogIoState::Input& b) { return a.type == b.type && a.value == b.value; }

	/// A simulated UR5e (initialised, not running), a 3-D view and the panel on both, with the
	/// throttle on a clock that moves only when a test moves it.
	class URRobotStreamWidgetTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Installed before the first panel, so that no record in these tests is timed by
			// another clock.
			URRobotStreamWidget::setRefreshClock(&testNow);
			ASSERT_TRUE(stream.init());
			view.resize(400, 300);
			// The first record that any panel of the process sees only starts the throttle's
			// first interval.
			URRobotStreamWidget primer(&stream, nullptr);
			// The primer has to be connected before the record is published. Publishing the
			// present state again leaves the values as they were, and the primer has no view and
			// ends with this method, so it leaves no overlay behind.
			passInterval();
			stream.setAnalogIoState(stream.analogIoState());
		}
		// The clock is a static setting and would otherwise outlast the fixture.
		void TearDown() override { URRobotStreamWidget::setRefreshClock(nullptr); }

		/// Lets the next record through the throttle.
		static void passInterval() { g_nowMs += 1000; }

		const GlScalarBarOverlay& bars(const URRobotStreamWidget& panel) const
		{
			// Only for a panel made with a view, since `overlay()` is null without one. A cast to
			// the wrong type throws and so fails the test.
			return dynamic_cast<const GlScalarBarOverlay&>(*panel.overlay()->overlay());
		}
		static QDoubleSpinBox* spin(const URRobotStreamWidget& panel, Field field)
		{
			// Only for a panel on a stream; without one `inputWidget` returns null.
			return panel.inputWidget(field)->form().doubleSpinBox_value;
		}

		FakeURControlStream stream;
		ImageView3D view;
	};
}

TEST_F(URRobotStreamWidgetTest, NewPanelShowsBothInputsAtFourMilliampereInWidgetsAndBars)
{
	// Nothing is published after this line, so what the widgets and bars show comes from the
	// panel's construction.
	URRobotStreamWidget panel(&stream, &view);
	ASSERT_NE(panel.layout(), nullptr);
	ASSERT_EQ(panel.layout()->count(), 2);
	const Field fields[] = {Field::Input0, Field::Input1};
	for (int i = 0; i < 2; ++i)
	{
		ToolAnalogInputWidget* widget = panel.inputWidget(fields[i]);
		ASSERT_NE(widget, nullptr);
		EXPECT_EQ(panel.layout()->itemAt(i)->widget(), widget) << "field order, top to bottom";
		EXPECT_EQ(widget->parent(), &panel);
		EXPECT_EQ(widget->form().groupBox->title().toStdString(), "Tool Analog Input " + std::to_string(i));
		EXPECT_EQ(widget->form().comboBox_type->currentText(), "Current (mA)");
		EXPECT_DOUBLE_EQ(widget->form().doubleSpinBox_value->minimum(), 4.0);
		EXPECT_DOUBLE_EQ(widget->form().doubleSpinBox_value->maximum(), 20.0);
		EXPECT_EQ(widget->form().doubleSpinBox_value->cleanText(), "4.00");
	}

	ASSERT_NE(panel.overlay(), nullptr);
	EXPECT_EQ(view.overlayCount(), 1u);
	EXPECT_TRUE(panel.overlay()->isVisible());
	EXPECT_EQ(panel.overlay()->margin(), QSize(5, 5));
	ASSERT_EQ(bars(panel).numBars(), 2u);
	for (std::size_t i = 0; i < 2; ++i)
	{
		const GlScalarBarOverlay::Bar& bar = bars(panel).bar(i);
		EXPECT_EQ(bar.label, "Tool Analog Input " + std::to_string(i) + " (mA)");
		EXPECT_DOUBLE_EQ(bar.value, 4.0);
		EXPECT_DOUBLE_EQ(bar.lower, 4.0);
		EXPECT_DOUBLE_EQ(bar.upper, 20.0);
	}
}

TEST_F(URRobotStreamWidgetTest, ChoosingVoltageResetsThatInputOfTheStreamAndTheBarFollows)
{
	URRobotStreamWidget panel(&stream, &view);
	const AnalogIoState before = stream.analogIoState();
	// Opens the throttle before the edit: the bar follows only through the record that the edit
	// makes the stream publish.
	passInterval();
	panel.inputWidget(Field::Input0)->form().comboBox_type->setCurrentIndex(1);

	const AnalogIoState after = stream.analogIoState();
	// The new type starts at its own lower limit, 0, and does not carry over the 4 that was shown
	// before.
	EXPECT_TRUE(same(after.input0, {ToolAnalogType::Voltage, 0.0}));
	EXPECT_TRUE(same(after.input1, before.input1));
	const GlScalarBarOverlay::Bar& bar = bars(panel).bar(0);
	EXPECT_EQ(bar.label, "Tool Analog Input 0 (V)");
	EXPECT_DOUBLE_EQ(bar.value, 0.0);
	EXPECT_DOUBLE_EQ(bar.lower, 0.0);
	EXPECT_DOUBLE_EQ(bar.upper, 10.0);
	EXPECT_EQ(bars(panel).bar(1).label, "Tool Analog Input 1 (mA)");

	// The edit above used up its interval, so this one needs another for its bar to follow.
	passInterval();
	spin(panel, Field::Input1)->setValue(12.5);
	EXPECT_TRUE(same(stream.analogIoState().input1, {ToolAnalogType::Current, 12.5}));
	// An edit of one input must keep the other's type and value, here the voltage chosen before.
	EXPECT_TRUE(same(stream.analogIoState().input0, {ToolAnalogType::Voltage, 0.0}));
	EXPECT_DOUBLE_EQ(bars(panel).bar(1).value, 12.5);
}

TEST_F(URRobotStreamWidgetTest, RecordsCloserThanTenMillisecondsRefreshAtMostOnce)
{
	URRobotStreamWidget panel(&stream, &view);
	// Published on the GUI thread, the refresh runs within the call, so the spin box can be read
	// straight away.
	const auto publish = [&](double value) {
		stream.setAnalogIoState(analog(ToolAnalogType::Current, value, ToolAnalogType::Current, value));
		return spin(panel, Field::Input0)->value();
	};
	passInterval();
	EXPECT_DOUBLE_EQ(publish(5.0), 5.0);
	g_nowMs += 5;
	EXPECT_DOUBLE_EQ(publish(6.0), 5.0) << "5 ms later: dropped";
	// A dropped record does not restart the interval: 7.0 comes only 5 ms after the dropped 6.0
	// but 10 ms after the refresh with 5.0, and exactly 10 ms is enough.
	g_nowMs += 5;
	EXPECT_DOUBLE_EQ(publish(7.0), 7.0) << "10 ms after the last refresh";
	g_nowMs += 10;
	EXPECT_DOUBLE_EQ(publish(8.0), 8.0);

	// Data of another kind is ignored, but only after it used up its interval.
	g_nowMs += 10;
	// This record takes the interval, so 9.0, published at the same clock reading, is dropped and
	// 8.0 stays.
	stream.signalStreamData.emitSignal(std::make_shared<Vantorel::StreamData>(&stream));
	EXPECT_DOUBLE_EQ(publish(9.0), 8.0);
	g_nowMs += 10;
	// Null is turned away before the throttle, so 10.0 still gets through at the same clock
	// reading.
	stream.signalStreamData.emitSignal(nullptr);
	EXPECT_DOUBLE_EQ(publish(10.0), 10.0) << "an empty record does not count";
}

TEST_F(URRobotStreamWidgetTest, WithoutAStreamOnlyUnsetBarsAndWithoutAViewNoBars)
{
	{
		// The inner scope ends this panel, so that the count after it shows the overlay leaving
		// the view.
		URRobotStreamWidget panel(nullptr, &view);
		EXPECT_EQ(panel.inputWidget(Field::Input0), nullptr);
		EXPECT_EQ(panel.layout(), nullptr);
		ASSERT_NE(panel.overlay(), nullptr);
		EXPECT_EQ(view.overlayCount(), 1u);
		EXPECT_FALSE(bars(panel).bar(0).isSet);
		EXPECT_FALSE(bars(panel).bar(1).isSet);
		// Without a stream there is nothing to change or read, so these calls must have no effect,
		// and the bars stay unset.
		panel.onTypeChanged(Field::Input0, ToolAnalogType::Voltage);
		panel.onValueChanged(Field::Input1, 5.0);
		panel.updateFromStream();
		EXPECT_FALSE(bars(panel).bar(0).isSet);
	}
	EXPECT_EQ(view.overlayCount(), 0u);

	URRobotStreamWidget panel(&stream, nullptr);
	EXPECT_EQ(panel.overlay(), nullptr);
	passInterval();
	// Edits reach the stream even when there are no bars to follow them.
	spin(panel, Field::Input0)->setValue(6.25);
	EXPECT_TRUE(same(stream.analogIoState().input0, {ToolAnalogType::Current, 6.25}));
	passInterval();
	stream.setAnalogIoState(analog(static_cast<ToolAnalogType>(5), 2.0, ToolAnalogType::Voltage, 1.0));
	EXPECT_EQ(spin(panel, Field::Input0)->maximum(), 0.0) << "an unknown type has the range 0 to 0";
}

TEST_F(URRobotStreamWidgetTest, RefreshFromAWorkerIsQueuedAndDiesWithThePanel)
{
	// Held by pointer, so that the panel can be destroyed while a refresh is still queued.
	auto panel = std::make_unique<URRobotStreamWidget>(&stream, &view);
	const auto publishFromWorker = [&](double value) {
		passInterval();
		std::thread worker([&] { stream.setAnalogIoState(analog(ToolAnalogType::Current, value, ToolAnalogType::Current, value)); });
		// After the join the record has been published, but no events have run on this thread, so
		// the check that follows still finds the old value.
		worker.join();
	};

	publishFromWorker(11.0);
	EXPECT_DOUBLE_EQ(spin(*panel, Field::Input0)->value(), 4.0) << "queued to the GUI thread, not run on the worker";
	EXPECT_TRUE(Vantorel::Testing::processEventsUntil([&] { return spin(*panel, Field::Input0)->value() == 11.0; }));

	publishFromWorker(12.0);
	// The refresh for 12.0 is still queued here; the flush below must not deliver it to the
	// destroyed panel.
	panel.reset();
	EXPECT_EQ(view.overlayCount(), 0u) << "the panel took its overlay back";
	Vantorel::Testing::flushEvents();
	EXPECT_EQ(stream.signalStreamData.disconnectAll(), 0u) << "the panel's connection ended with it";
}

TEST_F(URRobotStreamWidgetTest, BlueprintMakesThePanelForSimulatedStreamsOnly)
{
	const RobotBlueprint blueprint = urRobotBlueprints().front();
	// The test owns the widget it gets back. It must have no parent, or that parent would delete
	// it as well.
	std::unique_ptr<QWidget> forUR(blueprint.customControlWidget(stream, &view));
	auto* panel = dynamic_cast<URRobotStreamWidget*>(forUR.get());
	ASSERT_NE(panel, nullptr);
	EXPECT_EQ(panel->parent(), nullptr);
	EXPECT_NE(panel->inputWidget(Field::Input1), nullptr);
	EXPECT_EQ(view.overlayCount(), 1u);
	forUR.reset();

	// A simulated stream of another maker: a panel on no stream.
	FakeFrankaControlStream panda;
	// The stream is simulated but not a UR one, so the panel is made as if there were no stream
	// and has no input widgets; the null view leaves it without bars.
	std::unique_ptr<QWidget> forPanda(createURControlWidget(panda, nullptr));
	auto* empty = dynamic_cast<URRobotStreamWidget*>(forPanda.get());
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->inputWidget(Field::Input0), nullptr);
	EXPECT_EQ(empty->overlay(), nullptr);
}
