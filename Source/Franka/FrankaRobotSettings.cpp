/*
 * Turns controller, collision and load settings into the robot library's fixed-size arrays and
 * sends them through the `franka::Robot` passed in. The functions keep no state and take no lock,
 * so the caller must keep other threads off the robot. Parameters are read before the one setter
 * call, so an unreadable one leaves the robot unchanged.
 */
#include "Franka/FrankaRobotSettings.h"

#include "ControllerConstants.h"

#include <Core/Log.h>

#include <franka/robot.h>

#include <array>
#include <stdexcept>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "Robotics.FrankaRunner";

		template <std::size_t N>
		std::array<double, N> filled(double value)
		{
			std::array<double, N> values;
			values.fill(value);
			return values;
		}
	}

	franka::ControllerMode applyNativeController(franka::Robot& robot, const ControllerConfiguration& configuration)
	{
		if (configuration.name == CONTROLLER_NATIVE_CARTESIAN_IMPEDANCE)
		{
			Eigen::Vector3d translational;
			Eigen::Vector3d rotational;
			const bool hasTranslational = configuration.parameters.param(PARAMETER_TRANSLATIONAL_STIFFNESS, translational);
			const bool hasRotational = configuration.parameters.param(PARAMETER_ROTATIONAL_STIFFNESS, rotational);
			if (!hasTranslational || !hasRotational)
				throw std::runtime_error("Could not set Cartesian impedance parameters");
			// Translation comes first, then rotation: (1, 2, 3) and (4, 5, 6) become {1, 2, 3, 4,
			// 5, 6}.
			robot.setCartesianImpedance({translational.x(), translational.y(), translational.z(), rotational.x(), rotational.y(), rotational.z()});
			return franka::ControllerMode::kCartesianImpedance;
		}
		if (configuration.name == CONTROLLER_NATIVE_JOINT_IMPEDANCE)
		{
			double stiffness = 0.0;
			if (!configuration.parameters.param(PARAMETER_STIFFNESS, stiffness))
				throw std::runtime_error("Could not set Cartesian impedance parameters");
			robot.setJointImpedance(filled<7>(stiffness));
			return franka::ControllerMode::kJointImpedance;
		}
		VANTOREL_LOG(4, kCategory, "Unknown native controller " << configuration.name << "; using native Cartesian impedance");
		return franka::ControllerMode::kCartesianImpedance;
	}

	bool applyCollisionPreset(franka::Robot& robot, CollisionDetectionPreset preset)
	{
		switch (preset)
		{
		case CollisionDetectionPreset::Off:
		case CollisionDetectionPreset::Compliant:
			// Lower and upper thresholds are equal, which leaves no band where a contact is
			// reported without a collision reflex.
			robot.setCollisionBehavior(filled<7>(100.0), filled<7>(100.0), filled<6>(100.0), filled<6>(100.0));
			return true;
		case CollisionDetectionPreset::Careful:
			// This overload takes the acceleration-phase pair before the nominal pair, first for
			// the seven joint torques, then for the six Cartesian forces.
			robot.setCollisionBehavior(filled<7>(20.0), filled<7>(20.0), filled<7>(10.0), filled<7>(10.0), filled<6>(20.0), filled<6>(20.0),
				filled<6>(10.0), filled<6>(10.0));
			return true;
		}
		// Reached only by a value that matches no case; the robot keeps its thresholds.
		return false;
	}

	void applyLoad(franka::Robot& robot, double mass, const Eigen::Vector3d& centreOfMass, const Eigen::Matrix3d& inertia)
	{
		std::array<double, 3> com;
		Eigen::Map<Eigen::Vector3d>(com.data()) = centreOfMass;
		std::array<double, 9> inertiaValues;
		// The map writes column by column, the order the library expects: inertia(0, 1) lands at
		// index 3.
		Eigen::Map<Eigen::Matrix3d>(inertiaValues.data()) = inertia;
		robot.setLoad(mass, com, inertiaValues);
	}
}
