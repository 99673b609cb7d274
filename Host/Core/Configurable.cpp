#include "Core/Configurable.h"

#include "Core/Parameter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Vantorel
{
	namespace
	{
		// While a configurable is copied, its parameters are copied after it (as members) and
		// cannot be told who their new owner is. The copied configurable therefore announces,
		// for every parameter of the original, the address where that parameter's copy will
		// live: the same offset from the new configurable as the original had from the old one.
		// A parameter copy constructed at such an address binds to the place kept for it.
		struct PendingCopy
		{
			Configurable* copy;
			const Configurable* original;
			std::size_t index;
		};

		struct CopyRegistry
		{
			std::mutex mutex;
			std::unordered_map<std::uintptr_t, PendingCopy> places;
			std::atomic<std::size_t> size{0};
		};

		CopyRegistry& copyRegistry()
		{
			static CopyRegistry registry;
			return registry;
		}

		std::uintptr_t addressOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
	}

	Configurable::Configurable(const Configurable& other)
	{
		const auto& originals = other.parameters();
		if (originals.empty())
			return;
		m_parameters.assign(originals.size(), nullptr);
		auto& registry = copyRegistry();
		std::lock_guard<std::mutex> lock(registry.mutex);
		for (std::size_t i = 0; i < originals.size(); ++i)
		{
			// Unsigned arithmetic wraps, so parameters placed before the configurable work too.
			const std::uintptr_t place = addressOf(this) + (addressOf(originals[i]) - addressOf(&other));
			registry.places[place] = PendingCopy{this, &other, i};
		}
		m_pendingCopies = originals.size();
		registry.size = registry.places.size();
	}

	Configurable& Configurable::operator=(const Configurable& /*other*/) { return *this; }

	Configurable::~Configurable()
	{
		settleCopiedParameters();
		for (ParameterBase* parameter : m_parameters)
			parameter->m_configurable = nullptr;
	}

	void Configurable::configure(const Properties* properties)
	{
		if (!properties)
			return;
		settleCopiedParameters();
		// Index loop: a change handler may register further parameters.
		for (std::size_t i = 0; i < m_parameters.size(); ++i)
			m_parameters[i]->configure(properties);
	}

	void Configurable::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		settleCopiedParameters();
		for (std::size_t i = 0; i < m_parameters.size(); ++i)
			m_parameters[i]->configuration(properties);
	}

	void Configurable::configureDefaults()
	{
		settleCopiedParameters();
		for (std::size_t i = 0; i < m_parameters.size(); ++i)
			m_parameters[i]->resetToDefault();
	}

	const std::vector<ParameterBase*>& Configurable::parameters() const
	{
		settleCopiedParameters();
		return m_parameters;
	}

	ParameterBase* Configurable::parameter(const std::string& name) const
	{
		for (ParameterBase* parameter : parameters())
			if (parameter->name() == name)
				return parameter;
		return nullptr;
	}

	void Configurable::registerParameter(ParameterBase* parameter)
	{
		if (m_pendingCopies > 0)
		{
			// A copy constructor that builds a parameter afresh still takes the original's place.
			auto& registry = copyRegistry();
			std::lock_guard<std::mutex> lock(registry.mutex);
			auto it = registry.places.find(addressOf(parameter));
			if (it != registry.places.end() && it->second.copy == this)
			{
				m_parameters[it->second.index] = parameter;
				registry.places.erase(it);
				registry.size = registry.places.size();
				--m_pendingCopies;
				return;
			}
		}
		m_parameters.push_back(parameter);
	}

	void Configurable::unregisterParameter(ParameterBase* parameter)
	{
		auto it = std::find(m_parameters.begin(), m_parameters.end(), parameter);
		if (it == m_parameters.end())
			return;
		if (m_pendingCopies > 0)
			*it = nullptr; // indices of pending places must stay valid
		else
			m_parameters.erase(it);
	}

	Configurable* Configurable::adoptCopiedParameter(ParameterBase* copy, const ParameterBase& original)
	{
		auto& registry = copyRegistry();
		if (registry.size.load() == 0 || !original.configurable())
			return nullptr;
		std::lock_guard<std::mutex> lock(registry.mutex);
		auto it = registry.places.find(addressOf(copy));
		if (it == registry.places.end() || it->second.original != original.configurable())
			return nullptr;
		const PendingCopy place = it->second;
		registry.places.erase(it);
		registry.size = registry.places.size();
		place.copy->m_parameters[place.index] = copy;
		--place.copy->m_pendingCopies;
		return place.copy;
	}

	void Configurable::settleCopiedParameters() const
	{
		if (m_pendingCopies > 0)
		{
			auto& registry = copyRegistry();
			std::lock_guard<std::mutex> lock(registry.mutex);
			for (auto it = registry.places.begin(); it != registry.places.end();)
				it = it->second.copy == this ? registry.places.erase(it) : std::next(it);
			registry.size = registry.places.size();
			m_pendingCopies = 0;
		}
		m_parameters.erase(std::remove(m_parameters.begin(), m_parameters.end(), nullptr), m_parameters.end());
	}
}
