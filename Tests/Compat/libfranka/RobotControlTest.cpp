// Control loops on the simulated Panda: commands followed, the robot's limits enforced,
// reflexes and missed cycles.

#include "SimulatedPandaFixture.h"

#include <franka/exception.h>
#include <franka/model.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace FrankaTesting;
using franka::simulation::SimulatedPanda;

namespace
{
	/// A smooth rest-to-rest profile (zero velocity, acceleration and jerk at both ends) from 0 to 1.
	double smoothStep(double s)
	{
		s = std::min(1.0, std::max(0.0, s));
		return s * s * s * s * (35.0 - 84.0 * s + 70.0 * s * s - 20.0 * s * s * s);
	}

	/// A joint motion of `offset` (rad, per joint) over `seconds`, from the state of the first call.
	std::function<franka::JointPositions(const franka::RobotState&, franka::Duration)> jointMotion(std::array<double, 7> offset, double seconds,
		std::vector<uint64_t>* durations = nullptr)
	{
		auto start = std::make_shared<std::array<double, 7>>();
		auto time = std::make_shared<double>(0.0);
		return [=](const franka::RobotState& s, franka::Duration d) {
			if (durations)
				durations->push_back(d.toMSec());
			if (d.toMSec() == 0)
				*start = s.q;
			*time += d.toSec();
			franka::JointPositions command(*start);
			for (int i = 0; i < 7; ++i)
				command.q[i] += offset[i] * smoothStep(*time / seconds);
			command.motion_finished = *time >= seconds;
			return command;
		};
	}

	/// Violations of the robot's limits, each by one command after a run of good ones.
	struct LimitCase
	{
		const char* name;
		/// The command at cycle `cycle` (the first is 0) given the commands so far.
		std::function<std::array<double, 7>(const franka::RobotState&, int cycle)> command;
		bool franka::Errors::*flag;
	};
}

TEST_F(SimulatedPandaTest, AJointMotionIsFollowedExactlyWithZeroThenTheStepAsTimeSincePrevious)
{
	auto robot = connect();
	std::vector<uint64_t> durations;
	// Without the library's filter and rate limiter, as the commands are given.
	robot->control(jointMotion({0.2, -0.1, 0.1, 0.1, -0.2, 0.1, 0.3}, 0.5, &durations), franka::ControllerMode::kJointImpedance, false,
		franka::kMaxCutoffFrequency);
	ASSERT_GE(durations.size(), 500u);
	EXPECT_EQ(durations[0], 0u);
	for (size_t i = 1; i < durations.size(); ++i)
		EXPECT_EQ(durations[i], 1u);

	const franka::RobotState s = robot->readOnce();
	const std::array<double, 7> offset{0.2, -0.1, 0.1, 0.1, -0.2, 0.1, 0.3};
	for (int i = 0; i < 7; ++i)
		EXPECT_DOUBLE_EQ(s.q[i], kReady[i] + offset[i]);
	EXPECT_EQ(s.robot_mode, franka::RobotMode::kIdle);
	EXPECT_FALSE(static_cast<bool>(s.current_errors));
	const auto control = arm->calls("control");
	ASSERT_EQ(control.size(), 1u);
	EXPECT_EQ(control[0].text, "JointPositions");
	EXPECT_EQ(control[0].arguments, (std::vector<std::vector<double>>{{0.0}, {0.0}, {franka::kMaxCutoffFrequency}}));
}

