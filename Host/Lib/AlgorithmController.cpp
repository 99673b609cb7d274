/*
 * Gives controllers an `init` that does nothing, for subclasses to override.
 */
#include "Lib/AlgorithmController.h"

namespace Vantorel
{
	AlgorithmController::~AlgorithmController() = default;

	void AlgorithmController::init() {}
}
