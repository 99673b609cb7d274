#pragma once
// A torque controller that commands nothing.

#include "TorqueControllerBases.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Commands zero torque on every joint, for ever: the robot is left to its own gravity
	/// compensation. Needs nothing of the state. Runs on the runner's control thread.
	class NullTorqueController : public PureTorqueController
	{
	public:
		/// `parameters` may be of any type, but `init` refuses without any.
		NullTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~NullTorqueController() override;

		/// {no finish, no error, one zero per joint}; the state is not read.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

	protected:
		/// Always true.
		bool initImpl() override;
	};
}
