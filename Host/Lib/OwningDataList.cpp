/*
 * Keeps data objects in a vector of unique pointers: ownership enters through add and leaves
 * through the extract methods, while dataList passes on raw pointers without giving up ownership.
 */
#include "Lib/OwningDataList.h"

#include <stdexcept>

namespace Vantorel
{
	OwningDataList::OwningDataList(std::unique_ptr<Data> item)
	{
		add(std::move(item));
	}

	OwningDataList& OwningDataList::operator=(OwningDataList&& other) noexcept
	{
		if (this != &other)
		{
			// Ends the current items last to first before the move; a plain vector move assignment
			// would not promise that order.
			destroyAll();
			m_items = std::move(other.m_items);
			other.m_items.clear();
		}
		return *this;
	}

	OwningDataList::~OwningDataList()
	{
		destroyAll();
	}

	// Later items may refer to earlier ones (a tracking stream built on a robot stream), so the
	// list ends them last to first.
	void OwningDataList::destroyAll()
	{
		while (!m_items.empty())
			m_items.pop_back();
	}

	void OwningDataList::add(std::unique_ptr<Data> item)
	{
		if (item)
			m_items.push_back(std::move(item));
	}

	DataList OwningDataList::dataList() const
	{
		DataList list;
		for (const auto& item : m_items)
			list.add(item.get());
		return list;
	}

	std::unique_ptr<Data> OwningDataList::extract(std::size_t index)
	{
		if (index >= m_items.size())
			throw std::out_of_range("OwningDataList::extract: index past the end");
		std::unique_ptr<Data> item = std::move(m_items[index]);
		// Closes the gap, so later items move down one index: from a, b, c, extracting index 0
		// twice yields a, then b.
		m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
		return item;
	}

	std::vector<std::unique_ptr<Data>> OwningDataList::extractAll()
	{
		std::vector<std::unique_ptr<Data>> items = std::move(m_items);
		m_items.clear();
		return items;
	}
}
