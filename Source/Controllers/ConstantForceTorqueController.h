#pragma once
// A planar impedance plus a constant force along the plane's normal.

#include "Controllers/ControllerAxis.h"
#include "Controllers/PlanarCartesianImpedanceController.h"
#include "Controllers/UnalignedConstantForceTorqueController.h"
#include "RobotEnumerations.h"
#include "TorqueControllerBases.h"

#include <Core/Parameter.h>

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Holds the effector in the plane of the set-point (stiff within it, soft with 10 N/m along
	/// its normal) while pressing with a constant force along the normal: the sum of a
	/// `PlanarCartesianImpedanceController` and an `UnalignedConstantForceTorqueController`,
	/// whose parameters are copied from this controller's at construction (later changes do not
	/// reach them). `init` switches off the parts' own "saturateTau", so that this controller
	/// alone limits the change of the sum (the planar part's inner impedance controller keeps its
	/// own limit).
	///
	/// Needs what both parts need: the desired torques without gravity and the joint torques in
	/// the initial state; each cycle the joint velocities, the cycle's desired torques and the
	/// reported effector pose. Torques in N·m, one per joint. Runs on the runner's control thread.
	class ConstantForceTorqueController : public CartesianSetpointTorqueController
	{
	public:
		struct Parameters : TorqueControllerParametersBase<Parameters>
		{
			Parameters();

			/// The force along the normal, N. Key "Force (N)".
			Vantorel::Parameter<double> force{"Force (N)", 10.0, this};
			/// Stiffnesses within the plane, N/m, in axis order. Key and label "Planar Stiffness (N/m)".
			Vantorel::Parameter<Eigen::Vector2d> planarStiffness{"Planar Stiffness (N/m)", Eigen::Vector2d::Constant(150.0), this};
			/// N·m/rad about x, y, z. Key and label "Rotational Stiffness (N/rad)".
			Vantorel::Parameter<Eigen::Vector3d> rotationalStiffness{"Rotational Stiffness (N/rad)", Eigen::Vector3d::Constant(30.0), this};
			/// Base or Effector. Key "Reference Frame", an enumeration labelled "Reference Frame".
			Vantorel::Parameter<ReferenceFrame> referenceFrame{"Reference Frame", ReferenceFrame::Effector, this};
			/// The plane's normal and the direction of the force. Key "Axis".
			Vantorel::Parameter<Axis> axis{"Axis", Axis::Z, this};
		};

		/// The stiffness along the normal that the planar part gets, N/m.
		static constexpr double NORMAL_STIFFNESS = 10.0;

		/// Builds both parts on `dynamics`, which must outlive this controller, from `parameters`
		/// when they are `ConstantForceTorqueController::Parameters` (else from the defaults, and
		/// `init` refuses).
		ConstantForceTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~ConstantForceTorqueController() override;

		/// The sum of both parts' torques, limited to 1 N·m of change against the state's desired
		/// torques without gravity when "saturateTau" is on; {finished, error, empty} when a part
		/// fails.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint) override;

		/// Refuses an initial state without desired torques without gravity ("This controller
		/// requires knowledge of the desired torque without gravity term") and parameters of
		/// another type; otherwise switches off each part's "saturateTau" and initialises both
		/// parts, the second even when the first fails. True when both succeed.
		bool initImpl() override;

		/// The parts, for inspecting their parameters and state; they live as long as this
		/// controller.
		PlanarCartesianImpedanceController& planarPart() { return *m_parts->planar; }
		UnalignedConstantForceTorqueController& constantForcePart() { return *m_parts->constantForce; }

	private:
		/// The two parts, planar impedance first.
		struct Parts
		{
			std::unique_ptr<PlanarCartesianImpedanceController> planar;
			std::unique_ptr<UnalignedConstantForceTorqueController> constantForce;
		};

		std::unique_ptr<Parts> m_parts;
	};
}
