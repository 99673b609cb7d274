#pragma once
// The plug-in's algorithms, as the host offers them.

#include <Lib/AlgorithmFactory.h>

namespace Vantorel::Robotics
{
	/// The algorithm factory "Robotics": its constructor registers every algorithm of the
	/// plug-in, in a fixed order, under "Robotics.<identifier>" and a "category;name" text
	/// (0 and no default configuration for each). Nothing is registered or removed later.
	///
	/// Threads: built on the thread that initialises the plug-in; afterwards only read.
	class RoboticsAlgorithmFactory : public Vantorel::AlgorithmFactory
	{
	public:
		static constexpr const char* NAME = "Robotics";

		RoboticsAlgorithmFactory();
		~RoboticsAlgorithmFactory() override;
	};
}
