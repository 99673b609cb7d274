#include "RobotMeshes.h"

namespace Vantorel::Robotics::MeshGen
{
	namespace
	{
		using V = Eigen::Vector3d;
		constexpr double kPi = 3.141592653589793;

		// Panda: white shells, grey joint drums and flange, dark fingers.
		constexpr MeshBuilder::Colour kWhite{236, 236, 232};
		constexpr MeshBuilder::Colour kGrey{150, 152, 156};
		constexpr MeshBuilder::Colour kDark{64, 66, 70};
		// UR: blue-grey joint covers on silver-grey tubes.
		constexpr MeshBuilder::Colour kUrCover{112, 140, 176};
		constexpr MeshBuilder::Colour kUrTube{184, 192, 204};

		RobotMesh pandaMesh(const std::string& name)
		{
			return {"franka/franka_description/meshes/visual/" + name + ".ply", Eigen::Isometry3d::Identity(), {}};
		}

		Eigen::Isometry3d boxPose(const V& centre, double roll = 0.0)
		{
			return urdfOrigin(centre, V(roll, 0, 0));
		}

		// Each link frame sits on its joint axis (z); the next joint's origin in this frame is
		// where the link's shell must reach (panda_joint(i+1) xyz of the description).
		std::vector<RobotMesh> pandaMeshes()
		{
			std::vector<RobotMesh> meshes;
			auto& link0 = meshes.emplace_back(pandaMesh("link0")).shapes;
			link0.addBox(boxPose(V(-0.04, 0, 0.04)), V(0.24, 0.18, 0.08), kGrey);
			link0.addCylinder(V(0, 0, 0.07), V(0, 0, 0.14), 0.065, kWhite);

			// Column from the base up to the shoulder, 0.333 above panda_link0.
			auto& link1 = meshes.emplace_back(pandaMesh("link1")).shapes;
			link1.addCapsule(V(0, 0, -0.133), V(0, 0, 0), 0.06, kWhite);

			// Shoulder drum on joint 2, upper arm towards joint 3 at (0, -0.316, 0).
			auto& link2 = meshes.emplace_back(pandaMesh("link2")).shapes;
			link2.addCylinder(V(0, 0, -0.06), V(0, 0, 0.06), 0.062, kGrey);
			link2.addCapsule(V(0, 0, 0), V(0, -0.15, 0), 0.055, kWhite);

			// Upper arm up to the elbow offset of joint 4 at (0.0825, 0, 0).
			auto& link3 = meshes.emplace_back(pandaMesh("link3")).shapes;
			link3.addCapsule(V(0, 0, -0.17), V(0, 0, 0), 0.06, kWhite);
			link3.addCapsule(V(0, 0, 0), V(0.0825, 0, 0), 0.055, kWhite);

			// Elbow drum on joint 4, back towards the forearm (joint 5 at (-0.0825, 0.384, 0)).
			auto& link4 = meshes.emplace_back(pandaMesh("link4")).shapes;
			link4.addCylinder(V(0, 0, -0.06), V(0, 0, 0.06), 0.062, kGrey);
			link4.addCapsule(V(0, 0, 0), V(-0.0825, 0.07, 0), 0.055, kWhite);

			// Forearm: thick lower part, slim strut, wrist column up to joint 6 at the origin.
			auto& link5 = meshes.emplace_back(pandaMesh("link5")).shapes;
			link5.addCapsule(V(0, 0, -0.31), V(0, 0, -0.2), 0.06, kWhite);
			link5.addCapsule(V(0, 0.08, -0.2), V(0, 0.08, -0.06), 0.025, kWhite);
			link5.addCapsule(V(0, 0, -0.13), V(0, 0, -0.02), 0.05, kWhite);

			// Wrist drum on joint 6, offset to joint 7 at (0.088, 0, 0).
			auto& link6 = meshes.emplace_back(pandaMesh("link6")).shapes;
			link6.addCylinder(V(0, 0, -0.07), V(0, 0, 0.02), 0.052, kGrey);
			link6.addCapsule(V(0, 0, 0), V(0.088, 0, 0), 0.045, kWhite);

			// Last link down to the flange face of panda_link8 at z 0.107.
			auto& link7 = meshes.emplace_back(pandaMesh("link7")).shapes;
			link7.addCapsule(V(0, 0, -0.04), V(0, 0, 0.06), 0.045, kWhite);
			link7.addCylinder(V(0, 0, 0.06), V(0, 0, 0.107), 0.035, kGrey);

			// Left finger, opening along +y from the hand's centre plane; the right finger
			// shows the same mesh turned by pi about z.
			auto& finger = meshes.emplace_back(pandaMesh("finger")).shapes;
			finger.addBox(boxPose(V(0, 0.0185, 0.011)), V(0.022, 0.015, 0.020), kDark);
			finger.addBox(boxPose(V(0, 0.0068, 0.0022)), V(0.022, 0.0088, 0.0038), kDark);
			finger.addBox(boxPose(V(0, 0.0159, 0.02835), kPi / 6.0), V(0.0175, 0.007, 0.0235), kDark);
			finger.addBox(boxPose(V(0, 0.00758, 0.04525)), V(0.0175, 0.0152, 0.0185), kDark);

			// Hand: mounting disc on the flange, body up to the finger base at z 0.0584.
			auto& hand = meshes.emplace_back(pandaMesh("hand")).shapes;
			hand.addCylinder(V(0, 0, 0), V(0, 0, 0.01), 0.035, kGrey);
			hand.addBox(boxPose(V(0, 0, 0.0342)), V(0.06, 0.2, 0.0484), kWhite);
			return meshes;
		}

