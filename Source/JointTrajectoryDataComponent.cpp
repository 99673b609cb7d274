/*
 * Stores a list of joint vectors and carries it through the host's properties and back. Writing
 * puts the two counts beside one indexed child per vector; reading takes the counts first, since
 * they alone decide which child and element keys are looked up. Both directions run the base
 * class's part first, so that part is handled even when the vectors are skipped. The robot pointer
 * takes no part in saving, loading or comparing.
 */
#include "JointTrajectoryDataComponent.h"

#include <Core/Log.h>
#include <Core/Properties.h>

#include <cstdint>

namespace Vantorel::Robotics
{
	// Copies the vectors but keeps only the robot's address, so the robot must outlive any use of
	// the pointer that robot() hands out.
	JointTrajectoryDataComponent::JointTrajectoryDataComponent(const RobotInstance* robot, const std::vector<Eigen::VectorXd>& positions)
		: m_robot(robot)
		, m_positions(positions)
	{
	}

	JointTrajectoryDataComponent::~JointTrajectoryDataComponent() = default;

	std::string JointTrajectoryDataComponent::id() const
	{
		return "JointPositionDataComponent";
	}

	void JointTrajectoryDataComponent::configuration(Vantorel::Properties* properties) const
	{
		DataComponent::configuration(properties);
		if (!properties || m_positions.empty())
			return;
		properties->setParam("numPositions", static_cast<std::uint64_t>(m_positions.size()));
		// The joint count comes from the first vector alone, and configure applies it to every
		// child, so a list survives saving and loading only if its vectors share one length.
		properties->setParam("numJoints", static_cast<std::int64_t>(m_positions.front().size()));
		for (std::size_t i = 0; i < m_positions.size(); ++i)
		{
			Vantorel::Properties* child = properties->addSubProperties(std::to_string(i));
			const Eigen::VectorXd& position = m_positions[i];
			for (Eigen::Index j = 0; j < position.size(); ++j)
				child->setParam(std::to_string(j), position[j]);
		}
	}

	void JointTrajectoryDataComponent::configure(const Vantorel::Properties* properties)
	{
		DataComponent::configure(properties);
		if (!properties)
			return;
		int numPositions = 0;
		int numJoints = 0;
		if (!properties->param("numPositions", numPositions) || !properties->param("numJoints", numJoints))
			return;
		// Zero passes: with 0 positions the loop is skipped and the empty list replaces the
		// earlier vectors.
		if (numPositions < 0 || numJoints < 0)
		{
			VANTOREL_LOG(3, "JointTrajectoryDataComponent",
				"Ignoring a joint trajectory with " << numPositions << " positions of " << numJoints << " joints");
			return;
		}

		// Read into a new list so that a broken layout leaves the earlier vectors in place.
		std::vector<Eigen::VectorXd> positions;
		// A missing element key repeats the element read before it in this call.
		double value = 0.0;
		for (int d = 0; d < numPositions; ++d)
		{
			const Vantorel::Properties* child = properties->subProperties(std::to_string(d));
			if (!child)
			{
				VANTOREL_LOG(3, "JointTrajectoryDataComponent",
					"Ignoring a joint trajectory whose position " << d << " of " << numPositions << " is missing");
				return;
			}
			Eigen::VectorXd position(numJoints);
			for (int j = 0; j < numJoints; ++j)
			{
				child->param(std::to_string(j), value);
				position[j] = value;
			}
			positions.push_back(std::move(position));
		}
		m_positions = std::move(positions);
	}

	bool JointTrajectoryDataComponent::operator==(const JointTrajectoryDataComponent& other) const
	{
		if (m_positions.size() != other.m_positions.size())
			return false;
		for (std::size_t i = 0; i < m_positions.size(); ++i)
		{
			const Eigen::VectorXd& mine = m_positions[i];
			const Eigen::VectorXd& theirs = other.m_positions[i];
			// Must precede the element loop, which indexes both vectors by the size of the first.
			if (mine.size() != theirs.size())
				return false;
			// Element-wise ==, so that a NaN is unequal to everything, itself included.
			for (Eigen::Index j = 0; j < mine.size(); ++j)
				if (!(mine[j] == theirs[j]))
					return false;
		}
		return true;
	}
}
