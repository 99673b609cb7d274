/*
 * Drives a simulated arm through the control interface and compares its motion with closed-form
 * results. Each test creates the arm under a name first and then connects an interface to that
 * name. The clock is manual: a move is sent asynchronously and nothing happens until the test
 * advances the arm, one period at a time, recording the joints as it goes. Speeds and
 * accelerations are then worked out from differences between neighbouring samples, so a jump in
 * the motion shows up as a large acceleration.
 */
#include "UrRtdeTestArm.h"

#include <ur_rtde/robot_state.h>
#include <ur_rtde/extensions.h>
#include <ur_rtde/rtde_control_interface.h>
#include <ur_rtde/rtde_receive_interface.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace ur_rtde;
using namespace ur_rtde::simulation;
using namespace UrRtdeTesting;

namespace
{
	/// The arm's joints after every tick until it is steady (at most `limit`).
	std::vector<std::vector<double>> follow(SimulatedArm& arm, std::chrono::nanoseconds limit = 10s)
	{
		// The starting position counts as a sample, so n ticks give n + 1 entries. Callers
		// subtract one to get the duration.
		std::vector<std::vector<double>> samples{arm.jointPositions()};
		// The limit is counted in simulated time, so a motion that never settles still ends the
		// loop.
		for (std::chrono::nanoseconds spent{0}; arm.isMoving() && spent < limit; spent += arm.period())
		{
			arm.advance(arm.period());
			samples.push_back(arm.jointPositions());
		}
		return samples;
	}

	/// The largest speed and acceleration of joint `j` over the samples, by finite differences.
	std::pair<double, double> peakRates(const std::vector<std::vector<double>>& samples, std::size_t j, double dt)
	{
		// A previous speed of zero assumes that the samples start at rest; the first step then
		// counts as acceleration from standstill.
		double speed = 0.0, acceleration = 0.0, previous = 0.0;
		for (std::size_t i = 1; i < samples.size(); ++i)
		{
			const double v = (samples[i][j] - samples[i - 1][j]) / dt;
			speed = std::max(speed, std::abs(v));
			acceleration = std::max(acceleration, std::abs(v - previous) / dt);
			previous = v;
		}
		return {speed, acceleration};
	}

	Eigen::Isometry3d poseOf(const std::vector<double>& v)
	{
		const Eigen::Vector3d r(v[3], v[4], v[5]);
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		// The last three values are a rotation vector: its direction is the axis and its length
		// the angle. A zero vector has no direction to normalise, so the identity is kept.
		if (r.norm() > 0)
			pose.linear() = Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
		pose.translation() << v[0], v[1], v[2];
		return pose;
	}
}

TEST(RtdeControlInterface, ArgumentsOutsideTheLibrarysRangesThrowAndAreRecorded)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	RTDEControlInterface control("ur-sim-a");
	const std::vector<double> q = workingJoints();
	const std::vector<double> pose = arm->tcpPose();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		const char* name;
		std::function<void()> call;
		// Tells the two kinds of rejection apart: a finite number outside its range throws
		// std::range_error, while NaN, infinity or a wrong number of values throws
		// std::invalid_argument.
		bool rangeError;
	};
	const Case cases[] = {
		{"moveJ speed above 3.14", [&] { control.moveJ(q, 3.15, 1.0, true); }, true},
		{"moveJ negative speed", [&] { control.moveJ(q, -0.1, 1.0, true); }, true},
		{"moveJ acceleration above 40", [&] { control.moveJ(q, 1.0, 40.5, true); }, true},
		{"moveJ NaN speed", [&] { control.moveJ(q, nan, 1.0, true); }, false},
		{"moveJ NaN acceleration", [&] { control.moveJ(q, 1.0, nan, true); }, false},
		{"moveJ five joints", [&] { control.moveJ({0, 0, 0, 0, 0}, 1.0, 1.0, true); }, false},
		{"moveJ infinite joint", [&] { control.moveJ({0, 0, 0, 0, 0, INFINITY}, 1.0, 1.0, true); }, false},
		{"moveL speed above 3", [&] { control.moveL(pose, 3.01, 1.0, true); }, true},
		{"moveL acceleration above 150", [&] { control.moveL(pose, 0.1, 150.5, true); }, true},
		{"moveL negative acceleration", [&] { control.moveL(pose, 0.1, -1.0, true); }, true},
		{"moveL NaN speed", [&] { control.moveL(pose, nan, 1.0, true); }, false},
		{"moveL seven values", [&] { control.moveL({0, 0, 0, 0, 0, 0, 0}, 0.1, 1.0, true); }, false},
		{"stopJ above 40", [&] { control.stopJ(41.0); }, true},
		{"stopJ NaN", [&] { control.stopJ(nan); }, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		if (c.rangeError)
			EXPECT_THROW(c.call(), std::range_error);
		else
			EXPECT_THROW(c.call(), std::invalid_argument);
	}
	// A rejected call must not have started a motion.
	EXPECT_FALSE(arm->isMoving());
	// With 14 cases this expects 15 entries. It has to come before the accepted moves below, which
	// are calls as well.
	EXPECT_EQ(arm->commands().size(), 1u + std::size(cases)) << "the constructor and every call are recorded";

	// The ends of the ranges are accepted; a zero speed is accepted and not executed.
	EXPECT_TRUE(control.moveJ(q, 3.14, 40.0, true));
	// Finishes the move first, so that the next command meets an arm at rest.
	EXPECT_TRUE(arm->advanceUntilSteady());
	EXPECT_FALSE(control.moveJ(workingJoints(), 0.0, 1.0, true));
	// 7.0 rad lies past 2 pi = 6.283. Such a target is refused by the return value, not by an
	// exception.
	EXPECT_FALSE(control.moveJ({7.0, 0, 0, 0, 0, 0}, 1.0, 1.0, true)) << "beyond two turns";
}

