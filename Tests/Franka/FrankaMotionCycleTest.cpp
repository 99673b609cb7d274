// The control callback of a Panda motion driven with scripted robot states on the test's own
// thread: what each cycle commands and reports, and that a cycle allocates nothing, takes no
// lock and logs nothing outside the generator's own call.

#include "ControlIterationInfo.h"
#include "Franka/FrankaModels.h"
#include "Franka/FrankaMotionCycle.h"
#include "Franka/FrankaRunner.h"
#include "Franka/FrankaStateConversions.h"
#include "RobotInstance.h"

#include "Support/AllocationCounter.h"
#include "Support/CapturingLogSink.h"
#include "Support/LockCounter.h"

#include <franka/simulated_panda.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::LockCounter;
using franka::simulation::SimulatedPanda;
using Kind = FrankaCycleEvent::Kind;

namespace
{
	// The generator base is constructed from a parameters object; the scripts take their values
	// from captures, so an empty one is enough.
	struct NoParameters : MotionGeneratorParametersBase<NoParameters>
	{
	};

	/// A generator whose steps a test function gives; its own allocations and locks are not
	/// counted, so that a count is the cycle's alone.
	template <typename T>
	class Scripted : public MotionGenerator<T>
	{
	public:
		using Script = std::function<MotionStep<T>(const ControlIterationInfo&)>;
		explicit Scripted(Script script) : MotionGenerator<T>(std::make_unique<NoParameters>()), m_script(std::move(script)) {}
		MotionStep<T> operator()(const ControlIterationInfo& info) override
		{
			// Both guards live until the function returns, so they also cover the dynamic vector
			// the script builds for its step. The cycle's own work before and after this call
			// stays counted.
			AllocationCounter::Excluded allocations;
			LockCounter::Excluded locks;
			return m_script(info);
		}

	protected:
		bool initImpl() override { return true; }

	private:
		Script m_script;
	};

	using Vector7 = Eigen::Matrix<double, 7, 1>;

	class FrankaMotionCycleTest : public ::testing::Test
	{
	protected:
		// The arm must be registered before its state can be read, and the state converted before
		// info has one to give. Tests that run several motions reuse info and the outlet, and so
		// call info.init() and drain the outlet in between.
		void SetUp() override
		{
			arm = SimulatedPanda::add(address);
			start = arm->currentState();
			instance = std::make_shared<RobotInstance>(frankaPandaArmRobotModel());
			info.state = frankaRobotStateToRobotState(start, instance);
			info.init();
		}
		void TearDown() override { SimulatedPanda::remove(address); }

		/// The robot as it answers a joint command: at the commanded positions (desired and
		/// measured), turning at `speed` rad/s.
		franka::RobotState following(const franka::JointPositions& command, double speed = 0.0) const
		{
			franka::RobotState state = start;
			state.q = command.q;
			state.q_d = command.q;
			state.dq.fill(speed);
			return state;
		}

		FrankaStateConverter converter() const { return FrankaStateConverter(instance, std::nullopt); }

		const std::string address = "sim-panda-cycle";
		std::shared_ptr<SimulatedPanda> arm;
		franka::RobotState start;
		std::shared_ptr<RobotInstance> instance;
		ControlIterationInfo info;
		// The first number is the room for states, the second the room for events.
		FrankaMotionOutlet outlet{8, 8};
		// In rad/s, compared with the measured joint speeds: 0.1 passes, -2.5 trips the guard by
		// its magnitude.
		std::atomic<double> velocityLimit{2.0};
		std::atomic<bool> abortRequested{false};
	};

	// An empty result is how the cycle learns that a command cannot be sent; the size is checked
	// first because the conversion needs seven values.
	std::optional<franka::JointPositions> jointCommand(const Eigen::VectorXd& q)
	{
		if (q.size() < 7)
			return std::nullopt;
		return vectorToFrankaJointPositions(q);
	}

	std::vector<FrankaCycleEvent> takeEvents(FrankaMotionOutlet& outlet)
	{
		std::vector<FrankaCycleEvent> events;
		FrankaCycleEvent event;
		while (outlet.popEvent(event))
			events.push_back(event);
		return events;
	}
}

