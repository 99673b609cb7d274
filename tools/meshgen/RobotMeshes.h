#pragma once

#include "MeshBuilder.h"

#include <string>
#include <vector>

namespace Vantorel::Robotics::MeshGen
{
	/// One visual mesh of a built-in robot: its path below Resources/Robots, the origin of the
	/// visual element that names it (in the link frame, as the URDF writes it) and its shapes
	/// in the link frame.
	struct RobotMesh
	{
		std::string path;
		Eigen::Isometry3d link_T_visual;
		MeshBuilder shapes;
	};

	/// The Panda's ten meshes (link0 to link7, finger, hand) followed by the seven meshes of
	/// each UR model in the order ur5, ur5e, ur10, ur10e. Shapes follow the joint origins of
	/// the descriptions next to them.
	std::vector<RobotMesh> builtInRobotMeshes();
}
