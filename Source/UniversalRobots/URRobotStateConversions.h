#pragma once
// Between the RTDE view of a Universal Robots arm and the system's: pose vectors and
// isometries, and an RTDE state and a `URRobotState`.

#include "UniversalRobots/URRobotState.h"

#include <Eigen/Geometry>

#include <memory>
#include <vector>

namespace ur_rtde
{
	class RobotState;
}

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// The half turn about z between the models' "base_link" (x forward) and the controller's
	/// base frame (x backward); it is its own inverse. Poses from the controller are turned by
	/// it from the left, and so are Cartesian targets sent to it.
	inline const Eigen::Isometry3d UR_BASE_ROTATION = [] {
		Eigen::Isometry3d rotation = Eigen::Isometry3d::Identity();
		rotation.linear() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		return rotation;
	}();

	/// An RTDE pose (x, y, z in metres, then a rotation vector in radians) as an isometry in
	/// millimetres. Values beyond the sixth are ignored; fewer than six log "Could not convert a
	/// Universal Robot pose to a mat4" and give the identity.
	Eigen::Isometry3d URPoseToIsom3(const std::vector<double>& urPose);

	/// An isometry in millimetres as an RTDE pose of six values: metres, and the rotation vector
	/// of angle [0, pi]. Half turns (angle pi) get their axis from the rotation's symmetric part,
	/// so the tool-down orientation diag(1, -1, -1) is (pi, 0, 0), not a zero rotation. The
	/// linear part is taken as a rotation; it is not checked.
	std::vector<double> isom3ToURPose(const Eigen::Isometry3d& pose);

	/// The `URRobotState` of an RTDE state, for `instance`: the measured joint positions, the
	/// device timestamp (RTDE seconds as milliseconds), the arrival time (now) and the analog
	/// inputs, and the flange and effector poses relative to the robot base, measured and
	/// commanded. The controller's TCP is taken to be the model's nominal effector, as the
	/// runner's Cartesian commands take it: flange = TCP × nominal⁻¹, and the reported effector
	/// is the TCP, the robot's own, onto which `RobotState::base_T_effector` maps the instance's
	/// override (giving flange × override). An empty target TCP pose (a recipe without it)
	/// leaves the commanded poses absent.
	///
	/// Reads each value once through its own getter, so the values may come from two packages.
	/// Exceptions of the getters pass on. Callers pass the instance of their stream; an empty
	/// one is taken as identity transforms and logged by the `RobotState` constructor.
	URRobotState URRobotStateToURRobotState(ur_rtde::RobotState& rtdeState, const std::shared_ptr<const RobotInstance>& instance);
}
