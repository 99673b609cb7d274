#pragma once
// Whether the values a user typed for a controller's parameters can be used.

#include <optional>
#include <string>

namespace Vantorel
{
	class Properties;
}

namespace Vantorel::Robotics
{
	/// Why the edited parameters of a controller configuration cannot replace the offered ones;
	/// empty when they can. A parameter offered as numbers (one, or a vector such as
	/// "1000 1000 1000") must be edited into as many finite numbers; a stiffness is never
	/// negative. Other parameters (texts such as an axis name) are not checked. The reason
	/// names the parameter and what it accepts, for instance
	/// `Translational Stiffness takes 3 numbers of at least 0, not "abc"`.
	std::optional<std::string> controllerParameterProblem(const Vantorel::Properties& offered, const Vantorel::Properties& edited);
}
