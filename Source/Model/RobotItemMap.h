#pragma once
// An ordered, name-keyed map of shared description items.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Strict less-than on names; the order of every description map.
	using RobotNameComparer = std::function<bool(const std::string&, const std::string&)>;

	/// Name to item, where T is a `std::shared_ptr<const X>` of a description item. The order
	/// is a comparator chosen at construction (the description tree ranks names by their
	/// position in the source, so maps list items in tree or SRDF order); a copy orders like
	/// its source. Names equivalent under the comparator are one key, and inserting a name
	/// that is present keeps the present item. Items are shared, never copied or modified.
	/// Not synchronised: assembled on one thread, then only read.
	template <typename T>
	class RobotItemMap
	{
	public:
		using Entry = std::pair<const std::string, T>;
		using Map = std::map<std::string, T, RobotNameComparer>;

		explicit RobotItemMap(const RobotNameComparer& comparer) : m_items(comparer) {}

		/// Inserts every entry of `other`, walked in `other`'s order; names present here keep their item.
		void add(const RobotItemMap& other)
		{
			for (const auto& entry : other.m_items)
				m_items.insert(entry);
		}
		/// Adds the entry unless its name is present.
		void insert(const Entry& entry) { m_items.insert(entry); }
		/// Adds each entry in vector order; the first of two equal names wins.
		void insert(const std::vector<Entry>& entries)
		{
			for (const auto& entry : entries)
				m_items.insert(entry);
		}

		std::optional<T> item(const std::string& name) const
		{
			const auto found = m_items.find(name);
			if (found == m_items.end())
				return std::nullopt;
			return found->second;
		}
		bool has(const std::string& name) const { return m_items.find(name) != m_items.end(); }

		std::vector<T> items() const
		{
			std::vector<T> result;
			result.reserve(m_items.size());
			for (const auto& entry : m_items)
				result.push_back(entry.second);
			return result;
		}
		/// The items whose entry passes the filter, in map order.
		std::vector<T> items(std::function<bool(const Entry&)> filter) const
		{
			std::vector<T> result;
			for (const auto& entry : m_items)
			{
				if (filter(entry))
					result.push_back(entry.second);
			}
			return result;
		}
		std::vector<std::string> names() const
		{
			std::vector<std::string> result;
			result.reserve(m_items.size());
			for (const auto& entry : m_items)
				result.push_back(entry.first);
			return result;
		}
		/// The first item in map order; an empty pointer for an empty map.
		T root() const { return m_items.empty() ? T() : m_items.begin()->second; }
		std::size_t size() const { return m_items.size(); }
		RobotNameComparer comp() const { return m_items.key_comp(); }

		Map& operator()() { return m_items; }
		const Map& operator()() const { return m_items; }

	private:
		Map m_items;
	};
}
