#pragma once
// A simulated robot whose model is read from a URDF/SRDF pair on disk.

#include "FakeRobotControlStream.h"

#include <Core/Parameter.h>

#include <string>

namespace Vantorel::Robotics
{
	/// A `FakeRobotControlStream` of any robot the user describes with a URDF and an SRDF file.
	/// The model is read once, when the stream first makes its robot instance (on the first
	/// `configure`, or on `init`): from then on "Prefix", "URDF", "SRDF" and "Group" are only
	/// kept, changing them does not reload the model. A description that cannot be read or
	/// parsed leaves the stream without instance (logged), and such a stream cannot start.
	///
	/// Threads: as the base; the model is read on the thread that configures or starts the stream.
	class CustomModelFakeRobotControlStream : public FakeRobotControlStream
	{
	public:
		/// A stream of the robot type `robotType` named `name`; no model is read yet.
		CustomModelFakeRobotControlStream(std::string robotType, const std::string& name);
		~CustomModelFakeRobotControlStream() override;

		/// Reads the four description parameters before the base makes the robot instance from
		/// them, then configures as the base does.
		void configure(const Vantorel::Properties* properties) override;

		/// The folder that holds the description.
		Vantorel::Parameter<std::string> prefix{"Prefix", std::string(), this};
		/// The URDF file, relative to the folder.
		Vantorel::Parameter<std::string> urdf{"URDF", std::string(), this};
		/// The SRDF file, relative to the folder.
		Vantorel::Parameter<std::string> srdf{"SRDF", std::string(), this};
		/// The SRDF planning group of the model; empty: the SRDF's first group.
		Vantorel::Parameter<std::string> group{"Group", std::string(), this};

	protected:
		/// Reads the model from the description files and binds a new instance on it; on failure
		/// logs why and leaves the stream without instance.
		void initRobotInstance() override;
	};
}
