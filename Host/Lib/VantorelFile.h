#pragma once
// The host's data file (".vnt"): a versioned binary container of data objects.
//
// Layout, version 1, all numbers little-endian:
//     magic      8 bytes "VNTDATA" followed by a zero byte
//     version    uint32, 1
//     count      uint32, number of items
//     items      count × { type uint32, length uint64, payload of `length` bytes }
// Item types: 1 a mesh, 2 a tracking sequence, 3 an image set, 4 a tracked image set, 5 a data
// group; items of other types are read over, so that a reader of this version opens files with
// items it does not know.
// A text is uint32 length and that many bytes; a matrix is 16 float64, row by row.
// Mesh payload: name (text), world matrix, vertex count uint32, triangle count uint32,
// attribute bits uint32 (1 normals, 2 colours, 4 texture coordinates), the positions
// (3 float64 each), then per present attribute in bit order the normals (3 float64), colours
// (3 float32) and texture coordinates (2 float32), the triangles (3 int32 each), the file name
// (text). Textures are not stored.
// Tracking-sequence payload: name (text), world matrix, sample count uint32, then per sample
// its pose (matrix) and time stamp (float64). Components are not stored.
// Image-set payload: name (text), world matrix, image count uint32, then per image its width,
// height, channels and pixel type (uint32 each; 0 8-bit, 1 float32) and its values row by row
// (1 or 4 bytes each). An empty image has size 0 × 0 and 0 channels.
// Tracked-image-set payload: the image-set payload, flags uint32 (1: time stamps used), the
// selected sequence (int32), sequence count uint32, then each sequence as a tracking-sequence
// payload.
// Data-group payload: name (text), world matrix, child count uint32, then the children as items
// (type, length, payload), nested at most `kMaxDepth` groups deep.

#include <Lib/DataList.h>
#include <Lib/OwningDataList.h>

#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	/// Reads a data file held in memory. Every length and count in the file is checked against
	/// the bytes that follow it before anything is allocated for it, so nothing larger than the
	/// file is allocated; a file that fails a check (wrong magic, unknown version, an item or
	/// count reaching past the end, a triangle index outside its mesh, a non-finite position, an
	/// image of an impossible size, groups nested too deep) is refused as a whole, nothing of it
	/// returned, with the file's name and the reason logged at level 3 under "VantorelFile" and
	/// kept in `error`.
	class VantorelFile
	{
	public:
		/// The current version written by `write`.
		static constexpr unsigned int kVersion = 1;
		/// Data groups nested deeper than this are refused.
		static constexpr int kMaxDepth = 16;

		/// The bytes of a file; `fileName` names it in messages (empty: "in memory").
		explicit VantorelFile(std::vector<char> bytes, std::string fileName = std::string());
		/// The file at `path`; a file that cannot be read loads as refused.
		static VantorelFile fromFile(const std::string& path);
		/// Writes `items` (see `write`) to `path`; false, logged, when an item cannot be written
		/// or the file cannot be written.
		static bool writeFile(const std::string& path, const DataList& items);

		/// Why the last `load` gave nothing ("Data file <name> refused: <reason>"); empty after a
		/// successful load.
		const std::string& error() const { return m_error; }

		/// The file's items in file order: all of them for `index` −1, else only the item at that
		/// position (counting every item, also those of unknown type). Nothing for a refused file
		/// or an index outside the items; an item of unknown type gives an empty list.
		std::optional<OwningDataList> load(int index);

		/// The bytes of a data file holding `items` in order. Nothing when an item (or a group's
		/// child) is not a `Mesh`, `TrackingSequence`, `SharedImageSet`, `TrackedSharedImageSet`
		/// or `DataGroup`, is too large for the format, or groups nest deeper than `kMaxDepth`.
		static std::optional<std::vector<char>> write(const DataList& items);

	private:
		std::vector<char> m_bytes;
		std::string m_fileName;
		bool m_readable = true;
		std::string m_error;
	};
}
