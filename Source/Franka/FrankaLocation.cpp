#include "Franka/FrankaLocation.h"

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kIpKey = "ip";
		const char* const kIpLabel = "Robot IP address";
	}

	FrankaLocation::FrankaLocation(const std::string& address) : ip(kIpKey, address, this)
	{
		ip.setLabel(kIpLabel);
	}

	// The host's configurable and parameter have no moves of their own: a move copies, which
	// keeps the moved-from location usable and its parameter registered with it.
	FrankaLocation::FrankaLocation(const FrankaLocation& other) = default;
	FrankaLocation::FrankaLocation(FrankaLocation&& other) = default;
	FrankaLocation& FrankaLocation::operator=(const FrankaLocation& other) = default;
	FrankaLocation& FrankaLocation::operator=(FrankaLocation&& other) = default;
	FrankaLocation::~FrankaLocation() = default;
}
