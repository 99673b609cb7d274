/*
 * Exercises the form that shows a Properties set as editable fields. Most tests copy an
 * EveryKindSettings into a Properties, hand that to a PropertiesWidget through setProperties, and
 * then look at the editors, the valueEdited signals or what configuration writes back. Editors are
 * found by path, with a slash between the name of a child set and the parameter inside it. The
 * text helpers work on a line edit whether it is the editor itself or sits inside one.
 */
#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"

#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Gui/PropertiesWidget.h>

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Vantorel;

namespace
{
	/// One parameter of every kind the form knows, plus a child set.
	class EveryKindSettings : public Configurable
	{
	public:
		// The parameters below have default member initialisers, which run before this body, so
		// each one exists by the time its type and attributes are set.
		EveryKindSettings()
		{
			mode.setType(PropertiesDetail::Enumeration);
			// Entries are separated by a comma and a space here, by a bare comma for robot. The
			// form must accept both: the editor test expects the current text "Precise" without a
			// leading space.
			mode.setAttribute("values", "Slow, Fast, Precise");
			robot.setType(PropertiesDetail::TextChoice);
			robot.setAttribute("values", "Panda Arm,UR5");
			// Keys pair with values by position. A stored "ur5" is shown as "UR5", and picking the
			// first entry stores "panda".
			robot.setAttribute("keys", "panda,ur5");
			folder.setType(PropertiesDetail::Path);
			password.setAttribute("masked", "1");
		}

		Parameter<bool> enabled{"enabled", true, this};
		Parameter<int> count{"count", -12, this};
		// Far outside the range of int, on which QSpinBox works, so this integer needs a text
		// field where count does not.
		Parameter<std::int64_t> ticks{"ticks", std::numeric_limits<std::int64_t>::min() + 1, this};
		// 18446744073709551615 fits neither a signed 64-bit integer nor a double, which would
		// round it up to 2^64.
		Parameter<std::uint64_t> serial{"serial", std::numeric_limits<std::uint64_t>::max(), this};
		Parameter<double> tolerance{"tolerance", 0.1, this};
		// Fixed-point output with a usual number of decimals would turn this into 0.
		Parameter<double> tiny{"tiny", 1e-300, this};
		// The literal has more digits than a double holds, so tests compare with the stored value
		// and not with these digits. Six significant digits would already lose it.
		Parameter<double> precise{"precise", 123456789.123456789, this};
		Parameter<float> gain{"gain", 0.3f, this};
		Parameter<std::string> name{"name", "arm", this};
		Parameter<Testing::MotionMode> mode{"mode", Testing::MotionMode::Precise, this};
		Parameter<std::string> robot{"robot", "ur5", this};
		Parameter<std::string> folder{"folder", "/tmp", this};
		Parameter<std::string> password{"password", "secret", this};
		Parameter<Eigen::Vector3d> offset{"offset", Eigen::Vector3d(1, 2.5, -3), this};
	};

	Properties configurationOf(const Configurable& configurable)
	{
		Properties properties;
		configurable.configuration(&properties);
		return properties;
	}

	// The child set makes the layout differ from that of configurationOf, which the rebuild tests
	// rely on. Its parameter is reached as "Stream Properties/ip" and carries a label of its own.
	Properties withGroup(const Configurable& configurable)
	{
		Properties properties = configurationOf(configurable);
		Properties* group = properties.addSubProperties("Stream Properties");
		group->setParam("ip", std::string("sim-panda-d"));
		group->setParamAttribute("ip", "label", "Robot IP address");
		return properties;
	}

	// Setting the text from code does not count as a user edit in QLineEdit. The Return key is
	// what finishes the entry, as it would for a person typing.
	void enterText(QWidget* editor, const QString& text)
	{
		auto* line = qobject_cast<QLineEdit*>(editor);
		if (!line)
			line = editor->findChild<QLineEdit*>();
		// On failure this leaves only the helper, and the calling test goes on. It also requires
		// the helper to return void.
		ASSERT_NE(line, nullptr);
		line->setText(text);
		QTest::keyClick(line, Qt::Key_Return);
	}

