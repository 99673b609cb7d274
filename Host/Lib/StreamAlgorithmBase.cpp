/*
 * Hands over a held stream once: the flag set on the first call makes later calls return an empty
 * list.
 */
#include "Lib/StreamAlgorithmBase.h"

#include "Stream/Stream.h"

namespace Vantorel
{
	StreamAlgorithmBase::~StreamAlgorithmBase() = default;

	DataGroup* StreamAlgorithmBase::dataGroup() const
	{
		return nullptr;
	}

	OwningDataList StreamAlgorithmBase::takeOutput()
	{
		Stream* held = stream();
		if (!held || m_outputTaken)
			return OwningDataList();
		m_outputTaken = true;
		return OwningDataList(std::unique_ptr<Data>(held));
	}

	void StreamAlgorithmBase::releaseStream() {}
}
