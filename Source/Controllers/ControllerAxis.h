#pragma once
// The axis along which a force controller pushes.

namespace Vantorel::Robotics
{
	/// An axis of the controller's reference frame. The values are stored in configurations:
	/// keep them.
	enum class Axis : int
	{
		X = 0, ///< the frame's x axis
		Y = 1, ///< the frame's y axis
		Z = 2  ///< the frame's z axis
	};

	/// Whether `axis` is one of the three named values (a configuration may hold any integer).
	constexpr bool isAxis(Axis axis)
	{
		return axis == Axis::X || axis == Axis::Y || axis == Axis::Z;
	}
}
