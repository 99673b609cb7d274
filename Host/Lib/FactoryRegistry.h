#pragma once
// The host's registry of the factories that plug-ins hand over: where the host (and any code
// that opens an algorithm by its identifier) creates algorithms and their controllers.

#include <Lib/AlgorithmControllerFactory.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/DataAnnotationFactory.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	/// The process-wide registry (`get()`). Factories are asked in the order they were added.
	/// Each factory is added with its owner (the plug-in object that handed it over, or null
	/// for the host's own); `removeFactoriesOf` ends an owner's factories, which a plug-in does
	/// before its code is unloaded.
	///
	/// Threads: every operation is safe from any thread; factories are called without the
	/// registry's lock held, so a creation may itself use the registry.
	class FactoryRegistry
	{
	public:
		static FactoryRegistry& get();

		/// Takes the factory over (an empty pointer adds nothing).
		void addAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory, const void* owner = nullptr);
		void addAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory, const void* owner = nullptr);
		void addDataAnnotationFactory(std::unique_ptr<DataAnnotationFactory> factory, const void* owner = nullptr);
		/// Ends every factory added with `owner`; returns how many there were.
		std::size_t removeFactoriesOf(const void* owner);

		/// The algorithm of the final identifier `id` for `data`, from the first factory that has
		/// a registration of that identifier; null when none has one or creation gave nothing.
		std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		/// A controller of `algorithm` from the first controller factory that builds one; null
		/// when none does.
		std::unique_ptr<AlgorithmController> createController(Algorithm* algorithm) const;

		/// Every registration of every factory, factory by factory.
		std::vector<AlgorithmFactory::Descriptor> algorithmDescriptors() const;
		/// The registrations that accept `data`, factory by factory.
		std::vector<AlgorithmFactory::Descriptor> compatibleDescriptors(const DataList& data) const;
		/// The registration of `id` in the first factory that has it.
		std::optional<AlgorithmFactory::Descriptor> algorithmDescriptor(const std::string& id) const;

		std::size_t algorithmFactoryCount() const;
		std::size_t algorithmControllerFactoryCount() const;

		FactoryRegistry(const FactoryRegistry&) = delete;
		FactoryRegistry& operator=(const FactoryRegistry&) = delete;

	private:
		FactoryRegistry() = default;

		template <typename T>
		struct Entry
		{
			std::shared_ptr<T> factory;
			const void* owner;
		};
		std::vector<std::shared_ptr<AlgorithmFactory>> algorithmFactories() const;

		mutable std::mutex m_mutex;
		std::vector<Entry<AlgorithmFactory>> m_algorithmFactories;
		std::vector<Entry<AlgorithmControllerFactory>> m_controllerFactories;
		std::vector<Entry<DataAnnotationFactory>> m_annotationFactories;
	};
}
