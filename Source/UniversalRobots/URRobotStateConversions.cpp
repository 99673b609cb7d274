#include "UniversalRobots/URRobotStateConversions.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/DateTime.h>
#include <Core/Log.h>

#include <ur_rtde/extensions.h>
#include <ur_rtde/robot_state.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Within this angle of a half turn the axis comes from the symmetric part of the
		/// rotation: there the closed form, which divides the antisymmetric part by sin(angle)
		/// and takes the angle from an arc cosine near -1, loses precision (1e-11 at this gap,
		/// growing as the square of its inverse).
		constexpr double kNearHalfTurn = 1e-2;

		/// Seconds on the controller's clock as whole milliseconds, truncated; 0 for a negative
		/// or NaN time, the largest value for one beyond it.
		std::uint64_t toMilliseconds(double seconds)
		{
			const double milliseconds = seconds * 1000.0;
			if (!(milliseconds >= 0.0))
				return 0;
			if (milliseconds >= 18446744073709551615.0)
				return std::numeric_limits<std::uint64_t>::max();
			return static_cast<std::uint64_t>(milliseconds);
		}

		/// The rotation vector of a half turn, or of a turn close to it.
		Eigen::Vector3d nearHalfTurn(const Eigen::Matrix3d& r)
		{
			const Eigen::Vector3d antisymmetric(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
			const double cosine = std::clamp((r.trace() - 1.0) * 0.5, -1.0, 1.0);
			const double angle = std::atan2(0.5 * antisymmetric.norm(), cosine);
			// The symmetric part is cos(angle) I + (1 - cos(angle)) a aᵀ: the column of a aᵀ with
			// the largest diagonal entry is the axis, scaled, with the best precision.
			const Eigen::Matrix3d axisOuter = (0.5 * (r + r.transpose()) - cosine * Eigen::Matrix3d::Identity()) / (1.0 - cosine);
			Eigen::Index column = 0;
			axisOuter.diagonal().maxCoeff(&column);
			Eigen::Vector3d axis = axisOuter.col(column).normalized();
			// The antisymmetric part is 2 sin(angle) a: it tells the axis' sign until the half
			// turn itself, where both signs give the same rotation.
			if (axis.dot(antisymmetric) < 0.0)
				axis = -axis;
			return angle * axis;
		}

		/// The flange and effector states of one TCP pose (robot base, mm).
		struct FramePair
		{
			Eigen::Isometry3d flange;
			Eigen::Isometry3d effector;
		};
	}

	Eigen::Isometry3d URPoseToIsom3(const std::vector<double>& urPose)
	{
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		if (urPose.size() < 6)
		{
			LOG_ERROR("", "Could not convert a Universal Robot pose to a mat4");
			return pose;
		}
		pose.translation() = Eigen::Vector3d(urPose[0], urPose[1], urPose[2]) * 1000.0;
		const Eigen::Vector3d r(urPose[3], urPose[4], urPose[5]);
		const double angle = r.norm();
		if (r.squaredNorm() > 0.0)
			pose.linear() = Eigen::AngleAxisd(angle, r / angle).toRotationMatrix();
		return pose;
	}

	std::vector<double> isom3ToURPose(const Eigen::Isometry3d& pose)
	{
		const Eigen::Vector3d t = pose.translation() / 1000.0;
		std::vector<double> urPose = {t.x(), t.y(), t.z(), 0.0, 0.0, 0.0};
		const Eigen::Matrix3d r = pose.linear();
		// Rounding can put the cosine just outside [-1, 1]; clamped, a half turn stays one.
		const double angle = std::acos(std::clamp((r(0, 0) + r(1, 1) + r(2, 2) - 1.0) * 0.5, -1.0, 1.0));
		if (angle == 0.0)
			return urPose;
		if (angle > M_PI - kNearHalfTurn)
		{
			const Eigen::Vector3d rotation = nearHalfTurn(r);
			urPose[3] = rotation.x();
			urPose[4] = rotation.y();
			urPose[5] = rotation.z();
			return urPose;
		}
		const double f = 1.0 / (2.0 * std::sin(angle));
		urPose[3] = (r(2, 1) - r(1, 2)) * f * angle;
		urPose[4] = (r(0, 2) - r(2, 0)) * f * angle;
		urPose[5] = (r(1, 0) - r(0, 1)) * f * angle;
		return urPose;
	}

	URRobotState URRobotStateToURRobotState(ur_rtde::RobotState& rtdeState, const std::shared_ptr<const RobotInstance>& instance)
	{
		const std::vector<double> q = rtdeState.getActual_q();
		JointState joints;
		joints.position.measured = Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size()));

		const double timestamp = rtdeState.getTimestamp();
		const std::vector<double> actualTcp = rtdeState.getActual_TCP_pose();
		const std::vector<double> targetTcp = rtdeState.getTarget_TCP_pose();
		const double analogInput0 = ur_rtde::extensions::getTool_analog_input_0(rtdeState);
		const double analogInput1 = ur_rtde::extensions::getTool_analog_input_1(rtdeState);
		const std::uint32_t analogInputTypes = ur_rtde::extensions::getTool_analog_input_types(rtdeState);

		// The controller's TCP is the model's nominal effector, as the Cartesian commands take
		// it. The reported effector is that TCP, the robot's own: a state maps it onto the
		// instance's override when asked for its effector.
		const RobotModel* model = instance ? instance->robotModelRef() : nullptr;
		const Eigen::Isometry3d nominal = model ? model->flange_T_effector_original() : Eigen::Isometry3d::Identity();
		const Eigen::Isometry3d tcpToFlange = nominal.inverse(Eigen::Isometry);
		const auto framesOf = [&](const std::vector<double>& tcpPose) {
			const Eigen::Isometry3d tcp = UR_BASE_ROTATION * URPoseToIsom3(tcpPose);
			return FramePair{tcp * tcpToFlange, tcp};
		};
		const FramePair measured = framesOf(actualTcp);
		std::optional<FramePair> commanded;
		if (!targetTcp.empty())
			commanded = framesOf(targetTcp);

		const std::uint64_t arrival = DateTime::currentMillisecondsSinceEpochUtc();
		CartesianFrames frames;
		frames.flange = CartesianState{CartesianQuantities{measured.flange, std::nullopt, commanded ? std::optional(commanded->flange) : std::nullopt}, std::nullopt};
		frames.effector =
			CartesianState{CartesianQuantities{measured.effector, std::nullopt, commanded ? std::optional(commanded->effector) : std::nullopt}, std::nullopt};

		URRobotState state(instance, joints, frames, toMilliseconds(timestamp), arrival);
		state.analogIoState.input0 = {static_cast<ToolAnalogType>(analogInputTypes & 1u), analogInput0};
		state.analogIoState.input1 = {static_cast<ToolAnalogType>((analogInputTypes >> 1) & 1u), analogInput1};
		return state;
	}
}
