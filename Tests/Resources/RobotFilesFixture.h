#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics::Test
{
	/// Folder of the built-in robot files in the source tree, with a trailing slash.
	std::string robotsFolder();

	/// Text (or bytes) of a file below Resources/Robots; empty when it cannot be read.
	std::string readRobotFile(const std::string& entry);

	/// The 38 visual meshes the descriptions name, as paths below Resources/Robots.
	const std::vector<std::string>& robotMeshEntries();

	/// A PLY mesh in exactly the layout of the built-in meshes: float x y z, uchar red green
	/// blue, float nx ny nz per vertex; uchar count + int indices per face.
	struct PlyMesh
	{
		std::vector<Eigen::Vector3f> positions;
		std::vector<std::array<std::uint8_t, 3>> colours;
		std::vector<Eigen::Vector3f> normals;
		std::vector<std::vector<std::int32_t>> faces;
	};

	/// Reads `bytes` as a PLY of that layout; the error text says what does not match.
	std::optional<PlyMesh> parsePly(const std::string& bytes, std::string& error);
}
