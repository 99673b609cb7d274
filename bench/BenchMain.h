#pragma once
// The main of a benchmark program that, after the Google Benchmark cases, runs one counted
// extra pass (a success-rate or validity run). `--<flag>=N` sets its count; 0 skips it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Vantorel::Bench
{
	inline int runBenchmarksThenCountedPass(int argc, char** argv, const std::string& flag, int defaultCount, const std::function<void(int)>& pass)
	{
		const std::string prefix = "--" + flag + "=";
		int count = defaultCount;
		std::vector<char*> remaining;
		for (int i = 0; i < argc; ++i)
		{
			if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
				count = std::atoi(argv[i] + prefix.size());
			else
				remaining.push_back(argv[i]);
		}
		int remainingCount = static_cast<int>(remaining.size());
		benchmark::Initialize(&remainingCount, remaining.data());
		if (benchmark::ReportUnrecognizedArguments(remainingCount, remaining.data()))
			return 1;
		benchmark::RunSpecifiedBenchmarks();
		benchmark::Shutdown();
		if (count > 0)
			pass(count);
		return 0;
	}
}
