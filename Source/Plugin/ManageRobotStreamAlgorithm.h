#pragma once
// The algorithm that opens the control panel of one robot stream.

#include <Core/Parameter.h>
#include <Lib/Algorithm.h>

namespace Vantorel::Robotics
{
	class RobotStateStream;

	/// Carries the switches that decide which sections the control panel of a robot stream
	/// shows (`ManageRobotStreamController` builds the panel); computing it does nothing. The
	/// stream belongs to the host's data model, never to the algorithm: closing the algorithm
	/// leaves it there.
	///
	/// Threads: GUI thread, like every algorithm the host opens.
	class ManageRobotStreamAlgorithm : public Vantorel::Algorithm
	{
	public:
		/// An algorithm on `stream` (not owned; may be null, then the panel stays empty).
		explicit ManageRobotStreamAlgorithm(RobotStateStream* stream);

		/// Whether `data` is exactly one robot stream; with `algorithm` given, also creates the
		/// algorithm on that stream there (the caller owns it).
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		/// Nothing to compute: the panel is the algorithm's whole purpose.
		void compute() override;

		RobotStateStream* stream() const { return m_stream; }

		/// Whether the "Options" box is part of the panel.
		Vantorel::Parameter<bool> showOptionsUi{"showOptionsUi", true, this};
		/// Whether the current-state visualisation and its "Show Current State" check box exist.
		Vantorel::Parameter<bool> showVisualization{"showVisualization", true, this};
		/// Whether the "Visualization" box is part of the panel.
		Vantorel::Parameter<bool> showVisualizationUi{"showVisualizationUi", true, this};
		/// Whether the goal editor, the motion control and the "Show Goal State" check box exist.
		Vantorel::Parameter<bool> showGoalState{"showGoalState", true, this};
		/// Whether the goal editor starts visible (and "Show Goal State" starts ticked).
		Vantorel::Parameter<bool> showGoalStateUi{"showGoalStateUi", true, this};
		/// Whether the "Transforms" section exists.
		Vantorel::Parameter<bool> showTransformsUi{"showTransformsUi", true, this};
		/// Whether the robot blueprint's own control widget is shown.
		Vantorel::Parameter<bool> showCustomUi{"showCustomUi", true, this};
		/// Whether the collision-preset panel exists.
		Vantorel::Parameter<bool> showCollisionSettingsUi{"showCollisionSettingsUi", true, this};

	private:
		RobotStateStream* m_stream;
	};
}