	// The editor must be a line edit or contain one, because the fallback uses the found child
	// directly.
	QString shownText(QWidget* editor)
	{
		auto* line = qobject_cast<QLineEdit*>(editor);
		return line ? line->text() : editor->findChild<QLineEdit*>()->text();
	}
}

TEST(PropertiesWidget, SplitsCamelCaseNames)
{
	// A space goes before a capital that follows a lower-case letter or a digit, and before the
	// last capital of a run when a lower-case letter comes next: "URDFFile" splits before its
	// second F. Underscores and existing spaces add no split, and a lower-case first letter is
	// raised.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"maxVelocity", "Max Velocity"},
		{"showGoalStateUi", "Show Goal State Ui"},
		{"showUI", "Show UI"},
		{"URDFFile", "URDF File"},
		{"robotIp", "Robot Ip"},
		{"URDF", "URDF"},
		{"maxeval", "Maxeval"},
		{"World_T_Base", "World_T_Base"},
		{"axis2Force", "Axis2 Force"},
		{"Already Split", "Already Split"},
		{"", ""},
	};
	for (const auto& [name, expected] : cases)
		EXPECT_EQ(PropertiesWidget::splitCamelCaseText(name), expected) << name;
}

TEST(PropertiesWidget, ChoosesTheEditorByPresentationAndValueType)
{
	EveryKindSettings settings;
	PropertiesWidget widget;
	widget.setProperties(withGroup(settings), &settings);

	// The names are compared with the exact runtime class, so an editor subclass with its own
	// Q_OBJECT would fail here. The parameters name, robot and folder all hold strings; only their
	// presentation type leads to different editors.
	const std::vector<std::pair<std::string, const char*>> expected = {
		{"enabled", "QCheckBox"},
		{"count", "QSpinBox"},
		{"ticks", "QLineEdit"},
		{"serial", "QLineEdit"},
		{"tolerance", "QLineEdit"},
		{"gain", "QLineEdit"},
		{"name", "QLineEdit"},
		{"mode", "QComboBox"},
		{"robot", "QComboBox"},
		{"folder", "QWidget"},
		{"offset", "QLineEdit"},
		{"Stream Properties/ip", "QLineEdit"},
	};
	for (const auto& [path, className] : expected)
	{
		QWidget* editor = widget.editor(path);
		ASSERT_NE(editor, nullptr) << path;
		EXPECT_STREQ(editor->metaObject()->className(), className) << path;
	}
	EXPECT_NE(widget.editor("folder")->findChild<QLineEdit*>(), nullptr);
	EXPECT_EQ(qobject_cast<QLineEdit*>(widget.editor("password"))->echoMode(), QLineEdit::Password);
	EXPECT_EQ(qobject_cast<QLineEdit*>(widget.editor("name"))->echoMode(), QLineEdit::Normal);

	auto* mode = qobject_cast<QComboBox*>(widget.editor("mode"));
	ASSERT_EQ(mode->count(), 3);
	EXPECT_EQ(mode->itemText(0), "Slow");
	EXPECT_EQ(mode->currentText(), "Precise");
	EXPECT_EQ(qobject_cast<QComboBox*>(widget.editor("robot"))->currentText(), "UR5");
	EXPECT_EQ(widget.label("Stream Properties/ip"), "Robot IP address");
	// Parameters of a child set are listed after those of the set that holds it.
	EXPECT_EQ(widget.paths().back(), "Stream Properties/ip");
}

