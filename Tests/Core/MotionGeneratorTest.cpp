/*
 * Walks motion generators through their life cycle: construction with parameters, init() with a
 * robot state, one call per control cycle, and an end through requestStop(). The base refuses
 * missing parameters, stores its own copy of the state and then asks initImpl(), whose latest
 * answer decides whether the generator can start or accept a stop. A stop sets a flag that the
 * call operator reads in its next cycle, possibly on another thread. The small generators defined
 * here make that inner state observable.
 */
#include "ControlIterationInfo.h"
#include "MotionGenerator.h"
#include "RobotState.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// The base takes the derived type as its argument so that clone() can copy the complete
	// object. The vector member makes storage shared between copies detectable.
	struct HoldParameters : MotionGeneratorParametersBase<HoldParameters>
	{
		double speed = 0.5;
		std::vector<int> waypoints{1, 2, 3};
	};

	// Valid parameters, but of a type that HoldGenerator does not accept.
	struct OtherParameters : MotionGeneratorParametersBase<OtherParameters>
	{
	};

	/// Borrows the clone support of `HoldParameters` without being one.
	struct ImpostorParameters : MotionGeneratorParametersBase<HoldParameters>
	{
	};

	// The framework only copies states around; a state without a robot instance is enough.
	RobotState stateAt(double position)
	{
		// Lives until the return, so any message logged while the state is built ends up here and
		// not in a sink the caller opens later.
		CapturingLogSink quiet;
		JointState joints;
		joints.position.measured = Eigen::VectorXd::Constant(3, position);
		return RobotState(nullptr, joints, std::nullopt, 0, 0);
	}

	/// Moves every joint by `speed` per cycle from the initial state and, once stopped, holds
	/// the initial state and finishes.
	class HoldGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		using MotionGenerator::MotionGenerator;
		// The parameter view must follow the copy's own (cloned) parameters, so it is found again
		// by the copy's init.
		HoldGenerator(const HoldGenerator& other) : MotionGenerator(other), acceptInit(other.acceptInit) {}

		// Needs a successful init() first, because the initial state and m_hold are dereferenced
		// without a check.
		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override
		{
			const Eigen::VectorXd& start = m_initialState->jointState().position.measured;
			if (m_stopRequested.load())
				return {true, false, start};
			// The iteration count is 0 in the first cycle, hence the + 1: from 1.0 at speed 0.5
			// the first command is 1.5. It is computed from the start each time, so no rounding
			// error builds up over the cycles.
			return {false, false, (start.array() + m_hold->speed * (info.iteration + 1)).matrix()};
		}

		// Lets a test make initImpl() refuse although the parameters fit.
		bool acceptInit = true;
		// Counts calls that reached initImpl(). The copy constructor leaves it out, so a copy
		// starts at 0.
		int initCalls = 0;

		const RobotState* initialState() const { return m_initialState.get(); }
		const MotionGeneratorParametersInterface* parameters() const { return m_parameters.get(); }
		bool stopRequested() const { return m_stopRequested.load(); }

	protected:
		bool initImpl() override
		{
			++initCalls;
			// The cast gives null for any other parameter type, which the return value turns into
			// a refusal without a message.
			m_hold = dynamic_cast<const HoldParameters*>(m_parameters.get());
			return acceptInit && m_hold;
		}

	private:
		// A view into m_parameters, not an owner. It stays null in a copy until init(), since the
		// source's pointer would dangle once the source is gone.
		const HoldParameters* m_hold = nullptr;
	};

	/// The Cartesian instantiation: keeps the pose it was given.
	class PoseGenerator : public MotionGenerator<Eigen::Isometry3d>
	{
	public:
		using MotionGenerator::MotionGenerator;
		MotionStep<Eigen::Isometry3d> operator()(const ControlIterationInfo&) override
		{
			return {true, false, Eigen::Isometry3d(Eigen::Translation3d(1.0, 2.0, 3.0))};
		}

	protected:
		// Accepts any parameters, yet init() still fails without them because the base checks that
		// first.
		bool initImpl() override { return true; }
	};

	std::unique_ptr<HoldParameters> holdParameters(double speed = 0.5)
	{
		auto parameters = std::make_unique<HoldParameters>();
		parameters->speed = speed;
		return parameters;
	}
}

TEST(MotionGeneratorTest, EmptyParametersRefuseInitWithOneMessage)
{
	HoldGenerator generator(nullptr);
	const RobotState state = stateAt(0.0);
	// Opened after the state is built, so the counts below cover init() alone.
	CapturingLogSink log;

	EXPECT_FALSE(generator.init(state));

	EXPECT_EQ(log.count("No parameters provided"), 1);
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "MotionGenerator");
	EXPECT_FALSE(generator.canStart());
	EXPECT_EQ(generator.initialState(), nullptr);
	// The parameter check comes first: the state was not stored and initImpl() was not reached.
	EXPECT_EQ(generator.initCalls, 0);
	EXPECT_FALSE(generator.requestStop());
}

