#pragma once
// zstd decompression of whole frames.

#include <Core/ByteBuffer.h>

namespace Vantorel::Compression::zstd
{
	/// Decompresses complete zstd frames (RFC 8878). Keeps no decompression state between
	/// calls: each call works in a decoder of its own, so one Context may be used by any
	/// number of threads at once.
	class Context
	{
	public:
		Context() = default;

		/// The decompressed bytes of `frame`, which must be exactly one complete frame that
		/// records its decompressed size in its header (as `zstd` and `ZSTD_compress` write
		/// it). Throws std::runtime_error for anything else: a broken or truncated frame,
		/// trailing bytes, or a frame of unknown size.
		ByteBuffer decompress(ByteBufferView frame) const;
	};
}