TEST_F(SimulatedPandaTest, JointCommandsBeyondTheRobotsLimitsEndTheMotionInAReflex)
{
	const std::vector<LimitCase> cases{
		{"first command away from the current state",
			[](const franka::RobotState& s, int) {
				auto q = s.q;
				q[0] += 1e-4;
				return q;
			},
			&franka::Errors::joint_position_motion_generator_start_pose_invalid},
		{"beyond q_max of joint 4 (-0.0698)",
			[](const franka::RobotState& s, int cycle) {
				auto q = s.q;
				if (cycle == 0)
					return q;
				q[3] = -0.069; // the arm is put close to it below; this is 0.8 mrad past
				return q;
			},
			&franka::Errors::joint_motion_generator_position_limits_violation},
		{"beyond dq_max of joint 1 (2.175 rad/s)",
			[velocity = 0.0, acceleration = 0.0](const franka::RobotState& s, int cycle) mutable {
				// Jerk and acceleration within their limits until the velocity passes dq_max.
				auto q = s.q;
				if (cycle > 0)
				{
					acceleration = std::min(acceleration + 7000.0 * 0.001, 14.0);
					velocity += acceleration * 0.001;
					q[0] += velocity * 0.001;
				}
				return q;
			},
			&franka::Errors::joint_motion_generator_velocity_limits_violation},
		{"a velocity jump beyond ddq_max of joint 2 (7.5 rad/s²)",
			[](const franka::RobotState& s, int cycle) {
				auto q = s.q;
				if (cycle > 0)
					q[1] += 0.01 * 0.001; // 0.01 rad/s at once: 10 rad/s²
				return q;
			},
			&franka::Errors::joint_motion_generator_velocity_discontinuity},
		{"an acceleration jump beyond dddq_max of joint 2 (3750 rad/s³)",
			[](const franka::RobotState& s, int cycle) {
				auto q = s.q;
				if (cycle > 0)
					q[1] += 0.005 * 0.001; // 5 rad/s² at once: within ddq_max, 5000 rad/s³
				return q;
			},
			&franka::Errors::joint_motion_generator_acceleration_discontinuity},
	};
	for (const LimitCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto nearLimit = kReady;
		nearLimit[3] = -0.0699;
		auto robot = connectAtRest(nearLimit, 5);
		int cycle = 0;
		try
		{
			// Sent as given: no filter, no rate limiter.
			robot->control([&](const franka::RobotState& s, franka::Duration) { return franka::JointPositions(c.command(s, cycle++)); },
				franka::ControllerMode::kJointImpedance, false, franka::kMaxCutoffFrequency);
			ADD_FAILURE() << "the motion ended without a reflex";
		}
		catch (const franka::ControlException& e)
		{
			EXPECT_LE(e.log.size(), 5u);
			EXPECT_FALSE(e.log.empty());
		}
		const franka::RobotState s = robot->readOnce();
		EXPECT_EQ(s.robot_mode, franka::RobotMode::kReflex);
		EXPECT_TRUE(s.current_errors.*(c.flag)) << static_cast<std::string>(s.current_errors);
		EXPECT_TRUE(s.last_motion_errors.*(c.flag));
		for (int i = 0; i < 7; ++i)
			EXPECT_LE(s.q[i], 2.8973 + 1e-9);
		// A robot in reflex refuses motions until it recovered.
		EXPECT_THROW(robot->control([](const franka::RobotState& st, franka::Duration) { return franka::MotionFinished(franka::JointPositions(st.q)); }),
			franka::CommandException);
		robot->automaticErrorRecovery();
		EXPECT_NO_THROW(
			robot->control([](const franka::RobotState& st, franka::Duration) { return franka::MotionFinished(franka::JointPositions(st.q)); }));
	}
}

TEST_F(SimulatedPandaTest, ACartesianMotionMovesTheJointsSoThatTheyAndThePoseAgree)
{
	auto robot = connect();
	auto model = robot->loadModel();
	arm->setNominalEndEffector(translation(0.0, 0.0, 0.1));
	std::array<double, 16> start{};
	double time = 0.0;
	const double seconds = 1.0;
	robot->control(
		[&](const franka::RobotState& s, franka::Duration d) {
			if (d.toMSec() == 0)
				start = s.O_T_EE_c;
			time += d.toSec();
			auto pose = start;
			pose[12] -= 0.1 * smoothStep(time / seconds);
			pose[14] += 0.05 * smoothStep(time / seconds);
			franka::CartesianPose command(pose);
			command.motion_finished = time >= seconds;
			return command;
		},
		franka::ControllerMode::kCartesianImpedance, false, franka::kMaxCutoffFrequency);

	const franka::RobotState s = robot->readOnce();
	auto target = start;
	target[12] -= 0.1;
	target[14] += 0.05;
	EXPECT_LT(maxDifference(s.O_T_EE, target), 1e-9);
	// The pose is that of the joints, by the model's own kinematics.
	EXPECT_LT(maxDifference(model.pose(franka::Frame::kEndEffector, s), s.O_T_EE), 1e-12);
	EXPECT_EQ(arm->calls("control")[0].text, "CartesianPose");
}

