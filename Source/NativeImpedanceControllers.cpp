/*
 * Builds the two starting configurations afresh on each call, so a caller may change its copy
 * without affecting later ones.
 */
#include "NativeImpedanceControllers.h"

#include "ControllerConstants.h"

#include <Core/Properties.h>

#include <Eigen/Core>

namespace Vantorel::Robotics
{
	std::vector<ControllerConfiguration> nativeImpedanceControllers()
	{
		Vantorel::Properties cartesian;
		cartesian.setParam(PARAMETER_TRANSLATIONAL_STIFFNESS, Eigen::Vector3d(1000, 1000, 1000));
		cartesian.setParam(PARAMETER_ROTATIONAL_STIFFNESS, Eigen::Vector3d(100, 100, 100));
		Vantorel::Properties joint;
		joint.setParam(PARAMETER_STIFFNESS, 100);
		// The flag marks both entries as native; Cartesian comes first, joint second.
		return {{CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE, true, cartesian}, {CONTROLLER_NATIVE_JOINT_IMPEDANCE, true, joint}};
	}
}
