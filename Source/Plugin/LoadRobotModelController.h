#pragma once
// The panel of "Robotics;Load Robot Model".

#include <Gui/DefaultAlgorithmController.h>

#include <string>

namespace Vantorel::Robotics
{
	class LoadRobotModelAlgorithm;

	/// The host's parameter panel for a `LoadRobotModelAlgorithm` (edits reach the algorithm at
	/// once) that fills in what it can: a file chosen as "Prefix" becomes its folder; a URDF or
	/// SRDF chosen by absolute path while "Prefix" is empty is split into folder and file
	/// name; empty "URDF" and "SRDF" take the first "*.urdf" and "*.srdf" file of an absolute
	/// folder (by name; the extension must match exactly, case included); an empty "Name"
	/// takes the URDF's file name without extension. Compute puts the new stream into the host's
	/// data model, opens "Robotics.ManageRobotStream" on it and closes this algorithm.
	///
	/// Threads: GUI thread only.
	class LoadRobotModelController : public Vantorel::DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit LoadRobotModelController(Vantorel::Algorithm* algorithm);

		void onParameterChanged(const std::string& name) override;
		void onCompute() override;

	private:
		/// Applies the rules above after the user changed `name`.
		void fillIn(const std::string& name);

		LoadRobotModelAlgorithm* m_algorithm;
	};
}
