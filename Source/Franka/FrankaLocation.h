#pragma once
// Where a Franka Emika Panda is reached: its network address.

#include "RobotLocation.h"

#include <Core/Parameter.h>

#include <string>

namespace Vantorel::Robotics
{
	/// The location of a Panda arm: the address ("ip", labelled "Robot IP address") at which
	/// the Franka streams and the runner connect to it, passed on unchanged and not validated
	/// here. A value type: a copy holds its own parameter and does not follow its source.
	///
	/// Threads: like every configurable, one thread at a time.
	struct FrankaLocation : public RobotLocation
	{
		/// A location with `ip` as both the value and the default of "ip".
		explicit FrankaLocation(const std::string& ip = std::string());
		FrankaLocation(const FrankaLocation& other);
		FrankaLocation(FrankaLocation&& other);
		FrankaLocation& operator=(const FrankaLocation& other);
		FrankaLocation& operator=(FrankaLocation&& other);
		~FrankaLocation() override;

		/// The robot's network address as text, an IPv4 or IPv6 address or a host name.
		Vantorel::Parameter<std::string> ip;
	};
}
