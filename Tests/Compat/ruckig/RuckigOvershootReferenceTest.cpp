// Starts that must overshoot the velocity limit, against figures measured with the public
// library (ruckig 0.17.3, time synchronisation, 1 ms cycle): a thousand seven-axis problems
// with the time each axis was back within its velocity limit and the trajectory's duration.

#include <ruckig/ruckig.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace ruckig;

namespace
{
	constexpr std::size_t dofs = 7;

	struct ReferenceAxis
	{
		// One row of the reference file after the problem and axis numbers. backWithin is the time
		// in seconds at which the library had this axis back within its velocity limit. No target
		// acceleration is listed, so the input keeps its default for it.
		double p0, v0, a0, pf, vf, vMax, aMax, jMax, backWithin;
	};

	struct ReferenceProblem
	{
		std::array<ReferenceAxis, dofs> axes{};
		double duration = 0.0;
		int filled = 0;
	};

	/// problem index -> its axes, as the reference file lists them (one line per axis).
	std::map<int, ReferenceProblem> readReference(const std::string& path)
	{
		// A file that cannot be opened gives an empty map, which the caller catches by its count
		// of 1000 problems.
		std::map<int, ReferenceProblem> problems;
		std::ifstream file(path);
		std::string line;
		while (std::getline(file, line))
		{
			if (line.empty() || line[0] == '#')
			{
				continue;
			}
			// Stream extraction skips white space but not commas: 3,0,0.5 becomes 3 0 0.5.
			std::replace(line.begin(), line.end(), ',', ' ');
			std::istringstream fields(line);
			int problem = 0;
			int axis = 0;
			ReferenceAxis a{};
			double duration = 0.0;
			fields >> problem >> axis >> a.p0 >> a.v0 >> a.a0 >> a.pf >> a.vf >> a.vMax >> a.aMax >> a.jMax >>
				a.backWithin >> duration;
			// A missing or non-numeric column leaves the stream failed. The axis range is checked
			// here because the number becomes an array index below.
			if (!fields || axis < 0 || axis >= static_cast<int>(dofs))
			{
				ADD_FAILURE() << "unreadable reference line: " << line;
				continue;
			}
			ReferenceProblem& p = problems[problem];
			p.axes[static_cast<std::size_t>(axis)] = a;
			p.duration = duration;
			++p.filled;
		}
		return problems;
	}

	/// Within the velocity limit, and staying there without braking any further.
	bool withinVelocityLimit(double v, double a, double vMax, double jMax)
	{
		const double slack = 1e-9 * vMax;
		// a|a|/2j is the velocity still gained while the acceleration is ramped to zero at full
		// jerk. With v = 1.9, a = 2, j = 10 and vMax = 2 it is 0.2, so the axis would reach 2.1
		// and is not yet within.
		return std::abs(v) <= vMax + slack && std::abs(v + a * std::abs(a) / (2.0 * jMax)) <= vMax + slack;
	}
}