		// Standard DH figures of one UR model plus the visual offsets of its description and
		// the radii of its shells.
		struct UrModel
		{
			std::string name;
			double d1, a2, a3, d4, d5, d6;
			double shoulderOffset, elbowOffset, wrist1Z, wrist2Z, wrist3Z;
			double base, joint, upperTube, foreTube, wrist;
		};

		RobotMesh urMesh(const UrModel& model, const std::string& name, const V& xyz, const V& rpy)
		{
			return {"universal_robot/ur_description/meshes/" + model.name + "/visual/" + name + ".ply", urdfOrigin(xyz, rpy), {}};
		}

		// Link frames as in the description: joint axes along each link's z; the upper arm and
		// forearm run along -x (a2, a3 < 0) with their tubes at the shoulder and elbow offsets;
		// the wrist links are drums around their own axes.
		std::vector<RobotMesh> urMeshes(const UrModel& m)
		{
			std::vector<RobotMesh> meshes;
			auto& base = meshes.emplace_back(urMesh(m, "base", V(0, 0, 0), V(0, 0, kPi))).shapes;
			base.addCylinder(V(0, 0, 0), V(0, 0, m.d1 - m.joint), m.base, kUrTube);

			auto& shoulder = meshes.emplace_back(urMesh(m, "shoulder", V(0, 0, 0), V(0, 0, kPi))).shapes;
			shoulder.addCylinder(V(0, 0, -m.joint), V(0, 0, m.joint), m.joint, kUrCover);

			auto& wrist3 = meshes.emplace_back(urMesh(m, "wrist3", V(0, 0, m.wrist3Z), V(kPi / 2, 0, 0))).shapes;
			wrist3.addCylinder(V(0, 0, -m.d6), V(0, 0, -0.01), m.wrist, kUrCover);
			wrist3.addCylinder(V(0, 0, -0.01), V(0, 0, 0), 0.7 * m.wrist, kUrTube);

			auto& wrist2 = meshes.emplace_back(urMesh(m, "wrist2", V(0, 0, m.wrist2Z), V(0, 0, 0))).shapes;
			wrist2.addCylinder(V(0, 0, -m.d5), V(0, 0, m.wrist), m.wrist, kUrCover);

			auto& wrist1 = meshes.emplace_back(urMesh(m, "wrist1", V(0, 0, m.wrist1Z), V(kPi / 2, 0, 0))).shapes;
			wrist1.addCylinder(V(0, 0, m.elbowOffset - m.d4 - m.foreTube), V(0, 0, m.wrist), m.wrist, kUrCover);

			auto& forearm = meshes.emplace_back(urMesh(m, "forearm", V(0, 0, m.elbowOffset), V(kPi / 2, 0, -kPi / 2))).shapes;
			forearm.addCylinder(V(0, 0, m.elbowOffset - m.foreTube), V(0, 0, m.shoulderOffset + m.upperTube), 0.85 * m.joint, kUrCover);
			forearm.addCylinder(V(0, 0, m.elbowOffset), V(m.a3, 0, m.elbowOffset), m.foreTube, kUrTube);

			auto& upperarm = meshes.emplace_back(urMesh(m, "upperarm", V(0, 0, m.shoulderOffset), V(kPi / 2, 0, -kPi / 2))).shapes;
			upperarm.addCylinder(V(0, 0, 0), V(0, 0, m.shoulderOffset + m.upperTube), m.joint, kUrCover);
			upperarm.addCylinder(V(0, 0, m.shoulderOffset), V(m.a2, 0, m.shoulderOffset), m.upperTube, kUrTube);
			return meshes;
		}

		const std::vector<UrModel>& urModels()
		{
			static const std::vector<UrModel> models = {
				{"ur5", 0.089159, -0.425, -0.39225, 0.10915, 0.09465, 0.0823, 0.13585, 0.0165, -0.093, -0.095, -0.0818,
				 0.075, 0.06, 0.045, 0.038, 0.045},
				{"ur5e", 0.1625, -0.425, -0.3922, 0.1333, 0.0997, 0.0996, 0.138, 0.007, -0.127, -0.0997, -0.0989,
				 0.075, 0.062, 0.045, 0.038, 0.045},
				{"ur10", 0.1273, -0.612, -0.5723, 0.163941, 0.1157, 0.0922, 0.220941, 0.049042, -0.1149, -0.1158, -0.0922,
				 0.09, 0.075, 0.055, 0.045, 0.047},
				{"ur10e", 0.1807, -0.6127, -0.57155, 0.17415, 0.11985, 0.11655, 0.1762, 0.0393, -0.135, -0.12, -0.1168,
				 0.09, 0.075, 0.055, 0.045, 0.047},
			};
			return models;
		}
	}

	std::vector<RobotMesh> builtInRobotMeshes()
	{
		std::vector<RobotMesh> meshes = pandaMeshes();
		for (const UrModel& model : urModels())
		{
			for (RobotMesh& mesh : urMeshes(model))
			{
				meshes.push_back(std::move(mesh));
			}
		}
		return meshes;
	}
}