TEST(RtdeControlInterface, MoveJFollowsASynchronisedTrapezoidWithinItsSpeedAndAcceleration)
{
	struct Case
	{
		const char* name;
		ArmModel model;
		double distance, speed, acceleration;
		double peakSpeed;
		double duration;
	};
	// Closed forms: a triangle 2 sqrt(d / a) when d < v^2 / a, else d / v + v / a. The UR10's
	// base turns at 120 deg/s at most, whatever the command asks.
	const double ur10Base = 2.0 * M_PI / 3.0;
	// Worked through: the triangle peaks at sqrt(0.6) = 0.775 rad/s and takes 0.775 s, never
	// reaching 1 rad/s. The trapezoid takes 1.5 + 0.25 = 1.75 s. The UR10 is held to 2.094 rad/s
	// and takes 0.955 + 0.209 = 1.164 s.
	const Case cases[] = {
		{"triangle", ArmModel::UR5e, 0.3, 1.0, 2.0, std::sqrt(0.3 * 2.0), 2.0 * std::sqrt(0.3 / 2.0)},
		{"trapezoid", ArmModel::UR5e, 1.5, 1.0, 4.0, 1.0, 1.5 / 1.0 + 1.0 / 4.0},
		{"joint limit", ArmModel::UR10, 2.0, 3.0, 10.0, ur10Base, 2.0 / ur10Base + ur10Base / 10.0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ScopedArm arm("ur-sim-a", c.model, ClockMode::Manual);
		arm->setJointPositions(workingJoints());
		RTDEControlInterface control("ur-sim-a");
		std::vector<double> target = workingJoints();
		target[0] += c.distance;
		// Half the distance the other way, so that the joints can finish together only if the
		// shorter motion is scaled to the longer one.
		target[2] -= c.distance / 2;
		ASSERT_TRUE(control.moveJ(target, c.speed, c.acceleration, true));
		const auto samples = follow(*arm);
		const double dt = std::chrono::duration<double>(arm->period()).count();
		EXPECT_LT(maxDifference(samples.back(), target), 1e-12);
		// The motion can end between two ticks, hence one period of leeway.
		EXPECT_NEAR((samples.size() - 1) * dt, c.duration, dt);
		const auto [speed0, acceleration0] = peakRates(samples, 0, dt);
		// A difference over one tick is the mean speed in that tick, which falls slightly short of
		// a triangle's peak. So 2% is allowed here, while the next check allows practically
		// nothing above the peak.
		EXPECT_NEAR(speed0, c.peakSpeed, 0.02 * c.peakSpeed);
		EXPECT_LE(speed0, c.peakSpeed * (1 + 1e-9));
		EXPECT_LE(acceleration0, c.acceleration * (1 + 1e-6));
		// The second joint runs in step: always half the leading one's way.
		for (const auto& sample : samples)
			ASSERT_NEAR(sample[2] - workingJoints()[2], -(sample[0] - workingJoints()[0]) / 2, 1e-12);
		EXPECT_TRUE(control.isSteady());
	}
}

TEST(RtdeControlInterface, MoveLKeepsTheTcpOnTheLineAndEndsOnTheTargetPose)
{
	for (ArmModel model : {ArmModel::UR5e, ArmModel::UR10})
	{
		SCOPED_TRACE(armModelName(model));
		ScopedArm arm("ur-sim-a", model, ClockMode::Manual);
		arm->setJointPositions(workingJoints());
		RTDEControlInterface control("ur-sim-a");
		const Eigen::Isometry3d start = poseOf(arm->tcpPose());
		Eigen::Isometry3d goal = start;
		goal.translation() += Eigen::Vector3d(0.1, -0.05, 0.08);
		// Multiplied from the right, so the turn of 0.3 rad is about an axis fixed in the tool,
		// not in the base.
		goal.linear() = goal.linear() * Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 0).normalized()).toRotationMatrix();
		const Eigen::AngleAxisd goalTurn(goal.linear());
		// The command takes the orientation as a rotation vector, the inverse of what poseOf does.
		const Eigen::Vector3d r = goalTurn.axis() * goalTurn.angle();
		ASSERT_TRUE(control.moveL({goal.translation().x(), goal.translation().y(), goal.translation().z(), r.x(), r.y(), r.z()}, 0.2, 1.0, true));

		const Eigen::Vector3d direction = (goal.translation() - start.translation()).normalized();
		double maxOffLine = 0.0;
		for (std::chrono::nanoseconds spent{0}; arm->isMoving() && spent < 10s; spent += arm->period())
		{
			arm->advance(arm->period());
			const Eigen::Vector3d p = poseOf(arm->tcpPose()).translation() - start.translation();
			// Subtracting the part along the line leaves the sideways error. Taking the maximum
			// over the ticks catches a path that bends in between and still ends correctly.
			maxOffLine = std::max(maxOffLine, (p - p.dot(direction) * direction).norm());
		}
		EXPECT_FALSE(arm->isMoving());
		EXPECT_LT(maxOffLine, 1e-9);
		const Eigen::Isometry3d end = poseOf(arm->tcpPose());
		EXPECT_LT((end.translation() - goal.translation()).norm(), 1e-9);
		// The turn left between the two orientations; it is zero when they agree, whichever
		// rotation vectors describe them.
		EXPECT_LT(Eigen::AngleAxisd(end.linear() * goal.linear().transpose()).angle(), 1e-9);
	}
}

