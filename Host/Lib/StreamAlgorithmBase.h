#pragma once
// The part that algorithms producing or driving a stream share.

#include <Core/Signal.h>
#include <Lib/OwningDataList.h>

namespace Vantorel
{
	class DataGroup;
	class Stream;

	/// An algorithm's hold on one stream. The algorithm creates the stream (or is given one) and
	/// hands it to the host through `takeOutput`, after which the host owns it and the
	/// algorithm only refers to it: `isOutputTaken` tells which of the two holds the stream.
	/// Connections with the algorithm as receiver end with it.
	///
	/// Threads: the host's user-interface thread.
	class StreamAlgorithmBase : public SignalReceiver
	{
	public:
		~StreamAlgorithmBase() override;

		/// The stream the algorithm holds or refers to; null when there is none.
		virtual Stream* stream() const = 0;
		/// The group that the stream's data belongs to in the data model; null (none) unless a
		/// subclass says otherwise.
		virtual DataGroup* dataGroup() const;
		/// Hands the stream over to the caller, who owns it from then on: a list holding the
		/// stream the first time, an empty list when there is no stream or it was handed over
		/// already.
		virtual OwningDataList takeOutput();
		/// Lets go of the stream; the subclass decides whether it ends it (when the output was
		/// not taken) or only forgets it. Nothing by default.
		virtual void releaseStream();

		/// Whether the stream was handed over through `takeOutput`.
		bool isOutputTaken() const { return m_outputTaken; }

	protected:
		void setOutputTaken(bool taken) { m_outputTaken = taken; }

	private:
		bool m_outputTaken = false;
	};
}
