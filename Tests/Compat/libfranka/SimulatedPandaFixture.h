#pragma once
// A simulated Panda registered for one test and unregistered after it.

#include <franka/robot.h>
#include <franka/simulated_panda.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace FrankaTesting
{
	constexpr std::array<double, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	constexpr std::array<double, 7> kReady{0.0, -0.7853981633974483, 0.0, -2.356194490192345, 0.0, 1.5707963267948966, 0.7853981633974483};

	/// A pure translation, column by column, metres.
	inline std::array<double, 16> translation(double x, double y, double z)
	{
		auto m = kIdentity;
		m[12] = x;
		m[13] = y;
		m[14] = z;
		return m;
	}

	/// a · b of two column-major 4x4 matrices.
	inline std::array<double, 16> multiply(const std::array<double, 16>& a, const std::array<double, 16>& b)
	{
		std::array<double, 16> c{};
		for (int col = 0; col < 4; ++col)
			for (int row = 0; row < 4; ++row)
				for (int k = 0; k < 4; ++k)
					c[4 * col + row] += a[4 * k + row] * b[4 * col + k];
		return c;
	}

	inline double maxDifference(const std::array<double, 16>& a, const std::array<double, 16>& b)
	{
		double d = 0.0;
		for (int i = 0; i < 16; ++i)
			d = std::max(d, std::abs(a[i] - b[i]));
		return d;
	}

	/// Registers "sim-panda-a" on the deterministic clock for the test and removes it after.
	class SimulatedPandaTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			arm = franka::simulation::SimulatedPanda::add(address);
			arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
		}
		void TearDown() override { franka::simulation::SimulatedPanda::remove(address); }

		std::unique_ptr<franka::Robot> connect(size_t logSize = 50)
		{
			return std::make_unique<franka::Robot>(address, franka::RealtimeConfig::kIgnore, logSize);
		}
		/// Puts the arm idle, without errors and at rest at `q`, then connects.
		std::unique_ptr<franka::Robot> connectAtRest(const std::array<double, 7>& q = kReady, size_t logSize = 50)
		{
			arm->setJointPositions(q);
			arm->setRobotMode(franka::RobotMode::kIdle);
			arm->setCurrentErrors({});
			return connect(logSize);
		}

		const std::string address = "sim-panda-a";
		std::shared_ptr<franka::simulation::SimulatedPanda> arm;
	};
}