TEST_F(FrankaMotionCycleTest, EveryCycleOfJointAndCartesianMotionsAllocatesNothingTakesNoLockAndLogsNothing)
{
	if (!AllocationCounter::available() || !LockCounter::available())
		GTEST_SKIP() << "allocations and locks cannot be counted in this build";
	// More cycles than the outlet holds: a monitor that has fallen behind costs nothing either.
	constexpr int kMoving = 40;
	const Vector7 q0 = Eigen::Map<const Vector7>(start.q.data());
	{
		SCOPED_TRACE("joint motion");
		Scripted<Eigen::VectorXd> generator([&](const ControlIterationInfo& i) {
			// Climbs by 1/40 per iteration and reaches 1 at iteration 40, when the step reports
			// finished: 0.00025 rad per cycle, 0.01 rad in all.
			const double s = std::min(1.0, i.iteration / static_cast<double>(kMoving));
			return MotionStep<Eigen::VectorXd>{s >= 1.0, false, q0 + Vector7::Constant(0.01 * s)};
		});
		FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions> cycle(generator, &jointCommand, converter(), info, outlet, velocityLimit,
			abortRequested);
		CapturingLogSink log;
		franka::RobotState state = start;
		franka::JointPositions command(start.q);
		// Iteration 40 is the 41st call, so 45 passes leave four to spare; a motion that needed
		// longer to settle would fail the check after the loop.
		for (int n = 0; n < kMoving + 5 && !command.motion_finished; ++n)
		{
			AllocationCounter allocations;
			LockCounter locks;
			// The robot library calls the first time with a zero period and then one millisecond
			// apart.
			command = cycle(state, franka::Duration(n == 0 ? 0 : 1));
			ASSERT_EQ(allocations.count(), 0u) << "cycle " << n << ", first allocated at\n" << allocations.firstAllocationSite();
			ASSERT_EQ(locks.count(), 0u) << "cycle " << n;
			// The desired position equals the command, so nothing is left to settle once the
			// generator has finished. The counts have been read by now, so building the new state
			// is not charged to the cycle.
			state = following(command, 0.01);
		}
		EXPECT_TRUE(command.motion_finished);
		EXPECT_TRUE(cycle.finished());
		EXPECT_EQ(log.messages().size(), 0u) << ::testing::PrintToString(log.texts());
		EXPECT_NEAR(command.q[0], q0[0] + 0.01, 1e-12);
	}
	{
		SCOPED_TRACE("Cartesian motion");
		info.init();
		takeEvents(outlet);
		const Eigen::Isometry3d world_T_base = instance->world_T_base();
		const Eigen::Isometry3d flange_T_EE = frankaPoseToIsom3(start.F_T_EE);
		// The joint motion changed only joint values in its states, so this is still the start
		// pose whichever of them info last held.
		const Eigen::Isometry3d first = *info.state->world_T_effector();
		Scripted<Eigen::Isometry3d> generator([&](const ControlIterationInfo& i) {
			const double s = std::min(1.0, i.iteration / static_cast<double>(kMoving));
			// Multiplied from the left, the translation acts along the world's axes, in
			// millimetres.
			return MotionStep<Eigen::Isometry3d>{s >= 1.0, false, Eigen::Translation3d(5.0 * s, 0.0, 0.0) * first};
		});
		FrankaMotionCycle<Eigen::Isometry3d, franka::CartesianPose> cycle(
			generator,
			[&](const Eigen::Isometry3d& pose) -> std::optional<franka::CartesianPose> {
				// The effector is the flange here, hence the identity; the command goes out as the
				// robot's own end-effector frame, in its base and in metres.
				return franka::CartesianPose(
					isom3ToFrankaPose(frankaCartesianCommand(pose, world_T_base, Eigen::Isometry3d::Identity(), flange_T_EE)));
			},
			converter(), info, outlet, velocityLimit, abortRequested);
		CapturingLogSink log;
		franka::RobotState state = start;
		franka::CartesianPose command(start.O_T_EE);
		for (int n = 0; n < kMoving + 5 && !command.motion_finished; ++n)
		{
			AllocationCounter allocations;
			LockCounter locks;
			command = cycle(state, franka::Duration(n == 0 ? 0 : 1));
			ASSERT_EQ(allocations.count(), 0u) << "cycle " << n << ", first allocated at\n" << allocations.firstAllocationSite();
			ASSERT_EQ(locks.count(), 0u) << "cycle " << n;
			// The robot takes the pose: it is the commanded one from now on.
			state.O_T_EE = command.O_T_EE;
			// Measured, desired and last commanded pose agree, so the finished motion has no
			// distance left and does not wait.
			state.O_T_EE_d = command.O_T_EE;
			state.O_T_EE_c = command.O_T_EE;
		}
		EXPECT_TRUE(command.motion_finished);
		EXPECT_TRUE(cycle.finished());
		EXPECT_EQ(log.messages().size(), 0u) << ::testing::PrintToString(log.texts());
		// Franka poses are 16 values by column, so entry 12 is the x of the translation, in
		// metres.
		EXPECT_NEAR(command.O_T_EE[12], start.O_T_EE[12] + 0.005, 1e-9) << "5 mm along the world's x, which is the base's";
	}
}