TEST(PropertiesWidget, UntouchedFormGivesBackExactlyWhatItWasGiven)
{
	// Numbers must come back digit for digit: an editor that rounds would silently change a
	// tolerance of 1e-300 or a 64-bit serial number when the form is applied.
	EveryKindSettings settings;
	const Properties given = withGroup(settings);
	PropertiesWidget widget;
	widget.setProperties(given, &settings);

	// The set gets a name of its own to show that configuration fills in parameters without
	// renaming its target.
	Properties back("kept name");
	widget.configuration(&back);
	EXPECT_EQ(back.name(), "kept name");
	// Must hold before the loop, which dereferences the text of each given name in both sets.
	ASSERT_EQ(back.paramNames(), given.paramNames());
	for (const auto& key : given.paramNames())
	{
		EXPECT_EQ(*back.paramText(key), *given.paramText(key)) << key;
		EXPECT_EQ(back.paramType(key), given.paramType(key)) << key;
		EXPECT_EQ(back.paramAttributes(key), given.paramAttributes(key)) << key;
	}
	ASSERT_NE(back.subProperties("Stream Properties"), nullptr);
	EXPECT_EQ(*back.subProperties("Stream Properties")->paramText("ip"), "sim-panda-d");

	EveryKindSettings restored;
	// A new object already starts at 1e-300, so without this change the check on tiny would pass
	// even if configure did nothing.
	restored.tiny = 1.0;
	restored.configure(&back);
	EXPECT_EQ(restored.tiny.value(), 1e-300);
	EXPECT_EQ(restored.precise.value(), settings.precise.value());
	EXPECT_EQ(restored.serial.value(), std::numeric_limits<std::uint64_t>::max());
	EXPECT_EQ(restored.offset.value(), settings.offset.value());
}

TEST(PropertiesWidget, RefusesNumbersThatDoNotParseAndKeepsTheLastValue)
{
	// Covers no number at all, trailing characters, empty text, a value beyond the range of float
	// and double, a fraction for an integer and a minus sign for an unsigned one.
	const std::vector<std::pair<std::string, QString>> refused = {
		{"tolerance", "abc"},
		{"tolerance", "1.5x"},
		{"tolerance", ""},
		{"gain", "1e400"},
		{"ticks", "12.5"},
		{"serial", "-1"},
	};
	for (const auto& [path, text] : refused)
	{
		// Each case gets a fresh form, so one refused text cannot influence the next.
		EveryKindSettings settings;
		PropertiesWidget widget;
		widget.setProperties(configurationOf(settings), &settings);
		QSignalSpy edits(&widget, &PropertiesWidget::valueEdited);
		// Compared with whatever the form showed at first, which keeps the test independent of how
		// numbers are formatted.
		const QString before = shownText(widget.editor(path));
		enterText(widget.editor(path), text);
		EXPECT_EQ(edits.count(), 0) << path << " " << text.toStdString();
		EXPECT_EQ(shownText(widget.editor(path)), before) << path << " " << text.toStdString();
	}
}

TEST(PropertiesWidget, ReportsEachChangeOnceWithItsPath)
{
	EveryKindSettings settings;
	PropertiesWidget widget;
	widget.setProperties(withGroup(settings), &settings);
	QSignalSpy edits(&widget, &PropertiesWidget::valueEdited);

	enterText(widget.editor("tolerance"), "0.5");
	// The same value again is no change, so "tolerance" appears only once in the expected paths.
	enterText(widget.editor("tolerance"), "0.5");
	enterText(widget.editor("Stream Properties/ip"), "sim-panda-b");
	// Each new value differs from the starting one (true, Precise, UR5, -12). Qt controls send no
	// change signal when set to the value they already hold.
	qobject_cast<QCheckBox*>(widget.editor("enabled"))->setChecked(false);
	qobject_cast<QComboBox*>(widget.editor("mode"))->setCurrentIndex(0);
	qobject_cast<QComboBox*>(widget.editor("robot"))->setCurrentIndex(0);
	qobject_cast<QSpinBox*>(widget.editor("count"))->setValue(4);

	std::vector<std::string> paths;
	for (const auto& arguments : edits)
		paths.push_back(arguments.at(0).toString().toStdString());
	EXPECT_EQ(paths, (std::vector<std::string>{"tolerance", "Stream Properties/ip", "enabled", "mode", "robot", "count"}));

	Properties back;
	widget.configuration(&back);
	EXPECT_EQ(*back.paramText("tolerance"), "0.5");
	EXPECT_EQ(*back.paramText("enabled"), "0");
	// An enumeration is stored as a number, unlike the text choice below.
	EXPECT_EQ(*back.paramText("mode"), "0");
	EXPECT_EQ(*back.paramText("robot"), "panda") << "a text choice stores its key, not its display name";
	EXPECT_EQ(*back.paramText("count"), "4");
	EXPECT_EQ(*back.subProperties("Stream Properties")->paramText("ip"), "sim-panda-b");
}

