/*
 * Turns data objects into a compact binary file and back. A file is a magic text, a version and an
 * item count, followed by items that each carry a type, a byte length and a payload; groups nest
 * further items in their payload. Loading walks the items with a bounds-checked reader, giving
 * each payload a reader of its own, and checks counts against the bytes left before allocating.
 * Writing builds the same layout in memory first. Each read function mirrors a write function
 * field by field, so the two must change together.
 */
#include "Lib/VantorelFile.h"

#include "Lib/DataGroup.h"
#include "Lib/Mesh.h"
#include "Lib/MeshIOParsing.h"
#include "Lib/SharedImageSet.h"
#include "Lib/TrackingSequence.h"

#include <Core/Log.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace Vantorel
{
	namespace
	{
		// The closing zero belongs to the magic: all eight bytes are written and compared.
		constexpr char kMagic[8] = {'V', 'N', 'T', 'D', 'A', 'T', 'A', '\0'};
		// These numbers are stored in files, so giving one a new meaning would make existing files
		// read wrongly.
		constexpr std::uint32_t kMeshItem = 1;
		constexpr std::uint32_t kSequenceItem = 2;
		constexpr std::uint32_t kImageSetItem = 3;
		constexpr std::uint32_t kTrackedImageSetItem = 4;
		constexpr std::uint32_t kGroupItem = 5;
		constexpr std::uint32_t kUsesTimestamps = 1;
		// Bits of a mesh's attribute field; 5, for example, means normals and texture coordinates
		// without colours.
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
				// Failure is sticky and yields a zero value, so a caller may read several fields
				// in a row and check ok() once, but must do so before relying on them.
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
				// The length is compared with the bytes left before the string is built, so a
				// damaged length cannot cause a huge allocation.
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
				// Goes row by row, as putMatrix writes. Eigen stores matrices column by column by
				// default, so copying the 128 bytes straight into the matrix would transpose it.
				Eigen::Matrix4d m;
				for (int r = 0; r < 4; ++r)
					for (int c = 0; c < 4; ++c)
						m(r, c) = value<double>();
				return m;
			}

			/// Whether `count` records of `size` bytes each are left.
			bool holds(std::uint64_t count, std::uint64_t size)
			{
				// A count that does not fit also fails the reader, so all later reads fail too.
				// Nothing is consumed here.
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
				// Points into the reader's own bytes without copying, so the result is valid only
				// as long as those bytes are.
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

		// Reads the fields in the order putItem writes them: name, matrix, counts, attributes, the
		// vertex blocks, triangles and file name. The mesh made first only carries the name; the
		// one returned comes from buildMesh.
		std::unique_ptr<Data> readMesh(Reader& r, std::string& reason)
		{
			auto mesh = std::make_unique<Mesh>(r.text());
			const Eigen::Matrix4d matrix = r.matrix();
			const std::uint32_t vertexCount = r.value<std::uint32_t>();
			const std::uint32_t triangleCount = r.value<std::uint32_t>();
			const std::uint32_t attributes = r.value<std::uint32_t>();
			// Bytes per vertex over all blocks: 24 for the position (three doubles), and with
			// normals, colours and texture coordinates 24 + 24 + 12 + 8 = 68.
			std::uint64_t perVertex = 24;
			if (attributes & kNormals)
				perVertex += 24;
			if (attributes & kColors)
				perVertex += 12;
			if (attributes & kTexCoords)
				perVertex += 8;
			// Vertices and triangles must fit together, not just each alone: 100 vertices with
			// normals take 4800 bytes and 50 triangles 600, so 5399 bytes left are refused.
			// Unknown attribute bits are refused because perVertex would not count their data.
			if (!r.ok() || (attributes & ~(kNormals | kColors | kTexCoords)) != 0 || vertexCount > std::numeric_limits<int>::max() ||
				!r.holds(vertexCount, perVertex) || static_cast<std::uint64_t>(vertexCount) * perVertex > r.remaining() ||
				!r.holds(triangleCount, 12) ||
				static_cast<std::uint64_t>(vertexCount) * perVertex + static_cast<std::uint64_t>(triangleCount) * 12 > r.remaining())
			{
				reason = "a mesh's counts reach past its item";
				return nullptr;
			}
			// Sized only after the check above, so a damaged count cannot ask for far more memory
			// than the item's own size.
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
			// A null result means the mesh was not built; the reason then passes to the caller
			// through the same string.
			auto built = MeshIO::Detail::buildMesh(vertices, normals, colors, texCoords, triangles, reason);
			if (!built)
				return nullptr;
			// Name, matrix and file name are not among buildMesh's arguments, so they are set on
			// its result.
			built->setName(mesh->name());
			built->setMatrixToWorld(matrix);
			built->setFilename(filename);
			return built;
		}

		// Reads what putSequence wrote, both for an item of its own and for the sequences inside a
		// tracked image set.
		std::unique_ptr<Data> readSequence(Reader& r, std::string& reason)
		{
			auto sequence = std::make_unique<TrackingSequence>(r.text());
			const Eigen::Matrix4d matrix = r.matrix();
			const std::uint32_t count = r.value<std::uint32_t>();
			// One sample is 17 doubles, 16 for the pose and one for the time stamp, so 136 bytes.
			if (!r.ok() || !r.holds(count, 17 * 8))
			{
				reason = "a tracking sequence's sample count reaches past its item";
				return nullptr;
			}
			sequence->setMatrixToWorld(matrix);
			for (std::uint32_t i = 0; i < count; ++i)
			{
				// The pose is read in its own statement because C++ does not fix the order in
				// which arguments are evaluated; the time stamp follows it in the file.
				const Eigen::Matrix4d pose = r.matrix();
				sequence->add(pose, r.value<double>());
			}
			return sequence;
		}

		/// Reads the images of an image set into `set`; false, with the reason, when one does not
		/// fit its item or has an impossible size.
		bool readImages(Reader& r, SharedImageSet& set, std::string& reason)
		{
			set.setName(r.text());
			set.setMatrixToWorld(r.matrix());
			const std::uint32_t count = r.value<std::uint32_t>();
			// Each image has at least its four 32-bit header fields, 16 bytes, which bounds the
			// count before the loop starts.
			if (!r.ok() || !r.holds(count, 16))
			{
				reason = "an image set's image count reaches past its item";
				return false;
			}
			for (std::uint32_t i = 0; i < count; ++i)
			{
				const std::uint32_t width = r.value<std::uint32_t>();
				const std::uint32_t height = r.value<std::uint32_t>();
				const std::uint32_t channels = r.value<std::uint32_t>();
				const std::uint32_t type = r.value<std::uint32_t>();
				const bool empty = width == 0 && height == 0 && channels == 0;
				if (!r.ok() || type > 1 || (!empty && (channels < 1 || channels > 4)) || width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
					height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
				{
					reason = "an image has an impossible size, channel count or pixel type";
					return false;
				}
				const std::uint64_t bytesPerValue = type == 1 ? sizeof(float) : 1;
				// Both factors are below 2³¹, so the pixel count cannot overflow.
				const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
				// Checked before the image is allocated. A 640 × 480 RGB image needs 307200 × 3 =
				// 921600 bytes in 8 bits and 3686400 as floats.
				if (!r.holds(pixels, channels * bytesPerValue))
				{
					reason = "an image's pixels reach past its item";
					return false;
				}
				// An image without channels is what the default constructor makes, and the sizing
				// constructor would throw for it.
				if (empty)
				{
					set.add(std::make_shared<SharedImage>());
					continue;
				}
				auto image = std::make_shared<SharedImage>(static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
					type == 1 ? SharedImage::PixelType::Float : SharedImage::PixelType::UInt8);
				const std::size_t bytes = static_cast<std::size_t>(pixels * channels * bytesPerValue);
				const char* values = r.take(bytes);
				// The bytes are copied unconverted, which is right for floats because the host is
				// little-endian like the file, as the static_assert below requires.
				if (type == 1)
					std::memcpy(image->floatData(), values, bytes);
				else
					std::memcpy(image->data(), values, bytes);
				set.add(std::move(image));
			}
			return true;
		}

		std::unique_ptr<Data> readImageSet(Reader& r, std::string& reason)
		{
			auto set = std::make_unique<SharedImageSet>();
			if (!readImages(r, *set, reason))
				return nullptr;
			return set;
		}

		std::unique_ptr<Data> readTrackedImageSet(Reader& r, std::string& reason)
		{
			auto set = std::make_unique<TrackedSharedImageSet>();
			// The leading fields are those of a plain image set; the tracking part follows in the
			// same payload.
			if (!readImages(r, *set, reason))
				return nullptr;
			const std::uint32_t flags = r.value<std::uint32_t>();
			const std::int32_t selected = r.value<std::int32_t>();
			const std::uint32_t count = r.value<std::uint32_t>();
			// The smallest sequence has an empty name (4 bytes for its length), a matrix (128) and
			// a sample count (4), 136 bytes in all.
			if (!r.ok() || !r.holds(count, 4 + 16 * 8 + 4))
			{
				reason = "a tracked image set's sequence count reaches past its item";
				return nullptr;
			}
			for (std::uint32_t i = 0; i < count; ++i)
			{
				std::unique_ptr<Data> sequence = readSequence(r, reason);
				if (!sequence)
					return nullptr;
				// The cast holds because readSequence makes nothing but a TrackingSequence. The
				// shared pointer takes over the ownership that release gives up.
				set->addTracking(std::shared_ptr<TrackingSequence>(static_cast<TrackingSequence*>(sequence.release())));
			}
			// With two sequences, 0 and 1 are accepted and 2 is refused. Without sequences no
			// index could be valid, so the stored one is ignored.
			if (count > 0 && !set->setSelectedTracking(selected))
			{
				reason = "a tracked image set selects a sequence it does not have";
				return nullptr;
			}
			// Set in both cases, since a new set starts with time stamps on.
			set->setUseTimestamps((flags & kUsesTimestamps) != 0);
			return set;
		}

		/// Reads `count` items; an item of unknown type gives an empty pointer (read over).
		/// False, with the reason, when an item is damaged.
		bool readItems(Reader& r, std::uint32_t count, int depth, int only, std::vector<std::unique_ptr<Data>>& items, std::string& reason);

		std::unique_ptr<Data> readGroup(Reader& r, int depth, std::string& reason)
		{
			// Groups call readItems, which calls readGroup again; this limit keeps a deeply nested
			// file from exhausting the stack.
			if (depth >= VantorelFile::kMaxDepth)
			{
				reason = "data groups are nested too deep";
				return nullptr;
			}
			auto group = std::make_unique<DataGroup>(r.text());
			group->setMatrixToWorld(r.matrix());
			const std::uint32_t count = r.value<std::uint32_t>();
			// Every child takes at least 12 bytes, a 4-byte type and an 8-byte length.
			if (!r.ok() || !r.holds(count, 12))
			{
				reason = "a data group's child count reaches past its item";
				return nullptr;
			}
			std::vector<std::unique_ptr<Data>> children;
			// Passes -1 so that all children are read: an item index given to load counts
			// top-level items only.
			if (!readItems(r, count, depth + 1, -1, children, reason))
				return nullptr;
			for (std::unique_ptr<Data>& child : children)
				group->add(std::move(child));
			return group;
		}

		// Appends only the items it reads, so after an unknown type the positions in the list no
		// longer match those in the file. On failure the list may hold the items before the
		// damaged one, and callers drop it.
		bool readItems(Reader& r, std::uint32_t count, int depth, int only, std::vector<std::unique_ptr<Data>>& items, std::string& reason)
		{
			for (std::uint32_t i = 0; i < count; ++i)
			{
				const std::uint32_t type = r.value<std::uint32_t>();
				const std::uint64_t length = r.value<std::uint64_t>();
				if (!r.ok() || length > r.remaining())
				{
					reason = "item " + std::to_string(i) + " reaches past the end of " + (depth == 0 ? "the file" : "its group");
					return false;
				}
				// Taken before the item is skipped or read, so the next item's header is found in
				// either case, also after an unknown type.
				const char* payload = r.take(static_cast<std::size_t>(length));
				// The loop still goes on to the end, so an item whose length is wrong refuses the
				// file even when another one was asked for.
				if (only >= 0 && static_cast<std::uint32_t>(only) != i)
					continue;
				// The reader ends with the payload, so a wrong count inside one item cannot reach
				// into the next, and bytes a reading function leaves over are ignored.
				Reader item(payload, static_cast<std::size_t>(length));
				std::string why;
				std::unique_ptr<Data> data;
				if (type == kMeshItem)
					data = readMesh(item, why);
				else if (type == kSequenceItem)
					data = readSequence(item, why);
				else if (type == kImageSetItem)
					data = readImageSet(item, why);
				else if (type == kTrackedImageSetItem)
					data = readTrackedImageSet(item, why);
				else if (type == kGroupItem)
					data = readGroup(item, depth, why);
				else
					continue;
				if (!data)
				{
					// Nested groups each add their own prefix, giving for example "item 2: item 0:
					// a mesh ends early".
					reason = "item " + std::to_string(i) + ": " + why;
					return false;
				}
				items.push_back(std::move(data));
			}
			return true;
		}

		void put(std::vector<char>& out, const void* data, std::size_t size)
		{
			const char* bytes = static_cast<const char*>(data);
			out.insert(out.end(), bytes, bytes + size);
		}

		// Little-endian hosts only write here; the bytes are those of the value.
		static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer assumes a little-endian host");

		// Appends the value's bytes as they lie in memory. Callers name T to fix the field's
		// width: a 32-bit 258 becomes the bytes 2, 1, 0, 0.
		template <typename T>
		void put(std::vector<char>& out, T value)
		{
			put(out, &value, sizeof(T));
		}

		// The length comes first and no terminator follows, so "abc" takes 7 bytes and a text may
		// contain zeros.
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

	VantorelFile::VantorelFile(std::vector<char> bytes, std::string fileName)
		: m_bytes(std::move(bytes))
		, m_fileName(std::move(fileName))
	{
	}

	// Reports no error itself: a file that cannot be opened gives an object marked unreadable,
	// which load then refuses.
	VantorelFile VantorelFile::fromFile(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::vector<char> bytes;
		if (file)
			bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
		VantorelFile result(std::move(bytes), path);
		result.m_readable = file.good() || file.eof();
		return result;
	}

	bool VantorelFile::writeFile(const std::string& path, const DataList& items)
	{
		// Built completely before the file is opened, because opening truncates it; an item that
		// cannot be stored thus leaves an existing file as it was.
		const std::optional<std::vector<char>> bytes = write(items);
		if (!bytes)
		{
			VANTOREL_LOG(3, "VantorelFile", "Data file \"" << path << "\" not written: an item cannot be stored in a data file");
			return false;
		}
		std::ofstream file(path, std::ios::binary | std::ios::trunc);
		file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
		// Closing flushes what is still buffered, so the check must come after it to notice a late
		// failure such as a full disk.
		file.close();
		if (!file)
		{
			VANTOREL_LOG(3, "VantorelFile", "Data file \"" << path << "\" could not be written");
			return false;
		}
		return true;
	}

	// Reads all items for -1, or the top-level item at the index alone. Nothing is returned when
	// the file is refused or has no such item, and m_error then holds the message; an item of
	// unknown type gives an empty list instead.
	std::optional<OwningDataList> VantorelFile::load(int index)
	{
		// Keeps the message of an earlier failed call from outlasting a successful one.
		m_error.clear();
		const auto refuse = [this](const std::string& reason) -> std::optional<OwningDataList> {
			m_error = "Data file " + (m_fileName.empty() ? std::string("in memory") : "\"" + m_fileName + "\"") + " refused: " + reason;
			VANTOREL_LOG(3, "VantorelFile", m_error);
			return std::nullopt;
		};
		if (!m_readable)
			return refuse("it cannot be read");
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
		// The header takes 16 bytes and an item at least 12, so a 40-byte file can hold two items
		// at most and a count of 3 is refused.
		if (!r.holds(count, 12))
			return refuse("the item count is larger than the file");
		// A file of three items accepts -1 to 2. A wrong index is the caller's mistake rather than
		// damage, so the message is set but not logged.
		if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= count))
		{
			m_error = "Data file " + (m_fileName.empty() ? std::string("in memory") : "\"" + m_fileName + "\"") + " has no item " + std::to_string(index);
			return std::nullopt;
		}

		// Collected here first, so that damage in a later item gives no partial list.
		std::vector<std::unique_ptr<Data>> read;
		std::string reason;
		if (!readItems(r, count, 0, index, read, reason))
			return refuse(reason);
		OwningDataList items;
		for (std::unique_ptr<Data>& data : read)
			items.add(std::move(data));
		return items;
	}

	namespace
	{
		// A sequence named "tool" with 10 samples takes 4 + 4 + 128 + 4 + 10 × 136 = 1500 bytes.
		// Callers check beforehand that the sample count fits 32 bits.
		void putSequence(std::vector<char>& payload, const TrackingSequence& sequence)
		{
			putText(payload, sequence.name());
			putMatrix(payload, sequence.matrixToWorld());
			put<std::uint32_t>(payload, static_cast<std::uint32_t>(sequence.size()));
			for (const TrackingTuple& sample : sequence)
			{
				putMatrix(payload, sample.matrix());
				put<double>(payload, sample.timestamp());
			}
		}

		// Writes the part that plain and tracked image sets have in common, in the order
		// readImages expects.
		bool putImages(std::vector<char>& payload, const SharedImageSet& set)
		{
			if (set.size() > std::numeric_limits<std::uint32_t>::max())
				return false;
			putText(payload, set.name());
			putMatrix(payload, set.matrixToWorld());
			put<std::uint32_t>(payload, static_cast<std::uint32_t>(set.size()));
			for (const auto& image : set.images())
			{
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(image->width()));
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(image->height()));
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(image->channels()));
				const bool isFloat = image->pixelType() == SharedImage::PixelType::Float;
				put<std::uint32_t>(payload, isFloat ? 1u : 0u);
				if (isFloat)
					put(payload, image->floatData(), image->floatPixels().size() * sizeof(float));
				else
					put(payload, image->data(), image->pixels().size());
			}
			return true;
		}

		// Appends one item to out, or returns false and leaves out unchanged. A null pointer
		// matches none of the casts and so counts as an item that cannot be stored.
		bool putItem(std::vector<char>& out, const Data* data, int depth)
		{
			// The length stands before the payload in the file, so the payload is gathered
			// separately until its size is known.
			std::vector<char> payload;
			std::uint32_t type = 0;
			if (const auto* mesh = dynamic_cast<const Mesh*>(data))
			{
				type = kMeshItem;
				const std::uint32_t attributes = (mesh->hasNormals() ? kNormals : 0) | (mesh->hasColors() ? kColors : 0) | (mesh->hasTexCoords() ? kTexCoords : 0);
				// The vertex limit is that of int, not of the 32-bit field, because readMesh
				// refuses more.
				if (mesh->numberOfVertices() > std::numeric_limits<int>::max() || mesh->numberOfTriangles() > std::numeric_limits<std::uint32_t>::max())
					return false;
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
					return false;
				putSequence(payload, *sequence);
			}
			else if (const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(data))
			{
				// This case must come before the plain image set: a tracked set is one too, and
				// would otherwise be stored without its sequences.
				type = kTrackedImageSetItem;
				if (!putImages(payload, *tracked))
					return false;
				put<std::uint32_t>(payload, tracked->useTimestamps() ? kUsesTimestamps : 0u);
				put<std::int32_t>(payload, tracked->selectedTracking());
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(tracked->numTracking()));
				for (int k = 0; k < tracked->numTracking(); ++k)
				{
					if (tracked->tracking(k)->size() > std::numeric_limits<std::uint32_t>::max())
						return false;
					putSequence(payload, *tracked->tracking(k));
				}
			}
			else if (const auto* set = dynamic_cast<const SharedImageSet*>(data))
			{
				type = kImageSetItem;
				if (!putImages(payload, *set))
					return false;
			}
			else if (const auto* group = dynamic_cast<const DataGroup*>(data))
			{
				type = kGroupItem;
				// The same depth limit as in readGroup, so a group nested too deep to be loaded is
				// not written either.
				if (depth >= VantorelFile::kMaxDepth || group->size() > std::numeric_limits<std::uint32_t>::max())
					return false;
				putText(payload, group->name());
				putMatrix(payload, group->matrixToWorld());
				put<std::uint32_t>(payload, static_cast<std::uint32_t>(group->size()));
				// Children go into this group's payload as complete items, so the group's length
				// covers them, and one that cannot be stored fails the whole group.
				for (const Data* child : group->children())
					if (!putItem(payload, child, depth + 1))
						return false;
			}
			else
				return false;
			put<std::uint32_t>(out, type);
			put<std::uint64_t>(out, payload.size());
			out.insert(out.end(), payload.begin(), payload.end());
			return true;
		}
	}

	// An empty list gives just the 16-byte header, which loads as an empty list. A single item
	// that cannot be stored means no bytes at all.
	std::optional<std::vector<char>> VantorelFile::write(const DataList& items)
	{
		std::vector<char> out;
		put(out, kMagic, sizeof(kMagic));
		put<std::uint32_t>(out, kVersion);
		put<std::uint32_t>(out, static_cast<std::uint32_t>(items.size()));
		for (const Data* data : items)
			if (!putItem(out, data, 0))
				return std::nullopt;
		return out;
	}
}
