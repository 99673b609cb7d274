#pragma once
// The values the goal panel and its sub-panels exchange through Qt signals and slots.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <QtCore/QMetaType>

namespace Vantorel::Robotics
{
	/// The joint positions of a robot state: one entry per active joint of the model, in model
	/// order; radians for rotational joints, millimetres for prismatic ones.
	using JointPosition = Eigen::VectorXd;
	/// A rigid transform with its translation in millimetres.
	using isom3 = Eigen::Isometry3d;
}

Q_DECLARE_METATYPE(Vantorel::Robotics::JointPosition)
Q_DECLARE_METATYPE(Vantorel::Robotics::isom3)

// After the declarations above: registering instantiates them.
namespace Vantorel::Robotics
{
	/// Registers both with Qt under the names queued connections use,
	/// "Vantorel::Robotics::JointPosition" and "isom3". Idempotent.
	inline void registerGoalMetaTypes()
	{
		qRegisterMetaType<JointPosition>("Vantorel::Robotics::JointPosition");
		qRegisterMetaType<isom3>("isom3");
	}
}
