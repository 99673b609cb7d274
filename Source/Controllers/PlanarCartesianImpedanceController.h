#pragma once
// Cartesian impedance with one stiffness along a plane's normal and others within the plane.

#include "Controllers/CartesianImpedanceController.h"
#include "Controllers/ControllerAxis.h"
#include "RobotEnumerations.h"
#include "TorqueControllerBases.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// The law of `CartesianImpedanceController` with the translational stiffness assembled from
	/// a stiffness along the normal axis of a plane and two within it, for pressing against or
	/// sliding along a surface. The inner controller is built with its parameters copied from
	/// this controller's at construction; later changes of them do not reach it. It keeps its own
	/// "saturateTau" (true).
	///
	/// Runs on the runner's control thread, like the inner controller.
	class PlanarCartesianImpedanceController : public CartesianSetpointTorqueController
	{
	public:
		/// Plain values; only "saturateTau" is a configurable parameter.
		struct Parameters : TorqueControllerParametersBase<Parameters>
		{
			/// Stiffness along `normalAxis`, N/m. Must not be 0 (the controller refuses to start).
			double normalStiffness = 10.0;
			/// Stiffnesses along the two other axes, N/m, in axis order (for `normalAxis` Y: x, z).
			Eigen::Vector2d planarStiffness = Eigen::Vector2d::Constant(150.0);
			/// N·m/rad about x, y, z.
			Eigen::Vector3d rotationalStiffness = Eigen::Vector3d::Constant(30.0);
			/// The frame whose axes the stiffness acts along (see `CartesianImpedanceController`).
			ReferenceFrame referenceFrame = ReferenceFrame::Effector;
			/// The plane's normal.
			Axis normalAxis = Axis::Z;
		};

		/// Builds the inner controller on `dynamics`, which must outlive this controller; its
		/// parameters come from `parameters` when they are `PlanarCartesianImpedanceController::
		/// Parameters` (else `init` refuses).
		PlanarCartesianImpedanceController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~PlanarCartesianImpedanceController() override;

		/// The inner controller's step.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint) override;

	protected:
		/// Refuses a normal stiffness of exactly 0 ("The stiffness on the normal axis can't be zero
		/// for stability reasons; it can be set to really small values, depending on the robot",
		/// category "PlanarCartesianImpedanceController"), a normal axis other than X, Y, Z and
		/// parameters of another type; otherwise the inner controller's `init`.
		bool initImpl() override;

	private:
		std::unique_ptr<CartesianImpedanceController> m_inner;
	};
}
