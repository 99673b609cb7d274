// The PLY reader.

#include "Lib/MeshIO.h"
#include "Lib/MeshIOParsing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vantorel::MeshIO
{
	using namespace Detail;

	namespace
	{
		// Value types a property can declare. Invalid stands for an unknown type name and, as a
		// property's countType, for "not a list".
		enum class Type
		{
			Int8,
			UInt8,
			Int16,
			UInt16,
			Int32,
			UInt32,
			Float32,
			Float64,
			Invalid
		};

		// Accepts the plain and the sized spelling of a type. An unknown name gives Invalid, which
		// the header loop refuses, so no property with an Invalid value type reaches the data
		// loop.
		Type typeOf(std::string_view name)
		{
			if (name == "char" || name == "int8")
				return Type::Int8;
			if (name == "uchar" || name == "uint8")
				return Type::UInt8;
			if (name == "short" || name == "int16")
				return Type::Int16;
			if (name == "ushort" || name == "uint16")
				return Type::UInt16;
			if (name == "int" || name == "int32")
				return Type::Int32;
			if (name == "uint" || name == "uint32")
				return Type::UInt32;
			if (name == "float" || name == "float32")
				return Type::Float32;
			if (name == "double" || name == "float64")
				return Type::Float64;
			return Type::Invalid;
		}

		std::size_t sizeOf(Type type)
		{
			switch (type)
			{
			case Type::Int8:
			case Type::UInt8:
				return 1;
			case Type::Int16:
			case Type::UInt16:
				return 2;
			case Type::Int32:
			case Type::UInt32:
			case Type::Float32:
				return 4;
			case Type::Float64:
				return 8;
			default:
				return 0;
			}
		}

		// Also true for Type::Invalid, so a caller with an unchecked type must test for that
		// separately, as the list count check does.
		bool isInteger(Type type) { return type != Type::Float32 && type != Type::Float64; }

		/// Where a vertex property goes.
		enum Slot
		{
			X,
			Y,
			Z,
			NX,
			NY,
			NZ,
			// Red, Green and Blue must stay consecutive: the colour scaling reaches them as Red +
			// k.
			Red,
			Green,
			Blue,
			U,
			V,
			SlotCount,
			// Shares its value with SlotCount, so it is one past the end of the arrays sized by
			// SlotCount and must be tested for before indexing them.
			Ignored = SlotCount
		};

		Slot slotOf(std::string_view name)
		{
			// Several spellings lead to one slot. If a file has both "u" and "s", the property
			// declared later overwrites the earlier value.
			static const std::array<std::pair<std::string_view, Slot>, 19> names{{{"x", X}, {"y", Y}, {"z", Z}, {"nx", NX}, {"ny", NY},
				{"nz", NZ}, {"red", Red}, {"green", Green}, {"blue", Blue}, {"r", Red}, {"g", Green}, {"b", Blue},
				{"diffuse_red", Red}, {"diffuse_green", Green}, {"diffuse_blue", Blue}, {"u", U}, {"v", V}, {"s", U}, {"t", V}}};
			for (const auto& [text, slot] : names)
				if (text == name)
					return slot;
			if (name == "texture_u")
				return U;
			if (name == "texture_v")
				return V;
			return Ignored;
		}

		struct Property
		{
			std::string name;
			Type type = Type::Invalid;
			/// For a list: the type of its count; `type` is the type of its entries.
			Type countType = Type::Invalid;
			bool isList() const { return countType != Type::Invalid; }
		};

		// The properties stay in header order, which is also the order of the values in the data.
		struct Element
		{
			std::string name;
			std::uint64_t count = 0;
			std::vector<Property> properties;
		};

		enum class Encoding
		{
			Ascii,
			LittleEndian,
			BigEndian
		};

		// A double holds integers of up to 32 bits exactly, so vertex indices pass through it
		// without loss.
		double decode(const char* bytes, Type type, bool bigEndian)
		{
			switch (type)
			{
			case Type::Int8:
				return readValue<std::int8_t>(bytes, bigEndian);
			case Type::UInt8:
				return readValue<std::uint8_t>(bytes, bigEndian);
			case Type::Int16:
				return readValue<std::int16_t>(bytes, bigEndian);
			case Type::UInt16:
				return readValue<std::uint16_t>(bytes, bigEndian);
			case Type::Int32:
				return readValue<std::int32_t>(bytes, bigEndian);
			case Type::UInt32:
				return readValue<std::uint32_t>(bytes, bigEndian);
			case Type::Float32:
				return readValue<float>(bytes, bigEndian);
			case Type::Float64:
				return readValue<double>(bytes, bigEndian);
			default:
				return 0.0;
			}
		}

		/// Reads one value of the given type at the cursor.
		class ValueSource
		{
		public:
			ValueSource(Cursor& cursor, Encoding encoding) : m_cursor(cursor), m_encoding(encoding) {}

			// In ASCII the declared type plays no part: the next token is parsed as a double. In
			// binary the type decides how many bytes are taken and how they are decoded.
			bool read(Type type, double& value)
			{
				if (m_encoding == Encoding::Ascii)
					return m_cursor.number(value);
				const char* bytes = nullptr;
				if (!m_cursor.bytes(sizeOf(type), bytes))
					return false;
				value = decode(bytes, type, m_encoding == Encoding::BigEndian);
				return true;
			}

		private:
			Cursor& m_cursor;
			Encoding m_encoding;
		};

		/// The least number of bytes one instance of the element takes in the file: a binary
		/// list may be empty (its count alone); an ASCII value is at least a digit and a blank.
		std::uint64_t minimumSize(const Element& element, Encoding encoding)
		{
			std::uint64_t size = 0;
			// Three float coordinates count 12 bytes in binary and 6 in ASCII. A face with one
			// list of uchar count counts 1 byte in binary, as the list may be empty, and 2 in
			// ASCII.
			for (const Property& p : element.properties)
				size += encoding == Encoding::Ascii ? 2 : sizeOf(p.isList() ? p.countType : p.type);
			return size;
		}
	}

	// Works in three steps: the header becomes a list of elements with their properties, the
	// declared counts are held against the remaining bytes, and then the elements are read in
	// header order. Data that is not wanted is still read, because the position of the next value
	// follows only from reading the one before. Vertex and face data are collected in arrays and
	// joined in buildMesh at the end.
	std::unique_ptr<Mesh> loadFromPLY(std::istream& stream, std::string& comments, Progress*, bool withColors, bool withNormals, bool withTexCoords, bool verbose)
	{
		const char* kFormat = "PLY";
		const std::string bytes = readAll(stream);
		Cursor cursor(bytes);
		if (cursor.line() != "ply")
			return refuse(verbose, kFormat, "the file does not begin with \"ply\"");

		Encoding encoding = Encoding::Ascii;
		bool haveFormat = false;
		std::vector<Element> elements;
		comments.clear();
		for (;;)
		{
			// Needed to end the loop: at the end of the bytes line() gives an empty line, and
			// empty lines are skipped below.
			if (cursor.atEnd())
				return refuse(verbose, kFormat, "the header has no \"end_header\"");
			// A second cursor over this line alone, so that a missing word cannot be taken from
			// the next line.
			Cursor words(cursor.line());
			const std::string_view keyword = words.token();
			// line() has already moved the main cursor past the line end, so it now stands on the
			// first byte of the data.
			if (keyword == "end_header")
				break;
			if (keyword.empty() || keyword == "obj_info")
				continue;
			if (keyword == "comment")
			{
				// Drops the blanks after the keyword; line() then takes the rest with its inner
				// blanks kept.
				words.skipSpace();
				if (!comments.empty())
					comments += '\n';
				comments += std::string(words.line());
			}
			else if (keyword == "format")
			{
				const std::string_view name = words.token();
				if (name == "ascii")
					encoding = Encoding::Ascii;
				else if (name == "binary_little_endian")
					encoding = Encoding::LittleEndian;
				else if (name == "binary_big_endian")
					encoding = Encoding::BigEndian;
				else
					return refuse(verbose, kFormat, "unknown format \"" + std::string(name) + "\"");
				haveFormat = true;
			}
			else if (keyword == "element")
			{
				Element element;
				element.name = std::string(words.token());
				long long count = -1;
				if (element.name.empty() || !words.integer(count) || count < 0)
					return refuse(verbose, kFormat, "bad element line");
				element.count = static_cast<std::uint64_t>(count);
				elements.push_back(std::move(element));
			}
			else if (keyword == "property")
			{
				if (elements.empty())
					return refuse(verbose, kFormat, "a property before any element");
				Property property;
				std::string_view type = words.token();
				if (type == "list")
				{
					// A list names its count type before its entry type, as in "property list
					// uchar int vertex_indices". The count type must be an integer type.
					property.countType = typeOf(words.token());
					type = words.token();
					if (property.countType == Type::Invalid || !isInteger(property.countType))
						return refuse(verbose, kFormat, "bad list count type");
				}
				property.type = typeOf(type);
				property.name = std::string(words.token());
				if (property.type == Type::Invalid || property.name.empty())
					return refuse(verbose, kFormat, "bad property line");
				// A property belongs to the element line last seen before it.
				elements.back().properties.push_back(std::move(property));
			}
			else
				return refuse(verbose, kFormat, "unknown header line \"" + std::string(keyword) + "\"");
		}
		if (!haveFormat)
			return refuse(verbose, kFormat, "the header names no format");

		// Every declared count against the bytes that follow, before anything is allocated.
		std::uint64_t needed = 0;
		for (const Element& element : elements)
		{
			// An element without properties would have size 0; counting at least one byte per item
			// also bounds the item loop for it.
			const std::uint64_t size = std::max<std::uint64_t>(1, minimumSize(element, encoding));
			if (!fits(element.count, size, cursor.remaining()))
				return refuse(verbose, kFormat, "element \"" + element.name + "\" declares more items than the file holds");
			// The product cannot wrap, because fits has just held it to the remaining bytes. The
			// sum catches elements that fit singly but not together: in binary, 100 vertices of 12
			// bytes and 200 faces of at least 1 need 1400 bytes.
			needed += element.count * size;
			if (needed > cursor.remaining() + (encoding == Encoding::Ascii ? 1 : 0))
				return refuse(verbose, kFormat, "the elements declare more data than the file holds");
		}

		std::vector<Eigen::Vector3d> vertices, normals;
		std::vector<Eigen::Vector3f> colors;
		std::vector<Eigen::Vector2f> texCoords;
		std::vector<Eigen::Vector3i> triangles;
		bool haveVertices = false;
		ValueSource source(cursor, encoding);
		std::vector<long long> polygon;
		for (const Element& element : elements)
		{
			// The first "vertex" element supplies the vertices; a later one is read over, with its
			// properties left at Ignored. Faces from several "face" elements are all appended.
			const bool isVertex = element.name == "vertex" && !haveVertices;
			const bool isFace = element.name == "face";
			std::vector<Slot> slots(element.properties.size(), Ignored);
			std::array<bool, SlotCount> present{};
			std::array<bool, SlotCount> integerColour{};
			int faceList = -1;
			for (std::size_t i = 0; i < element.properties.size(); ++i)
			{
				const Property& p = element.properties[i];
				if (isVertex && !p.isList())
				{
					slots[i] = slotOf(p.name);
					if (slots[i] != Ignored)
					{
						present[slots[i]] = true;
						// Kept per channel, because a file may declare one colour as an integer
						// type and another as a float type.
						integerColour[slots[i]] = isInteger(p.type);
					}
				}
				// The first matching list is the one used; faceList stays -1 when there is none,
				// and the faces are then read over.
				if (isFace && p.isList() && (p.name == "vertex_indices" || p.name == "vertex_index") && faceList < 0)
					faceList = static_cast<int>(i);
			}
			if (isVertex && !(present[X] && present[Y] && present[Z]))
				return refuse(verbose, kFormat, "the vertices have no x, y and z");
			// A set is taken whole or not at all: nx and ny without nz give no normals. The same
			// holds for colours and texture coordinates.
			const bool takeNormals = isVertex && withNormals && present[NX] && present[NY] && present[NZ];
			const bool takeColors = isVertex && withColors && present[Red] && present[Green] && present[Blue];
			const bool takeTexCoords = isVertex && withTexCoords && present[U] && present[V];
			if (isVertex)
			{
				haveVertices = true;
				// The count was checked against the file size above, so this reservation is
				// bounded by the size of the data.
				vertices.reserve(element.count);
				if (takeNormals)
					normals.reserve(element.count);
				if (takeColors)
					colors.reserve(element.count);
				if (takeTexCoords)
					texCoords.reserve(element.count);
			}
			if (isFace && faceList >= 0)
				triangles.reserve(element.count);

			// Can be shared by all items, since an item overwrites the slots that are present
			// before they are used.
			std::array<double, SlotCount> values{};
			for (std::uint64_t item = 0; item < element.count; ++item)
			{
				for (std::size_t i = 0; i < element.properties.size(); ++i)
				{
					const Property& p = element.properties[i];
					if (!p.isList())
					{
						double value = 0.0;
						if (!source.read(p.type, value))
							return refuse(verbose, kFormat, "the data of element \"" + element.name + "\" ends early or is not a number");
						if (slots[i] != Ignored)
							values[slots[i]] = value;
						continue;
					}
					double countValue = 0.0;
					// An ASCII file can hold any number here, so a length such as 2.5 or -1 has to
					// be refused.
					if (!source.read(p.countType, countValue) || countValue < 0 || countValue != std::floor(countValue))
						return refuse(verbose, kFormat, "bad list length in element \"" + element.name + "\"");
					const std::uint64_t count = static_cast<std::uint64_t>(countValue);
					const std::uint64_t entrySize = encoding == Encoding::Ascii ? 2 : sizeOf(p.type);
					// List lengths stand in the data, so the header check could not cover them. A
					// binary list of 1000 int entries needs 4000 bytes and is refused here when
					// far fewer are left.
					if (!fits(count, entrySize, cursor.remaining() + 1))
						return refuse(verbose, kFormat, "a list is longer than the file");
					const bool keep = static_cast<int>(i) == faceList;
					// The polygon buffer is reused from face to face; without this the corners of
					// the previous face would remain in it.
					if (keep)
						polygon.clear();
					for (std::uint64_t k = 0; k < count; ++k)
					{
						double value = 0.0;
						if (!source.read(p.type, value))
							return refuse(verbose, kFormat, "the data of element \"" + element.name + "\" ends early or is not a number");
						if (keep)
						{
							// Entries arrive as doubles, also from float lists. The first test
							// refuses 2.5 and NaN; the second keeps the cast to long long within
							// its range.
							if (value != std::floor(value) || !(std::fabs(value) < 9.0e18))
								return refuse(verbose, kFormat, "a face index is not an integer");
							polygon.push_back(static_cast<long long>(value));
						}
					}
					// Whether the indices lie inside the vertices is left to buildMesh, because a
					// file may list its faces before its vertices.
					if (keep && !addFan(polygon, triangles))
						return refuse(verbose, kFormat, "a face with fewer than three corners or an index beyond int");
				}
				if (isVertex)
				{
					vertices.emplace_back(values[X], values[Y], values[Z]);
					if (takeNormals)
						normals.emplace_back(values[NX], values[NY], values[NZ]);
					if (takeColors)
					{
						Eigen::Vector3f c(static_cast<float>(values[Red]), static_cast<float>(values[Green]), static_cast<float>(values[Blue]));
						// Integer channels are scaled to 0 ... 1, so 255 becomes 1 and 51 becomes
						// 0.2; float channels stay as read.
						for (int k = 0; k < 3; ++k)
							if (integerColour[Red + k])
								c[k] /= 255.0f;
						colors.push_back(c);
					}
					if (takeTexCoords)
						texCoords.emplace_back(static_cast<float>(values[U]), static_cast<float>(values[V]));
				}
			}
		}
		// A vertex element with a count of 0 passes this test; it is the missing declaration that
		// is refused.
		if (!haveVertices)
			return refuse(verbose, kFormat, "the file has no vertex element");
		std::string reason;
		// With all elements read, the face indices can now be checked against the final number of
		// vertices.
		auto mesh = buildMesh(vertices, normals, colors, texCoords, triangles, reason);
		if (!mesh)
			return refuse(verbose, kFormat, reason);
		return mesh;
	}
}
