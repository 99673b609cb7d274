#pragma once
// What the stream-creating panels do with the stream their algorithm made.

#include <Lib/OwningDataList.h>

namespace Vantorel
{
	class ApplicationController;
}

namespace Vantorel::Robotics
{
	/// The identifier of "Robotics;Manage Robot Stream", which the creating panels open on every
	/// stream they make.
	inline constexpr const char* MANAGE_ROBOT_STREAM_ALGORITHM_ID = "Robotics.ManageRobotStream";

	/// Hands the first robot stream of `output` to the application's data model (no name, no
	/// group) and opens the management algorithm on it; the rest of `output` is destroyed.
	/// Without a stream or an application nothing is added. A missing management algorithm
	/// (its registration failed) leaves the stream in the data model all the same.
	void handOverRobotStream(Vantorel::OwningDataList output, Vantorel::ApplicationController* application);
}
