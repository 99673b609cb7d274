#pragma once
// A robot stream for tests that drive it by hand. Header only: the suites that include it link
// the plug-in.

#include "RobotStateStream.h"

#include <optional>
#include <string>

namespace Vantorel::Testing
{
	/// A robot stream whose life-cycle hooks all succeed and that does no work of its own: it
	/// publishes only what a test hands to `publishNewData`.
	class PassiveRobotStream : public Robotics::RobotStateStream
	{
	public:
		PassiveRobotStream(const std::string& robotType, Robotics::RobotStreamType type, const std::string& name)
			: RobotStateStream(robotType, type, name)
		{
		}
		~PassiveRobotStream() override { close(); }

		using RobotStateStream::publishNewData;

		bool supportsSetting_flange_T_effector_nominal() const override { return false; }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};
}
