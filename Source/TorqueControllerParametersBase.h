#pragma once
// The configurable parameters of torque controllers.

#include <Core/Configurable.h>
#include <Core/Parameter.h>

#include <memory>

namespace Vantorel::Robotics
{
	/// The parameters every torque controller has: the host configurable that carries them and
	/// "saturateTau". Each controller's parameters are its nested `Parameters` struct, derived
	/// through `TorqueControllerParametersBase<Parameters>`, with its values as `Parameter<T>`
	/// members registered with this configurable.
	///
	/// Copying copies the configurable and every parameter (name, value, default, label and
	/// attributes); connections to the change signals stay with the original.
	/// Not thread-safe: set up on one thread before the controller runs.
	class TorqueControllerParametersInterface : public Vantorel::Configurable
	{
	public:
		TorqueControllerParametersInterface();
		TorqueControllerParametersInterface(const TorqueControllerParametersInterface&) = default;
		TorqueControllerParametersInterface& operator=(const TorqueControllerParametersInterface&) = default;
		~TorqueControllerParametersInterface() override;

		/// An independent copy of the complete parameters object.
		virtual std::unique_ptr<TorqueControllerParametersInterface> clone() const = 0;

		/// Limit the change of each commanded joint torque against the desired torque to 1 N·m per
		/// cycle. Key "saturateTau", label "Saturate tau", default true.
		Vantorel::Parameter<bool> saturateTau{"saturateTau", true, this};
	};

	/// Gives the parameters struct `P` its `clone`. Derive `P` directly from it:
	///   struct Parameters : TorqueControllerParametersBase<Parameters>
	///   {
	///       Vantorel::Parameter<double> force{"Force (N)", 10.0, this};
	///   };
	template <typename P>
	class TorqueControllerParametersBase : public TorqueControllerParametersInterface
	{
	public:
		/// A copy-constructed `P` when this object is a `P`; empty otherwise.
		std::unique_ptr<TorqueControllerParametersInterface> clone() const override
		{
			if (const auto* self = dynamic_cast<const P*>(this))
				return std::make_unique<P>(*self);
			return nullptr;
		}
	};
}
