#pragma once
// The panel of "Robotics;Create Robot Stream".

#include "RobotEnumerations.h"

#include <Core/Properties.h>
#include <Gui/DefaultAlgorithmController.h>

#include <string>

namespace Vantorel::Robotics
{
	class CreateRobotStreamAlgorithm;

	/// Shows a `CreateRobotStreamAlgorithm` and keeps its stream properties in step with the
	/// chosen robot and stream type: a new choice brings the blueprint's properties for it,
	/// and going back to the choice the panel opened with brings back the properties the
	/// algorithm had then (those of a stored workspace, for instance). Edits configure the
	/// algorithm at once.
	///
	/// Compute makes the stream, puts it into the application's data model, opens
	/// "Robotics.ManageRobotStream" on it and closes this panel's algorithm, whether or not a
	/// stream was made.
	///
	/// Threads: the GUI thread.
	class CreateRobotStreamController : public Vantorel::DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit CreateRobotStreamController(CreateRobotStreamAlgorithm* algorithm);
		~CreateRobotStreamController() override;

		/// Refused with "Select a valid robot type." while no robot type is chosen.
		void onCompute() override;
		void onParameterChanged(const std::string& name) override;

	private:
		/// The choice that decides which stream properties apply.
		struct Selection
		{
			RobotStreamType streamType;
			std::string robotType;

			bool operator==(const Selection& other) const { return streamType == other.streamType && robotType == other.robotType; }
		};

		Selection currentSelection() const;

		CreateRobotStreamAlgorithm* m_algorithm;
		/// The algorithm's configuration when the panel opened.
		Vantorel::Properties m_savedConfiguration;
		Selection m_openingSelection;
		/// The choice whose stream properties the algorithm holds.
		Selection m_lastAppliedSelection;
	};
}
