/*
 * Builds lists of data pointers it does not own and picks the image sets out of them. Both
 * constructors go through add, so its null check covers them too.
 */
#include <Lib/DataList.h>

#include <Lib/SharedImageSet.h>

namespace Vantorel
{
	DataList::DataList(std::initializer_list<Data*> items)
	{
		for (Data* item : items)
			add(item);
	}

	DataList::DataList(const std::vector<Data*>& items)
	{
		for (Data* item : items)
			add(item);
	}

	void DataList::add(Data* item)
	{
		if (item)
			m_items.push_back(item);
	}

	std::vector<SharedImageSet*> DataList::getImages(int kind, int modality) const
	{
		std::vector<SharedImageSet*> images;
		for (Data* item : m_items)
		{
			auto* set = dynamic_cast<SharedImageSet*>(item);
			if (!set)
				continue;
			if (kind != 0 && static_cast<int>(set->kind()) != kind)
				continue;
			// With kind 2 and modality 0, a set of kind 2 is kept whatever its modality.
			if (modality != 0 && static_cast<int>(set->modality()) != modality)
				continue;
			images.push_back(set);
		}
		return images;
	}
}
