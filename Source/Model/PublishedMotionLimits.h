#pragma once
// The motion limits that robot makers publish for their arms.

#include <optional>
#include <string>

namespace Vantorel::Robotics
{
	class RobotModel;

	/// The most a robot lets a motion reach: velocity, acceleration and jerk, in the units of
	/// what they limit (rad, or mm for translations).
	struct PublishedMotionLimits
	{
		double velocity = 0.0;
		double acceleration = 0.0;
		double jerk = 0.0;
	};

	/// The Cartesian limits of a robot's effector: translation in mm/s, mm/s², mm/s³; rotation in
	/// rad/s, rad/s², rad/s³.
	struct PublishedCartesianLimits
	{
		PublishedMotionLimits translation;
		PublishedMotionLimits rotation;
	};

	/// The share of a robot's published limits that a motion uses at most, leaving room for the
	/// rounding of the robot's own checks.
	constexpr double kPublishedLimitShare = 0.9;

	/// The limits the maker publishes for the joint named `jointName` (rad/s, rad/s², rad/s³),
	/// for the arms whose figures are known: the Panda's joints "panda_joint1" to
	/// "panda_joint7". Empty for every other joint.
	std::optional<PublishedMotionLimits> publishedJointLimits(const std::string& jointName);

	/// The Cartesian limits the maker publishes for the robot of `model`, when every joint of
	/// its main group with a position limit of its own belongs to an arm whose figures are
	/// known (a Panda arm, with or without its hand); empty otherwise.
	std::optional<PublishedCartesianLimits> publishedCartesianLimits(const RobotModel& model);
}