TEST_F(FrankaMotionCycleTest, TheCountersSeeWhatACycleMustNotDoAndNameWhereItWasDone)
{
	if (!AllocationCounter::available() || !LockCounter::available())
		GTEST_SKIP() << "allocations and locks cannot be counted in this build";
	// The conversion a cycle must not make (it allocates), named in the count's message.
	AllocationCounter allocations;
	EXPECT_EQ(allocations.firstAllocationSite(), "");
	// The first allocation counted must fall inside this call, since only the first site is kept.
	const RobotState converted = frankaRobotStateToRobotState(start, instance);
	ASSERT_GT(allocations.count(), 0u);
	const std::string site = allocations.firstAllocationSite();
	EXPECT_NE(site.find("frankaRobotStateToRobotState"), std::string::npos) << site;
	// The instance's lock, taken inside the plug-in's library, and none in an excluded scope.
	LockCounter locks;
	(void)instance->world_T_base();
	EXPECT_EQ(locks.count(), 1u);
	{
		LockCounter::Excluded excluded;
		(void)instance->world_T_base();
	}
	EXPECT_EQ(locks.count(), 1u);
}

TEST_F(FrankaMotionCycleTest, EachWayAMotionEndsIsHandedOnAsAnEventWithItsCycle)
{
	const Vector7 q0 = Eigen::Map<const Vector7>(start.q.data());
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		const char* name;
		/// The generator's step in a cycle (iteration counts from 0).
		std::function<MotionStep<Eigen::VectorXd>(int iteration)> step;
		/// The measured speed the robot reports in each cycle.
		double speed;
		/// Whether the robot's desired value follows the commands.
		bool reaches;
		// What the outlet must hand on, in this order, and whether cycle.finished() then holds; it
		// is false for a motion that ended short although its generator had finished.
		std::vector<FrankaCycleEvent> events;
		bool finished;
	};
	// 1e-4 rad per cycle of 1 ms is 0.1 rad/s, the speed reported where the guard is to stay
	// quiet. The explicit VectorXd gives both branches of the three-joint case one type.
	const auto along = [&](int iteration) { return Eigen::VectorXd(q0 + Vector7::Constant(1e-4 * iteration)); };
	// The robot that does not follow stays 3e-4 rad short in all seven joints, the command of
	// iteration 3. The event reports 3e-4 and not their norm of 7.9e-4, so the distance is that of
	// the farthest joint.
	const std::vector<Case> cases{
		{"the generator finishes and the robot reaches its end", [&](int i) { return MotionStep<Eigen::VectorXd>{i >= 3, false, along(i)}; }, 0.1,
			true, {{Kind::Finished, 3, 0.0}}, true},
		{"the generator fails", [&](int i) { return MotionStep<Eigen::VectorXd>{i >= 3, i >= 3, along(i)}; }, 0.1, true,
			{{Kind::GeneratorFailed, 3, 0.0}}, false},
		{"a command of three joints",
			[&](int i) { return MotionStep<Eigen::VectorXd>{false, false, i >= 3 ? Eigen::VectorXd(Eigen::VectorXd::Zero(3)) : along(i)}; }, 0.1, true,
			{{Kind::CommandNotSendable, 3, 0.0}}, false},
		{"a measured speed that is not a number", [&](int i) { return MotionStep<Eigen::VectorXd>{false, false, along(i)}; }, nan, true,
			{{Kind::JointTooFast, 0, 0.0}}, false},
		{"a joint faster than the guard", [&](int i) { return MotionStep<Eigen::VectorXd>{false, false, along(i)}; }, -2.5, true,
			{{Kind::JointTooFast, 0, 0.0}}, false},
		{"the robot never reaches the finished motion's end", [&](int i) { return MotionStep<Eigen::VectorXd>{i >= 3, false, along(i)}; }, 0.1,
			false, {{Kind::Finished, 3, 0.0}, {Kind::EndedShort, 3, 3e-4}}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		info.init();
		takeEvents(outlet);
		Scripted<Eigen::VectorXd> generator([&](const ControlIterationInfo& i) { return c.step(i.iteration); });
		FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions> cycle(generator, &jointCommand, converter(), info, outlet, velocityLimit,
			abortRequested);
		CapturingLogSink log;
		std::vector<FrankaCycleEvent> events;
		franka::RobotState state = start;
		// The robot moves only once commanded; its speed is what the case reports.
		franka::JointPositions command(start.q);
		int cycles = 0;
		// The bound only keeps a motion that does not end from hanging the test; it has to stay
		// above the settling cycles plus four.
		for (; cycles < 2000 && !command.motion_finished; ++cycles)
		{
			command = cycle(state, franka::Duration(cycles == 0 ? 0 : 1));
			for (const FrankaCycleEvent& e : takeEvents(outlet))
				events.push_back(e);
			state = c.reaches ? following(command, c.speed) : start;
			// The first call still sees the start state, so the guard meets the case's speed on
			// the second call. It trips before the generator is asked again, which is why those
			// events carry iteration 0.
			state.dq.fill(c.speed);
		}
		EXPECT_TRUE(command.motion_finished) << "the motion ends";
		EXPECT_EQ(cycle.finished(), c.finished);
		EXPECT_EQ(log.messages().size(), 0u) << "nothing is logged on the control thread";
		ASSERT_EQ(events.size(), c.events.size());
		for (std::size_t i = 0; i < events.size(); ++i)
		{
			EXPECT_EQ(events[i].kind, c.events[i].kind) << i;
			EXPECT_EQ(events[i].iteration, c.events[i].iteration) << i;
			EXPECT_NEAR(events[i].left, c.events[i].left, 1e-12) << i;
		}
		constexpr int kSettlingCycles = FrankaMotionCycle<Eigen::VectorXd, franka::JointPositions>::kMaxSettlingCycles;
		if (c.events.back().kind == Kind::EndedShort)
		{
			// Iterations 0 to 3 take four calls; after them the motion waits until the settling
			// limit is used up.
			EXPECT_EQ(cycles, 4 + kSettlingCycles) << "held for the settling cycles";
		}
		if (c.events.back().kind == Kind::GeneratorFailed || c.events.back().kind == Kind::CommandNotSendable)
		{
			// The commands of iterations 1 and 2 lie at 1e-4 and 2e-4 rad. Carrying their step on
			// gives 3e-4 in cycle 3, so the arm meets neither a sudden hold nor the unusable
			// command.
			for (int j = 0; j < 7; ++j)
				EXPECT_NEAR(command.q[j], q0[j] + 3e-4, 1e-12) << "the last two commands continued, joint " << j;
		}
	}
}

