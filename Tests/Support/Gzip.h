#pragma once
// Gzip bodies for tests of HTTP clients: a plain compression of a text, and a compression bomb
// (a short prefix followed by a long run of one byte) made without holding the decoded text.

#include <cstddef>
#include <string>

namespace Vantorel::Testing
{
	/// `text` compressed as one gzip member.
	std::string gzipped(const std::string& text);

	/// One gzip member that decodes to `prefix` followed by `fill` repeated until the decoded
	/// size is `decodedBytes` (at least the prefix). Deflate shrinks such a run about a
	/// thousandfold: 1 GB decoded is about 1 MB compressed.
	std::string gzipBomb(const std::string& prefix, char fill, std::size_t decodedBytes);
}
