/*
 * Keeps one slider per joint and turns each user edit into a complete joint vector. Edits run from
 * a slider through `onValueChanged` to `jointGoalChanged`; goals from outside run through
 * `setJointGoal` to the sliders' silent `setValue`, so the two directions do not feed each other.
 * The active group decides only which sliders are enabled, and a group change rebuilds nothing.
 */
#include "GUI/JointGoalSubcontroller.h"

#include "GUI/JointSliderWidget.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/Log.h>

#include <QtWidgets/QVBoxLayout>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "JointGoalSubcontroller";
	}

	JointGoalSubcontroller::JointGoalSubcontroller(QWidget* parent)
		: QWidget(parent)
	{
	}

	JointGoalSubcontroller::~JointGoalSubcontroller()
	{
		// The group signal must not reach `onGroupChanged` once the slider list is being
		// destroyed, which happens before the base class destructors run.
		disconnectAll();
	}

	bool JointGoalSubcontroller::bind(GoalStateSource source)
	{
		const std::shared_ptr<const RobotInstance> instance = instanceToBind(goalStateVisualization, source, kCategory);
		if (!instance)
			return false;
		// The order matters: `buildSliders` reads the stored source, and `onGroupChanged` needs
		// the finished sliders to enable or disable them.
		goalStateVisualization = std::move(source);
		buildSliders();
		onGroupChanged();
		// Listening changes nothing of the instance; its signals are members of a shared const object.
		const_cast<RobotInstance&>(*instance).activeGroupChanged.connect(this, [this] { onGroupChanged(); });
		return true;
	}

	void JointGoalSubcontroller::buildSliders()
	{
		const std::shared_ptr<const RobotInstance> instance = goalStateVisualization.robotInstance();
		const auto joints = instance->robotModelRef()->mainGroup()->segments().joints(true);
		// Joints the goal does not cover start at zero: with 6 joints and a goal of 4 entries the
		// last two stay 0, and with a goal of 8 the last two entries are dropped.
		Eigen::VectorXd start = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(joints.size()));
		if (const std::optional<RobotState> goal = goalStateVisualization.currentGoalState())
		{
			const Eigen::VectorXd& q = goal->jointState().position.measured;
			const Eigen::Index common = std::min(q.size(), start.size());
			start.head(common) = q.head(common);
		}

		auto* layout = new QVBoxLayout();
		for (std::size_t i = 0; i < joints.size(); ++i)
		{
			const int index = static_cast<int>(i);
			auto slider = std::make_shared<JointSliderWidget>(joints[i], index, layout->widget());
			slider->setValue(start[index]);
			connect(slider.get(), &JointSliderWidget::valueChanged, this, &JointGoalSubcontroller::onValueChanged);
			layout->addWidget(slider.get());
			// `emplace` does not overwrite, so a repeated joint name keeps pointing at its first
			// slider. The index equals the slider's place in `sliders`, which `onValueChanged`
			// relies on.
			jointIndex.emplace(joints[i]->name(), index);
			sliders.push_back(std::move(slider));
		}
		setLayout(layout);
	}

	void JointGoalSubcontroller::onGroupChanged()
	{
		if (!goalStateVisualization)
			return;
		const std::shared_ptr<const RobotInstance> instance = goalStateVisualization.robotInstance();
		const std::shared_ptr<const RobotGroup> group = instance ? instance->activeGroup() : nullptr;
		// Without an active group the sliders keep the enabled state they had.
		if (!group)
			return;
		const RobotSegmentMap segments = group->segments();
		for (const auto& slider : sliders)
			slider->setEnabled(segments.has(slider->joint()->segment()) && !slider->joint()->mimics());
	}

	void JointGoalSubcontroller::onValueChanged(int /*jointPosition*/, double /*valueRad*/)
	{
		Eigen::VectorXd goal(static_cast<Eigen::Index>(sliders.size()));
		for (std::size_t i = 0; i < sliders.size(); ++i)
		{
			const JointSliderWidget& slider = *sliders[i];
			// For a mimicking joint this is the name of the joint it follows, otherwise its own
			// name, so one lookup serves both cases. If the master stands at 0.4 and the
			// follower's upper limit is 0.3, the goal holds 0.4 for the master and 0.3 for the
			// follower; the follower's slider itself is not moved here.
			const std::string master = slider.joint()->mimics().value_or(slider.joint()->name());
			const auto found = jointIndex.find(master);
			// A master without a slider of its own leaves the mimicking joint at its own value.
			const double value = found != jointIndex.end() ? sliders[static_cast<std::size_t>(found->second)]->value() : slider.value();
			// Kept values may lie outside the limits (a goal pushed in from a measured state);
			// a goal the user makes asks nothing of a joint beyond them.
			goal[static_cast<Eigen::Index>(i)] = JointSliderWidget::limitedTo(*slider.joint(), value);
		}
		jointGoalChanged.emitSignal(goal);
	}

	void JointGoalSubcontroller::setJointGoal(JointPosition goal)
	{
		// The size is signed in Eigen and is held at zero or above before the cast, since a
		// negative number would become a huge unsigned one.
		const std::size_t common = std::min(static_cast<std::size_t>(std::max<Eigen::Index>(goal.size(), 0)), sliders.size());
		for (std::size_t i = 0; i < common; ++i)
			sliders[i]->setValue(goal[static_cast<Eigen::Index>(i)]);
	}
}
