#pragma once
// The host's data file (".vnt"): a versioned binary container of data objects.
//
// Layout, version 1, all numbers little-endian:
//     magic      8 bytes "VNTDATA" followed by a zero byte
//     version    uint32, 1
//     count      uint32, number of items
//     items      count × { type uint32, length uint64, payload of `length` bytes }
// Item types: 1 a mesh, 2 a tracking sequence; items of other types are read over, so that
// a reader of this version opens files with items it does not know.
// A text is uint32 length and that many bytes; a matrix is 16 float64, row by row.
// Mesh payload: name (text), world matrix, vertex count uint32, triangle count uint32,
// attribute bits uint32 (1 normals, 2 colours, 4 texture coordinates), the positions
// (3 float64 each), then per present attribute in bit order the normals (3 float64), colours
// (3 float32) and texture coordinates (2 float32), the triangles (3 int32 each), the file name
// (text). Textures are not stored.
// Tracking-sequence payload: name (text), world matrix, sample count uint32, then per sample
// its pose (matrix) and time stamp (float64). Components are not stored.

#include <Lib/DataList.h>
#include <Lib/OwningDataList.h>

#include <optional>
#include <vector>

namespace Vantorel
{
	/// Reads a data file held in memory. Every length and count in the file is checked against
	/// the bytes that follow it before anything is allocated for it; a file that fails a check
	/// (wrong magic, unknown version, an item or count reaching past the end, a triangle index
	/// outside its mesh, a non-finite position) is refused as a whole, with the reason logged at
	/// level 3 under "VantorelFile".
	class VantorelFile
	{
	public:
		/// The current version written by `write`.
		static constexpr unsigned int kVersion = 1;

		explicit VantorelFile(std::vector<char> bytes);

		/// The file's items in file order: all of them for `index` −1, else only the item at that
		/// position (counting every item, also those of unknown type). Nothing for a refused file
		/// or an index outside the items; an item of unknown type gives an empty list.
		std::optional<OwningDataList> load(int index);

		/// The bytes of a data file holding `items` in order. Nothing when an item is neither a
		/// `Mesh` nor a `TrackingSequence`, or a mesh or sequence is too large for the format.
		static std::optional<std::vector<char>> write(const DataList& items);

	private:
		std::vector<char> m_bytes;
	};
}
