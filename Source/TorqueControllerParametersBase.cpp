/*
 * Gives the shared saturation flag its display label and defines the destructor here.
 */
#include "TorqueControllerParametersBase.h"

namespace Vantorel::Robotics
{
	TorqueControllerParametersInterface::TorqueControllerParametersInterface()
	{
		saturateTau.setLabel("Saturate tau");
	}

	TorqueControllerParametersInterface::~TorqueControllerParametersInterface() = default;
}
