/*
 * Checks that one const decompression context turns a zstd frame back into its exact content,
 * throws on anything but a single complete frame with its size recorded, and serves several
 * threads at once. The frames come from the zstd library itself through `compress`, so the context
 * is measured against that encoder. The contents are the same on each run: text that repeats, or
 * bytes from a fixed seed that hardly compress.
 */
#include <Core/Compression.h>

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Vantorel::ByteBuffer;
using Vantorel::ByteBufferView;
using Vantorel::Compression::zstd::Context;

namespace
{
	// The number in the lines starts again after 97 of them, so long texts repeat and shrink well.
	// The last line is cut to give exactly `size` bytes.
	std::string compressibleText(size_t size)
	{
		std::string text;
		for (int line = 0; text.size() < size; ++line)
			text += "<joint name=\"joint" + std::to_string(line % 97) + "\" type=\"revolute\"/>\n";
		text.resize(size);
		return text;
	}

	std::string randomBytes(size_t size)
	{
		std::mt19937 random(7);
		std::string bytes(size, '\0');
		for (char& byte : bytes)
			byte = static_cast<char>(random() & 0xff);
		return bytes;
	}

	/// One frame as `zstd` writes it; `recordSize` false leaves the decompressed size out.
	std::string compress(const std::string& content, bool recordSize = true)
	{
		ZSTD_CCtx* encoder = ZSTD_createCCtx();
		ZSTD_CCtx_setParameter(encoder, ZSTD_c_compressionLevel, 3);
		ZSTD_CCtx_setParameter(encoder, ZSTD_c_contentSizeFlag, recordSize ? 1 : 0);
		// The bound is the worst case, so one call has room even for random bytes; the frame is
		// cut to the bytes written afterwards.
		std::string frame(ZSTD_compressBound(content.size()), '\0');
		const size_t written = ZSTD_compress2(encoder, frame.data(), frame.size(), content.data(), content.size());
		ZSTD_freeCCtx(encoder);
		EXPECT_FALSE(ZSTD_isError(written));
		frame.resize(written);
		return frame;
	}

	ByteBufferView viewOf(const std::string& bytes) { return ByteBufferView(bytes.data(), bytes.size()); }
}

TEST(ZstdContext, FramesRoundTrip)
{
	// A zstd block holds at most 128 KiB, so 3 * 128 * 1024 + 17 bytes need at least four blocks.
	const std::vector<std::pair<const char*, std::string>> cases = {
		{"empty", std::string()},
		{"one byte", std::string(1, '\0')},
		{"text", compressibleText(5000)},
		{"several blocks", compressibleText(3 * 128 * 1024 + 17)},
		{"incompressible", randomBytes(200 * 1024)},
	};
	const Context context;
	for (const auto& [name, content] : cases)
	{
		const ByteBuffer result = context.decompress(viewOf(compress(content)));
		EXPECT_EQ(result.toString(), content) << name;
	}
}

TEST(ZstdContext, RejectsAnythingButOneCompleteFrame)
{
	const std::string frame = compress(compressibleText(10000));
	const std::vector<std::pair<const char*, std::string>> cases = {
		{"no bytes", std::string()},
		{"not zstd", "<?xml version=\"1.0\"?>"},
		{"truncated", frame.substr(0, frame.size() - 5)},
		{"header only", frame.substr(0, 6)},
		{"two frames", frame + frame},
		{"trailing bytes", frame + "x"},
		{"size not recorded", compress(compressibleText(10000), false)},
	};
	const Context context;
	for (const auto& [name, bytes] : cases)
		EXPECT_THROW(context.decompress(viewOf(bytes)), std::runtime_error) << name;
}

TEST(ZstdContext, EightThreadsShareOneContext)
{
	const std::string content = compressibleText(2 * 1024 * 1024) + randomBytes(64 * 1024);
	const std::string frame = compress(content);
	const Context context;

	// The workers wait on one shared future, so their calls overlap instead of the first worker
	// ending before the last is launched.
	std::promise<void> go;
	std::shared_future<void> start = go.get_future().share();
	std::vector<std::future<int>> workers;
	for (int t = 0; t < 8; ++t)
		workers.push_back(std::async(std::launch::async, [&] {
			start.wait();
			int correct = 0;
			for (int i = 0; i < 10; ++i)
				correct += context.decompress(viewOf(frame)).toString() == content ? 1 : 0;
			return correct;
		}));
	go.set_value();
	for (auto& worker : workers)
	{
		ASSERT_EQ(worker.wait_for(std::chrono::minutes(2)), std::future_status::ready);
		EXPECT_EQ(worker.get(), 10);
	}
}
