/*
 * Answers queries about a base-to-tip list of segments from the vector copied at construction. No
 * method here changes that vector, so a segment keeps its position for the life of the chain.
 */
#include "Model/RobotChain.h"

namespace Vantorel::Robotics
{
	RobotChain::RobotChain(const std::vector<std::shared_ptr<const RobotSegment>>& segments) : m_segments(segments)
	{
	}

	std::pair<std::shared_ptr<const RobotSegment>, std::shared_ptr<const RobotSegment>> RobotChain::bounds() const
	{
		return {m_segments.front(), m_segments.back()};
	}

	std::pair<std::string, std::string> RobotChain::boundsNames() const
	{
		return {m_segments.front()->name(), m_segments.back()->name()};
	}

	int RobotChain::indexOfSegment(const std::string& name) const
	{
		for (std::size_t i = 0; i < m_segments.size(); ++i)
		{
			if (m_segments[i]->name() == name)
				return static_cast<int>(i);
		}
		return -1;
	}

	std::vector<std::shared_ptr<const RobotJoint>> RobotChain::joints(bool activeOnly) const
	{
		std::vector<std::shared_ptr<const RobotJoint>> result;
		result.reserve(m_segments.size());
		for (const auto& segment : m_segments)
		{
			// With `activeOnly` the result can be shorter than the chain, so its positions need
			// not match `indexOfSegment`: joints fixed, movable, fixed give one entry, at 0, for
			// segment 1.
			if (!activeOnly || segment->joint()->type() != RobotJoint::Fixed)
				result.push_back(segment->joint());
		}
		return result;
	}
}
