#pragma once
// The application's data model: every data object the user works with, top-level or in groups.

#include <Lib/Data.h>
#include <Lib/DataGroup.h>
#include <Lib/DataList.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel
{
	/// Owns the data objects handed to it (streams, sequences, groups) until they are removed or
	/// the model ends; it ends them last to first, so data that was built on earlier data goes
	/// first.
	///
	/// Threads: every operation is safe from any thread. Objects inside groups are reached
	/// through their groups, which belong to one thread at a time.
	class DataModel
	{
	public:
		DataModel() = default;
		DataModel(const DataModel&) = delete;
		DataModel& operator=(const DataModel&) = delete;
		~DataModel();

		/// Takes `data` into the model and returns it; null (nothing added) for an empty pointer.
		/// A non-empty `name` renames it. With a `parent` group the data becomes the group's last
		/// child, otherwise a top-level item.
		Data* add(std::unique_ptr<Data> data, const std::string& name = std::string(), DataGroup* parent = nullptr);
		/// Takes `data` out of the model (searching the groups too); null when it is not there.
		std::unique_ptr<Data> remove(const Data* data);
		/// Whether `data` is in the model, at top level or in a group.
		bool contains(const Data* data) const;

		/// The top-level items in order.
		DataList topLevelData() const;
		/// Every item, groups before their children, in order.
		DataList allData() const;
		std::size_t size() const;
		/// Ends every item, last to first.
		void clear();

	private:
		mutable std::recursive_mutex m_mutex;
		std::vector<std::unique_ptr<Data>> m_items;
	};
}
