// Writes the visual meshes of the built-in robots below a Resources/Robots folder, or, with
// --check, verifies that the committed meshes there equal what this generator writes.

#include "RobotMeshes.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace
{
	namespace fs = std::filesystem;
	using Vantorel::Robotics::MeshGen::builtInRobotMeshes;

	// A file that cannot be opened yields an empty vector, so `--check` reports a missing mesh as
	// differing instead of stopping.
	std::vector<std::uint8_t> readAll(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	bool writeAll(const fs::path& path, const std::vector<std::uint8_t>& bytes)
	{
		// Must come before the open, since an ofstream does not create missing folders.
		fs::create_directories(path.parent_path());
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		return static_cast<bool>(out);
	}
}

int main(int argc, char** argv)
{
	const bool check = argc == 3 && std::string(argv[1]) == "--check";
	if (argc != 2 && !check)
	{
		std::cerr << "usage: " << argv[0] << " [--check] <Resources/Robots folder>\n";
		return 2;
	}
	// The folder is the last argument in both forms: argv[1] when writing, argv[2] after
	// `--check`.
	const fs::path root = argv[argc - 1];
	int failures = 0;
	for (const auto& mesh : builtInRobotMeshes())
	{
		const std::vector<std::uint8_t> bytes = mesh.shapes.toPly(mesh.link_T_visual);
		const fs::path path = root / mesh.path;
		// Only the chosen branch runs, so `--check` never writes. A mismatch or failed write is
		// counted and the loop goes on, letting one run list several bad meshes.
		if (check ? readAll(path) != bytes : !writeAll(path, bytes))
		{
			std::cerr << (check ? "differs from the generator: " : "could not write: ") << path.string() << '\n';
			++failures;
		}
	}
	return failures == 0 ? 0 : 1;
}
