#pragma once
// The data components attached to one data object.

#include <Core/Signal.h>
#include <Lib/DataComponent.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Vantorel
{
	class Data;

	/// An owning list of data components that holds at most one component per class.
	///
	/// Threads: not synchronised; the list belongs to the thread that owns its data object.
	class DataComponentList
	{
	public:
		/// `owner` is the data object that holds the list (may be null for a free list).
		explicit DataComponentList(Data* owner = nullptr);
		/// Clones every component of `other`; the copy belongs to `owner`.
		DataComponentList(const DataComponentList& other, Data* owner);
		DataComponentList(const DataComponentList&) = delete;
		DataComponentList& operator=(const DataComponentList&) = delete;
		~DataComponentList() = default;

		/// Adopts `component` and returns the component that now holds its state. When the list
		/// already holds a component of the same class (same dynamic type; for scripted
		/// components, whose type name contains "PyDataComponent", the same `id()`), the new
		/// component is assigned into that one and destroyed, and the existing one is returned.
		/// Otherwise a component implementing `DataComponentWithParentInterface` gets the owner
		/// as its parent, the component is appended, `signalChanged` is emitted and the component
		/// is returned. A null component adds nothing and returns null.
		DataComponentBase* addDataComponent(std::unique_ptr<DataComponentBase> component);

		/// The first component of class `T` (or derived from it), or null.
		template <typename T>
		T* dataComponent() const
		{
			for (const auto& component : m_components)
				if (auto* typed = dynamic_cast<T*>(component.get()))
					return typed;
			return nullptr;
		}

		std::size_t size() const { return m_components.size(); }
		bool empty() const { return m_components.empty(); }
		DataComponentBase* at(std::size_t index) const { return m_components.at(index).get(); }
		Data* owner() const { return m_owner; }

		/// Emitted after a component was appended (not when one was assigned into an existing one).
		Signal<> signalChanged;

	private:
		DataComponentBase* findSameClass(const DataComponentBase& component) const;

		Data* m_owner;
		std::vector<std::unique_ptr<DataComponentBase>> m_components;
	};
}
