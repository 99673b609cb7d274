#pragma once
// Reading meshes from files and streams: eight formats, chosen by file extension.
//
// Every reader takes the whole stream, checks each count a header declares against the bytes
// that follow before it allocates anything for it, and gives no mesh (an empty pointer) for
// a file it cannot read completely: truncated or malformed data, counts larger than the
// data, triangle indices outside the vertices, non-finite positions or normals. Nothing is
// thrown for bad bytes. Readers with a `verbose` switch log why they refused a file when it
// is set; the others always do (level 3, category "MeshIO"). Positions are taken in the file's
// own unit.
//
// Our own two formats, both text, numbers separated by white space (line ends included):
//
// "surf" (a triangle mesh):
//     surf 1                    magic word and format version
//     vertices <n>              then n lines "x y z"
//     triangles <m>             then m lines "a b c" (0-based vertex indices, counter-clockwise
//                               seen from outside)
//
// "grid" (a height field over a regular x/y grid):
//     grid 1                    magic word and format version
//     size <columns> <rows>     each at least 2
//     spacing <dx> <dy>         positive, between neighbouring columns (x) and rows (y)
//     origin <x0> <y0>          position of column 0, row 0
//     heights                   then rows × columns heights, row 0 first, column 0 first
// The vertex of column i, row j is (x0 + i·dx, y0 + j·dy, height); each cell becomes two
// triangles, counter-clockwise seen from +z: (columns − 1) · (rows − 1) · 2 triangles.

#include <Lib/Mesh.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// The host's progress reporter; the readers accept one and do not report to it yet.
	class Progress;
}

namespace Vantorel::MeshIO
{
	/// Reads the file by its extension (case ignored): "obj", "ply", "stl", "off", "surf",
	/// "grid", "3mf", "vtk". The mesh is named after the file name without extension and its
	/// file name is `path`. The first three switches are accepted for callers that pass them and
	/// change nothing; `verbose` logs why a file was refused (level 3, category "MeshIO").
	std::unique_ptr<Mesh> load(const std::string& path, Progress* progress, bool reserved1 = false, bool reserved2 = false,
		bool reserved3 = false, bool verbose = false);

	/// Wavefront OBJ: "v" (optionally followed by r g b in 0 ... 1, taken when
	/// `withVertexColors`), "vn", "vt" and "f" with the "v", "v/t", "v//n" and "v/t/n" forms,
	/// negative (relative) indices, polygons cut into fans; other statements (groups,
	/// materials) are ignored. `path` names the file in messages only.
	std::unique_ptr<Mesh> loadFromOBJ(std::istream& stream, const std::string& path, Progress* progress, bool withVertexColors, bool verbose);

	/// PLY, ASCII or binary of either byte order, any property types: vertex positions "x y z",
	/// normals "nx ny nz" (taken when `withNormals`), colours "red green blue" (integer types
	/// scaled from 0 ... 255, float types taken as they are; taken when `withColors`), texture
	/// coordinates "u v", "s t" or "texture_u texture_v" (taken when `withTexCoords`), faces as a
	/// list property "vertex_indices" or "vertex_index", polygons cut into fans. Other elements
	/// and properties are read over. `comments` receives the header's comment lines, joined by
	/// line ends.
	std::unique_ptr<Mesh> loadFromPLY(std::istream& stream, std::string& comments, Progress* progress, bool withColors,
		bool withNormals, bool withTexCoords, bool verbose);

	/// STL, binary (exactly 84 + 50 · count bytes) or ASCII ("solid" ... "endsolid"); equal
	/// corner positions become one vertex. The facet normals are not kept.
	std::unique_ptr<Mesh> loadFromSTL(std::istream& stream, bool verbose);

	/// OFF, with the "COFF" (vertex colours, 0 ... 255 or 0 ... 1) and "NOFF" (vertex normals)
	/// variants; "#" starts a comment; anything after a face's indices on its line is ignored.
	std::unique_ptr<Mesh> loadFromOFF(std::istream& stream, bool verbose);

	/// Our "surf" format (see above).
	std::unique_ptr<Mesh> loadFromSURF(std::istream& stream);
	/// Our "grid" format (see above).
	std::unique_ptr<Mesh> loadFromGRID(std::istream& stream);

	/// 3MF (through assimp): every object's triangles, placed by the build's transforms.
	std::unique_ptr<Mesh> loadFrom3MF(std::istream& stream);

	/// Legacy VTK "DATASET POLYDATA", ASCII or BINARY (big-endian): "POINTS" (float or double),
	/// "POLYGONS" (cut into fans), "VERTICES", "LINES" and "TRIANGLE_STRIPS" read over, and in
	/// "POINT_DATA" the "NORMALS" and 3-component "COLOR_SCALARS" (floats in ASCII, bytes in
	/// BINARY). Other point or cell attributes end the reading (what was read stays).
	std::unique_ptr<Mesh> loadFromVTK(std::istream& stream);

	/// Writes the mesh's positions and triangles in our "surf" format. False when the stream
	/// fails.
	bool writeSURF(std::ostream& stream, const Mesh& mesh);

	/// Writes a height field in our "grid" format: `heights` holds rows × columns values, row 0
	/// first. False (nothing written) for a size below 2 × 2, non-positive spacing or a wrong
	/// number of heights; false when the stream fails.
	bool writeGRID(std::ostream& stream, int columns, int rows, double dx, double dy, double x0, double y0, const std::vector<double>& heights);
}
