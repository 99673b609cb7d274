#pragma once
// A joint of a robot description, as read from the URDF and SRDF.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Vantorel::Robotics
{
	/// A joint of a model: its name, the segment it carries and the one it hangs from, the
	/// joint it mimics (if any), the SRDF passive flag, its type and its position limits.
	/// Limits are radians for rotational joints and millimetres for prismatic ones.
	/// Immutable once built; shared read-only between threads.
	class RobotJoint
	{
	public:
		enum Type : std::uint16_t
		{
			/// No motion.
			Fixed = 0,
			/// A URDF revolute or continuous joint.
			Rotational = 1,
			/// A URDF prismatic joint.
			Prismatic = 2
		};

		RobotJoint(std::string name, std::string segment, std::string parent, const Type& type, std::pair<double, double> limits, bool passive,
			std::optional<std::string> mimics);

		std::string name() const { return m_name; }
		/// The segment this joint carries (the segment of its child link).
		std::string segment() const { return m_segment; }
		/// The segment this joint hangs from.
		std::string parent() const { return m_parent; }
		/// The joint whose motion this one follows; empty for an independent joint.
		std::optional<std::string> mimics() const { return m_mimics; }
		Type type() const { return m_type; }
		/// Lower and upper position limit: radians, or millimetres for prismatic joints.
		std::pair<double, double> limits() const { return m_limits; }
		/// Whether the joint moves: rotational and prismatic joints do, passive or not.
		bool isActive() const { return m_type == Rotational || m_type == Prismatic; }
		/// Whether the SRDF lists the joint as passive (not actuated).
		bool isPassive() const { return m_passive; }

	private:
		std::string m_name;
		std::string m_segment;
		std::string m_parent;
		std::optional<std::string> m_mimics;
		bool m_passive;
		Type m_type;
		std::pair<double, double> m_limits;
	};
}
