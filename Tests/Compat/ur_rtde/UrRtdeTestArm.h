#pragma once
// Small helpers for the tests of the simulated UR arms.

#include <ur_rtde/simulated_arm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace UrRtdeTesting
{
	using namespace std::chrono_literals;

	/// The largest absolute difference of two vectors of the same size (infinity otherwise).
	inline double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
	{
		if (a.size() != b.size())
			return INFINITY;
		double largest = 0.0;
		for (std::size_t i = 0; i < a.size(); ++i)
			largest = std::max(largest, std::abs(a[i] - b[i]));
		return largest;
	}

	/// A pose away from singular configurations, shared by the motion tests.
	inline std::vector<double> workingJoints() { return {0.3, -1.2, 1.4, -1.6, -1.5, 0.4}; }
}
