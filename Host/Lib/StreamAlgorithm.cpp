/*
 * Hands out the held stream as the algorithm's output.
 */
#include "Lib/StreamAlgorithm.h"

namespace Vantorel
{
	StreamAlgorithm::~StreamAlgorithm() = default;

	OwningDataList StreamAlgorithm::takeOutput()
	{
		return StreamAlgorithmBase::takeOutput();
	}
}
