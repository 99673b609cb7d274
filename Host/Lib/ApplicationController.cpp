/*
 * Defines the virtual destructor that concrete applications build on.
 */
#include "Lib/ApplicationController.h"

namespace Vantorel
{
	ApplicationController::~ApplicationController() = default;
}
