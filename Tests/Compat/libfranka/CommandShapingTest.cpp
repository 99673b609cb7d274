// What the library does to a command before the simulated Panda judges it: the low-pass filter
// at the cut-off given to `control` and the rate limiter when `limit_rate` is on.

#include "SimulatedPandaFixture.h"

#include <franka/exception.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace FrankaTesting;

namespace
{
	/// The share of the way to a held command that a first-order filter at `cutoff` Hz covers
	/// in one millisecond.
	double filterGain(double cutoff)
	{
		const double timeConstant = 1.0 / (2.0 * M_PI * cutoff);
		return 0.001 / (0.001 + timeConstant);
	}

	/// What the robot desired in each cycle, and the reflex that ended the motion, if one did.
	struct MotionRun
	{
		std::vector<std::array<double, 7>> desired;
		std::optional<std::string> reflex;
	};
}

TEST_F(SimulatedPandaTest, AJointStepIsFilteredAtTheCutOffAndRampedByTheRateLimiter)
{
	struct Case
	{
		const char* name;
		double step;  ///< rad, joint 1, held from the second cycle on
		bool limitRate;
		double cutoff;
		bool reflex;
	};
	// 10 µrad at once is 10,000 rad/s³ for joint 1 (limit 7,500); the filter takes 38.6 % of it
	// in the first cycle. 0.02 rad at once is far beyond every limit; the limiter ramps it (it
	// plans no braking, so it swings about a jump: the run is 300 cycles long).
	const std::vector<Case> cases{
		{"filtered small step", 1e-5, false, 100.0, false},
		{"unfiltered small step", 1e-5, false, franka::kMaxCutoffFrequency, true},
		{"rate-limited jump", 0.02, true, franka::kMaxCutoffFrequency, false},
		{"unlimited jump", 0.02, false, franka::kMaxCutoffFrequency, true},
		{"filtered and rate-limited jump (the library's defaults)", 0.02, true, franka::kDefaultCutoffFrequency, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto robot = connectAtRest();
		MotionRun run;
		try
		{
			robot->control(
				[&](const franka::RobotState& s, franka::Duration) {
					run.desired.push_back(s.q_d);
					franka::JointPositions command(kReady);
					if (run.desired.size() > 1)
						command.q[0] += c.step;
					// Held until the robot's desired position is there, or for 300 cycles.
					command.motion_finished = (run.desired.size() > 1 && std::abs(s.q_d[0] - command.q[0]) < 1e-12) || run.desired.size() >= 300;
					return command;
				},
				franka::ControllerMode::kJointImpedance, c.limitRate, c.cutoff);
		}
		catch (const franka::ControlException& e)
		{
			run.reflex = e.what();
		}
		ASSERT_EQ(run.reflex.has_value(), c.reflex) << run.reflex.value_or("no reflex");
		if (c.reflex)
			continue;
		ASSERT_GE(run.desired.size(), 3u);
		if (!c.limitRate)
		{
			ASSERT_LT(run.desired.size(), 300u) << "the command was reached";
			EXPECT_NEAR(robot->readOnce().q[0], kReady[0] + c.step, 1e-12);
			// The filter's closed form: after k cycles the desired position has covered
			// 1 − (1 − g)^k of the step.
			const double g = filterGain(c.cutoff);
			for (std::size_t k = 1; k < std::min<std::size_t>(run.desired.size(), 40); ++k)
				EXPECT_NEAR(run.desired[k][0] - kReady[0], c.step * (1.0 - std::pow(1.0 - g, static_cast<double>(k - 1))), 1e-15) << "cycle " << k;
		}
		else
		{
			// The limiter starts the jump at the jerk limit (less its margin): one cycle of
			// 7,499.999 rad/s³ moves 7.499999 µrad.
			if (c.cutoff >= franka::kMaxCutoffFrequency)
				EXPECT_NEAR(run.desired[2][0] - kReady[0], 7499.999e-9, 1e-15);
			// Every cycle within joint 1's velocity, acceleration and jerk limits.
			double velocity = 0.0, acceleration = 0.0;
			double travelled = 0.0;
			for (std::size_t k = 2; k < run.desired.size(); ++k)
			{
				const double v = (run.desired[k][0] - run.desired[k - 1][0]) / 0.001;
				const double a = (v - velocity) / 0.001;
				EXPECT_LE(std::abs(v), 2.175);
				EXPECT_LE(std::abs(a), 15.0);
				EXPECT_LE(std::abs(a - acceleration) / 0.001, 7500.0);
				velocity = v;
				acceleration = a;
				travelled = std::max(travelled, run.desired[k][0] - kReady[0]);
			}
			EXPECT_GT(travelled, c.step) << "the ramp reached the jump";
		}
		EXPECT_EQ(robot->readOnce().robot_mode, franka::RobotMode::kIdle);
	}
}

TEST_F(SimulatedPandaTest, ACartesianStepIsFilteredInTranslationAndRotationAtTheCutOff)
{
	auto robot = connect();
	const double g = filterGain(franka::kDefaultCutoffFrequency);
	constexpr double kShift = 1e-7;  // m along x
	constexpr double kTurn = 1e-6;   // rad about z
	std::array<double, 16> start{};
	std::vector<std::array<double, 16>> desired;
	robot->control(
		[&](const franka::RobotState& s, franka::Duration d) {
			if (d.toMSec() == 0)
				start = s.O_T_EE_c;
			desired.push_back(s.O_T_EE_c);
			Eigen::Isometry3d pose(Eigen::Matrix4d::Map(start.data()));
			if (desired.size() > 1)
				pose = Eigen::Translation3d(kShift, 0.0, 0.0) * pose * Eigen::AngleAxisd(kTurn, Eigen::Vector3d::UnitZ());
			std::array<double, 16> command;
			Eigen::Matrix4d::Map(command.data()) = pose.matrix();
			franka::CartesianPose cartesian(command);
			cartesian.motion_finished = desired.size() >= 40;
			return cartesian;
		},
		franka::ControllerMode::kCartesianImpedance, false, franka::kDefaultCutoffFrequency);
	ASSERT_EQ(desired.size(), 40u);
	const Eigen::Isometry3d first(Eigen::Matrix4d::Map(start.data()));
	for (std::size_t k = 1; k < desired.size(); ++k)
	{
		const Eigen::Isometry3d pose(Eigen::Matrix4d::Map(desired[k].data()));
		const double covered = 1.0 - std::pow(1.0 - g, static_cast<double>(k - 1));
		EXPECT_NEAR(pose.translation().x() - first.translation().x(), kShift * covered, 1e-16) << "cycle " << k;
		EXPECT_NEAR(Eigen::AngleAxisd(first.linear().transpose() * pose.linear()).angle(), kTurn * covered, 1e-12) << "cycle " << k;
	}
}

TEST_F(SimulatedPandaTest, ACartesianJumpIsSentRampedByTheRateLimiterAtTheTranslationalJerkLimit)
{
	// A jump of 1 mm along x. The limiter sends one cycle at the translational jerk limit less
	// its margin (6,499.999 m/s³: 6.499999 µm); the joint motion that takes near the base is
	// still more than the arm's joint jerk limits allow, so the arm refuses it, and the robot's
	// log shows what was sent.
	for (const bool limitRate : {true, false})
	{
		SCOPED_TRACE(limitRate ? "rate limiter on" : "rate limiter off");
		auto robot = connectAtRest();
		std::array<double, 16> start{};
		std::vector<franka::Record> log;
		try
		{
			robot->control(
				[&](const franka::RobotState& s, franka::Duration d) {
					if (d.toMSec() == 0)
						start = s.O_T_EE_c;
					auto command = start;
					if (d.toMSec() > 0)
						command[12] += 1e-3;
					return franka::CartesianPose(command);
				},
				franka::ControllerMode::kCartesianImpedance, limitRate, franka::kMaxCutoffFrequency);
			ADD_FAILURE() << "the arm took the jump";
		}
		catch (const franka::ControlException& e)
		{
			log = e.log;
		}
		ASSERT_EQ(log.size(), 2u);
		EXPECT_NEAR(log[1].command.motion.O_T_EE_c[12] - start[12], limitRate ? 6499.999e-9 : 1e-3, 1e-15);
	}
}

TEST_F(SimulatedPandaTest, ACutOffTheFilterCannotUseCancelsTheMotionWithInvalidArgument)
{
	const double inf = std::numeric_limits<double>::infinity();
	for (const double cutoff : {0.0, -5.0, -inf})
	{
		SCOPED_TRACE(cutoff);
		auto robot = connect();
		EXPECT_THROW(robot->control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); },
						 franka::ControllerMode::kJointImpedance, false, cutoff),
			std::invalid_argument);
		const franka::RobotState s = robot->readOnce();
		EXPECT_EQ(s.robot_mode, franka::RobotMode::kIdle);
		EXPECT_FALSE(arm->controlRunning());
	}
	// A cut-off at or above the maximum (infinity and NaN among them: neither is below it)
	// switches the filter off, as in the library.
	for (const double cutoff : {franka::kMaxCutoffFrequency, inf, std::nan("")})
	{
		SCOPED_TRACE(cutoff);
		auto robot = connect();
		EXPECT_NO_THROW(robot->control([](const franka::RobotState& s, franka::Duration) { return franka::MotionFinished(franka::JointPositions(s.q)); },
			franka::ControllerMode::kJointImpedance, false, cutoff));
	}
}
