/*
 * Builds the command values for torques, joint positions and Cartesian poses, either from
 * fixed-size arrays, whose length the compiler checks, or from braced lists, whose length is only
 * known at run time. A list of the wrong length throws std::invalid_argument, so no half-filled
 * command comes into being.
 */
#include "franka/control_types.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace franka
{
	namespace
	{
		template <std::size_t N>
		std::array<double, N> fromList(std::initializer_list<double> values, const char* what)
		{
			// This must come before the copy, which does not look at N: eight values for seven
			// places would run past the array.
			if (values.size() != N)
				throw std::invalid_argument(std::string("libfranka: Invalid number of elements in ") + what + ".");
			std::array<double, N> result{};
			std::copy(values.begin(), values.end(), result.begin());
			return result;
		}
	}

	Torques::Torques(const std::array<double, 7>& torques) noexcept : tau_J(torques) {}
	Torques::Torques(std::initializer_list<double> torques) : tau_J(fromList<7>(torques, "torques")) {}

	JointPositions::JointPositions(const std::array<double, 7>& joint_positions) noexcept : q(joint_positions) {}
	JointPositions::JointPositions(std::initializer_list<double> joint_positions) : q(fromList<7>(joint_positions, "joint positions")) {}

	CartesianPose::CartesianPose(const std::array<double, 16>& cartesian_pose) noexcept : O_T_EE(cartesian_pose) {}

	CartesianPose::CartesianPose(const std::array<double, 16>& cartesian_pose, const std::array<double, 2>& elbow_) noexcept
		: O_T_EE(cartesian_pose), elbow(elbow_)
	{
	}

	CartesianPose::CartesianPose(std::initializer_list<double> cartesian_pose) : O_T_EE(fromList<16>(cartesian_pose, "Cartesian pose")) {}

	// An elbow of {0, 0} counts as none given, while {0, -1} counts as given.
	bool CartesianPose::hasElbow() const noexcept { return elbow != std::array<double, 2>{}; }
}
