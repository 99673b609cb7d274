#include "Files/PathHandler.h"

#include <gtest/gtest.h>

namespace
{
	/// The Panda models are read from robres:// locations, which the plug-in's start-up makes
	/// readable; these tests start nothing else of the plug-in.
	class PathHandlerEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { Vantorel::Robotics::IO::registerDefaultPathHandlers(); }
	};
	[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PathHandlerEnvironment);
}
