/*
 * Drives the controller through its real Qt editors and buttons and then checks what reached the
 * algorithm. An edit travels from the editor through the form to onParameterChanged; with
 * configure-on-change it is written to the algorithm at once, otherwise it waits in the form until
 * the compute button is clicked. Computed output and close requests end up in a
 * RecordingApplication, where the tests read them back. The algorithm, and the application where
 * there is one, is declared before the controller that takes its address, so it outlives the
 * controller.
 */
#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/PropertiesWidget.h>
#include <Support/CapturingLogSink.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vantorel;
using Testing::FourParameterAlgorithm;
using Testing::GroupedAlgorithm;
using Testing::MotionMode;
using Testing::RecordingApplication;

namespace
{
	// Return is pressed after setText because QLineEdit::setText emits neither textEdited nor
	// editingFinished; the key press commits the entry as a user would.
	void enterText(QWidget* editor, const QString& text)
	{
		auto* line = qobject_cast<QLineEdit*>(editor);
		// A fatal assertion leaves only this helper, so after a failure the calling test runs on
		// without the edit.
		ASSERT_NE(line, nullptr);
		line->setText(text);
		QTest::keyClick(line, Qt::Key_Return);
	}

	/// Records, at each edit, what the algorithm holds after the base handler ran.
	class RecordingController : public DefaultAlgorithmController
	{
	public:
		// The true turns configure-on-change on. Without it the base handler would leave the edit
		// in the form and onParameterChanged would record the old 0.25.
		RecordingController(FourParameterAlgorithm* algorithm) : DefaultAlgorithmController(algorithm, "", true, false), m_algorithm(algorithm) {}
		void onParameterChanged(const std::string& name) override
		{
			DefaultAlgorithmController::onParameterChanged(name);
			seen.push_back(name + "=" + std::to_string(m_algorithm->maxVelocity.value()));
		}
		// One entry per call in call order. The key is the edited one, but the value is that of
		// maxVelocity whichever key changed.
		std::vector<std::string> seen;

	private:
		FourParameterAlgorithm* m_algorithm;
	};

	/// Closes its own algorithm from its compute action, as the stream-creating panels do.
	class SelfClosingController : public DefaultAlgorithmController
	{
	public:
		using DefaultAlgorithmController::DefaultAlgorithmController;
		void onCompute() override
		{
			DefaultAlgorithmController::onCompute();
			// Runs inside the click handler of a button the controller owns, so the close is
			// requested with true, which defers it to the event loop; closing at once could
			// destroy the controller while its own code is still on the stack.
			closeAlgorithm(true);
		}
	};
}

TEST(DefaultAlgorithmController, ShowsOneEditorPerParameterOfBoolDoubleStringAndEnumeration)
{
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm);
	// Other tests go straight to propertiesWidget() or computeButton(), so the form must also be
	// available without this explicit call.
	controller.init();
	PropertiesWidget* form = controller.propertiesWidget();
	EXPECT_EQ(form->paths(), (std::vector<std::string>{"enabled", "maxVelocity", "robotName", "mode"}));
	EXPECT_TRUE(qobject_cast<QCheckBox*>(form->editor("enabled"))->isChecked());
	EXPECT_EQ(qobject_cast<QLineEdit*>(form->editor("maxVelocity"))->text(), "0.25");
	EXPECT_EQ(qobject_cast<QLineEdit*>(form->editor("robotName"))->text(), "Panda");
	EXPECT_EQ(qobject_cast<QComboBox*>(form->editor("mode"))->currentText(), "Fast");
	// findChildren searches the whole widget tree, so these counts also rule out stray editors;
	// the two line edits are those of the double and the string.
	EXPECT_EQ(controller.findChildren<QCheckBox*>().size(), 1);
	EXPECT_EQ(controller.findChildren<QLineEdit*>().size(), 2);
	EXPECT_EQ(controller.findChildren<QComboBox*>().size(), 1);
	EXPECT_EQ(controller.computeButton()->text(), "Compute");
	EXPECT_EQ(controller.layout(), controller.mainLayout());
}

TEST(DefaultAlgorithmController, EditWithConfigureOnChangeConfiguresTheAlgorithmAtOnce)
{
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm);
	controller.setConfigureOnChanged(true);
	PropertiesWidget* form = controller.propertiesWidget();

	enterText(form->editor("maxVelocity"), "1.75");
	EXPECT_EQ(algorithm.maxVelocity.value(), 1.75);
	// A check box signals only a real change. It starts checked, so clearing it counts as an edit;
	// the same holds for the combo box, which starts on "Fast" and not on index 2.
	qobject_cast<QCheckBox*>(form->editor("enabled"))->setChecked(false);
	EXPECT_FALSE(algorithm.enabled.value());
	qobject_cast<QComboBox*>(form->editor("mode"))->setCurrentIndex(2);
	EXPECT_EQ(algorithm.mode.value(), MotionMode::Precise);
	enterText(form->editor("robotName"), "UR5");
	EXPECT_EQ(algorithm.robotName.value(), "UR5");
	EXPECT_EQ(algorithm.computeCount, 0);
}

