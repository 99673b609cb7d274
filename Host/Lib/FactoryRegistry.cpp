/*
 * Holds three lists of factories, each entry pairing a shared factory with an owner pointer that
 * serves only as a key for removal. Queries copy the shared pointers under the mutex and call the
 * factories after releasing it, so a factory removed meanwhile lives on until the running query
 * drops its copy. Insertion order decides which factory answers first.
 */
#include "Lib/FactoryRegistry.h"

#include <algorithm>

namespace Vantorel
{
	namespace
	{
		template <typename Entries>
		std::size_t moveOutEntriesOf(Entries& entries, const void* owner, Entries& removed)
		{
			// The partition must be stable because the order of the remaining entries decides
			// which factory wins. With owners A, B, A, C, removing A leaves B, C and returns 2.
			auto it = std::stable_partition(entries.begin(), entries.end(), [owner](const auto& e) { return e.owner != owner; });
			// Counted before the erase, which invalidates the iterator.
			const auto count = static_cast<std::size_t>(entries.end() - it);
			// The shared pointers pass to the caller's vector, so the erase below destroys only
			// emptied entries and no factory ends here.
			std::move(it, entries.end(), std::back_inserter(removed));
			entries.erase(it, entries.end());
			return count;
		}
	}

	FactoryRegistry& FactoryRegistry::get()
	{
		static FactoryRegistry registry;
		return registry;
	}

	void FactoryRegistry::addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory, const void* owner)
	{
		if (!factory)
			return;
		std::lock_guard<std::mutex> lock(m_mutex);
		// Nothing checks for duplicates: when two factories know the same identifier, the one
		// added earlier answers for it.
		m_algorithmFactories.push_back({std::shared_ptr<AlgorithmFactory>(std::move(factory)), owner});
	}

	void FactoryRegistry::addAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory, const void* owner)
	{
		if (!factory)
			return;
		std::lock_guard<std::mutex> lock(m_mutex);
		m_controllerFactories.push_back({std::shared_ptr<AlgorithmControllerFactory>(std::move(factory)), owner});
	}

	void FactoryRegistry::addDataAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory, const void* owner)
	{
		if (!factory)
			return;
		std::lock_guard<std::mutex> lock(m_mutex);
		m_annotationFactories.push_back({std::shared_ptr<DataAnnotationFactory>(std::move(factory)), owner});
	}

	// Owners are compared by address only, so null removes the entries added without an owner.
	std::size_t FactoryRegistry::removeFactoriesOf(const void* owner)
	{
		// The factories end outside the lock: their destructors may use the registry.
		decltype(m_algorithmFactories) algorithms;
		decltype(m_controllerFactories) controllers;
		decltype(m_annotationFactories) annotations;
		std::size_t count = 0;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			count += moveOutEntriesOf(m_algorithmFactories, owner, algorithms);
			count += moveOutEntriesOf(m_controllerFactories, owner, controllers);
			count += moveOutEntriesOf(m_annotationFactories, owner, annotations);
		}
		// The local vectors are destroyed on return, when the lock's scope has already closed.
		return count;
	}

	std::vector<std::shared_ptr<AlgorithmFactory>> FactoryRegistry::algorithmFactories() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<std::shared_ptr<AlgorithmFactory>> factories;
		for (const auto& entry : m_algorithmFactories)
			factories.push_back(entry.factory);
		return factories;
	}

	std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		// The temporary vector lives as long as the loop and keeps its factories alive. The first
		// factory that knows the identifier is final: if its creation yields null, no later one is
		// tried.
		for (const auto& factory : algorithmFactories())
			if (factory->algorithmDescriptor(id))
				return factory->instantiateAlgorithm(id, data);
		return nullptr;
	}

	std::unique_ptr<AlgorithmController> FactoryRegistry::createController(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		std::vector<std::shared_ptr<AlgorithmControllerFactory>> factories;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			for (const auto& entry : m_controllerFactories)
				factories.push_back(entry.factory);
		}
		// Here a null result moves on to the next factory, unlike in instantiateAlgorithm.
		for (const auto& factory : factories)
			if (auto controller = factory->create(algorithm))
				return controller;
		return nullptr;
	}

	std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptors() const
	{
		std::vector<AlgorithmFactory::Descriptor> all;
		for (const auto& factory : algorithmFactories())
			for (auto& descriptor : factory->algorithmDescriptors())
				all.push_back(std::move(descriptor));
		return all;
	}

	std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleDescriptors(const DataList& data) const
	{
		std::vector<AlgorithmFactory::Descriptor> all;
		for (const auto& factory : algorithmFactories())
			for (auto& descriptor : factory->compatibleDescriptors(data))
				all.push_back(std::move(descriptor));
		return all;
	}

	std::optional<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptor(const std::string& id) const
	{
		// Searches in the same order as instantiateAlgorithm, so both settle on the same factory
		// while the registry is unchanged.
		for (const auto& factory : algorithmFactories())
			if (auto descriptor = factory->algorithmDescriptor(id))
				return descriptor;
		return std::nullopt;
	}

	std::size_t FactoryRegistry::algorithmFactoryCount() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_algorithmFactories.size();
	}

	std::size_t FactoryRegistry::algorithmControllerFactoryCount() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_controllerFactories.size();
	}
}
