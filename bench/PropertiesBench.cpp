// Property sets at the sizes a large settings file or a long command line reaches: loading a
// property file of N entries on one page, and N "key=value" arguments of `vantorel run` read
// into the algorithm's properties. Both look every key up by name once per entry, so they
// stay linear in N only while a lookup does not grow with the set.

#include "App/CommandLine.h"

#include <Core/Properties.h>
#include <Core/PropertiesIO.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
	std::string settingsFile(int entries)
	{
		std::string text = "<propertyfile version=\"1.1\" name=\"GlobalSettings\"><property name=\"Some Plug-in Settings\">";
		for (int i = 0; i < entries; ++i)
			text += "<param name=\"key" + std::to_string(i) + "\">" + std::to_string(i) + "</param>";
		text += "</property></propertyfile>";
		return text;
	}
}

static void BM_LoadSettingsFile(benchmark::State& state)
{
	const std::string text = settingsFile(static_cast<int>(state.range(0)));
	for (auto _ : state)
	{
		auto properties = Vantorel::PropertiesIO::loadFromString(text);
		if (!properties)
			state.SkipWithError("the property file did not load");
		benchmark::DoNotOptimize(properties.get());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadSettingsFile)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_CommandLineProperties(benchmark::State& state)
{
	std::vector<std::string> arguments{"run", "Robotics;Create Robot Stream"};
	for (int i = 0; i < state.range(0); ++i)
		arguments.push_back("key" + std::to_string(i) + "=" + std::to_string(i));
	for (auto _ : state)
	{
		const auto line = Vantorel::App::parseCommandLine(arguments);
		if (!line.error.empty() || line.steps.size() != 1)
			state.SkipWithError("the command line was refused");
		// What the program does with them next: every key is looked up among the algorithm's
		// parameters.
		std::size_t found = 0;
		for (const auto& key : line.steps.front().propertyKeys)
			found += line.steps.front().properties.hasParam(key) ? 1 : 0;
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CommandLineProperties)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
