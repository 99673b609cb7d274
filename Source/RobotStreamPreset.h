#pragma once
// Presetting the stream that a stream-creation algorithm will make.

#include "RobotEnumerations.h"

#include <string>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	/// What a panel needs of the plug-in's stream-creation algorithm ("Robotics.CreateRobotStream")
	/// to open it for one robot: the stream it will make, set beforehand. A panel that opens the
	/// algorithm by its identifier (the Franka manager's "Create Stream") goes on only with an
	/// algorithm that offers this, so another class registered under the identifier opens nothing;
	/// and it needs no header of the layer that registers the algorithm.
	///
	/// Threads: those of the algorithm that offers it (the host's GUI thread).
	class RobotStreamPreset
	{
	public:
		virtual ~RobotStreamPreset() = default;

		/// Sets the stream type, the robot type (the name of a registered blueprint) and the
		/// stream properties with their attributes, replacing what was held; nothing is made yet.
		virtual void presetStream(RobotStreamType streamType, const std::string& robotType,
			const Vantorel::Properties& streamProperties) = 0;
	};
}
