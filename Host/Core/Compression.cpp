#include "Core/Compression.h"

#include <zstd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Vantorel::Compression::zstd
{
	namespace
	{
		struct DecoderDeleter
		{
			void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
		};

		[[noreturn]] void fail(const std::string& what)
		{
			throw std::runtime_error("zstd decompression failed: " + what);
		}

		void throwIfError(size_t result)
		{
			if (ZSTD_isError(result))
				fail(ZSTD_getErrorName(result));
		}

		/// The decompressed size the frame header records, after checking that the input
		/// is one whole frame and nothing more.
		size_t declaredSize(const void* frame, size_t size)
		{
			const size_t frameSize = ZSTD_findFrameCompressedSize(frame, size);
			throwIfError(frameSize);
			if (frameSize != size)
				fail("the input holds more than one frame");
			const unsigned long long contentSize = ZSTD_getFrameContentSize(frame, size);
			if (contentSize == ZSTD_CONTENTSIZE_ERROR)
				fail("not a zstd frame");
			if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN)
				fail("the frame does not record its decompressed size");
			return static_cast<size_t>(contentSize);
		}
	}

	ByteBuffer Context::decompress(ByteBufferView frame) const
	{
		const size_t size = declaredSize(frame.data(), frame.size());
		ByteBuffer out(size);
		// A decoder per call: a shared one would be written by every thread that decompresses.
		std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
		if (!decoder)
			throw std::bad_alloc();
		const size_t written = ZSTD_decompressDCtx(decoder.get(), out.data(), size, frame.data(), frame.size());
		throwIfError(written);
		if (written != size)
			fail("the frame holds fewer bytes than its header records");
		return out;
	}
}
