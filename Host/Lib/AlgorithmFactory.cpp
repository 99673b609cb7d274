/*
 * Keeps a library's registrations in a list and creates algorithms from them by identifier.
 * Registering wraps the given creator in a closure that adds error handling, factory information
 * and configuration; `instantiateAlgorithm` finds the record and runs that closure. Identifier
 * lookups scan the list, while a separate map leads from a class to its identifier.
 */
#include "Lib/AlgorithmFactory.h"

#include "Core/Log.h"
#include "Core/StringUtils.h"

namespace Vantorel
{
	namespace
	{
		std::string displayName(const std::string& categoryAndName)
		{
			const auto pieces = String::split(categoryAndName, ";");
			return pieces.empty() ? categoryAndName : pieces.back();
		}
	}

	AlgorithmFactory::AlgorithmFactory(std::string name) : m_name(std::move(name)) {}

	AlgorithmFactory::~AlgorithmFactory() = default;

	void AlgorithmFactory::registerAlgorithm(const std::string& id, const std::string& categoryAndName, int flags, Creator create,
		CompatibilityTest compatible, std::type_index type, bool isIo, std::optional<Properties> defaultConfiguration)
	{
		const std::string finalId = m_name.empty() ? id : m_name + "." + id;
		// Checked before anything is stored, so a refused registration also leaves the class's
		// entry in `m_identifiers` as it was.
		if (find(finalId))
		{
			VANTOREL_LOG(3, "AlgorithmFactory", "Algorithm already registered: " << finalId);
			return;
		}

		// The creation function is bound to what it needs, so that it works without the record.
		auto creation = [finalId, categoryAndName, create = std::move(create), defaults = std::move(defaultConfiguration)](
							const DataList& data) -> std::unique_ptr<Algorithm> {
			std::unique_ptr<Algorithm> algorithm;
			// Just the creator runs inside the try; what the configuration steps below throw
			// reaches the caller.
			try
			{
				algorithm = create(data);
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, "", "Cannot create algorithm " << categoryAndName << ": " << e.what());
				return nullptr;
			}
			if (!algorithm)
				return nullptr;
			// Set before the configuration steps, so that they can already read the identifier and
			// the selection.
			algorithm->setFactoryInfo(Algorithm::FactoryInfo(finalId, displayName(categoryAndName), data));
			if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
				io->configureFromGlobalSettings();
			// Applied after the global settings, so the registration's defaults have the last
			// word. The pointer leads to the closure's own copy, which serves each creation from
			// this registration.
			if (defaults)
				algorithm->configure(&*defaults);
			return algorithm;
		};

		m_records.push_back(Record{Descriptor{finalId, categoryAndName, flags, isIo}, std::move(creation), std::move(compatible)});
		m_identifiers[type] = finalId;
	}

	const AlgorithmFactory::Record* AlgorithmFactory::find(const std::string& id) const
	{
		// The returned pointer leads into the vector, so it must not be kept across a later
		// registration, which may move the records.
		for (const auto& record : m_records)
			if (record.descriptor.id == id)
				return &record;
		return nullptr;
	}

	std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		const Record* record = find(id);
		return record ? record->create(data) : nullptr;
	}

	std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
	{
		std::vector<Descriptor> result;
		// A record with an empty test is left out here, yet can still be created by its
		// identifier.
		for (const auto& record : m_records)
			if (record.compatible && record.compatible(data))
				result.push_back(record.descriptor);
		return result;
	}

	std::optional<AlgorithmFactory::Descriptor> AlgorithmFactory::algorithmDescriptor(const std::string& id) const
	{
		const Record* record = find(id);
		if (!record)
			return std::nullopt;
		return record->descriptor;
	}

	std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::algorithmDescriptors() const
	{
		std::vector<Descriptor> result;
		for (const auto& record : m_records)
			result.push_back(record.descriptor);
		return result;
	}

	std::string AlgorithmFactory::identifierOf(const std::type_index& type) const
	{
		auto it = m_identifiers.find(type);
		return it == m_identifiers.end() ? std::string() : it->second;
	}
}
