// The collision-preset chooser: the preset it opens on, what "Apply" hands to the robot and the
// messages without an interface or on a refusal.

#include "GUI/RobotCollisionSubcontroller.h"

#include "RobotControlInterfaces.h"

#include "HostGui/GuiTestSupport.h"
#include "Support/CapturingLogSink.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// A robot's preset interface that records every preset it is asked for and can refuse
	/// them, or report a value of its own as the one in force.
	class ScriptedPresets : public CollisionDetectionPresetInterface
	{
	public:
		// The cast is unchecked on purpose of the cases below: reported may hold a number that is
		// no enumerator, such as 3 or -1. Without it, the base class answers with the preset it
		// has on record.
		CollisionDetectionPreset activeCollisionSetting() override
		{
			return reported ? static_cast<CollisionDetectionPreset>(*reported) : CollisionDetectionPresetInterface::activeCollisionSetting();
		}

		std::optional<int> reported;
		// A refused request is still added to requested, so a test can tell a refusal from a
		// request that was never made.
		bool refuse = false;
		std::vector<CollisionDetectionPreset> requested;

	protected:
		// Reached through the public activateCollisionPreset(). Returning false makes the
		// activation fail, and the preset in force then stays as it was.
		bool activateCollisionPresetImpl(CollisionDetectionPreset preset) override
		{
			requested.push_back(preset);
			return !refuse;
		}
	};

	// Clicks the button instead of calling the slot, so the connection between the two is tested
	// as well.
	void clickApply(RobotCollisionSubcontroller& panel) { QTest::mouseClick(panel.applyButton(), Qt::LeftButton); }
}

TEST(RobotCollisionSubcontroller, ShowsALabelThePresetsInOrderAndApply)
{
	RobotCollisionSubcontroller panel(nullptr);
	QLayout* layout = panel.layout();
	ASSERT_NE(layout, nullptr);
	// Fatal on a mismatch, because itemAt() returns null past the end and the lines below
	// dereference items 0 to 2.
	ASSERT_EQ(layout->count(), 3);
	auto* label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
	ASSERT_NE(label, nullptr);
	EXPECT_EQ(label->text(), "Collision Detection Preset");
	EXPECT_EQ(layout->itemAt(1)->widget(), panel.presetComboBox());
	EXPECT_EQ(layout->itemAt(2)->widget(), panel.applyButton());
	EXPECT_EQ(panel.applyButton()->text(), "Apply");
	QStringList items;
	for (int i = 0; i < panel.presetComboBox()->count(); ++i)
		items << panel.presetComboBox()->itemText(i);
	// The order and the spelling both matter: the chosen text is what selects the preset, and the
	// slot matches it exactly.
	EXPECT_EQ(items, QStringList({"Off", "Careful", "Compliant"}));
}

TEST(RobotCollisionSubcontroller, OpensOnThePresetInForce)
{
	struct Case
	{
		const char* what;
		bool withInterface;
		std::optional<CollisionDetectionPreset> applied; // applied through the interface first
		std::optional<int> reported;                      // reported regardless of what was applied
		const char* shown;
	};
	// Without an interface, or with nothing applied, the panel shows Off. A value outside the
	// enumeration shows Careful, whether above the range (3) or below it (-1), so it is not
	// clamped to the nearest entry.
	const Case cases[] = {
		{"no interface", false, std::nullopt, std::nullopt, "Off"},
		{"nothing applied yet", true, std::nullopt, std::nullopt, "Off"},
		{"Careful in force", true, CollisionDetectionPreset::Careful, std::nullopt, "Careful"},
		{"Compliant in force", true, CollisionDetectionPreset::Compliant, std::nullopt, "Compliant"},
		{"Off in force", true, CollisionDetectionPreset::Off, std::nullopt, "Off"},
		{"an undefined value", true, std::nullopt, 3, "Careful"},
		{"a negative value", true, std::nullopt, -1, "Careful"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		ScriptedPresets presets;
		if (c.applied)
		{
			ASSERT_TRUE(presets.activateCollisionPreset(*c.applied));
		}
		// Set after the preset was applied, so that the override affects what the panel reads when
		// it opens and not the preparation.
		presets.reported = c.reported;
		// Applying a preset above already recorded one request, so the count is 1 in those cases
		// and 0 in the others. Comparing with it isolates what the constructor does.
		const std::size_t requestedBefore = presets.requested.size();
		RobotCollisionSubcontroller panel(c.withInterface ? &presets : nullptr);
		EXPECT_EQ(panel.presetComboBox()->currentText(), c.shown);
		// Opening applies nothing.
		EXPECT_EQ(presets.requested.size(), requestedBefore);
		// appliedPreset() tells what this panel has applied itself, not what the robot reports. It
		// is Off here even when the combo box shows Compliant.
		EXPECT_EQ(panel.appliedPreset(), CollisionDetectionPreset::Off);
	}
}

TEST(RobotCollisionSubcontroller, ApplyHandsTheChosenPresetToTheRobotAndChoosingAloneDoesNot)
{
	struct Case
	{
		const char* chosen;
		CollisionDetectionPreset expected;
	};
	const Case cases[] = {
		{"Off", CollisionDetectionPreset::Off},
		{"Careful", CollisionDetectionPreset::Careful},
		{"Compliant", CollisionDetectionPreset::Compliant},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.chosen);
		ScriptedPresets presets;
		// Start from another preset than the chosen one, so that the change shows.
		const auto start = c.expected == CollisionDetectionPreset::Careful ? CollisionDetectionPreset::Compliant : CollisionDetectionPreset::Careful;
		ASSERT_TRUE(presets.activateCollisionPreset(start));
		// Forgets the preparing request, so the checks below count only what the panel asks for.
		presets.requested.clear();
		RobotCollisionSubcontroller panel(&presets);
		CapturingLogSink log;

		panel.presetComboBox()->setCurrentText(c.chosen);
		// setCurrentText() leaves a non-editable combo box unchanged when no item has the text, so
		// the selection is confirmed before anything is concluded from it.
		ASSERT_EQ(panel.presetComboBox()->currentText(), c.chosen);
		EXPECT_TRUE(presets.requested.empty());
		// For "Off", for example, the robot starts on Careful, must still be on Careful here, and
		// changes to Off only with the click.
		EXPECT_EQ(presets.activeCollisionSetting(), start);

		clickApply(panel);
		ASSERT_EQ(presets.requested.size(), 1u);
		EXPECT_EQ(static_cast<int>(presets.requested[0]), static_cast<int>(c.expected));
		EXPECT_EQ(presets.activeCollisionSetting(), c.expected);
		EXPECT_EQ(panel.appliedPreset(), c.expected);
		EXPECT_TRUE(log.messages().empty());
	}
}

