#pragma once
// An algorithm that brings data into the host from outside (a device, a file) rather than
// computing it from a selection.

#include <Lib/Algorithm.h>

#include <string>

namespace Vantorel
{
	/// An input/output algorithm. When a factory creates one, it first configures it from the
	/// host's global settings, so a device algorithm starts with what the user last stored.
	class IoAlgorithm : public Algorithm
	{
	public:
		~IoAlgorithm() override;

		/// Configures the algorithm from the global settings stored under
		/// `globalSettingsName()`; returns whether anything was stored there.
		bool configureFromGlobalSettings();
		/// The name of the algorithm's entry in the global settings: its factory identifier, or
		/// "IoAlgorithm" when it was not made by a factory.
		virtual std::string globalSettingsName() const;
	};
}
