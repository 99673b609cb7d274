#pragma once
// An input/output algorithm that produces a stream from a device rather than from a selection.

#include <Lib/IoAlgorithm.h>
#include <Lib/StreamAlgorithmBase.h>

namespace Vantorel
{
	/// An IO algorithm with a stream: its output is the stream (see `StreamAlgorithmBase`); a
	/// factory configures it from the global settings when it creates it (see `IoAlgorithm`).
	class StreamIoAlgorithm : public StreamAlgorithmBase, public IoAlgorithm
	{
	public:
		~StreamIoAlgorithm() override;
		/// The stream, as `StreamAlgorithmBase::takeOutput` hands it over.
		OwningDataList takeOutput() override;
	};
}
