#pragma once
// Time-stamped robot poses: the elements of robot trajectories.

#include <Eigen/Geometry>

#include <memory>
#include <set>

namespace Vantorel::Robotics
{
	/// A moment of a robot trajectory. The time is in the unit the trajectory's user chooses
	/// (seconds as a rule); a conversion to a tracking sequence passes it on unchanged as the
	/// sample's time stamp. Poses are ordered by time, and a trajectory holds at most one pose
	/// per time.
	class RobotPose
	{
	public:
		RobotPose() = default;
		explicit RobotPose(double time) : time(time) {}
		RobotPose(const RobotPose&) = default;
		RobotPose& operator=(const RobotPose&) = default;
		virtual ~RobotPose();

		/// Whether this pose comes strictly before `other`; false for equal times and whenever
		/// a time is NaN.
		virtual bool operator<(const RobotPose& other) const;

		double time = 0.0;
	};

	/// A robot pose given as the effector's pose in the robot's world frame (translation in
	/// millimetres).
	class RobotCartesianPose : public RobotPose
	{
	public:
		RobotCartesianPose() = default;
		RobotCartesianPose(double time, const Eigen::Isometry3d& pose) : RobotPose(time), pose(pose) {}
		RobotCartesianPose(const RobotCartesianPose&) = default;
		RobotCartesianPose& operator=(const RobotCartesianPose&) = default;
		~RobotCartesianPose() override;

		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	};

	/// Orders owned poses by time (through `RobotPose::operator<`); pointers must not be null.
	struct RobotPoseTimeOrder
	{
		bool operator()(const std::unique_ptr<RobotPose>& a, const std::unique_ptr<RobotPose>& b) const { return *a < *b; }
	};

	/// Owned poses in time order, at most one per time.
	using RobotPoseSet = std::set<std::unique_ptr<RobotPose>, RobotPoseTimeOrder>;
}
