#pragma once
// Cartesian values of one instant as a robot reports them.

#include <Eigen/Geometry>

#include <optional>

namespace Vantorel::Robotics
{
	/// One pose as measured, and as desired and commanded when known. Translations in
	/// millimetres. A default-constructed `measured` is uninitialised apart from its bottom
	/// row (0, 0, 0, 1); producers always set it.
	struct CartesianQuantities
	{
		Eigen::Isometry3d measured;
		std::optional<Eigen::Isometry3d> desired;
		std::optional<Eigen::Isometry3d> commanded;

		/// The pose a controller should continue from: commanded, else desired, else measured.
		const Eigen::Isometry3d& commandedOrDesiredOrMeasured() const
		{
			if (commanded)
				return *commanded;
			return desiredOrMeasured();
		}

		/// Desired when reported, else measured.
		const Eigen::Isometry3d& desiredOrMeasured() const { return desired ? *desired : measured; }
	};

	/// The Cartesian state of one frame at one instant. `secondary` is carried and copied
	/// along but has no meaning of its own here.
	struct CartesianState
	{
		CartesianQuantities pose;
		std::optional<CartesianQuantities> secondary;
	};

	/// The frames a robot itself reports at one instant, poses relative to the robot base.
	struct CartesianFrames
	{
		std::optional<CartesianState> flange;
		/// The tool centre as the robot knows it (its own flange-to-effector setting).
		std::optional<CartesianState> effector;
	};
}
