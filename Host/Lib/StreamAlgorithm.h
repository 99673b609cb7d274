#pragma once
// An algorithm that produces or drives a stream from a data selection.

#include <Lib/Algorithm.h>
#include <Lib/StreamAlgorithmBase.h>

namespace Vantorel
{
	/// An algorithm with a stream: its output is the stream (see `StreamAlgorithmBase`).
	class StreamAlgorithm : public StreamAlgorithmBase, public Algorithm
	{
	public:
		~StreamAlgorithm() override;
		/// The stream, as `StreamAlgorithmBase::takeOutput` hands it over.
		OwningDataList takeOutput() override;
	};
}