TEST_F(FrankaMotionCycleTest, TheLoggedEventsSayWhatHappenedInWhichCycle)
{
	// Each event is paired with its log level and exact text: 2 for a normal end, 4 for the rest.
	// The text for a joint too fast leaves out its cycle, here 7.
	const std::vector<std::pair<FrankaCycleEvent, std::pair<int, std::string>>> cases{
		{{Kind::JointTooFast, 7, 0.0}, {4, "Exceeded joint velocity"}},
		{{Kind::GeneratorFailed, 3, 0.0}, {4, "The motion generator failed after 3 iterations; stopping the motion"}},
		{{Kind::CommandNotSendable, 3, 0.0}, {4, "The motion generator gave a command the robot cannot take after 3 iterations; stopping the motion"}},
		{{Kind::Finished, 0, 0.0}, {2, "motion finished after 0 iterations"}},
		{{Kind::EndedShort, 9, 0.25},
			{4, "The robot did not reach the end of the motion within 1000 cycles (0.25 left); the motion ends short of it"}},
	};
	for (const auto& [event, expected] : cases)
	{
		CapturingLogSink log;
		logFrankaCycleEvent(event);
		ASSERT_EQ(log.messages().size(), 1u);
		EXPECT_EQ(log.messages()[0].level, expected.first);
		EXPECT_EQ(log.messages()[0].category, "Robotics.FrankaRunner");
		EXPECT_EQ(log.messages()[0].message, expected.second);
	}
}