TEST(RobotCollisionSubcontroller, TheSlotTakesExactNamesOnlyAndAnyOtherTextMeansCareful)
{
	ScriptedPresets presets;
	RobotCollisionSubcontroller panel(&presets);
	for (const char* text : {"off", "COMPLIANT", "", "Off "})
	{
		SCOPED_TRACE(text);
		presets.requested.clear();
		// The slot is called directly because the combo box offers just the three exact names. An
		// unknown text is not ignored: it sends one request, for Careful.
		panel.onChooseCollisionSetting(QString::fromLatin1(text));
		ASSERT_EQ(presets.requested.size(), 1u);
		EXPECT_EQ(presets.requested[0], CollisionDetectionPreset::Careful);
	}
	// The slot does not touch the combo box.
	EXPECT_EQ(panel.presetComboBox()->currentText(), "Off");
}

TEST(RobotCollisionSubcontroller, WithoutAnInterfaceApplyOnlySaysSo)
{
	RobotCollisionSubcontroller panel(nullptr);
	CapturingLogSink log;
	panel.presetComboBox()->setCurrentText("Compliant");
	clickApply(panel);
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].message, "No collision interface provided");
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	// The combo box now says Compliant, but nothing was applied, so the panel's record must not
	// follow the selection.
	EXPECT_EQ(panel.appliedPreset(), CollisionDetectionPreset::Off);
}

TEST(RobotCollisionSubcontroller, ARefusalNamesThePresetAndChangesNothing)
{
	struct Case
	{
		CollisionDetectionPreset inForce;
		const char* chosen;
	};
	// Each row pairs a preset in force with a different choice, so a change made in spite of the
	// refusal would show. Each preset is refused once.
	const Case cases[] = {
		{CollisionDetectionPreset::Careful, "Compliant"},
		{CollisionDetectionPreset::Compliant, "Off"},
		{CollisionDetectionPreset::Off, "Careful"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.chosen);
		ScriptedPresets presets;
		ASSERT_TRUE(presets.activateCollisionPreset(c.inForce));
		// The panel opens on the preset in force, so the first click applies that same preset
		// again and appliedPreset() takes its value.
		RobotCollisionSubcontroller panel(&presets);
		// A successful application first, so that the panel has something to keep.
		clickApply(panel);
		ASSERT_EQ(panel.appliedPreset(), c.inForce);

		// Refusing starts only after the successful click, and the sink is created later still, so
		// the single message belongs to the refused choice.
		presets.refuse = true;
		CapturingLogSink log;
		panel.presetComboBox()->setCurrentText(c.chosen);
		clickApply(panel);
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].message, std::string("Could not set chosen collision preset ") + c.chosen);
		EXPECT_EQ(messages[0].level, 4);
		EXPECT_EQ(messages[0].category, "");
		// With Careful in force and Compliant refused, both the robot and the panel's record must
		// still say Careful. Recording the choice before the robot has agreed would break the
		// second check.
		EXPECT_EQ(presets.activeCollisionSetting(), c.inForce);
		EXPECT_EQ(panel.appliedPreset(), c.inForce);
		// The user's choice stays on show.
		EXPECT_EQ(panel.presetComboBox()->currentText(), c.chosen);
	}
}
