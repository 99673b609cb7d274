#pragma once
// A data object that groups other data objects and owns them.

#include <Lib/Data.h>
#include <Lib/DataList.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A named group of data objects (the host's data model nests groups). The group owns its
	/// children and destroys them, last to first, when it ends. A copy of a group is not
	/// offered: children may be streams, which cannot be copied.
	///
	/// Not thread-safe: a group belongs to one thread at a time.
	class DataGroup : public Data
	{
	public:
		explicit DataGroup(std::string name = std::string());
		DataGroup(const DataGroup&) = delete;
		~DataGroup() override;

		std::string describe() const override;

		/// Appends `child` and returns it; an empty pointer adds nothing and gives null.
		Data* add(std::unique_ptr<Data> child);
		/// Inserts `child` before the child at `index`; −1 (or the size) appends. Null, and
		/// nothing added, for an empty pointer or an index outside −1 ... size.
		Data* add(std::unique_ptr<Data> child, int index);
		/// Takes `child` out of the group; null when it is not a direct child.
		std::unique_ptr<Data> remove(const Data* child);
		/// Whether `data` is a direct child.
		bool contains(const Data* data) const;

		std::size_t size() const { return m_children.size(); }
		bool empty() const { return m_children.empty(); }
		/// The child at `index`; throws `std::out_of_range` past the end.
		Data* get(std::size_t index) const { return m_children.at(index).get(); }
		/// The direct children in order, as a non-owning list.
		DataList children() const;

	private:
		std::vector<std::unique_ptr<Data>> m_children;
	};
}
