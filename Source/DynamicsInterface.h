#pragma once
// The dynamics terms torque controllers need each cycle, from the robot's own model library
// when it has one and from our robot model otherwise.

#include "ErrorInterface.h"
#include "Errors.h"
#include "RobotControlInterfaces.h"

#include <Core/Expected.h>

#include <Eigen/Core>

namespace Vantorel::Robotics
{
	class RobotState;

	/// Coriolis torques, Jacobian and gravity torques of a robot state. Torques in N·m, one per
	/// joint of the robot model in model order; the Jacobian is 6 × n, linear rows first.
	///
	/// Not registered in a `RobotControlInterfacesHolder`: a torque controller is given its
	/// dynamics at construction. Failures are returned, never thrown or logged.
	/// Called on the control thread; implementations keep no state of their own.
	class DynamicsInterface : public ControlInterfaceBase
	{
	public:
		using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic>;

		/// Where a term comes from.
		enum class Source : int
		{
			PreferNative = 0, ///< the robot's own computation; when it fails, the model's
			Native = 1,       ///< only the robot's own computation
			Model = 2         ///< only our robot model's computation
		};

		virtual Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolis(const RobotState& state, Source source) = 0;
		virtual Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobian(const RobotState& state, Source source) = 0;
		virtual Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravity(const RobotState& state, Source source) = 0;

		/// The same with `Source::PreferNative`.
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolis(const RobotState& state)
		{
			return computeCoriolis(state, Source::PreferNative);
		}
		Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobian(const RobotState& state)
		{
			return computeJacobian(state, Source::PreferNative);
		}
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravity(const RobotState& state)
		{
			return computeGravity(state, Source::PreferNative);
		}
	};

	/// The selection between a native and a model computation, shared by the dynamics terms.
	struct ModelInterfaceBase
	{
		/// PreferNative: the native result when it holds a value, else (dropping the native error
		/// silently) the model's result. Native or Model: that computation's result. Any other
		/// value: a failure "Unhandled case in ModelInterfaceBase::computeWithFallback".
		/// Only the selected computations run.
		template <typename Result, typename NativeComputation, typename ModelComputation>
		static Result computeWithFallback(const RobotState& state, DynamicsInterface::Source source, NativeComputation&& native,
			ModelComputation&& model)
		{
			switch (source)
			{
			case DynamicsInterface::Source::PreferNative:
			{
				Result nativeResult = native(state);
				if (nativeResult.hasValue())
					return nativeResult;
				return model(state);
			}
			case DynamicsInterface::Source::Native:
				return native(state);
			case DynamicsInterface::Source::Model:
				return model(state);
			}
			return makeError(SimpleErrorMessage("Unhandled case in ModelInterfaceBase::computeWithFallback", __FILE__, __LINE__));
		}
	};

	/// The dynamics of every robot runner: the robot's native computation where the runner
	/// provides one (override the `…Native` operations), our robot model otherwise.
	///
	/// The model's terms are computed on the robot model of the state's robot instance from the
	/// measured joint positions (and, for Coriolis, the measured joint velocities, which the state
	/// must carry). The default native operations fail with "Native … computation not
	/// implemented for this robot model", so a runner without native dynamics answers every
	/// `PreferNative` query from the model.
	class DynamicsInterfaceWithFallback : public DynamicsInterface
	{
	public:
		using DynamicsInterface::computeCoriolis;
		using DynamicsInterface::computeGravity;
		using DynamicsInterface::computeJacobian;

		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolis(const RobotState& state, Source source) override;
		Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobian(const RobotState& state, Source source) override;
		Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravity(const RobotState& state, Source source) override;

		virtual Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolisNative(const RobotState& state);
		virtual Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobianNative(const RobotState& state);
		virtual Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravityNative(const RobotState& state);
	};
}
