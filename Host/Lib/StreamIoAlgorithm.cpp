/*
 * Hands out the held stream as the algorithm's output.
 */
#include "Lib/StreamIoAlgorithm.h"

namespace Vantorel
{
	StreamIoAlgorithm::~StreamIoAlgorithm() = default;

	OwningDataList StreamIoAlgorithm::takeOutput()
	{
		return StreamAlgorithmBase::takeOutput();
	}
}
