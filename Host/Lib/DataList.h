#pragma once
// A selection of data objects, as handed to algorithms and stream constructors.

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace Vantorel
{
	class Data;
	class SharedImageSet;

	/// An ordered list of data objects that it does not own; the objects must outlive it.
	/// Null entries are not stored.
	class DataList
	{
	public:
		DataList() = default;
		DataList(std::initializer_list<Data*> items);
		explicit DataList(const std::vector<Data*>& items);

		void add(Data* item);
		std::size_t size() const { return m_items.size(); }
		bool empty() const { return m_items.empty(); }
		/// The item at `index`; throws `std::out_of_range` past the end.
		Data* get(std::size_t index) const { return m_items.at(index); }
		const std::vector<Data*>& items() const { return m_items; }
		/// The image sets of the list, in list order, whose kind is `kind` and whose modality is
		/// `modality`; 0 for either (`Data::Kind::Unknown`, `Data::Modality::Undefined`) matches
		/// every image set.
		std::vector<SharedImageSet*> getImages(int kind = 0, int modality = 0) const;

		std::vector<Data*>::const_iterator begin() const { return m_items.begin(); }
		std::vector<Data*>::const_iterator end() const { return m_items.end(); }

	private:
		std::vector<Data*> m_items;
	};
}
