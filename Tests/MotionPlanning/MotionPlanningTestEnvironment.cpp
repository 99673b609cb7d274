// The suite's environment: the built-in robot files, which several tests read, are reached
// through robres:// locations that the plug-in's start-up makes readable.

#include "Files/PathHandler.h"

#include <gtest/gtest.h>

namespace
{
	class PathHandlerEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { Vantorel::Robotics::IO::registerDefaultPathHandlers(); }
	};
	[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PathHandlerEnvironment);
}
