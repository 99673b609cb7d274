/*
 * Pins the shared names of reference frames, robots, controllers and parameters to their exact
 * texts by comparing each constant with a literal table, and checks for frames and robots that no
 * two texts are equal.
 */
#include "Constants.h"
#include "ControllerConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;

TEST(SharedConstants, ReferenceFrameNamesAreABijectionOverTheFourFrames)
{
	const std::vector<std::pair<ReferenceFrame, std::string>> expected = {
		{ReferenceFrame::World, "World"},
		{ReferenceFrame::Base, "Base"},
		{ReferenceFrame::Flange, "Flange"},
		{ReferenceFrame::Effector, "Effector"},
	};
	// Has to stop the test on a mismatch: the loop below advances the iterator once per expected
	// entry and would run past the end of a shorter container.
	ASSERT_EQ(REFERENCE_FRAME_NAMES.size(), expected.size());
	// Iteration order is the enumeration order, which the frame choice lists rely on.
	auto it = REFERENCE_FRAME_NAMES.begin();
	for (const auto& [frame, name] : expected)
	{
		EXPECT_EQ(it->first, frame);
		EXPECT_EQ(it->second, name);
		++it;
	}
	// A set drops duplicates, so four names give a set of four; if two frames shared a word it
	// would hold three.
	std::set<std::string> distinct;
	for (const auto& entry : REFERENCE_FRAME_NAMES)
		distinct.insert(entry.second);
	EXPECT_EQ(distinct.size(), REFERENCE_FRAME_NAMES.size()) << "each word names exactly one frame";
}

TEST(SharedConstants, RobotNamesAreExactAndDistinct)
{
	// Pointers to the constants, so the comparison reads the constants themselves and not copies
	// made for the table.
	const std::vector<std::pair<const std::string*, std::string>> names = {
		{&ROBOT_NAME_FRANKA_PANDA, "Franka Emika Panda"},
		{&ROBOT_NAME_FRANKA_PANDA_HAND, "Franka Emika Panda + Hand"},
		{&ROBOT_NAME_YUMI, "Orebro University Yumi"},
		{&ROBOT_NAME_UR10, "Universal Robots UR10"},
		{&ROBOT_NAME_UR10E, "Universal Robots UR10e"},
		{&ROBOT_NAME_UR5, "Universal Robots UR5"},
		{&ROBOT_NAME_UR5E, "Universal Robots UR5e"},
	};
	std::set<std::string> distinct;
	for (const auto& [constant, text] : names)
	{
		EXPECT_EQ(*constant, text);
		distinct.insert(*constant);
	}
	EXPECT_EQ(distinct.size(), names.size());
	// Robot types are compared as whole texts: a prefix is another robot.
	EXPECT_NE(ROBOT_NAME_UR5, ROBOT_NAME_UR5E);
	EXPECT_NE(ROBOT_NAME_FRANKA_PANDA, ROBOT_NAME_FRANKA_PANDA_HAND);
}

// Stiffness is also the last word of three longer parameter names, so whole texts are compared,
// not parts.
TEST(SharedConstants, ControllerConfigurationVocabulary)
{
	const std::vector<std::pair<const std::string*, std::string>> names = {
		{&CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE, "Native Cartesian Impedance"},
		{&CONTROLLER_NATIVE_JOINT_IMPEDANCE, "Native Joint Impedance"},
		{&CONTROLLER_CONSTANT_FORCE, "Constant Force"},
		{&PARAMETER_TRANSLATIONAL_STIFFNESS, "Translational Stiffness"},
		{&PARAMETER_ROTATIONAL_STIFFNESS, "Rotational Stiffness"},
		{&PARAMETER_STIFFNESS, "Stiffness"},
		{&PARAMETER_PLANAR_STIFFNESS, "Planar Stiffness"},
		{&PARAMETER_AXIS, "Axis"},
		{&PARAMETER_FORCE, "Force"},
	};
	for (const auto& [constant, text] : names)
		EXPECT_EQ(*constant, text);
}