TEST_F(SimulatedPandaTest, CartesianCommandsBeyondTheCartesianLimitsEndTheMotionInAReflex)
{
	struct Case
	{
		const char* name;
		/// The change of x per cycle (m) from the second cycle on; 0 for the first command's offset case.
		std::function<void(std::array<double, 16>& pose, int cycle)> move;
		bool franka::Errors::*flag;
	};
	const std::vector<Case> cases{
		{"first pose away from the current one", [](std::array<double, 16>& p, int) { p[12] += 1e-4; },
			&franka::Errors::cartesian_position_motion_generator_start_pose_invalid},
		{"a velocity jump of 0.02 m/s: 20 m/s² beyond 13 m/s²",
			[](std::array<double, 16>& p, int cycle) {
				if (cycle > 0)
					p[12] += 0.00002 * cycle;
			},
			&franka::Errors::cartesian_motion_generator_velocity_discontinuity},
		{"an acceleration jump of 7.5 m/s²: 7500 m/s³ beyond 6500 m/s³",
			[](std::array<double, 16>& p, int cycle) {
				if (cycle > 0)
					p[12] += 0.5 * 15.0 * 1e-6 * cycle * cycle;
			},
			&franka::Errors::cartesian_motion_generator_acceleration_discontinuity},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto robot = connectAtRest();
		std::array<double, 16> start{};
		int cycle = 0;
		EXPECT_THROW(robot->control([&](const franka::RobotState& s, franka::Duration d) {
			if (d.toMSec() == 0)
				start = s.O_T_EE;
			auto pose = start;
			c.move(pose, cycle++);
			return franka::CartesianPose(pose);
		},
						 franka::ControllerMode::kJointImpedance, false, franka::kMaxCutoffFrequency),
			franka::ControlException);
		const franka::RobotState s = robot->readOnce();
		EXPECT_EQ(s.robot_mode, franka::RobotMode::kReflex);
		EXPECT_TRUE(s.current_errors.*(c.flag)) << static_cast<std::string>(s.current_errors);
	}
}

TEST_F(SimulatedPandaTest, AnInjectedReflexEndsTheMotionAfterItsCyclesWithALogOfAtMostTheLogSize)
{
	auto robot = connect(10);
	arm->reflexAfter(30);
	int calls = 0;
	try
	{
		robot->control([&](const franka::RobotState& s, franka::Duration) {
			++calls;
			return franka::JointPositions(s.q_d);
		});
		FAIL() << "no reflex";
	}
	catch (const franka::ControlException& e)
	{
		EXPECT_EQ(e.log.size(), 10u);
		EXPECT_NE(std::string(e.what()).find("reflex"), std::string::npos);
	}
	EXPECT_EQ(calls, 30);
	const auto s = robot->readOnce();
	EXPECT_EQ(s.robot_mode, franka::RobotMode::kReflex);
	EXPECT_TRUE(s.current_errors.joint_reflex);
}

