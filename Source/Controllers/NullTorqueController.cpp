/*
 * Answers each control cycle with a newly built zero vector, one entry per joint, and keeps
 * nothing of its own from one cycle to the next.
 */
#include "Controllers/NullTorqueController.h"

namespace Vantorel::Robotics
{
	NullTorqueController::NullTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics)
		: PureTorqueController(std::move(parameters), dynamics)
	{
	}

	NullTorqueController::~NullTorqueController() = default;

	bool NullTorqueController::initImpl()
	{
		return true;
	}

	MotionStep<Eigen::VectorXd> NullTorqueController::operator()(const ControlIterationInfo&)
	{
		return {false, false, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m_numberOfJoints))};
	}
}
