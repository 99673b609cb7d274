#pragma once
// The nearest-rank percentile that the timing benchmarks report.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Vantorel::Bench
{
	/// The value below which the share `share` (0 < share ≤ 1) of `values` lies, by nearest rank;
	/// 0 for no values.
	inline double percentile(std::vector<double> values, double share)
	{
		if (values.empty())
			return 0.0;
		const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
		const std::size_t index = std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1;
		std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
		return values[index];
	}
}
