#include "Core/ByteBufferStream.h"

namespace Vantorel
{
	ByteBufferStream::Buffer::Buffer(const ByteBufferView& view)
	{
		// The get area is the whole view; std::streambuf wants non-const pointers but this
		// buffer never writes (no put area, no putback into it).
		char* begin = const_cast<char*>(reinterpret_cast<const char*>(view.data()));
		setg(begin, begin, begin + view.size());
	}

	ByteBufferStream::Buffer::pos_type ByteBufferStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which)
	{
		if (!(which & std::ios_base::in))
			return pos_type(off_type(-1));
		off_type base = 0;
		if (direction == std::ios_base::cur)
			base = gptr() - eback();
		else if (direction == std::ios_base::end)
			base = egptr() - eback();
		const off_type target = base + offset;
		if (target < 0 || target > egptr() - eback())
			return pos_type(off_type(-1));
		setg(eback(), eback() + target, egptr());
		return pos_type(target);
	}

	ByteBufferStream::Buffer::pos_type ByteBufferStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which)
	{
		return seekoff(off_type(position), std::ios_base::beg, which);
	}

	ByteBufferStream::ByteBufferStream(const ByteBufferView& view) : std::istream(nullptr), m_buffer(view)
	{
		rdbuf(&m_buffer);
	}
}
