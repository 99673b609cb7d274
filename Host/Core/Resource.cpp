#include "Core/Resource.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Vantorel::Resource
{
	namespace
	{
		// Queries hold the lock shared while they load, so loads run in parallel and a
		// repository is never destroyed under a running load.
		struct Registry
		{
			std::shared_mutex mutex;
			std::vector<const Repository*> repositories;
		};

		Registry& registry()
		{
			// Never destroyed: repositories in other libraries may unregister during static
			// destruction, after this library's statics would be gone.
			static Registry* instance = new Registry;
			return *instance;
		}
	}

	Repository::~Repository()
	{
		Registry& reg = registry();
		std::unique_lock lock(reg.mutex);
		reg.repositories.erase(std::remove(reg.repositories.begin(), reg.repositories.end(), this), reg.repositories.end());
	}

	void addRepository(const Repository* repository)
	{
		if (!repository)
			return;
		Registry& reg = registry();
		std::unique_lock lock(reg.mutex);
		if (std::find(reg.repositories.begin(), reg.repositories.end(), repository) == reg.repositories.end())
			reg.repositories.push_back(repository);
	}

	std::optional<ByteBuffer> query(std::string_view collection, std::string_view path)
	{
		Registry& reg = registry();
		std::shared_lock lock(reg.mutex);
		for (const Repository* repository : reg.repositories)
		{
			if (repository->name() == collection && repository->contains(path))
				return repository->load(path);
		}
		return std::nullopt;
	}
}
