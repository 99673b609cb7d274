#pragma once
// A standard input stream over bytes held elsewhere, so that readers written for
// `std::istream` (the mesh readers, for one) read from memory without a copy.

#include <Core/ByteBuffer.h>

#include <istream>
#include <streambuf>

namespace Vantorel
{
	/// Reads the bytes of a `ByteBufferView`; seeking (`seekg`, `tellg`) works in both
	/// directions. The view's bytes must outlive the stream and stay unchanged. Not copyable;
	/// one thread at a time.
	class ByteBufferStream : public std::istream
	{
	public:
		explicit ByteBufferStream(const ByteBufferView& view);
		ByteBufferStream(const ByteBufferStream&) = delete;
		ByteBufferStream& operator=(const ByteBufferStream&) = delete;

	private:
		class Buffer : public std::streambuf
		{
		public:
			explicit Buffer(const ByteBufferView& view);

		protected:
			pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
			pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
		};

		Buffer m_buffer;
	};
}
