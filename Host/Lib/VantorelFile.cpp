#include "Lib/VantorelFile.h"

#include "Lib/Mesh.h"
#include "Lib/MeshIOParsing.h"
#include "Lib/TrackingSequence.h"

#include <Core/Log.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Vantorel
{
	namespace
	{
		constexpr char kMagic[8] = {'V', 'N', 'T', 'D', 'A', 'T', 'A', '\0'};
		constexpr std::uint32_t kMeshItem = 1;
		constexpr std::uint32_t kSequenceItem = 2;
		constexpr std::uint32_t kNormals = 1, kColors = 2, kTexCoords = 4;

		/// Reads little-endian values from a byte range; once a read runs past the end every
		/// further read fails.
		class Reader
		{
		public:
			Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

			std::size_t remaining() const { return m_size - m_position; }
			bool ok() const { return m_ok; }

			template <typename T>
			T value()
			{
				if (!m_ok || remaining() < sizeof(T))
				{
					m_ok = false;
					return T();
				}
				const T v = MeshIO::Detail::readValue<T>(m_data + m_position, false);
				m_position += sizeof(T);
				return v;
			}

			std::string text()
			{
				const std::uint32_t length = value<std::uint32_t>();
				if (!m_ok || length > remaining())
				{
					m_ok = false;
					return std::string();
				}
				std::string s(m_data + m_position, length);
				m_position += length;
				return s;
			}

			/// `N` values of type T in file order (function arguments would be read in any order).
			template <typename T, int N>
			Eigen::Matrix<T, N, 1> vector()
			{
				Eigen::Matrix<T, N, 1> v;
				for (int k = 0; k < N; ++k)
					v[k] = value<T>();
				return v;
			}

			Eigen::Matrix4d matrix()
			{
				Eigen::Matrix4d m;
				for (int r = 0; r < 4; ++r)
					for (int c = 0; c < 4; ++c)
						m(r, c) = value<double>();
				return m;
			}

			/// Whether `count` records of `size` bytes each are left.
			bool holds(std::uint64_t count, std::uint64_t size)
			{
				m_ok = m_ok && MeshIO::Detail::fits(count, size, remaining());
				return m_ok;
			}

			const char* take(std::size_t count)
			{
				if (!m_ok || remaining() < count)
				{
					m_ok = false;
					return nullptr;
				}
				const char* at = m_data + m_position;
				m_position += count;
				return at;
			}

			void fail() { m_ok = false; }

		private:
			const char* m_data;
			std::size_t m_size;
			std::size_t m_position = 0;
			bool m_ok = true;
		};

		std::unique_ptr<Data> readMesh(Reader& r, std::string& reason)
		{
			auto mesh = std::make_unique<Mesh>(r.text());
			const Eigen::Matrix4d matrix = r.matrix();
			const std::uint32_t vertexCount = r.value<std::uint32_t>();
			const std::uint32_t triangleCount = r.value<std::uint32_t>();
			const std::uint32_t attributes = r.value<std::uint32_t>();
			std::uint64_t perVertex = 24;
			if (attributes & kNormals)
				perVertex += 24;
			if (attributes & kColors)
				perVertex += 12;
			if (attributes & kTexCoords)
				perVertex += 8;
			if (!r.ok() || (attributes & ~(kNormals | kColors | kTexCoords)) != 0 || vertexCount > std::numeric_limits<int>::max() ||
				!r.holds(vertexCount, perVertex) || static_cast<std::uint64_t>(vertexCount) * perVertex > r.remaining() ||
				!r.holds(triangleCount, 12) ||
				static_cast<std::uint64_t>(vertexCount) * perVertex + static_cast<std::uint64_t>(triangleCount) * 12 > r.remaining())
			{
				reason = "a mesh's counts reach past its item";
				return nullptr;
			}
			std::vector<Eigen::Vector3d> vertices(vertexCount), normals;
			std::vector<Eigen::Vector3f> colors;
			std::vector<Eigen::Vector2f> texCoords;
			for (Eigen::Vector3d& v : vertices)
				v = r.vector<double, 3>();
			if (attributes & kNormals)
			{
				normals.resize(vertexCount);
				for (Eigen::Vector3d& n : normals)
					n = r.vector<double, 3>();
			}
			if (attributes & kColors)
			{
				colors.resize(vertexCount);
				for (Eigen::Vector3f& c : colors)
					c = r.vector<float, 3>();
			}
			if (attributes & kTexCoords)
			{
				texCoords.resize(vertexCount);
				for (Eigen::Vector2f& t : texCoords)
					t = r.vector<float, 2>();
			}
			std::vector<Eigen::Vector3i> triangles(triangleCount);
			for (Eigen::Vector3i& t : triangles)
				t = r.vector<std::int32_t, 3>();
			const std::string filename = r.text();
			if (!r.ok())
			{
				reason = "a mesh ends early";
				return nullptr;
			}
			auto built = MeshIO::Detail::buildMesh(vertices, normals, colors, texCoords, triangles, reason);
			if (!built)
				return nullptr;
			built->setName(mesh->name());
			built->setMatrixToWorld(matrix);
			built->setFilename(filename);
			return built;
		}

		std::unique_ptr<Data> readSequence(Reader& r, std::string& reason)
		{
			auto sequence = std::make_unique<TrackingSequence>(r.text());
			const Eigen::Matrix4d matrix = r.matrix();
			const std::uint32_t count = r.value<std::uint32_t>();
			if (!r.ok() || !r.holds(count, 17 * 8))
			{
				reason = "a tracking sequence's sample count reaches past its item";
				return nullptr;
			}
			sequence->setMatrixToWorld(matrix);
			for (std::uint32_t i = 0; i < count; ++i)
			{
				const Eigen::Matrix4d pose = r.matrix();
				sequence->add(pose, r.value<double>());
			}
			return sequence;
		}

		void put(std::vector<char>& out, const void* data, std::size_t size)
		{
			const char* bytes = static_cast<const char*>(data);
			out.insert(out.end(), bytes, bytes + size);
		}

		// Little-endian hosts only write here; the bytes are those of the value.
		static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer assumes a little-endian host");

		template <typename T>
		void put(std::vector<char>& out, T value)
		{
			put(out, &value, sizeof(T));
		}

		void putText(std::vector<char>& out, const std::string& text)
		{
			put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
			put(out, text.data(), text.size());
		}

		void putMatrix(std::vector<char>& out, const Eigen::Matrix4d& m)
		{
			for (int r = 0; r < 4; ++r)
				for (int c = 0; c < 4; ++c)
					put<double>(out, m(r, c));
		}
	}

	VantorelFile::VantorelFile(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

	std::optional<OwningDataList> VantorelFile::load(int index)
	{
		const auto refuse = [](const std::string& reason) -> std::optional<OwningDataList> {
			VANTOREL_LOG(3, "VantorelFile", "Data file refused: " << reason);
			return std::nullopt;
		};
		Reader r(m_bytes.data(), m_bytes.size());
		const char* magic = r.take(sizeof(kMagic));
		if (!magic || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0)
			return refuse("not a data file (wrong magic)");
		const std::uint32_t version = r.value<std::uint32_t>();
		const std::uint32_t count = r.value<std::uint32_t>();
		if (!r.ok())
			return refuse("the header ends early");
		if (version != kVersion)
			return refuse("unknown version " + std::to_string(version));
		if (!r.holds(count, 12))
			return refuse("the item count is larger than the file");
		if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= count))
			return std::nullopt;

		OwningDataList items;
		for (std::uint32_t i = 0; i < count; ++i)
		{
			const std::uint32_t type = r.value<std::uint32_t>();
			const std::uint64_t length = r.value<std::uint64_t>();
			if (!r.ok() || length > r.remaining())
				return refuse("item " + std::to_string(i) + " reaches past the end of the file");
			const char* payload = r.take(static_cast<std::size_t>(length));
			if (index >= 0 && static_cast<std::uint32_t>(index) != i)
				continue;
			Reader item(payload, static_cast<std::size_t>(length));
			std::string reason;
			std::unique_ptr<Data> data;
			if (type == kMeshItem)
				data = readMesh(item, reason);
			else if (type == kSequenceItem)
				data = readSequence(item, reason);
			else
				continue;
			if (!data)
				return refuse("item " + std::to_string(i) + ": " + reason);
			items.add(std::move(data));
		}
		return items;
	}

	std::optional<std::vector<char>> VantorelFile::write(const DataList& items)
	{
		std::vector<char> out;
		put(out, kMagic, sizeof(kMagic));
		put<std::uint32_t>(out, kVersion);
		put<std::uint32_t>(out, static_cast<std::uint32_t>(items.size()));
		for (const Data* data : items)
		{
			std::vector<char> payload;
			std::uint32_t type = 0;
			if (const auto* mesh = dynamic_cast<const Mesh*>(data))
			{
				type = kMeshItem;
				const std::uint32_t attributes = (mesh->hasNormals() ? kNormals : 0) | (mesh->hasColors() ? kColors : 0) | (mesh->hasTexCoords() ? kTexCoords : 0);
				if (mesh->numberOfVertices() > std::numeric_limits<int>::max() || mesh->numberOfTriangles() > std::numeric_limits<std::uint32_t>::max())
					return std::nullopt;
				putText(payload, mesh->name());
				putMatrix(payload, mesh->matrixToWorld());
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(mesh->numberOfVertices()));
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(mesh->numberOfTriangles()));
				put<std::uint32_t>(payload, attributes);
				for (const Eigen::Vector3d& v : mesh->vertices())
					put(payload, v.data(), 3 * sizeof(double));
				for (const Eigen::Vector3d& n : mesh->normals())
					put(payload, n.data(), 3 * sizeof(double));
				for (const Eigen::Vector3f& c : mesh->colors())
					put(payload, c.data(), 3 * sizeof(float));
				for (const Eigen::Vector2f& t : mesh->texCoords())
					put(payload, t.data(), 2 * sizeof(float));
				for (const Eigen::Vector3i& t : mesh->triangles())
					for (int k = 0; k < 3; ++k)
						put<std::int32_t>(payload, t[k]);
				putText(payload, mesh->filename());
			}
			else if (const auto* sequence = dynamic_cast<const TrackingSequence*>(data))
			{
				type = kSequenceItem;
				if (sequence->size() > std::numeric_limits<std::uint32_t>::max())
					return std::nullopt;
				putText(payload, sequence->name());
				putMatrix(payload, sequence->matrixToWorld());
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(sequence->size()));
				for (const TrackingTuple& sample : *sequence)
				{
					putMatrix(payload, sample.matrix());
					put<double>(payload, sample.timestamp());
				}
			}
			else
				return std::nullopt;
			put<std::uint32_t>(out, type);
			put<std::uint64_t>(out, payload.size());
			out.insert(out.end(), payload.begin(), payload.end());
		}
		return out;
	}
}
