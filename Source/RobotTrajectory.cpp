#include "RobotTrajectory.h"

#include "JointTrajectoryDataComponent.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Lib/TrackingSequence.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantorel::Robotics
{
	namespace
	{
		bool validIndex(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }

		/// The time that orders a trajectory in a list; one without poses goes after all others.
		double startTime(const RobotTrajectory& trajectory)
		{
			const auto ends = trajectory.firstAndLastPose();
			return ends ? ends->first->time : std::numeric_limits<double>::infinity();
		}
	}

	// RobotTrajectory

	RobotTrajectory::~RobotTrajectory() = default;

	bool RobotTrajectory::addPose(std::unique_ptr<RobotPose> pose)
	{
		// A NaN time compares neither before nor after any other and would break the order.
		if (!pose || std::isnan(pose->time) || !acceptsPose(*pose))
			return false;
		const auto place = std::lower_bound(m_poses.begin(), m_poses.end(), pose, RobotPoseTimeOrder());
		if (place != m_poses.end() && !(*pose < **place))
			return false;
		m_poses.insert(place, std::move(pose));
		return true;
	}

	bool RobotTrajectory::removePose(int index)
	{
		if (!validIndex(index, m_poses.size()))
			return false;
		m_poses.erase(m_poses.begin() + index);
		return true;
	}

	const RobotPose* RobotTrajectory::poseAtIndex(int index) const
	{
		return validIndex(index, m_poses.size()) ? m_poses[static_cast<std::size_t>(index)].get() : nullptr;
	}

	std::optional<std::pair<const RobotPose*, const RobotPose*>> RobotTrajectory::firstAndLastPose() const
	{
		if (m_poses.empty())
			return std::nullopt;
		return std::make_pair(m_poses.front().get(), m_poses.back().get());
	}

	bool RobotTrajectory::containsTime(double time) const
	{
		return !m_poses.empty() && m_poses.front()->time <= time && time <= m_poses.back()->time;
	}

	bool RobotTrajectory::isOutsideTimeRange(double time) const { return !containsTime(time); }

	RobotPoseSet RobotTrajectory::samplePoses(int count) const
	{
		RobotPoseSet samples;
		if (m_poses.empty() || count < 1)
			return samples;
		const double first = m_poses.front()->time;
		const double last = m_poses.back()->time;
		if (count == 1)
		{
			if (auto pose = poseAt(first))
				samples.insert(std::move(pose));
			return samples;
		}
		for (int i = 0; i < count; ++i)
		{
			// The last sample is the last pose's time exactly, free of rounding.
			const double time = i == count - 1 ? last : i * (last - first) / (count - 1) + first;
			if (auto pose = poseAt(time))
				samples.insert(std::move(pose)); // a time already present is dropped
		}
		return samples;
	}

	// LinearCartesianTrajectory

	LinearCartesianTrajectory::LinearCartesianTrajectory(std::shared_ptr<const RobotInstance> robotInstance)
		: m_robotInstance(std::move(robotInstance))
	{
	}

	LinearCartesianTrajectory::~LinearCartesianTrajectory() = default;

	bool LinearCartesianTrajectory::acceptsPose(const RobotPose& pose) const { return dynamic_cast<const RobotCartesianPose*>(&pose) != nullptr; }

	std::unique_ptr<RobotPose> LinearCartesianTrajectory::poseAt(double time) const
	{
		if (!containsTime(time))
			return nullptr;
		int lo = 0;
		int hi = static_cast<int>(numberOfPoses()) - 1;
		while (hi - lo > 1)
		{
			const int mid = (hi + lo) / 2;
			const double midTime = poseAtIndex(mid)->time;
			if (midTime == time)
			{
				lo = hi = mid;
				break;
			}
			if (time > midTime)
				lo = mid;
			else
				hi = mid;
		}
		// A time that equals a bracketing pose's is that pose, so the end of a trajectory keeps
		// its own orientation instead of the one before it.
		if (poseAtIndex(lo)->time == time)
			hi = lo;
		else if (poseAtIndex(hi)->time == time)
			lo = hi;

		const auto* earlier = dynamic_cast<const RobotCartesianPose*>(poseAtIndex(lo));
		const auto* later = dynamic_cast<const RobotCartesianPose*>(poseAtIndex(hi));
		if (!earlier || !later)
		{
			// Only a subclass that accepts other poses gets here.
			VANTOREL_LOG(4, "", "Invalid pose at index " << (earlier ? hi : lo) << " for time " << time);
			return nullptr;
		}
		if (earlier == later)
			return std::make_unique<RobotCartesianPose>(*earlier);

		const double s = (time - earlier->time) / (later->time - earlier->time);
		Eigen::Isometry3d pose = earlier->pose;
		pose.translation() = earlier->pose.translation() + s * (later->pose.translation() - earlier->pose.translation());
		return std::make_unique<RobotCartesianPose>(time, pose);
	}

	std::unique_ptr<Vantorel::TrackingSequence> LinearCartesianTrajectory::toTrackingSequence(int numberOfSamples) const
	{
		if (!m_robotInstance)
			return nullptr;
		// The synchronous solver serialises its own work and changes nothing the instance shows;
		// the trajectory holds the instance as const only because it never configures it.
		auto& solverInstance = const_cast<RobotInstance&>(*m_robotInstance);

		auto sequence = std::make_unique<Vantorel::TrackingSequence>(std::string());
		// Every sample starts from the limits' midpoints, the default seed; the joints beside the
		// chain (a gripper's fingers) keep those values, so that each entry is a whole tree vector.
		const Eigen::VectorXd midpoints = m_robotInstance->robotModelRef()->validJointState(RobotModel::Midpoints).position.measured;
		const RobotPoseSet samples = samplePoses(numberOfSamples);
		std::vector<Eigen::VectorXd> positions;
		positions.reserve(samples.size());
		for (const auto& sample : samples)
		{
			// poseAt makes only Cartesian poses.
			const auto& cartesian = static_cast<const RobotCartesianPose&>(*sample);
			sequence->add(cartesian.pose.matrix(), cartesian.time);
			auto solution = solverInstance.inverseKinematicsForTree(cartesian.pose, midpoints);
			if (!solution)
				return nullptr;
			positions.push_back(std::move(*solution));
		}
		sequence->components().addDataComponent(std::make_unique<JointTrajectoryDataComponent>(m_robotInstance.get(), positions));
		return sequence;
	}

	// RobotTrajectoryList

	bool RobotTrajectoryList::addTrajectory(std::unique_ptr<RobotTrajectory> trajectory)
	{
		if (!trajectory || trajectory->numberOfPoses() == 0)
			return false;
		const double start = startTime(*trajectory);
		const bool taken = std::any_of(m_trajectories.begin(), m_trajectories.end(),
			[start](const std::unique_ptr<RobotTrajectory>& present) { return startTime(*present) == start; });
		if (taken)
			return false;
		m_trajectories.push_back(std::move(trajectory));
		sortByStartTime();
		return true;
	}

	RobotTrajectory* RobotTrajectoryList::trajectoryAtIndex(int index)
	{
		if (!validIndex(index, m_trajectories.size()))
			return nullptr;
		// A caller may have changed a trajectory's poses since the last access.
		sortByStartTime();
		return m_trajectories[static_cast<std::size_t>(index)].get();
	}

	std::pair<double, double> RobotTrajectoryList::timeRange() const
	{
		std::optional<std::pair<double, double>> range;
		for (const auto& trajectory : m_trajectories)
		{
			const auto ends = trajectory->firstAndLastPose();
			if (!ends)
				continue;
			if (!range)
				range.emplace(ends->first->time, ends->second->time);
			range->first = std::min(range->first, ends->first->time);
			range->second = std::max(range->second, ends->second->time);
		}
		return range.value_or(std::make_pair(0.0, 0.0));
	}

	bool RobotTrajectoryList::containsTime(double time) const
	{
		const bool anyPose = std::any_of(m_trajectories.begin(), m_trajectories.end(),
			[](const std::unique_ptr<RobotTrajectory>& trajectory) { return trajectory->numberOfPoses() > 0; });
		if (!anyPose)
			return false;
		const auto [first, last] = timeRange();
		return first <= time && time <= last;
	}

	std::unique_ptr<RobotPose> RobotTrajectoryList::poseAt(double) const { return nullptr; }

	void RobotTrajectoryList::sortByStartTime()
	{
		std::stable_sort(m_trajectories.begin(), m_trajectories.end(),
			[](const std::unique_ptr<RobotTrajectory>& a, const std::unique_ptr<RobotTrajectory>& b) { return startTime(*a) < startTime(*b); });
	}
}
