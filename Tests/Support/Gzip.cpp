/*
 * Feeds bytes through one zlib stream and collects the compressed output. A stream takes its input
 * in pieces through add, needs exactly one final add marked last to write the gzip trailer, and is
 * then emptied by take. The bomb feeds the same 1 MiB block repeatedly, so its input buffer does
 * not grow with the decoded size.
 */
#include "Support/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace Vantorel::Testing
{
	namespace
	{
		/// A deflate stream that writes a gzip header and trailer (window bits 15 + 16).
		class GzipStream
		{
		public:
			GzipStream()
			{
				if (deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
					throw std::runtime_error("gzip: deflateInit2 failed");
			}
			~GzipStream() { deflateEnd(&m_stream); }
			GzipStream(const GzipStream&) = delete;
			GzipStream& operator=(const GzipStream&) = delete;

			void add(const char* data, std::size_t size, bool last)
			{
				m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
				m_stream.avail_in = static_cast<uInt>(size);
				char chunk[1 << 16];
				int result = Z_OK;
				// A full chunk means more output may be waiting, so deflate runs again. The last
				// piece also loops until Z_STREAM_END, when the trailer is out.
				do
				{
					m_stream.next_out = reinterpret_cast<Bytef*>(chunk);
					m_stream.avail_out = sizeof(chunk);
					result = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
					if (result == Z_STREAM_ERROR)
						throw std::runtime_error("gzip: deflate failed");
					m_out.append(chunk, sizeof(chunk) - m_stream.avail_out);
				} while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
			}

			std::string take() { return std::move(m_out); }

		private:
			z_stream m_stream{};
			std::string m_out;
		};
	}

	std::string gzipped(const std::string& text)
	{
		GzipStream stream;
		stream.add(text.data(), text.size(), true);
		return stream.take();
	}

	std::string gzipBomb(const std::string& prefix, char fill, std::size_t decodedBytes)
	{
		GzipStream stream;
		stream.add(prefix.data(), prefix.size(), false);
		const std::string block(1 << 20, fill);
		std::size_t left = decodedBytes > prefix.size() ? decodedBytes - prefix.size() : 0;
		while (left > 0)
		{
			const std::size_t piece = std::min(left, block.size());
			left -= piece;
			// For 2,500,000 bytes after a 10-byte prefix, the pieces are 1,048,576, 1,048,576 and
			// 402,838; only the third is marked last.
			stream.add(block.data(), piece, left == 0);
		}
		// The loop above did not run, so an empty last piece has to finish the stream.
		if (decodedBytes <= prefix.size())
			stream.add(nullptr, 0, true);
		return stream.take();
	}
}
