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
			if (values.size() != N)
				throw std::invalid_argument(std::string("libfranka: Invalid number of elements in ") + what + ".");
			std::array<double, N> result{};
			std::copy(values.begin(), values.end(), result.begin());
			return result;
		}

		/// Whether `m` (column by column) is a rigid transform: finite, bottom row 0 0 0 1 and
		/// an orthonormal, right-handed rotation, to the tolerance a robot's rounding needs.
		bool isHomogeneousTransformation(const std::array<double, 16>& m)
		{
			constexpr double kTolerance = 1e-5;
			for (double v : m)
				if (!std::isfinite(v))
					return false;
			if (std::abs(m[3]) > kTolerance || std::abs(m[7]) > kTolerance || std::abs(m[11]) > kTolerance || std::abs(m[15] - 1.0) > kTolerance)
				return false;
			// Columns of the rotation: unit length, pairwise orthogonal.
			for (int a = 0; a < 3; ++a)
				for (int b = a; b < 3; ++b)
				{
					double dot = 0.0;
					for (int r = 0; r < 3; ++r)
						dot += m[4 * a + r] * m[4 * b + r];
					if (std::abs(dot - (a == b ? 1.0 : 0.0)) > kTolerance)
						return false;
				}
			const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
			return std::abs(det - 1.0) <= kTolerance;
		}

		void checkPose(const std::array<double, 16>& pose)
		{
			if (!isHomogeneousTransformation(pose))
				throw std::invalid_argument("libfranka: Attempt to set invalid transformation in motion generator. Has to be column major!");
		}
	}

	Torques::Torques(const std::array<double, 7>& torques) noexcept : tau_J(torques) {}
	Torques::Torques(std::initializer_list<double> torques) : tau_J(fromList<7>(torques, "torques")) {}

	JointPositions::JointPositions(const std::array<double, 7>& joint_positions) noexcept : q(joint_positions) {}
	JointPositions::JointPositions(std::initializer_list<double> joint_positions) : q(fromList<7>(joint_positions, "joint positions")) {}

	CartesianPose::CartesianPose(const std::array<double, 16>& cartesian_pose) : O_T_EE(cartesian_pose) { checkPose(O_T_EE); }

	CartesianPose::CartesianPose(const std::array<double, 16>& cartesian_pose, const std::array<double, 2>& elbow_)
		: O_T_EE(cartesian_pose), elbow(elbow_)
	{
		checkPose(O_T_EE);
		if (!std::isfinite(elbow[0]) || (elbow[1] != 1.0 && elbow[1] != -1.0))
			throw std::invalid_argument("libfranka: Invalid elbow configuration given! Only +1 or -1 are allowed for the sign of the 4th joint.");
	}

	CartesianPose::CartesianPose(std::initializer_list<double> cartesian_pose) : O_T_EE(fromList<16>(cartesian_pose, "Cartesian pose"))
	{
		checkPose(O_T_EE);
	}

	bool CartesianPose::hasElbow() const noexcept { return elbow[1] == 1.0 || elbow[1] == -1.0; }
}
