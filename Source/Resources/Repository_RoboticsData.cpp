// The robot files compiled into the plug-in, served as the resource collection "RoboticsData".

#include "RoboticsDataEntries.h"

#include <Core/ByteBuffer.h>
#include <Core/Compression.h>
#include <Core/Resource.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	using Vantorel::ByteBuffer;
	using Vantorel::ByteBufferView;

	/// The collection "RoboticsData": entry path to the compressed chunks of the file, each a
	/// view into the library's read-only data. Only read after construction, so any number of
	/// threads may load at once (the decompressor keeps no state between calls); every load
	/// decompresses anew and hands the caller a buffer of its own.
	struct Repository_RoboticsData : Vantorel::Resource::Repository
	{
		std::unordered_map<std::string, std::vector<ByteBufferView>> m_entries;
		Vantorel::Compression::zstd::Context m_decompressor;

		Repository_RoboticsData()
		{
			for (const auto& entry : Vantorel::Robotics::Resources::kRoboticsDataEntries)
				m_entries.emplace(entry.path, std::vector<ByteBufferView>{ByteBufferView(entry.begin, entry.size())});
			Vantorel::Resource::addRepository(this);
		}

		std::string name() const override { return "RoboticsData"; }

		bool contains(std::string_view path) const override { return m_entries.count(std::string(path)) > 0; }

		std::optional<ByteBuffer> load(std::string_view path) const override
		{
			const auto found = m_entries.find(std::string(path));
			if (found == m_entries.end())
				return std::nullopt;
			const std::vector<ByteBufferView>& chunks = found->second;
			// A single chunk is one whole frame in read-only data: decompress it in place.
			if (chunks.size() == 1)
				return m_decompressor.decompress(chunks.front());
			return m_decompressor.decompress(joined(chunks));
		}

		static ByteBuffer joined(const std::vector<ByteBufferView>& chunks)
		{
			size_t total = 0;
			for (const auto& chunk : chunks)
				total += chunk.size();
			ByteBuffer buffer(total);
			size_t offset = 0;
			for (const auto& chunk : chunks)
			{
				std::memcpy(buffer.data() + offset, chunk.data(), chunk.size());
				offset += chunk.size();
			}
			return buffer;
		}
	};

	const Repository_RoboticsData g_roboticsData;
}
