#pragma once
// The interfaces' way to the registered arms.

#include <memory>
#include <string>

#include "ur_rtde/simulated_arm.h"

namespace ur_rtde::simulation::detail
{
	class ArmCore;

	/// Makes arms and reaches their insides, for the registry and the interfaces.
	struct ArmAccess
	{
		static std::shared_ptr<SimulatedArm> make(const std::string& hostName, ArmModel model, ClockMode clock);
		static const std::shared_ptr<ArmCore>& core(const SimulatedArm& arm) { return arm.m_core; }
	};

	/// The arm registered under `hostName`; throws `std::runtime_error` when there is none, as
	/// the library does when no arm answers.
	std::shared_ptr<ArmCore> connectToArm(const std::string& hostName);

	/// Whether a host name is written as a network address (IPv4 digits and dots, an IPv6
	/// literal, "localhost"): such names belong to real arms and are never simulated.
	bool isNetworkAddress(const std::string& hostName);
}
