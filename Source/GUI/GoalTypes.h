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
	// The goal panel registers both with Qt, as "Vantorel::Robotics::JointPosition" and
	// "isom3", for its queued connections.
}

Q_DECLARE_METATYPE(Vantorel::Robotics::JointPosition)
Q_DECLARE_METATYPE(Vantorel::Robotics::isom3)