TEST(RuckigOvershootReference, BrakesBackWithinTheVelocityLimitNoLaterAndEndsNoLaterThanTheLibrary)
{
	const std::string path = std::string(VANTOREL_TEST_DATA_DIR) + "/Ruckig/ruckig-overshoot-reference.csv";
	const std::map<int, ReferenceProblem> problems = readReference(path);
	ASSERT_EQ(problems.size(), 1000u) << "reference figures missing or incomplete: " << path;

	constexpr double sampling = 1e-4; // as the reference was sampled
	constexpr double allowance = 1e-3;
	int late = 0;
	int longer = 0;
	int leaves = 0;
	double worstLate = 0.0;
	std::string firstLate;
	std::string firstLonger;
	std::string firstLeaves;
	for (const auto& [index, problem] : problems)
	{
		ASSERT_EQ(problem.filled, static_cast<int>(dofs)) << "problem " << index;
		InputParameter<dofs> input;
		for (std::size_t i = 0; i < dofs; ++i)
		{
			const ReferenceAxis& a = problem.axes[i];
			input.current_position[i] = a.p0;
			input.current_velocity[i] = a.v0;
			input.current_acceleration[i] = a.a0;
			input.target_position[i] = a.pf;
			input.target_velocity[i] = a.vf;
			input.max_velocity[i] = a.vMax;
			input.max_acceleration[i] = a.aMax;
			input.max_jerk[i] = a.jMax;
		}
		input.synchronization = Synchronization::Time;
		Ruckig<dofs> generator(0.001);
		OutputParameter<dofs> output;
		// One update plans the whole motion; the samples below come from the trajectory, without
		// following it cycle by cycle.
		const Result result = generator.update(input, output);
		ASSERT_GE(result, 0) << "problem " << index;

		const double duration = output.trajectory.get_duration();
		if (duration > problem.duration * (1.0 + 1e-6))
		{
			++longer;
			if (firstLonger.empty())
			{
				std::ostringstream text;
				text.precision(10);
				text << "problem " << index << ": " << duration << " s against " << problem.duration << " s";
				firstLonger = text.str();
			}
		}

		// Each axis: the first sample at which it is back within its limit, and that it stays
		// within from then on.
		std::array<double, dofs> back;
		// -1 means not back yet; sample times start at 0, so none can be mistaken for it.
		back.fill(-1.0);
		InputParameter<dofs>::Vector p, v, a;
		const auto samples = static_cast<long>(std::ceil(duration / sampling));
		for (long k = 0; k <= samples; ++k)
		{
			// The last sample is clamped to the end: a duration of 0.00025 s gives samples up to k
			// = 3, taken at 0.00025 s instead of 0.0003 s.
			const double t = std::min(k * sampling, duration);
			output.trajectory.at_time(t, p, v, a);
			for (std::size_t i = 0; i < dofs; ++i)
			{
				const double vMax = input.max_velocity[i];
				if (back[i] < 0.0)
				{
					if (withinVelocityLimit(v[i], a[i], vMax, input.max_jerk[i]))
					{
						back[i] = t;
					}
				}
				else if (std::abs(v[i]) > vMax * (1.0 + 1e-9))
				{
					if (firstLeaves.empty())
					{
						std::ostringstream text;
						text << "problem " << index << " axis " << i << ": |v| " << std::abs(v[i]) << " > " << vMax
							 << " at " << t << " s";
						firstLeaves = text.str();
					}
					++leaves;
				}
			}
		}
		bool lateHere = false;
		for (std::size_t i = 0; i < dofs; ++i)
		{
			const double deadline = problem.axes[i].backWithin + allowance;
			// With a reference of 0.2 s, a return at 0.2008 s passes and one at 0.2015 s is late
			// by 0.0015 s. An axis that never returned is measured with the whole duration, as its
			// -1 would hide the delay.
			const double excess = (back[i] < 0.0 ? duration : back[i]) - problem.axes[i].backWithin;
			if (back[i] < 0.0 || back[i] > deadline)
			{
				lateHere = true;
				if (excess > worstLate)
				{
					worstLate = excess;
				}
				if (firstLate.empty())
				{
					std::ostringstream text;
					text << "problem " << index << " axis " << i << ": back within at " << back[i] << " s against "
						 << problem.axes[i].backWithin << " s";
					firstLate = text.str();
				}
			}
		}
		// Counts problems, not axes: several late axes in one problem add one. By contrast, leaves
		// counts single samples.
		late += lateHere ? 1 : 0;
	}
	EXPECT_EQ(late, 0) << "problems with an axis back within its velocity limit later than the library; worst "
					   << worstLate << " s later; first: " << firstLate;
	EXPECT_EQ(longer, 0) << "trajectories longer than the library's; first: " << firstLonger;
	EXPECT_EQ(leaves, 0) << "samples beyond the velocity limit after the return; first: " << firstLeaves;
}
