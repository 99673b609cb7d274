/*
 * Keeps components unique by class as they are added and ties them to the owning data object.
 * Adding first searches for the same class: a match takes over the new state in place, so pointers
 * to it stay valid, while a new class gets its parent, is appended and is announced.
 */
#include <Lib/DataComponentList.h>

#include <typeinfo>

namespace Vantorel
{
	namespace
	{
		// Components written in a scripting language share one wrapper type; their identifier
		// tells their classes apart.
		bool isScriptedComponent(const DataComponentBase& component)
		{
			return std::string(typeid(component).name()).find("PyDataComponent") != std::string::npos;
		}

		void adopt(DataComponentBase& component, Data* owner)
		{
			if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(&component))
				withParent->setParent(owner);
		}
	}

	DataComponentList::DataComponentList(Data* owner) : m_owner(owner) {}

	DataComponentList::DataComponentList(const DataComponentList& other, Data* owner) : m_owner(owner)
	{
		m_components.reserve(other.m_components.size());
		for (const auto& component : other.m_components)
		{
			// Clones skip the class search and the signal, since the source list already holds one
			// component per class.
			m_components.push_back(component->clone());
			adopt(*m_components.back(), m_owner);
		}
	}

	DataComponentBase* DataComponentList::findSameClass(const DataComponentBase& component) const
	{
		const bool scripted = isScriptedComponent(component);
		for (const auto& present : m_components)
		{
			// Exact dynamic types are compared, so a base class and a class derived from it can
			// coexist. This also meets the precondition of assign.
			if (typeid(*present) != typeid(component))
				continue;
			if (!scripted || present->id() == component.id())
				return present.get();
		}
		return nullptr;
	}

	DataComponentBase* DataComponentList::addDataComponent(std::unique_ptr<DataComponentBase> component)
	{
		if (!component)
			return nullptr;
		if (DataComponentBase* present = findSameClass(*component))
		{
			present->assign(*component);
			return present;
		}
		adopt(*component, m_owner);
		m_components.push_back(std::move(component));
		// Fetched before the signal, because a listener that adds another component would change
		// what back() returns.
		DataComponentBase* added = m_components.back().get();
		signalChanged.emitSignal();
		return added;
	}
}