TEST(DefaultAlgorithmController, WithoutConfigureOnChangeTheAlgorithmTakesTheFormOnlyWhenComputed)
{
	FourParameterAlgorithm algorithm;
	RecordingApplication application;
	DefaultAlgorithmController controller(&algorithm);
	controller.setApplication(&application);
	enterText(controller.propertiesWidget()->editor("maxVelocity"), "3");
	enterText(controller.propertiesWidget()->editor("robotName"), "UR10");
	EXPECT_EQ(algorithm.maxVelocity.value(), 0.25);

	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(algorithm.maxVelocity.value(), 3.0);
	EXPECT_EQ(algorithm.computeCount, 1);
	ASSERT_EQ(application.model.size(), 1u) << "the output goes to the application's data model";
	// The output is named after robotName, so "UR10" shows that the form was applied before the
	// compute ran and not after it.
	EXPECT_EQ(application.model.topLevelData().get(0)->name(), "UR10");
}

TEST(DefaultAlgorithmController, ConfigureOnChangeLeavesKeysThatWereNotEditedAlone)
{
	// The program changed "robotName" after the form was filled; an edit of another key must
	// not write the form's older "robotName" back.
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm, "", true);
	algorithm.robotName = "set by the program";
	enterText(controller.propertiesWidget()->editor("maxVelocity"), "2");
	EXPECT_EQ(algorithm.maxVelocity.value(), 2.0);
	EXPECT_EQ(algorithm.robotName.value(), "set by the program");
}

TEST(DefaultAlgorithmController, EditInsideAChildSetConfiguresTheWholeSet)
{
	GroupedAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm, "", true);
	// Counting starts after construction, so only the edit below is measured.
	algorithm.configureCount = 0;
	// The slash separates the name of the child set from the key inside it. One edit must lead to
	// exactly one configure call, although the whole set is written.
	enterText(controller.propertiesWidget()->editor("Stream Properties/ip"), "sim-panda-e");
	EXPECT_EQ(algorithm.configureCount, 1);
	EXPECT_EQ(*algorithm.streamProperties.paramText("ip"), "sim-panda-e");
	EXPECT_EQ(*algorithm.streamProperties.paramText("port"), "1337") << "the rest of the set comes along";
	EXPECT_EQ(algorithm.streamProperties.paramAttribute("ip", "label"), std::optional<std::string>("Robot IP address"));
	// A parameter outside the edited set keeps its value.
	EXPECT_EQ(algorithm.count.value(), 3);
}

TEST(DefaultAlgorithmController, SubclassSeesTheEditedValueAfterTheBaseHandler)
{
	FourParameterAlgorithm algorithm;
	RecordingController controller(&algorithm);
	enterText(controller.propertiesWidget()->editor("maxVelocity"), "0.5");
	// std::to_string prints six decimals, so the entry reads "maxVelocity=0.500000". A single
	// entry also shows that setText and Return together report one edit, not two.
	EXPECT_EQ(controller.seen, (std::vector<std::string>{"maxVelocity=" + std::to_string(0.5)}));
}

TEST(DefaultAlgorithmController, CamelCaseSplittingShowsMaxVelocity)
{
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController plain(&algorithm);
	EXPECT_EQ(plain.propertiesWidget()->label("maxVelocity"), "maxVelocity");

	DefaultAlgorithmController split(&algorithm, "Motion", false, true);
	EXPECT_TRUE(split.splitCamelCase());
	EXPECT_EQ(split.propertiesWidget()->label("maxVelocity"), "Max Velocity");
	EXPECT_EQ(split.propertiesWidget()->label("robotName"), "Robot Name");

	// The label was already read above, so the setter has to relabel an existing form. Splitting
	// affects the display only: the key passed to label() stays "maxVelocity".
	plain.setSplitCamelCase(true);
	EXPECT_EQ(plain.propertiesWidget()->label("maxVelocity"), "Max Velocity");
	const auto labels = split.findChildren<QLabel*>();
	EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == "Motion"; })) << "the title is shown";
}

