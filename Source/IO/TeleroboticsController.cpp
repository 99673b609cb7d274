/*
 * Shows the tele-operation goal as a red pose in the 3-D view next to the algorithm's parameters.
 * Goals come in through onGoal, which stores the newest and posts a redraw; showNewestGoal picks
 * it up on the GUI thread. The mutex guards the stored goal and the pending flag together.
 */
#include "IO/TeleroboticsController.h"

#include "IO/TeleroboticsAlgorithm.h"

#include <GL/GlPoseGraph.h>
#include <GL/GlView.h>
#include <Gui/DisplayWidget.h>
#include <Gui/ImageView3D.h>
#include <Gui/QtHelpers.h>

#include <QPushButton>

#include <vector>

namespace Vantorel::Robotics
{
	TeleroboticsController::TeleroboticsController(TeleroboticsAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, std::string(), true, false)
		, m_algorithm(algorithm)
		, m_alive(std::make_shared<TeleroboticsController*>(this))
	{
		if (m_algorithm)
			m_algorithm->goalPoseSignal.connect(this, [this](const Eigen::Matrix4d& goal) { onGoal(goal); });
	}

	TeleroboticsController::~TeleroboticsController()
	{
		// No goal reaches this controller any more, and pending updates find it gone.
		disconnectAll();
		m_alive.reset();
		// The view was given a raw pointer to the graph, so the graph leaves the view before it is
		// deleted.
		if (m_poseGraph && m_view)
			m_view->removeObject(m_poseGraph.get());
		m_poseGraph.reset();
	}

	void TeleroboticsController::init()
	{
		DefaultAlgorithmController::init();
		if (computeButton())
			computeButton()->setText("Start");
		m_poseGraph = std::make_unique<Vantorel::GlPoseGraph>();
		if (display())
			if (Vantorel::ImageView3D* view = display()->view3D(0))
			{
				m_view = view->volumeView();
				m_view->addObject(m_poseGraph.get());
			}
		m_poseGraph->setVisible(true);
		m_poseGraph->setColor(Eigen::Vector3f(1.0f, 0.0f, 0.0f));
		// Goals may arrive from construction on; one that came before the graph existed is drawn
		// now.
		showNewestGoal();
	}

	void TeleroboticsController::onGoal(const Eigen::Matrix4d& goal)
	{
		{
			std::lock_guard<std::mutex> lock(m_goalMutex);
			m_newestGoal = goal;
			// The update already posted will read the goal just stored: three goals before the GUI
			// thread gets its turn cost one redraw, showing the third.
			if (m_updatePending)
				return;
			m_updatePending = true;
		}
		// The lock is released by now, because showNewestGoal takes the same mutex and may run
		// directly within the call below.
		std::weak_ptr<TeleroboticsController*> alive = m_alive;
		Vantorel::QtHelpers::runOnMainThread(
			[alive] {
				if (const auto self = alive.lock())
					(*self)->showNewestGoal();
			},
			Vantorel::QtHelpers::RunDirectlyOnMainThread);
	}

	void TeleroboticsController::showNewestGoal()
	{
		std::optional<Eigen::Matrix4d> goal;
		{
			std::lock_guard<std::mutex> lock(m_goalMutex);
			// Cleared under the same lock as the copy, so a goal arriving afterwards posts its own
			// update.
			m_updatePending = false;
			goal = m_newestGoal;
		}
		if (!m_poseGraph || !goal)
			return;
		m_poseGraph->setPoses(std::vector<Eigen::Matrix4d>{*goal}, nullptr, nullptr);
		if (display())
			display()->update();
	}
}
