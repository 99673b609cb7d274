/*
 * Supplies the defaults that concrete algorithms inherit unless they override them.
 */
#include "Lib/Algorithm.h"

namespace Vantorel
{
	Algorithm::~Algorithm() = default;

	OwningDataList Algorithm::takeOutput()
	{
		return OwningDataList();
	}

	void Algorithm::setProgress(Progress* progress)
	{
		m_progress = progress;
	}

	int Algorithm::status() const
	{
		// Pairs with the release store in `setStatus`: a thread that reads a status also sees what
		// was written before it.
		return m_status.load(std::memory_order_acquire);
	}

	bool Algorithm::survivesDataDeletion(const Data*) const
	{
		return false;
	}
}