TEST(MotionGeneratorTest, StopRequestNeedsASuccessfulInitAndSurvivesTheNextInit)
{
	HoldGenerator generator(holdParameters());
	EXPECT_FALSE(generator.canStart());

	EXPECT_FALSE(generator.requestStop());
	EXPECT_FALSE(generator.stopRequested());

	ASSERT_TRUE(generator.init(stateAt(1.0)));
	EXPECT_TRUE(generator.canStart());
	EXPECT_TRUE(generator.requestStop());
	// Repeating the request is harmless and is accepted again.
	EXPECT_TRUE(generator.requestStop());
	EXPECT_TRUE(generator.stopRequested());

	// A second init takes the new state but keeps the request: the next cycle holds.
	ASSERT_TRUE(generator.init(stateAt(2.0)));
	EXPECT_TRUE(generator.stopRequested());
	ControlIterationInfo info;
	info.init();
	// init() followed by a single update() stands for the first cycle, iteration 0.
	info.update(stateAt(2.0), std::chrono::steady_clock::now());
	const auto step = generator(info);
	EXPECT_TRUE(step.finished);
	EXPECT_FALSE(step.error);
	// Holds 2.0 from the second init, not 1.0 from the first.
	EXPECT_EQ(step.command, Eigen::VectorXd::Constant(3, 2.0));
}

TEST(MotionGeneratorTest, RefusedStopDoesNotAffectTheLaterMotion)
{
	HoldGenerator generator(holdParameters(0.5));
	EXPECT_FALSE(generator.requestStop());
	ASSERT_TRUE(generator.init(stateAt(1.0)));

	ControlIterationInfo info;
	info.init();
	info.update(stateAt(1.0), std::chrono::steady_clock::now());
	const auto first = generator(info);
	EXPECT_FALSE(first.finished);
	// 1.0 + 0.5 * (0 + 1) = 1.5. Had the refused stop been remembered, the step would be finished
	// and hold 1.0.
	EXPECT_EQ(first.command, Eigen::VectorXd::Constant(3, 1.5));
}

TEST(MotionGeneratorTest, InitRemembersTheLatestImplementationResult)
{
	HoldGenerator generator(holdParameters());
	ASSERT_TRUE(generator.init(stateAt(1.0)));

	generator.acceptInit = false;
	EXPECT_FALSE(generator.init(stateAt(2.0)));
	// A failed init also withdraws the permission that the earlier success gave.
	EXPECT_FALSE(generator.canStart());
	EXPECT_FALSE(generator.requestStop());
	// The state was taken before the implementation refused.
	ASSERT_NE(generator.initialState(), nullptr);
	EXPECT_EQ(generator.initialState()->jointState().position.measured, Eigen::VectorXd::Constant(3, 2.0));

	generator.acceptInit = true;
	EXPECT_TRUE(generator.init(stateAt(3.0)));
	EXPECT_TRUE(generator.canStart());
	EXPECT_EQ(generator.initCalls, 3);
}

TEST(MotionGeneratorTest, WrongParameterTypeIsRefusedSilently)
{
	HoldGenerator generator(std::make_unique<OtherParameters>());
	const RobotState state = stateAt(0.0);
	CapturingLogSink log;
	EXPECT_FALSE(generator.init(state));
	EXPECT_FALSE(generator.canStart());
	// Unlike missing parameters, a wrong type is detected in initImpl(), and nothing is logged on
	// that path.
	EXPECT_TRUE(log.messages().empty());
}

TEST(MotionGeneratorTest, InitKeepsItsOwnCopyOfTheState)
{
	HoldGenerator generator(holdParameters());
	{
		// Destroyed at the end of the block, so the checks after it can only succeed on a copy.
		const RobotState state = stateAt(4.0);
		ASSERT_TRUE(generator.init(state));
		EXPECT_NE(generator.initialState(), &state);
	}
	ASSERT_NE(generator.initialState(), nullptr);
	EXPECT_EQ(generator.initialState()->jointState().position.measured, Eigen::VectorXd::Constant(3, 4.0));
}

TEST(MotionGeneratorTest, CopyIsFreshButCarriesStateAndClonedParameters)
{
	HoldGenerator source(holdParameters(0.25));
	ASSERT_TRUE(source.init(stateAt(1.0)));
	ASSERT_TRUE(source.requestStop());

	const HoldGenerator copy(source);
	// The copy has to be initialised itself before it can start, although it already holds a
	// state; the pending stop stays with the source.
	EXPECT_FALSE(copy.canStart());
	EXPECT_FALSE(copy.stopRequested());

	ASSERT_NE(copy.initialState(), nullptr);
	// Different addresses with equal content show that the copy owns its state, so either
	// generator may be destroyed first.
	EXPECT_NE(copy.initialState(), source.initialState());
	EXPECT_EQ(copy.initialState()->jointState().position.measured, Eigen::VectorXd::Constant(3, 1.0));

	const auto* copied = dynamic_cast<const HoldParameters*>(copy.parameters());
	ASSERT_NE(copied, nullptr);
	EXPECT_NE(copied, source.parameters());
	EXPECT_EQ(copied->speed, 0.25);

	// A copy of a generator that never had parameters or a state has neither.
	const HoldGenerator empty(nullptr);
	const HoldGenerator emptyCopy(empty);
	EXPECT_EQ(emptyCopy.parameters(), nullptr);
	EXPECT_EQ(emptyCopy.initialState(), nullptr);
}

