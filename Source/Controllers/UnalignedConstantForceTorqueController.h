#pragma once
// Joint torques that make the effector press with a constant force along one axis.

#include "Controllers/ControllerAxis.h"
#include "RobotEnumerations.h"
#include "TorqueControllerBases.h"

#include <Core/Parameter.h>

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Pushes the effector with a constant force along one axis of the base or the effector frame
	/// (whatever the effector's orientation, hence "unaligned"): the force becomes joint torques
	/// through the Jacobian's transpose, corrected by a proportional-integral term on the
	/// difference to the robot's desired torques. The force fades in and out through a first-order
	/// filter, and is switched off while the robot lags behind its commanded position (contact
	/// states below).
	///
	/// Needs joint torque measurements in the initial state and, each cycle, the cycle's desired
	/// torques and the effector pose the robot reports. A robot further than 0.15 mm from its
	/// commanded position after the first cycle ends the motion with a finished error step.
	/// Torques in N·m, one per joint. Runs on the runner's control thread; does not read the stop
	/// flag.
	class UnalignedConstantForceTorqueController : public PureTorqueController
	{
	public:
		struct Parameters : TorqueControllerParametersBase<Parameters>
		{
			Parameters();

			/// The force to apply, N. Key "Force (N)".
			Vantorel::Parameter<double> force{"Force (N)", 10.0, this};
			/// Base or Effector: the frame whose axis the force is along. Key "Reference Frame",
			/// an enumeration labelled "Reference Frame".
			Vantorel::Parameter<ReferenceFrame> referenceFrame{"Reference Frame", ReferenceFrame::Effector, this};
			/// The axis of that frame. Key "Axis".
			Vantorel::Parameter<Axis> axis{"Axis", Axis::Z, this};
		};

		/// `parameters` must be `UnalignedConstantForceTorqueController::Parameters` for `init`
		/// to succeed. `dynamics` must outlive the controller.
		UnalignedConstantForceTorqueController(std::unique_ptr<TorqueControllerParametersInterface> parameters, DynamicsInterface& dynamics);
		~UnalignedConstantForceTorqueController() override;

		/// `computeTorque(info, zeros)`.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

		/// The constant-force law for one cycle. `additional` (one entry per joint) is what another
		/// controller adds to the same command; it is not counted as contact torque.
		MotionStep<Eigen::VectorXd> computeTorque(const ControlIterationInfo& info, const Eigen::VectorXd& additional);

	protected:
		/// Refuses an initial state without joint torque measurements or whose gravity cannot be
		/// computed ("This robot doesn't provide joint torque measurements"), parameters of
		/// another type, a force that is not finite and an axis other than X, Y, Z. Takes the
		/// external torque at the start (measured minus gravity) and clears the integral.
		bool initImpl() override;

	private:
		/// Force on or off, from the distance between commanded and actual effector position.
		enum ContactState : int
		{
			ForceOn = 0,          ///< close to the commanded position, or the first cycle
			ForceOffRecovered = 1, ///< was off, back between the thresholds: stays off
			ForceOnLagging = 2,    ///< was on, now between the thresholds: stays on
			ForceOff = 3           ///< further than `upperDistance`
		};

		/// What the law keeps between cycles. The gains and thresholds are settings of this
		/// class that no parameter reaches.
		struct WorkingData
		{
			/// N per unit of `filteredForce`: undoes the division by 9.8 of the target below, so
			/// the force at rest is "Force (N)".
			double forceScale = 9.8;
			/// On the torque error (a − c); 0: no proportional correction.
			double proportionalGain = 0.0;
			/// On the integrated torque error; 0: no integral correction.
			double integralGain = 0.0;
			/// α of the force filter per cycle; 0.001 reaches 63 % of a step in about 1000 cycles
			/// (1 s at 1 kHz), so the force never jumps.
			double filterCoefficient = 0.001;
			/// Thresholds on the commanded-to-actual distance, mm; both below the 0.15 mm at which
			/// the motion is aborted.
			double lowerDistance = 0.05;
			double upperDistance = 0.1;
			/// The force starts off and fades in.
			double filteredForce = 0.0;
			double targetForce = 0.0;
			int contactState = ForceOff;
			/// ∫(a − c) dt per joint, N·m·s; zero at `init`.
			Eigen::VectorXd torqueIntegral;
			/// Measured joint torques minus gravity at `init`, N·m.
			Eigen::VectorXd torqueOffset;
			/// Per-cycle storage, sized at `init`: the zero additional torques of `operator()`,
			/// the Jacobian, the desired torques that are not the other controller's (c), the torque
			/// of the force (a) and its error a − c.
			Eigen::VectorXd noAdditionalTorque;
			Eigen::Matrix<double, 6, Eigen::Dynamic> jacobian;
			Eigen::VectorXd contactTorque;
			Eigen::VectorXd forceTorque;
			Eigen::VectorXd torqueError;
			/// This controller's parameters, set by `initImpl`; null before.
			const Parameters* parameters = nullptr;
		};

		MotionStep<Eigen::VectorXd> zeroErrorStep() const;
		/// The distance, mm, between the commanded and the actual effector position the robot
		/// reports; empty (logged) when it reports no effector pose.
		std::optional<double> commandGap(const RobotState& state) const;
		/// Moves the contact state on and lets the filtered force approach its new target.
		void updateForce(double gap, double elapsed);

		std::unique_ptr<WorkingData> m_data;
	};
}
