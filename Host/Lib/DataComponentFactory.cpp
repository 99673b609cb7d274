/*
 * Maps identifiers to creator functions in one map that a mutex guards.
 */
#include <Lib/DataComponentFactory.h>

namespace Vantorel
{
	DataComponentFactory& DataComponentFactory::instance()
	{
		static DataComponentFactory factory;
		return factory;
	}

	bool DataComponentFactory::registerComponent(const std::string& id, Creator creator)
	{
		if (!creator)
			return false;
		std::lock_guard<std::mutex> lock(m_mutex);
		// The creator is passed as an lvalue, so it is still intact for the replacement below when
		// the identifier is taken.
		auto [it, inserted] = m_creators.try_emplace(id, creator);
		if (!inserted)
			it->second = std::move(creator);
		return inserted;
	}

	bool DataComponentFactory::unregisterComponent(const std::string& id)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_creators.erase(id) > 0;
	}

	std::unique_ptr<DataComponentBase> DataComponentFactory::createComponent(const std::string& id) const
	{
		// Calling a copy after unlocking lets a creator use the factory itself without deadlocking
		// on the non-recursive mutex.
		Creator creator;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			auto it = m_creators.find(id);
			if (it == m_creators.end())
				return nullptr;
			creator = it->second;
		}
		return creator();
	}
}