TEST(FrankaMotionOutlet, AFullQueueDropsAndCountsAndTheLastDroppedStateStillReachesTheMonitorAfterTheLoop)
{
	FrankaMotionOutlet outlet(3, 1);
	const auto stateAt = [](std::uint64_t ms) {
		franka::RobotState state;
		state.time = franka::Duration(ms);
		return state;
	};
	// The room made at the start, and one block made ready to grow into; the monitor makes
	// no more meanwhile.
	const std::uint64_t room = 3 + FrankaMotionOutlet::kMinGrowth;
	// Two states more than fit: room + 1 is lost for good, while room + 2, as the latest one
	// dropped, is kept aside for flush.
	for (std::uint64_t ms = 1; ms <= room + 2; ++ms)
		outlet.pushState(stateAt(ms));
	outlet.pushEvent({Kind::Finished, 1, 0.0});
	// Only one event fits, so this one is dropped and counted.
	outlet.pushEvent({Kind::EndedShort, 2, 0.0});
	EXPECT_FALSE(outlet.allHandled());

	// The monitor takes two; then the loop ends and the robot is read once more.
	std::vector<std::uint64_t> times;
	franka::RobotState taken;
	// The count is tested first: a third popState would take a state that the loop then threw
	// away. Each state taken needs one handled() before allHandled() can be true.
	for (int i = 0; i < 2 && outlet.popState(taken); ++i, outlet.handled())
		times.push_back(taken.time.toMSec());
	EXPECT_FALSE(outlet.popAfter(taken)) << "nothing handed over before the loop ends";
	// Puts the kept state back into the room the monitor has freed, and offers the state read
	// after the loop separately, through popAfter.
	outlet.flush(stateAt(room + 10));
	while (outlet.popState(taken))
	{
		times.push_back(taken.time.toMSec());
		outlet.handled();
	}
	ASSERT_TRUE(outlet.popAfter(taken));
	EXPECT_EQ(taken.time.toMSec(), room + 10);
	outlet.handled();
	EXPECT_FALSE(outlet.popAfter(taken)) << "once";
	FrankaCycleEvent event;
	ASSERT_TRUE(outlet.popEvent(event));
	outlet.handled();
	EXPECT_EQ(event.kind, Kind::Finished);
	EXPECT_FALSE(outlet.popEvent(event));
	ASSERT_EQ(times.size(), room + 1);
	EXPECT_EQ(times.back(), room + 2) << "the last state of the loop comes after all";
	EXPECT_EQ(times[room - 1], room);
	EXPECT_TRUE(outlet.allHandled());
	// One state and one event; reading the counts also resets them, as the next line shows.
	EXPECT_EQ(outlet.takeDropCounts(), (std::pair<std::uint64_t, std::uint64_t>{1, 1})) << "the requeued state is not counted as lost";
	EXPECT_EQ(outlet.takeDropCounts(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}