TEST(MotionGeneratorTest, ParametersCloneIntoAnIndependentCopyOfTheCompleteType)
{
	HoldParameters original;
	original.speed = 2.0;
	original.waypoints = {4, 5};

	auto clone = original.clone();
	auto* typed = dynamic_cast<HoldParameters*>(clone.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(typed->speed, 2.0);
	EXPECT_EQ(typed->waypoints, (std::vector<int>{4, 5}));

	typed->waypoints.push_back(6);
	typed->speed = 3.0;
	EXPECT_EQ(original.waypoints, (std::vector<int>{4, 5}));
	EXPECT_EQ(original.speed, 2.0);

	// Through the interface, as generators clone them.
	const MotionGeneratorParametersInterface& asInterface = original;
	// The temporary clone lives until the end of the full expression, so the raw pointer is still
	// valid when compared.
	EXPECT_NE(dynamic_cast<HoldParameters*>(asInterface.clone().get()), nullptr);

	const ImpostorParameters impostor;
	// The base tries to clone a HoldParameters, which this object is not, so the result is null
	// and not a copy of the wrong type.
	EXPECT_EQ(impostor.clone(), nullptr);
}

TEST(MotionGeneratorTest, StepsAreAggregatesWithClearedFlags)
{
	const MotionStep<Eigen::VectorXd> joint;
	EXPECT_FALSE(joint.finished);
	EXPECT_FALSE(joint.error);
	EXPECT_EQ(joint.command.size(), 0);

	const MotionStep<Eigen::Isometry3d> pose;
	EXPECT_FALSE(pose.finished);
	// Nothing is expected of the other entries: Eigen's default constructor sets just the bottom
	// row of an isometry.
	EXPECT_EQ(pose.command.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));

	MotionStep<Eigen::VectorXd> failed{true, true, Eigen::VectorXd::Constant(2, 7.0)};
	MotionStep<Eigen::VectorXd> moved(std::move(failed));
	EXPECT_TRUE(moved.finished && moved.error);
	EXPECT_EQ(moved.command, Eigen::VectorXd::Constant(2, 7.0));
}

TEST(MotionGeneratorTest, CartesianGeneratorsFollowTheSameContract)
{
	PoseGenerator empty(nullptr);
	const RobotState state = stateAt(0.0);
	CapturingLogSink log;
	EXPECT_FALSE(empty.init(state));
	EXPECT_EQ(log.count("No parameters provided"), 1);

	PoseGenerator generator(holdParameters());
	// Starting and stopping work through the base without knowing the command type; only the call
	// operator needs the typed generator.
	MotionGeneratorBase& untyped = generator;
	EXPECT_FALSE(untyped.requestStop());
	ASSERT_TRUE(untyped.init(stateAt(0.0)));
	EXPECT_TRUE(untyped.requestStop());

	ControlIterationInfo info;
	info.init();
	info.update(stateAt(0.0), std::chrono::steady_clock::now());
	EXPECT_EQ(generator(info).command.translation(), Eigen::Vector3d(1.0, 2.0, 3.0));
}

TEST(MotionGeneratorTest, StopFromAnotherThreadEndsARunningLoop)
{
	HoldGenerator generator(holdParameters(0.001));
	ASSERT_TRUE(generator.init(stateAt(0.0)));

	// Signals that one unfinished cycle has run. Without it the stop could arrive before the loop
	// starts and would not interrupt a running motion.
	std::promise<void> running;
	// The launch policy forces a real thread. A deferred task would not run until get(), and the
	// wait for the signal would time out.
	auto loop = std::async(std::launch::async, [&] {
		ControlIterationInfo info;
		info.init();
		const RobotState state = stateAt(0.0);
		bool announced = false;
		// Bounded so that a generator that ignores the stop fails the test instead of hanging it.
		for (int cycle = 0; cycle < 100'000'000; ++cycle)
		{
			info.update(state, std::chrono::steady_clock::now());
			const auto step = generator(info);
			if (step.finished)
				return step;
			// Setting a promise twice throws, so the signal is sent in the first cycle only.
			if (!announced)
			{
				running.set_value();
				announced = true;
			}
		}
		// Reached when the bound runs out; its cleared finished flag makes the check after the
		// loop fail.
		return MotionStep<Eigen::VectorXd>{};
	});

	// If this returns early, the destructor of `loop` still waits for the thread, and the
	// generator and promise it refers to are destroyed later.
	ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
	EXPECT_TRUE(generator.requestStop());
	ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	const auto last = loop.get();
	EXPECT_TRUE(last.finished);
	EXPECT_FALSE(last.error);
	// The held position is the initial state, so the result does not depend on how many cycles ran
	// before the stop.
	EXPECT_EQ(last.command, Eigen::VectorXd::Zero(3));
}
