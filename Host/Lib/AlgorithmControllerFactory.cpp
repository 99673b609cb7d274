/*
 * Defines the virtual destructor through which concrete factories can be deleted.
 */
#include "Lib/AlgorithmControllerFactory.h"

namespace Vantorel
{
	AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;
}
