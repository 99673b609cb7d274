/*
 * Checks the arm models that the loaders give: each is loaded once and shared, carries the
 * expected frame and group names, and agrees with published geometry. The loaders and the lookup
 * by name must hand out the same objects, so models are compared by address. The geometry is
 * probed in one pose, with all joints at zero.
 */
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "UniversalRobots/URModels.h"

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;

TEST(URModels, EachLoaderSharesOneModelWithTheURFramesAndGroup)
{
	struct Case
	{
		const char* name;
		std::shared_ptr<const RobotModel> (*load)();
	};
	const Case cases[] = {{"UR5", &UR5ArmRobotModel}, {"UR5e", &UR5eArmRobotModel}, {"UR10", &UR10ArmRobotModel}, {"UR10e", &UR10eArmRobotModel}};
	// Addresses of the models met so far, kept for comparison and never followed.
	std::vector<const RobotModel*> seen;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto model = c.load();
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(c.load().get(), model.get()) << "one load per process";
		EXPECT_EQ(model->numberOfJoints(), 6u);
		EXPECT_EQ(model->group()->name(), "ur_manipulator");
		EXPECT_EQ(model->baseName(), "base_link");
		EXPECT_EQ(model->flangeName(), std::optional<std::string>("tool0"));
		EXPECT_EQ(model->endEffectorName(), "tool0");
		// Flange and nominal effector are both tool0, so nothing lies between them.
		EXPECT_TRUE(model->flange_T_effector_original().isApprox(Eigen::Isometry3d::Identity()));
		EXPECT_EQ(std::count(seen.begin(), seen.end(), model.get()), 0) << "each arm has its own model";
		seen.push_back(model.get());
	}
}

TEST(URModels, EachModelPutsTool0WhereThePublishedFiguresDo)
{
	// tool0 in base_link with all joints at zero: x = -(a2 + a3), y = d4 + d6, z = d1 - d5.
	struct Case
	{
		const char* name;
		std::shared_ptr<const RobotModel> (*load)();
		Eigen::Vector3d tool0Metres;
	};
	const Case cases[] = {
		{"UR5", &UR5ArmRobotModel, {0.81725, 0.19145, -0.005491}},
		{"UR5e", &UR5eArmRobotModel, {0.8172, 0.2329, 0.0628}},
		{"UR10", &UR10ArmRobotModel, {1.1843, 0.256141, 0.0116}},
		{"UR10e", &UR10eArmRobotModel, {1.18425, 0.2907, 0.06085}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto fk = c.load()->forwardKinematics(Eigen::VectorXd::Zero(6));
		ASSERT_TRUE(fk && fk->base_T_flange);
		// The model works in millimetres, so the figures are scaled by 1000: the UR5e's x of
		// 0.8172 m becomes 817.2 mm. The tolerance is then a micrometre.
		EXPECT_LT((fk->base_T_flange->translation() - 1000.0 * c.tool0Metres).norm(), 1e-3);
	}
}

TEST(URModels, EachArmIsNamedByItsWholeRobotName)
{
	// The names a user gives as "urType" or "robotType"; a prefix, another case or a blank
	// names no arm.
	const struct
	{
		const char* name;
		std::shared_ptr<const RobotModel> (*model)();
	} arms[] = {{"Universal Robots UR5", &UR5ArmRobotModel}, {"Universal Robots UR5e", &UR5eArmRobotModel},
		{"Universal Robots UR10", &UR10ArmRobotModel}, {"Universal Robots UR10e", &UR10eArmRobotModel}};
	for (const auto& arm : arms)
	{
		SCOPED_TRACE(arm.name);
		const auto model = urArmRobotModel(arm.name);
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(model.get(), arm.model().get());
	}
	// The first is the common beginning of all four names; the others fail by case, a trailing
	// blank, the lacking maker's words or having no text. The answer is null, not an exception.
	for (const char* none : {"Universal Robots UR", "universal robots ur5e", "Universal Robots UR5e ", "UR5e", ""})
		EXPECT_EQ(urArmRobotModel(none), nullptr) << none;
}
