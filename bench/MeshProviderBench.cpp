// Cost of the robot mesh provider: loading every built-in mesh into an empty cache (cold),
// copying one cached mesh (warm), and eight threads that ask for one uncached path at once.
//
// `ColdLoadAllBuiltIns`: a new provider per iteration reads, parses, scales and caches the 38
// built-in PLY meshes from the plug-in's compressed resources (bytes, no file system).
// `WarmCopy`: one `getMesh` of the Panda's link1 from the cache (a copy of its mesh).
// `EightThreadsOneUncachedKey`: a new provider per iteration; eight threads released together
// ask for the same path; `parses` is how many of them read and parsed the file (the provider
// does not hold its lock while parsing, so threads that miss together all parse; each caller
// still gets a mesh).

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "GUI/RobotMeshProvider.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vantorel;

namespace
{
	std::atomic<int> g_countedReads{0};

	void registerHandlers()
	{
		static const bool registered = [] {
			Robotics::IO::registerDefaultPathHandlers();
			// "counted://<entry>" is "robres://<entry>", with every read counted.
			Robotics::IO::PathHandler counting;
			counting.name = "BenchCounting";
			counting.accepts = [](const std::string& path) { return path.rfind("counted://", 0) == 0; };
			counting.resolveToFilesystem = [](const std::string&) -> std::optional<Filesystem::Path> { return std::nullopt; };
			counting.read = [](const std::string& path) {
				++g_countedReads;
				return Robotics::IO::readFile("robres://" + path.substr(std::strlen("counted://")));
			};
			Robotics::IO::registerPathHandler(counting);
			return true;
		}();
		(void)registered;
	}

	const std::vector<std::string>& builtInMeshes()
	{
		static const std::vector<std::string> paths = [] {
			std::vector<std::string> found;
			const std::filesystem::path resources = std::filesystem::path(VANTOREL_SOURCE_DIR) / "Resources";
			for (const auto& entry : std::filesystem::recursive_directory_iterator(resources))
				if (entry.path().extension() == ".ply")
					found.push_back(std::filesystem::relative(entry.path(), resources).generic_string());
			return found;
		}();
		return paths;
	}

	const std::string kLink1 = "Robots/franka/franka_description/meshes/visual/link1.ply";

	void ColdLoadAllBuiltIns(benchmark::State& state)
	{
		registerHandlers();
		std::size_t triangles = 0;
		for (auto _ : state)
		{
			RobotMeshProvider provider;
			for (const std::string& path : builtInMeshes())
			{
				std::unique_ptr<Mesh> mesh = provider.getMesh("robres://" + path, true);
				if (!mesh)
					state.SkipWithError(("no mesh: " + path).c_str());
				else
					triangles += mesh->numberOfTriangles();
			}
		}
		state.counters["meshes"] = static_cast<double>(builtInMeshes().size());
		state.counters["meshes_per_s"] = benchmark::Counter(static_cast<double>(builtInMeshes().size()), benchmark::Counter::kIsIterationInvariantRate);
		benchmark::DoNotOptimize(triangles);
	}
	BENCHMARK(ColdLoadAllBuiltIns)->Unit(benchmark::kMillisecond);

	void WarmCopy(benchmark::State& state)
	{
		registerHandlers();
		RobotMeshProvider provider;
		if (!provider.getMesh("robres://" + kLink1, true))
			state.SkipWithError("link1 does not load");
		for (auto _ : state)
		{
			std::unique_ptr<Mesh> mesh = provider.getMesh("robres://" + kLink1, true);
			benchmark::DoNotOptimize(mesh.get());
		}
	}
	BENCHMARK(WarmCopy)->Unit(benchmark::kMicrosecond);

	void EightThreadsOneUncachedKey(benchmark::State& state)
	{
		registerHandlers();
		constexpr int kThreads = 8;
		long long parses = 0;
		long long missing = 0;
		for (auto _ : state)
		{
			RobotMeshProvider provider;
			const int readsBefore = g_countedReads.load();
			std::mutex mutex;
			std::condition_variable released;
			bool go = false;
			std::atomic<int> gotMesh{0};
			std::vector<std::thread> threads;
			for (int i = 0; i < kThreads; ++i)
				threads.emplace_back([&] {
					{
						std::unique_lock<std::mutex> lock(mutex);
						released.wait(lock, [&] { return go; });
					}
					if (provider.getMesh("counted://" + kLink1, true))
						++gotMesh;
				});
			{
				std::lock_guard<std::mutex> lock(mutex);
				go = true;
			}
			released.notify_all();
			for (std::thread& t : threads)
				t.join();
			parses += g_countedReads.load() - readsBefore;
			missing += kThreads - gotMesh.load();
		}
		state.counters["parses"] = benchmark::Counter(static_cast<double>(parses), benchmark::Counter::kAvgIterations);
		state.counters["callers_without_mesh"] = static_cast<double>(missing);
	}
	BENCHMARK(EightThreadsOneUncachedKey)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_MAIN();
