#pragma once
// The panel of tele-operation: its parameters, the "Start" button and the goal in the 3-D view.

#include <Core/Signal.h>
#include <Gui/DefaultAlgorithmController.h>

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace Vantorel
{
	class GlPoseGraph;
	class GlView;
}

namespace Vantorel::Robotics
{
	class TeleroboticsAlgorithm;

	/// The host's parameter panel on a `TeleroboticsAlgorithm` with its run button reading
	/// "Start", and a red pose graph in the display's first 3-D view showing the latest goal.
	///
	/// Threads: built, initialised and destroyed on the GUI thread. Goals arrive on the master's
	/// thread; the newest is kept and one update at most is posted to the GUI thread, which
	/// hands it to the graph; updates still pending when the controller ends are dropped.
	class TeleroboticsController : public Vantorel::DefaultAlgorithmController
	{
	public:
		explicit TeleroboticsController(TeleroboticsAlgorithm* algorithm);
		/// Takes the pose graph out of its view and deletes it.
		~TeleroboticsController() override;

		void init() override;

		/// The graph (null before `init`); for tests.
		Vantorel::GlPoseGraph* poseGraph() const { return m_poseGraph.get(); }

	private:
		void onGoal(const Eigen::Matrix4d& goal);
		void showNewestGoal();

		TeleroboticsAlgorithm* m_algorithm;
		std::unique_ptr<Vantorel::GlPoseGraph> m_poseGraph;
		Vantorel::GlView* m_view = nullptr;
		std::mutex m_goalMutex;
		std::optional<Eigen::Matrix4d> m_newestGoal;
		bool m_updatePending = false;
		/// Lives as long as the controller; posted updates hold it weakly.
		std::shared_ptr<TeleroboticsController*> m_alive;
	};
}