TEST(RtdeControlInterface, StopJBrakesWithinItsDecelerationAndANewMoveFollowsABrakedOne)
{
	ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
	arm->setJointPositions(workingJoints());
	RTDEControlInterface control("ur-sim-a");
	std::vector<double> far = workingJoints();
	far[0] += 2.0;
	// The figures below count on a 2 ms period: 500 ticks are 1 s of motion.
	const double dt = 0.002;

	// Runs the arm tick by tick; `at` (after that many ticks) sends one more command.
	const auto run = [&](int at, const std::function<void()>& command) {
		std::vector<std::vector<double>> samples{arm->jointPositions()};
		for (int tick = 0; arm->isMoving() && tick < 10000; ++tick)
		{
			// The command goes out before the arm advances, so it acts from the sample already
			// stored for that tick.
			if (tick == at)
				command();
			arm->advance(arm->period());
			samples.push_back(arm->jointPositions());
		}
		return samples;
	};

	// At cruise speed (1 rad/s after 0.5 s at 2 rad/s^2), braking at 4 rad/s^2 takes 0.25 s and
	// 0.125 rad.
	ASSERT_TRUE(control.moveJ(far, 1.0, 2.0, true));
	double atStop = 0.0;
	const auto stopped = run(500, [&] {
		atStop = arm->jointPositions()[0];
		ur_rtde::extensions::stopJ(control, 4.0, true);
	});
	// From 1 rad/s at 4 rad/s^2 the distance is 1 / (2 * 4) = 0.125 rad. The time of 0.25 s makes
	// the 125 ticks added to the 500 on the next line.
	EXPECT_NEAR(stopped.back()[0] - atStop, 0.125, 1e-9);
	EXPECT_EQ(stopped.size() - 1, 500u + 125u);
	EXPECT_LE(peakRates(stopped, 0, dt).second, 4.0 * (1 + 1e-6));
	EXPECT_TRUE(control.isSteady());

	// A move sent during another brakes the first with its acceleration, then goes to its target.
	arm->setJointPositions(workingJoints());
	ASSERT_TRUE(control.moveJ(far, 1.0, 2.0, true));
	const std::vector<double> back = workingJoints();
	// The target is the starting position, so the arm has to reverse. It is 0.75 rad out when the
	// command arrives, runs on for 0.25 rad while braking from 1 rad/s at 2 rad/s^2, and then
	// travels 1 rad back.
	const auto replaced = run(500, [&] { ASSERT_TRUE(control.moveJ(back, 1.0, 2.0, true)); });
	EXPECT_LT(maxDifference(replaced.back(), back), 1e-12);
	EXPECT_LE(peakRates(replaced, 0, dt).second, 2.0 * (1 + 1e-6)) << "no jump of speed between the two moves";
}

