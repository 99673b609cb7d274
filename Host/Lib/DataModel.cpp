/*
 * Keeps a tree of owned data objects: one vector holds the top-level items, and groups hold their
 * own children. Lookups flatten the tree into lists of raw pointers, while adding and removing
 * pass ownership in and out. Those lists are snapshots: they neither follow later changes nor keep
 * the objects alive.
 */
#include "Lib/DataModel.h"

#include <algorithm>

namespace Vantorel
{
	namespace
	{
		void collect(Data* data, DataList& list)
		{
			// Listing the item before descending gives parents first: group G with children A and
			// B, followed by C, yields G, A, B, C.
			list.add(data);
			if (auto* group = dynamic_cast<DataGroup*>(data))
				for (Data* child : group->children())
					collect(child, list);
		}

		// The group among `items` (at any depth) that holds `data` directly; null when none does.
		DataGroup* groupHolding(const std::vector<std::unique_ptr<Data>>& items, const Data* data)
		{
			DataList all;
			for (const auto& item : items)
				collect(item.get(), all);
			for (Data* candidate : all)
				if (auto* group = dynamic_cast<DataGroup*>(candidate); group && group->contains(data))
					return group;
			return nullptr;
		}
	}

	DataModel::~DataModel()
	{
		clear();
	}

	Data* DataModel::add(std::unique_ptr<Data> data, const std::string& name, DataGroup* parent)
	{
		if (!data)
			return nullptr;
		if (!name.empty())
			data->setName(name);
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		// The group becomes the owner here and m_items stays as it was, so size() does not count
		// the new child.
		if (parent)
			return parent->add(std::move(data));
		m_items.push_back(std::move(data));
		return m_items.back().get();
	}

	std::unique_ptr<Data> DataModel::remove(const Data* data)
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		auto it = std::find_if(m_items.begin(), m_items.end(), [data](const auto& item) { return item.get() == data; });
		if (it != m_items.end())
		{
			// Ownership is moved out before the erase, which would otherwise destroy the object.
			std::unique_ptr<Data> taken = std::move(*it);
			m_items.erase(it);
			return taken;
		}
		if (DataGroup* group = groupHolding(m_items, data))
			return group->remove(data);
		return nullptr;
	}

	bool DataModel::contains(const Data* data) const
	{
		// Only addresses are compared, and null is never found because the list stores none.
		const DataList all = allData();
		return std::find(all.begin(), all.end(), data) != all.end();
	}

	DataList DataModel::topLevelData() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		DataList list;
		for (const auto& item : m_items)
			list.add(item.get());
		return list;
	}

	DataList DataModel::allData() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		DataList list;
		for (const auto& item : m_items)
			collect(item.get(), list);
		return list;
	}

	std::size_t DataModel::size() const
	{
		std::lock_guard<std::recursive_mutex> lock(m_mutex);
		return m_items.size();
	}

	void DataModel::clear()
	{
		std::vector<std::unique_ptr<Data>> items;
		{
			std::lock_guard<std::recursive_mutex> lock(m_mutex);
			items = std::move(m_items);
			// A moved-from vector has no guaranteed contents, so this makes it empty for certain.
			m_items.clear();
		}
		// Outside the lock: ending a stream joins its threads, which may look at the model.
		while (!items.empty())
			items.pop_back();
	}
}
