#pragma once
// A list of data objects that it owns: how algorithms hand their results to the host.

#include <Lib/Data.h>
#include <Lib/DataList.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Vantorel
{
	/// An ordered list that owns its data objects; destroying the list destroys what is still in
	/// it (in reverse order). Empty pointers are not stored, so an algorithm may hand over a
	/// result that it did not produce without a check. Movable, not copyable.
	class OwningDataList
	{
	public:
		OwningDataList() = default;
		explicit OwningDataList(std::unique_ptr<Data> item);
		OwningDataList(OwningDataList&&) noexcept = default;
		OwningDataList& operator=(OwningDataList&& other) noexcept;
		OwningDataList(const OwningDataList&) = delete;
		OwningDataList& operator=(const OwningDataList&) = delete;
		~OwningDataList();

		/// Appends `item` (nothing happens for an empty pointer).
		void add(std::unique_ptr<Data> item);
		std::size_t size() const { return m_items.size(); }
		bool empty() const { return m_items.empty(); }
		/// The item at `index`; throws `std::out_of_range` past the end.
		Data* get(std::size_t index) const { return m_items.at(index).get(); }
		/// The items as a plain, non-owning list (valid while this list holds them).
		DataList dataList() const;

		/// Takes the item at `index` out of the list; throws `std::out_of_range` past the end.
		std::unique_ptr<Data> extract(std::size_t index);
		/// Takes every item out of the list, in order.
		std::vector<std::unique_ptr<Data>> extractAll();
		/// Takes the first item of type T (or derived from it) out of the list; null when there
		/// is none. The other items stay.
		template <typename T>
		std::unique_ptr<T> extractFirst()
		{
			for (std::size_t i = 0; i < m_items.size(); ++i)
				if (dynamic_cast<T*>(m_items[i].get()))
					return std::unique_ptr<T>(static_cast<T*>(extract(i).release()));
			return nullptr;
		}

	private:
		void destroyAll();

		std::vector<std::unique_ptr<Data>> m_items;
	};
}