TEST(DefaultAlgorithmController, UpdatePropertiesWidgetShowsWhatTheProgramChanged)
{
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm);
	algorithm.maxVelocity = 9.5;
	algorithm.mode = MotionMode::Slow;
	// Assigning to a parameter does not by itself refresh the form, so a program that changes
	// values calls this to show them.
	controller.updatePropertiesWidget();
	EXPECT_EQ(qobject_cast<QLineEdit*>(controller.propertiesWidget()->editor("maxVelocity"))->text(), "9.5");
	EXPECT_EQ(qobject_cast<QComboBox*>(controller.propertiesWidget()->editor("mode"))->currentText(), "Slow");
}

TEST(DefaultAlgorithmController, ComputeFailureIsLoggedAndNothingIsHandedOver)
{
	Testing::CapturingLogSink log;
	FourParameterAlgorithm algorithm;
	RecordingApplication application;
	DefaultAlgorithmController controller(&algorithm);
	controller.setApplication(&application);
	// This name makes the test algorithm fail with "robot unreachable". It is still only in the
	// form here and reaches the algorithm through the click on compute.
	enterText(controller.propertiesWidget()->editor("robotName"), "throw");
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(log.count("Computing the algorithm failed: robot unreachable"), 1);
	EXPECT_EQ(application.model.size(), 0u);
	EXPECT_EQ(algorithm.status(), Algorithm::StatusFailure);
}

TEST(DefaultAlgorithmController, CustomWidgetsComeBelowTheFormAndCallerButtonsLast)
{
	FourParameterAlgorithm algorithm;
	DefaultAlgorithmController controller(&algorithm);
	// A QPointer turns null when its widget is destroyed, which lets the replacement be checked
	// below without touching a dangling pointer.
	QPointer<QWidget> first = new QLabel("first");
	auto* second = new QLabel("second");
	controller.setCustomWidget("markerConfiguration", first);
	controller.setCustomWidget("other", second);
	auto* appended = new QPushButton("Connect");
	controller.layout()->addWidget(appended);
	controller.hideComputeButton(true);
	controller.resize(300, 600);
	controller.show();
	// Geometry is meaningful only once the layout has run, so the window must be on screen before
	// positions are compared.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller));

	EXPECT_EQ(controller.customWidget("markerConfiguration"), first.data());
	EXPECT_EQ(first->parentWidget(), &controller) << "the controller owns its custom widgets";
	EXPECT_LT(controller.propertiesWidget()->geometry().bottom(), first->geometry().top());
	EXPECT_LT(first->geometry().bottom(), second->geometry().top());
	EXPECT_LT(second->geometry().bottom(), appended->geometry().top());
	// isHidden reports the widget's own hidden state, whereas isVisible would also depend on its
	// parents.
	EXPECT_TRUE(controller.computeButton()->isHidden());

	auto* replacement = new QLabel("replacement");
	controller.setCustomWidget("markerConfiguration", replacement);
	// No events have run since the call, so the old widget is destroyed inside setCustomWidget
	// itself; callers must not keep a plain pointer to it.
	EXPECT_TRUE(first.isNull()) << "a widget replaced under its name is destroyed";
	// The replacement gets its position only when the pending layout events are processed.
	Testing::flushEvents();
	EXPECT_LT(replacement->geometry().bottom(), second->geometry().top()) << "and its place is kept";
	controller.hideComputeButton(false);
	EXPECT_FALSE(controller.computeButton()->isHidden());
}

TEST(DefaultAlgorithmController, ClosingIsDeferredAndDroppedWhenTheControllerEndsFirst)
{
	FourParameterAlgorithm algorithm;
	RecordingApplication application;
	{
		SelfClosingController controller(&algorithm);
		controller.setApplication(&application);
		QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
		EXPECT_TRUE(application.closed.empty()) << "the controller must not be closed inside its own handler";
		ASSERT_TRUE(Testing::processEventsUntil([&] { return !application.closed.empty(); }));
		EXPECT_EQ(application.closed, (std::vector<Algorithm*>{&algorithm}));
	}
	application.closed.clear();
	{
		DefaultAlgorithmController controller(&algorithm);
		controller.setApplication(&application);
		// The controller goes out of scope with this request still pending. The flush after the
		// block would deliver it, so an empty list shows that it was dropped.
		controller.closeAlgorithm(true);
	}
	Testing::flushEvents();
	EXPECT_TRUE(application.closed.empty());

	DefaultAlgorithmController controller(&algorithm);
	controller.setApplication(&application);
	// With false the application is told during the call itself: no events run before the check.
	controller.closeAlgorithm(false);
	EXPECT_EQ(application.closed.size(), 1u);
}
