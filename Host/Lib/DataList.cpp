#include <Lib/DataList.h>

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
}
