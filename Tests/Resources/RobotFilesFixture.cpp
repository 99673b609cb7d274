/*
 * Turns the robot files of the source tree into data that tests can check. File contents arrive
 * whole, as one string, and parsePly decodes such a string strictly: it matches the header line by
 * line, takes the two element counts from it, then walks the binary body with a single running
 * offset. The take helpers advance that offset without checking it, so parsePly compares sizes
 * before it calls them. The first mismatch fills the error text and yields no mesh.
 */
#include "RobotFilesFixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Vantorel::Robotics::Test
{
	std::string robotsFolder()
	{
		return std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/";
	}

	std::string readRobotFile(const std::string& entry)
	{
		std::ifstream in(robotsFolder() + entry, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	const std::vector<std::string>& robotMeshEntries()
	{
		// Built on the first call and shared by later ones. Ten Franka names plus four UR models
		// with seven parts each give 10 + 4 * 7 = 38 entries.
		static const std::vector<std::string> entries = [] {
			std::vector<std::string> list;
			for (const char* name : {"link0", "link1", "link2", "link3", "link4", "link5", "link6", "link7", "finger", "hand"})
			{
				list.push_back(std::string("franka/franka_description/meshes/visual/") + name + ".ply");
			}
			for (const char* model : {"ur5", "ur5e", "ur10", "ur10e"})
			{
				for (const char* name : {"base", "shoulder", "wrist3", "wrist2", "wrist1", "forearm", "upperarm"})
				{
					list.push_back(std::string("universal_robot/ur_description/meshes/") + model + "/visual/" + name + ".ply");
				}
			}
			return list;
		}();
		return entries;
	}

	namespace
	{
		template <typename T>
		T take(const std::string& bytes, std::size_t& offset)
		{
			T value;
			// Copied rather than cast, because the packed data is unaligned: a vertex's normal
			// starts 15 bytes into it. The bytes keep their order, so the host must be
			// little-endian like the file.
			std::memcpy(&value, bytes.data() + offset, sizeof(T));
			offset += sizeof(T);
			return value;
		}

		Eigen::Vector3f takeVector(const std::string& bytes, std::size_t& offset)
		{
			// Separate statements fix the order in which the offset moves through x, y and z.
			const float x = take<float>(bytes, offset);
			const float y = take<float>(bytes, offset);
			const float z = take<float>(bytes, offset);
			return {x, y, z};
		}
	}

	std::optional<PlyMesh> parsePly(const std::string& bytes, std::string& error)
	{
		const std::string endMarker = "end_header\n";
		const std::size_t headerEnd = bytes.find(endMarker);
		if (headerEnd == std::string::npos)
		{
			error = "no end_header line";
			return std::nullopt;
		}
		std::istringstream header(bytes.substr(0, headerEnd));
		std::vector<std::string> lines;
		for (std::string line; std::getline(header, line);)
		{
			lines.push_back(line);
		}
		std::size_t vertexCount = 0;
		std::size_t faceCount = 0;
		const std::vector<std::string> expected = {"ply", "format binary_little_endian 1.0", "element vertex ", "property float x",
			"property float y", "property float z", "property uchar red", "property uchar green", "property uchar blue",
			"property float nx", "property float ny", "property float nz", "element face ",
			"property list uchar int vertex_indices"};
		if (lines.size() != expected.size())
		{
			error = "header has " + std::to_string(lines.size()) + " lines before end_header";
			return std::nullopt;
		}
		for (std::size_t i = 0; i < lines.size(); ++i)
		{
			// A trailing space marks a line that ends in a count: "element vertex 8" has to start
			// with the expected text, and the remaining "8" is the number. Other lines must match
			// completely.
			const bool counted = expected[i].back() == ' ';
			if (counted ? lines[i].rfind(expected[i], 0) != 0 : lines[i] != expected[i])
			{
				error = "header line " + std::to_string(i) + " is '" + lines[i] + "'";
				return std::nullopt;
			}
			if (counted)
			{
				const std::string number = lines[i].substr(expected[i].size());
				// stoul alone would accept leading blanks, a sign or trailing text.
				if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
				{
					error = "bad count in '" + lines[i] + "'";
					return std::nullopt;
				}
				(i == 2 ? vertexCount : faceCount) = std::stoul(number);
			}
		}
		std::size_t offset = headerEnd + endMarker.size();
		// 27 bytes without padding, so two vertices take 54.
		constexpr std::size_t kVertexBytes = 3 * 4 + 3 + 3 * 4;
		if (bytes.size() < offset + vertexCount * kVertexBytes)
		{
			error = "vertex data cut short";
			return std::nullopt;
		}
		PlyMesh mesh;
		for (std::size_t i = 0; i < vertexCount; ++i)
		{
			mesh.positions.push_back(takeVector(bytes, offset));
			// Braces evaluate their elements left to right, which keeps red, green, blue in file
			// order.
			mesh.colours.push_back({take<std::uint8_t>(bytes, offset), take<std::uint8_t>(bytes, offset), take<std::uint8_t>(bytes, offset)});
			mesh.normals.push_back(takeVector(bytes, offset));
		}
		for (std::size_t i = 0; i < faceCount; ++i)
		{
			if (offset >= bytes.size())
			{
				error = "face data cut short";
				return std::nullopt;
			}
			const std::size_t count = take<std::uint8_t>(bytes, offset);
			// Four bytes per index: a triangle needs 12 more bytes after its count byte.
			if (bytes.size() < offset + 4 * count)
			{
				error = "face data cut short";
				return std::nullopt;
			}
			std::vector<std::int32_t> face;
			for (std::size_t k = 0; k < count; ++k)
			{
				face.push_back(take<std::int32_t>(bytes, offset));
			}
			mesh.faces.push_back(std::move(face));
		}
		if (offset != bytes.size())
		{
			error = std::to_string(bytes.size() - offset) + " bytes after the last face";
			return std::nullopt;
		}
		return mesh;
	}
}