TEST_F(SimulatedPandaTest, MissedCyclesLengthenTheStepAndStopTheRobotOnlyWhenThatIsSwitchedOn)
{
	for (bool stopSwitch : {false, true})
	{
		SCOPED_TRACE(stopSwitch ? "stop after missed cycles" : "no stop");
		arm->setRobotMode(franka::RobotMode::kIdle);
		arm->setCurrentErrors({});
		arm->setStopAfterMissedCycles(stopSwitch);
		auto robot = connect();
		std::vector<uint64_t> durations;
		auto motion = [&](const franka::RobotState& s, franka::Duration d) {
			durations.push_back(d.toMSec());
			if (durations.size() == 2)
				arm->injectMissedCycles(SimulatedPanda::kMaxMissedCycles);
			franka::JointPositions command(s.q_d);
			command.motion_finished = durations.size() == 5;
			return command;
		};
		if (stopSwitch)
		{
			EXPECT_THROW(robot->control(motion), franka::ControlException);
			EXPECT_TRUE(robot->readOnce().current_errors.communication_constraints_violation);
			// The robot stops before the late state reaches the callback.
			EXPECT_EQ(durations, (std::vector<uint64_t>{0, 1}));
		}
		else
		{
			EXPECT_NO_THROW(robot->control(motion));
			EXPECT_EQ(durations, (std::vector<uint64_t>{0, 1, 21, 1, 1}));
		}
	}
}

namespace
{
	/// Joint 2 on a full period of a sine in acceleration (peak `peak` rad/s², from rest to rest
	/// in `kPeriod`), the other joints held. `missed` cycles are lost before the commands of
	/// cycles 250, 500 and 750 (peak acceleration and peak jerk). From cycle `stepAt` on, an
	/// acceleration of 9.9 rad/s² more comes in at once.
	struct SineRun
	{
		double peak;
		uint64_t missed;
		std::optional<int> stepAt;
	};

	constexpr double kPeriod = 1.0;

	std::function<franka::JointPositions(const franka::RobotState&, franka::Duration)> sineOnJointTwo(const SineRun& run, SimulatedPanda& arm)
	{
		auto start = std::make_shared<std::array<double, 7>>();
		auto time = std::make_shared<double>(0.0);
		auto cycle = std::make_shared<int>(0);
		auto stepTime = std::make_shared<std::optional<double>>();
		return [=, &arm](const franka::RobotState& s, franka::Duration d) {
			if (d.toMSec() == 0)
				*start = s.q;
			*time += d.toSec();
			const int n = (*cycle)++;
			if (run.missed > 0 && (n == 249 || n == 499 || n == 749))
				arm.injectMissedCycles(run.missed);
			const double t = std::min(*time, kPeriod);
			const double w = 2.0 * M_PI / kPeriod;
			franka::JointPositions command(*start);
			command.q[1] += run.peak / w * (t - std::sin(w * t) / w);
			if (run.stepAt && n >= *run.stepAt)
			{
				if (!*stepTime)
					*stepTime = *time;
				command.q[1] += 0.5 * 9.9 * std::pow(*time - **stepTime, 2);
			}
			command.motion_finished = *time >= kPeriod;
			return command;
		};
	}
}

TEST_F(SimulatedPandaTest, LostCommandsOfASmoothMotionTripNoReflexBelowTheCommunicationLimit)
{
	// The robot carries a lost command on at constant acceleration and judges the commands it
	// receives at the times they belong to: a smooth motion stays smooth however many of its
	// commands are lost, up to the 20 in a row that break the connection's rules.
	arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
	arm->setStopAfterMissedCycles(true);
	for (const double peak : {0.5, 2.0, 4.9})
		for (const uint64_t missed : {0u, 1u, 2u, 10u, 19u})
		{
			SCOPED_TRACE(::testing::Message() << "peak " << peak << " rad/s², " << missed << " lost in a row");
			auto robot = connectAtRest();
			try
			{
				robot->control(sineOnJointTwo({peak, missed, std::nullopt}, *arm), franka::ControllerMode::kJointImpedance, false,
					franka::kMaxCutoffFrequency);
			}
			catch (const franka::ControlException& e)
			{
				ADD_FAILURE() << e.what();
			}
			const franka::RobotState end = robot->readOnce();
			EXPECT_EQ(end.robot_mode, franka::RobotMode::kIdle);
			EXPECT_FALSE(static_cast<bool>(end.last_motion_errors)) << static_cast<std::string>(end.last_motion_errors);
			EXPECT_NEAR(end.q[1], kReady[1] + peak * kPeriod * kPeriod / (2.0 * M_PI), 1e-9) << "the motion's end";
		}
}

