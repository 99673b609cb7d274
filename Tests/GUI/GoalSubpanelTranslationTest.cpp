// Every goal sub-panel form asks for its texts in the context of its own class name.

#include "GUI/CartesianGoalSubcontroller.h"
#include "GUI/DisplacementGoalSubcontroller.h"
#include "GUI/GroupStateSubcontroller.h"
#include "GUI/JointSliderWidget.h"
#include "GUI/RobotGuiPropsSubcontroller.h"
#include "Model/RobotJoint.h"

#include "HostGui/GuiTestSupport.h"

#include "ui_CartesianGoalSubcontroller.h"
#include "ui_DisplacementGoalSubcontroller.h"
#include "ui_GroupStateSubcontroller.h"
#include "ui_RobotGuiPropsSubcontroller.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;

namespace
{
	/// "Translates" every text into its context and source text, so a test sees which context
	/// a form asked for.
	class ContextTranslator : public QTranslator
	{
	public:
		QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/, int /*n*/) const override
		{
			return QString::fromUtf8(context) + QStringLiteral("|") + QString::fromUtf8(sourceText);
		}
		bool isEmpty() const override { return false; }
	};

	/// Installed while alive.
	struct InstalledTranslator
	{
		InstalledTranslator() { QCoreApplication::installTranslator(&translator); }
		~InstalledTranslator() { QCoreApplication::removeTranslator(&translator); }
		ContextTranslator translator;
	};
}

TEST(GoalSubpanelForms, TextsAreTranslatedInTheContextOfTheirPanel)
{
	const InstalledTranslator installed;

	CartesianGoalSubcontroller cartesian;
	EXPECT_EQ(cartesian.windowTitle(), "CartesianGoalSubcontroller|Form");
	EXPECT_EQ(cartesian.form().pushButton_sampleTargetPose->text(), "CartesianGoalSubcontroller|Set to current");

	GroupStateSubcontroller groupStates;
	EXPECT_EQ(groupStates.form().pushButton->text(), "GroupStateSubcontroller|Set as Goal");

	DisplacementGoalSubcontroller displacement;
	EXPECT_EQ(displacement.form().groupBox_2->title(), "DisplacementGoalSubcontroller|Rotation");
	EXPECT_EQ(displacement.form().comboBox_rot_frame->itemText(2), "DisplacementGoalSubcontroller|Flange");

	RobotGuiPropsSubcontroller guiProps;
	EXPECT_EQ(guiProps.form().label_8->text(), "RobotGuiPropsSubcontroller|Rings width:");

	JointSliderWidget slider(std::make_shared<const RobotJoint>("j", "l", "p", RobotJoint::Rotational, std::make_pair(-1.0, 1.0), false, std::nullopt), 0);
	EXPECT_EQ(slider.windowTitle(), "JointSliderWidget|Form");
}
