#pragma once
// Robot trajectories made of time-stamped poses, and lists of trajectories.

#include "RobotPose.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Vantorel
{
	class TrackingSequence;
}

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// An ordered set of owned poses, at most one per time, that a concrete kind interpolates
	/// (`poseAt`), samples and turns into a host tracking sequence. A concrete kind decides which
	/// poses it accepts. Indices count poses in time order from 0.
	///
	/// A plain value: not copyable, used by one thread at a time.
	class RobotTrajectory
	{
	public:
		RobotTrajectory() = default;
		RobotTrajectory(const RobotTrajectory&) = delete;
		RobotTrajectory& operator=(const RobotTrajectory&) = delete;
		virtual ~RobotTrajectory();

		/// Inserts the pose in time order. False, and the pose destroyed, for an empty pointer, a
		/// NaN time, a time already present or a pose that `acceptsPose` refuses.
		virtual bool addPose(std::unique_ptr<RobotPose> pose);
		/// Erases the pose at `index`; false for an index outside [0, numberOfPoses()).
		virtual bool removePose(int index);
		/// `numberOfSamples` samples of the trajectory as a tracking sequence; empty when the
		/// conversion fails.
		virtual std::unique_ptr<Vantorel::TrackingSequence> toTrackingSequence(int numberOfSamples) const = 0;
		virtual bool acceptsPose(const RobotPose& pose) const = 0;
		/// A new pose at `time`; empty outside the trajectory's time range.
		virtual std::unique_ptr<RobotPose> poseAt(double time) const = 0;

		std::uint64_t numberOfPoses() const { return m_poses.size(); }
		/// Null for an index outside [0, numberOfPoses()).
		const RobotPose* poseAtIndex(int index) const;
		/// The earliest and the latest pose (the same one for a single pose); empty without poses.
		std::optional<std::pair<const RobotPose*, const RobotPose*>> firstAndLastPose() const;
		/// Whether there are poses and earliest ≤ time ≤ latest.
		bool containsTime(double time) const;
		/// The opposite of `containsTime`.
		bool isOutsideTimeRange(double time) const;
		/// `poseAt` at `count` evenly spaced times from the earliest to the latest pose, both
		/// included; one sample is the earliest pose. Empty for no poses or a count below 1.
		RobotPoseSet samplePoses(int count) const;

	private:
		/// In strictly increasing time order, never null.
		std::vector<std::unique_ptr<RobotPose>> m_poses;
	};

	/// A trajectory of `RobotCartesianPose`s (world frame, millimetres) between which the
	/// position moves linearly in time while the orientation stays that of the earlier pose.
	/// The robot instance solves the inverse kinematics of the tracking-sequence conversion;
	/// the trajectory keeps it alive.
	class LinearCartesianTrajectory : public RobotTrajectory
	{
	public:
		explicit LinearCartesianTrajectory(std::shared_ptr<const RobotInstance> robotInstance);
		~LinearCartesianTrajectory() override;

		/// Only `RobotCartesianPose`s.
		bool acceptsPose(const RobotPose& pose) const override;
		/// A `RobotCartesianPose` at `time`: a copy of the pose at exactly that time, else the
		/// linear blend of the two poses around it.
		std::unique_ptr<RobotPose> poseAt(double time) const override;
		/// A sequence named "" with one sample per entry of `samplePoses(numberOfSamples)` (its
		/// pose matrix, its time as time stamp) and a `JointTrajectoryDataComponent` holding the
		/// inverse-kinematics solution of every sample (each solved from the joint-limit
		/// midpoints). Empty when one sample has no solution or there is no instance.
		std::unique_ptr<Vantorel::TrackingSequence> toTrackingSequence(int numberOfSamples) const override;

		std::shared_ptr<const RobotInstance> robotInstance() const { return m_robotInstance; }

	private:
		std::shared_ptr<const RobotInstance> m_robotInstance;
	};

	/// Trajectories ordered by the time of their first pose, no two starting at the same time.
	/// The order is taken anew at every access, so trajectories changed through
	/// `trajectoryAtIndex` stay in place. A plain value, used by one thread at a time.
	class RobotTrajectoryList
	{
	public:
		/// Inserts in order of start time. False, and the trajectory destroyed, for an empty
		/// pointer, a trajectory without poses (it has no start time) or one whose start time
		/// equals that of a trajectory present.
		bool addTrajectory(std::unique_ptr<RobotTrajectory> trajectory);
		std::uint64_t numberOfTrajectories() const { return m_trajectories.size(); }
		/// The index-th trajectory by start time (trajectories emptied since their insertion come
		/// last); null for an index outside [0, numberOfTrajectories()).
		RobotTrajectory* trajectoryAtIndex(int index);
		/// From the earliest pose to the latest pose of all trajectories; (0, 0) without poses.
		std::pair<double, double> timeRange() const;
		/// Whether some trajectory has poses and the time lies within `timeRange`, bounds included.
		bool containsTime(double time) const;
		/// Always empty: a list does not interpolate between its trajectories.
		std::unique_ptr<RobotPose> poseAt(double time) const;

	private:
		void sortByStartTime();

		std::vector<std::unique_ptr<RobotTrajectory>> m_trajectories;
	};
}