TEST_F(SimulatedPandaTest, AnAccelerationStepIsAReflexWithOrWithoutLostCommandsBeforeIt)
{
	arm->setClockMode(franka::simulation::ClockMode::kDeterministic);
	for (const uint64_t missed : {0u, 10u})
	{
		SCOPED_TRACE(::testing::Message() << missed << " lost before the step");
		auto robot = connectAtRest();
		// The step comes with the first command after the lost ones of cycle 250.
		EXPECT_THROW(robot->control(sineOnJointTwo({0.5, missed, 250}, *arm), franka::ControllerMode::kJointImpedance, false,
						 franka::kMaxCutoffFrequency),
			franka::ControlException);
		const franka::Errors errors = robot->readOnce().last_motion_errors;
		EXPECT_TRUE(errors.joint_motion_generator_acceleration_discontinuity || errors.joint_motion_generator_velocity_discontinuity)
			<< static_cast<std::string>(errors);
	}
}

TEST_F(SimulatedPandaTest, CommandsTheLibraryCannotSendCancelTheMotionWithInvalidArgument)
{
	struct Case
	{
		const char* name;
		int index; ///< entry of the pose changed in the fourth cycle; -1 a joint command, -2 the elbow only, -3 a mirror
		double value;
		std::array<double, 2> elbow;
	};
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	// Row-major storage puts the translation into the bottom row.
	for (const Case& c : {Case{"a joint position that is not a number", -1, nan, {}}, Case{"an infinite joint position", -1, inf, {}},
			 Case{"translation in the bottom row", 3, 0.1, {}}, Case{"last element not 1", 15, 2.0, {}}, Case{"stretched axis", 0, 1.1, {}},
			 Case{"sheared axes", 4, 0.3, {}}, Case{"a translation that is not a number", 13, nan, {}}, Case{"a mirror", -3, 0.0, {}},
			 Case{"an elbow sign of 0.5", -2, 0.0, {0.1, 0.5}}})
	{
		SCOPED_TRACE(c.name);
		auto robot = connect();
		const std::array<double, 7> before = robot->readOnce().q;
		int cycle = 0;
		if (c.index == -1)
		{
			EXPECT_THROW(robot->control([&](const franka::RobotState& s, franka::Duration) {
				auto q = s.q;
				if (++cycle == 4)
					q[2] = c.value;
				franka::JointPositions command(q);
				// Should the command pass, the motion still ends.
				command.motion_finished = cycle >= 10;
				return command;
			}),
				std::invalid_argument);
		}
		else
		{
			EXPECT_THROW(robot->control([&](const franka::RobotState& s, franka::Duration) {
				auto pose = s.O_T_EE;
				if (++cycle < 4)
					return franka::CartesianPose(pose);
				if (c.index >= 0)
					pose[c.index] = c.value;
				if (c.index == -3)
					for (int k = 8; k < 11; ++k)
						pose[k] = -pose[k];
				franka::CartesianPose command(pose, c.elbow);
				// Should the command pass, the motion still ends.
				command.motion_finished = cycle >= 10;
				return command;
			}),
				std::invalid_argument);
		}
		EXPECT_EQ(cycle, 4);
		const franka::RobotState after = robot->readOnce();
		EXPECT_EQ(after.robot_mode, franka::RobotMode::kIdle) << "cancelled, not a reflex";
		EXPECT_FALSE(static_cast<bool>(after.current_errors));
		EXPECT_EQ(after.q, before) << "the arm stands where it stood";
		EXPECT_FALSE(arm->controlRunning());
	}
}
