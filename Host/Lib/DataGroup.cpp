/*
 * Owns child objects through unique pointers and finds them by address. Adding moves ownership in
 * and returns a raw pointer that stays valid until the child is removed and destroyed or the group
 * ends. Searches cover direct children and do not descend into nested groups.
 */
#include "Lib/DataGroup.h"

#include <algorithm>
#include <sstream>

namespace Vantorel
{
	DataGroup::DataGroup(std::string name) : Data(std::move(name)) {}

	DataGroup::~DataGroup()
	{
		// The standard does not fix the order in which a vector destroys its elements, so popping
		// from the back enforces last to first.
		while (!m_children.empty())
			m_children.pop_back();
	}

	std::string DataGroup::describe() const
	{
		std::ostringstream text;
		text << "Data group '" << name() << "' with " << m_children.size() << (m_children.size() == 1 ? " item" : " items");
		return text.str();
	}

	Data* DataGroup::add(std::unique_ptr<Data> child)
	{
		if (!child)
			return nullptr;
		m_children.push_back(std::move(child));
		return m_children.back().get();
	}

	Data* DataGroup::add(std::unique_ptr<Data> child, int index)
	{
		// With 3 children, indices -1 to 3 pass, and 3 inserts at the end.
		if (!child || index < -1 || index > static_cast<int>(m_children.size()))
			return nullptr;
		if (index == -1)
			return add(std::move(child));
		return m_children.insert(m_children.begin() + index, std::move(child))->get();
	}

	std::unique_ptr<Data> DataGroup::remove(const Data* child)
	{
		auto it = std::find_if(m_children.begin(), m_children.end(), [child](const auto& c) { return c.get() == child; });
		if (it == m_children.end())
			return nullptr;
		// Ownership moves out before the erase, which would otherwise destroy the child.
		std::unique_ptr<Data> taken = std::move(*it);
		m_children.erase(it);
		return taken;
	}

	bool DataGroup::contains(const Data* data) const
	{
		return std::any_of(m_children.begin(), m_children.end(), [data](const auto& c) { return c.get() == data; });
	}

	DataList DataGroup::children() const
	{
		DataList list;
		for (const auto& child : m_children)
			list.add(child.get());
		return list;
	}
}
