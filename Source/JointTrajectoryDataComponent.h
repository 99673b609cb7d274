#pragma once
// The joint-space trajectory behind a data object such as a tracking sequence of poses.

#include <Lib/DataComponent.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// The host data component "JointPositionDataComponent": joint-position vectors in
	/// trajectory order (radians, millimetres for prismatic joints) and the robot they belong
	/// to. Saved through the host's properties as "numPositions", "numJoints" and one child per
	/// vector named by its index, holding one value per joint under the joint's index. The robot
	/// is neither owned nor saved. Belongs to the thread that owns its data object.
	class JointTrajectoryDataComponent : public Vantorel::DataComponent<JointTrajectoryDataComponent>
	{
	public:
		JointTrajectoryDataComponent() = default;
		JointTrajectoryDataComponent(const RobotInstance* robot, const std::vector<Eigen::VectorXd>& positions);
		JointTrajectoryDataComponent(const JointTrajectoryDataComponent&) = default;
		JointTrajectoryDataComponent(JointTrajectoryDataComponent&&) = default;
		JointTrajectoryDataComponent& operator=(const JointTrajectoryDataComponent&) = default;
		JointTrajectoryDataComponent& operator=(JointTrajectoryDataComponent&&) = default;
		~JointTrajectoryDataComponent() override;

		/// Replaces the vectors by those of a complete saved layout. A layout without one of the
		/// counts, with a negative count or with a missing vector is not applied (the latter two
		/// with a warning): the earlier vectors stay.
		void configure(const Vantorel::Properties* properties) override;
		/// Writes nothing of its own when there are no vectors.
		void configuration(Vantorel::Properties* properties) const override;

		std::string id() const override;

		std::vector<Eigen::VectorXd> trajectory() const { return m_positions; }
		/// May be null.
		const RobotInstance* robot() const { return m_robot; }

		/// Same vectors, element by element and exactly (NaN never equal); the robot is not compared.
		bool operator==(const JointTrajectoryDataComponent& other) const;

	private:
		const RobotInstance* m_robot = nullptr;
		std::vector<Eigen::VectorXd> m_positions;
	};
}
