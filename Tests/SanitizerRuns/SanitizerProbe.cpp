// Makes the report named by its argument ("leak", "overflow" or "race"), so that a test can
// check where the project's sanitizer runs put it and how the process ends.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
	// Volatile, so that the optimiser keeps every access and every block.
	volatile int g_shared = 0;
	void* volatile g_block = nullptr;

	void race()
	{
		std::thread writer([] {
			for (int i = 0; i < 1000; ++i)
				g_shared = g_shared + 1;
		});
		for (int i = 0; i < 1000; ++i)
			g_shared = g_shared + 1;
		writer.join();
	}

	void leak()
	{
		g_block = std::malloc(64);
		g_block = nullptr;
	}

	void overflow(int bump)
	{
		int big = 0x7fffffff;
		big += bump;
		std::printf("%d\n", big);
	}
}

int main(int argc, char** argv)
{
	const char* what = argc > 1 ? argv[1] : "";
	if (std::strcmp(what, "race") == 0)
		race();
	else if (std::strcmp(what, "leak") == 0)
		leak();
	else if (std::strcmp(what, "overflow") == 0)
		overflow(argc - 1);
	else
		return 2;
	return 0;
}
