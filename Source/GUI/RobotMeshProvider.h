#pragma once
// The process-wide source of robot meshes: turns a mesh path of a robot description into a
// host mesh, reads each file once per process and hands every caller a copy of its own.

#include <Lib/Mesh.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantorel
{
	/// Reads three kinds of path:
	/// - the host's native mesh formats (stl, off, vtk, ply, obj, surf, grid, 3mf; the
	///   extension's case is ignored) from the file system or, for scheme paths without a file
	///   (robres://), from the bytes the path handlers return;
	/// - "<data file>.vnt:mesh<index>": the index-th mesh of a host data file (other items do not
	///   count; an empty index is 0);
	/// - every other format through assimp, with a Z-up correction for files that declare
	///   "<up_axis>Z_UP</up_axis>", material colours and the first readable diffuse texture.
	/// A leading "file://" is removed (every occurrence of it, in fact).
	///
	/// Loaded meshes are cached by path (a data file by its file part) and never evicted; a
	/// mesh that could not be read is tried again on the next request, a data file that could
	/// not be read is not. `scaleToMm` true scales a mesh that this request loads by 1000
	/// (metres to millimetres) before it is cached; the cache key does not include the flag.
	///
	/// Threads: `getMesh` may be called from any number of threads at once. The mutex guards
	/// the cache only; files are read and parsed without it, so different files load in
	/// parallel and two threads that miss the same path both load it (the later insertion wins).
	class RobotMeshProvider
	{
	public:
		/// The process-wide instance, created on the first call.
		static RobotMeshProvider& get();

		RobotMeshProvider();
		~RobotMeshProvider();
		RobotMeshProvider(const RobotMeshProvider&) = delete;
		RobotMeshProvider& operator=(const RobotMeshProvider&) = delete;

		/// A new copy of the mesh behind `path`, or null when there is none (also for a data-file
		/// index that is negative, too large, not a number or beyond the range of int).
		std::unique_ptr<Mesh> getMesh(std::string path, bool scaleToMm);

	private:
		std::mutex m_mutex;
		std::unordered_map<std::string, std::vector<std::unique_ptr<Mesh>>> m_cache;
	};
}