TEST(RtdeControlInterface, AStopBrakesFromTheArmsSpeedAtItsDecelerationEvenPastTheTarget)
{
	// 3 rad/s after 0.3 s at 10 rad/s^2; the brake starts at 0.4 s while cruising, 0.75 rad
	// before the target: 2.25 rad of braking at 2 rad/s^2 run past it, 0.45 rad at 10 stop short.
	struct Case
	{
		const char* name;
		double deceleration;
		bool linear;
	};
	const Case cases[] = {{"stopJ gently, past the target", 2.0, false}, {"stopJ with the motion's own", 10.0, false},
		{"stopL gently, past the target", 2.0, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ScopedArm arm("ur-sim-a", ArmModel::UR5e, ClockMode::Manual);
		arm->setJointPositions(workingJoints());
		RTDEControlInterface control("ur-sim-a");
		std::vector<double> target = workingJoints();
		target[0] += 1.5;
		ASSERT_TRUE(control.moveJ(target, 3.0, 10.0, true));
		const double dt = std::chrono::duration<double>(arm->period()).count();
		std::vector<std::vector<double>> samples{arm->jointPositions()};
		// After 200 ticks of 2 ms the base has covered 0.45 rad speeding up and 0.3 rad cruising,
		// half of its 1.5 rad.
		for (int tick = 0; tick < 200; ++tick)
		{
			arm->advance(arm->period());
			samples.push_back(arm->jointPositions());
		}
		const double atStop = samples.back()[0];
		if (c.linear)
			ur_rtde::extensions::stopL(control, c.deceleration, true);
		else
			ur_rtde::extensions::stopJ(control, c.deceleration, true);
		// Starts with the last two cruising samples, so that the first acceleration computed below
		// spans the change from cruising to braking.
		std::vector<std::vector<double>> braking{samples[samples.size() - 2], samples.back()};
		for (std::chrono::nanoseconds spent{0}; arm->isMoving() && spent < 5s; spent += arm->period())
		{
			arm->advance(arm->period());
			braking.push_back(arm->jointPositions());
		}
		EXPECT_FALSE(arm->isMoving());
		// v^2 / 2a from 3 rad/s, and no harder a brake than asked on the way.
		EXPECT_NEAR(braking.back()[0] - atStop, 9.0 / (2.0 * c.deceleration), 1e-3);
		double peakDeceleration = 0.0;
		// The second difference of three neighbouring positions over dt squared is the
		// acceleration, so the loop starts at the third sample. The arm is moving from the first
		// one, which is why peakRates, with its start from rest, does not fit here.
		for (std::size_t i = 2; i < braking.size(); ++i)
			peakDeceleration = std::max(peakDeceleration, std::abs(braking[i][0] - 2.0 * braking[i - 1][0] + braking[i - 2][0]) / (dt * dt));
		EXPECT_LE(peakDeceleration, c.deceleration * (1 + 1e-6));
		// Exactly one stop is recorded, under the name of the command that was sent.
		EXPECT_EQ(arm->callsNamed(c.linear ? "stopL" : "stopJ").size(), 1u);
		EXPECT_TRUE(control.isSteady());
	}
}