TEST(PropertiesWidget, KeepsAChoiceValueOutsideItsList)
{
	EveryKindSettings settings;
	// The list has three entries, so 7 matches none of them. A combo box that fell back to some
	// entry would change the setting without any edit.
	settings.mode = static_cast<Testing::MotionMode>(7);
	settings.robot = "yumi";
	PropertiesWidget widget;
	widget.setProperties(configurationOf(settings), &settings);
	Properties back;
	widget.configuration(&back);
	EXPECT_EQ(*back.paramText("mode"), "7");
	EXPECT_EQ(*back.paramText("robot"), "yumi");
}

TEST(PropertiesWidget, SameLayoutUpdatesValuesInPlaceAndAnotherLayoutRebuilds)
{
	EveryKindSettings settings;
	PropertiesWidget widget;
	widget.setProperties(configurationOf(settings), &settings);
	// A QPointer becomes null when its widget is deleted, so it serves both to compare identity
	// and to show later that the old editor is gone.
	QPointer<QWidget> nameEditor = widget.editor("name");
	QSignalSpy edits(&widget, &PropertiesWidget::valueEdited);

	settings.name = "gripper";
	settings.enabled = false;
	widget.setProperties(configurationOf(settings), &settings);
	EXPECT_EQ(widget.editor("name"), nameEditor.data()) << "the field being edited must survive a value update";
	EXPECT_EQ(shownText(widget.editor("name")), "gripper");
	EXPECT_FALSE(qobject_cast<QCheckBox*>(widget.editor("enabled"))->isChecked());
	EXPECT_EQ(edits.count(), 0) << "values shown by the program are no user edits";

	widget.setProperties(withGroup(settings), &settings);
	EXPECT_NE(widget.editor("name"), nameEditor.data());
	ASSERT_NE(widget.editor("Stream Properties/ip"), nullptr);
	Testing::flushEvents();
	EXPECT_TRUE(nameEditor.isNull()) << "the old editors end once the event loop runs";
}

TEST(PropertiesWidget, RebuildFromInsideAnEditIsSafe)
{
	// A controller that reacts to an edit by showing a new configuration rebuilds the form
	// while the edited field is still inside its own signal.
	EveryKindSettings settings;
	PropertiesWidget widget;
	widget.setProperties(configurationOf(settings), &settings);
	int rebuilds = 0;
	// The first edit adds the child set and so rebuilds the form; the second finds the same
	// layout. Neither setProperties call may emit valueEdited, or this function would call itself
	// and the count would exceed one per edit.
	QObject::connect(&widget, &PropertiesWidget::valueEdited, &widget, [&](const QString&) {
		++rebuilds;
		widget.setProperties(withGroup(settings), &settings);
	});
	enterText(widget.editor("name"), "changed");
	// Looked up anew, because the first edit has replaced the editors.
	qobject_cast<QCheckBox*>(widget.editor("enabled"))->setChecked(false);
	Testing::flushEvents();
	EXPECT_EQ(rebuilds, 2);
	EXPECT_NE(widget.editor("Stream Properties/ip"), nullptr);
}

TEST(PropertiesWidget, LabelsFollowTheSplitOption)
{
	EveryKindSettings settings;
	settings.count.setLabel("Number of tries");
	PropertiesWidget widget;
	widget.setProperties(withGroup(settings), &settings);
	EXPECT_EQ(widget.label("tolerance"), "tolerance");
	// Works on the form already shown, without another setProperties, and can be undone the same
	// way.
	widget.setSplitCamelCase(true);
	EXPECT_EQ(widget.label("tolerance"), "Tolerance");
	EXPECT_EQ(widget.label("count"), "Number of tries") << "a label is shown as given";
	EXPECT_EQ(widget.label("Stream Properties/ip"), "Robot IP address");
	widget.setSplitCamelCase(false);
	EXPECT_EQ(widget.label("tolerance"), "tolerance");
}
