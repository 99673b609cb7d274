/*
 * Tests how requests for gravity, Jacobian and Coriolis terms are routed between a robot's native
 * computation and its model. Source picks the route: Native uses the runner's own override, Model
 * uses the robot model reached through the state's instance, and PreferNative tries the first and
 * falls back to the second. One runner overrides nothing and the other returns fixed numbers and
 * counts its calls, so results and counters together show which route ran. Expected model values
 * come from calling the same RobotModel directly with the same joint vectors, which allows exact
 * comparison.
 */
#include "DynamicsInterface.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Source = DynamicsInterface::Source;
using Jacobian = DynamicsInterface::Jacobian;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();
	// With velocities of zero the Coriolis torques would vanish, and a comparison could not tell a
	// computed result from a zero default.
	const Eigen::VectorXd kVelocities = (Eigen::VectorXd(7) << 0.3, -0.2, 0.5, 0.4, -0.1, 0.6, 0.2).finished();

	std::shared_ptr<const RobotInstance> pandaInstance()
	{
		// Built on the first call and then shared, so the robot description is loaded once per
		// test process, and the states and the expected values refer to the same model object.
		static const auto instance = std::make_shared<const RobotInstance>(std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"})));
		return instance;
	}

	RobotState pandaState(bool withVelocities)
	{
		JointState joints;
		joints.position.measured = kPandaReady;
		// Left unset, the velocity makes the model's Coriolis computation fail, while its gravity
		// and Jacobian take positions alone. Only the first of the three quantities is filled in.
		if (withVelocities)
			joints.velocity = JointQuantities{kVelocities, std::nullopt, std::nullopt};
		return RobotState(pandaInstance(), joints);
	}

	const RobotModel& pandaModel()
	{
		// The reference stays valid after the call because the static instance keeps the model
		// alive.
		return *pandaInstance()->robotModelRef();
	}

	/// A runner whose robot has no model library of its own.
	class ModelOnlyRunner : public DynamicsInterfaceWithFallback
	{
	};

	/// A runner with a native model library; counts the calls it gets.
	class NativeRunner : public DynamicsInterfaceWithFallback
	{
	public:
		// The three overrides return 1.0, 2.0 and 3.0, so a value tells a native answer from a
		// model one and also shows which quantity was computed.
		Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolisNative(const RobotState&) override
		{
			++coriolisCalls;
			// Constant() yields an Eigen expression rather than a vector, so it is turned into a
			// VectorXd first to give Expected the type it holds.
			return Eigen::VectorXd(Eigen::VectorXd::Constant(7, 1.0));
		}
		Vantorel::Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobianNative(const RobotState&) override
		{
			++jacobianCalls;
			return Jacobian(Jacobian::Constant(6, 7, 2.0));
		}
		Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravityNative(const RobotState&) override
		{
			// Counted before the failure check, so failing calls count as well.
			++gravityCalls;
			if (failGravity)
				return makeError(SimpleErrorMessage("driver busy", __FILE__, __LINE__));
			return Eigen::VectorXd(Eigen::VectorXd::Constant(7, 3.0));
		}

		int coriolisCalls = 0;
		int jacobianCalls = 0;
		int gravityCalls = 0;
		bool failGravity = false;
	};

	/// The message of a failed result, or a marker when it holds a value.
	template <typename Result>
	std::string failureText(const Result& result)
	{
		// The marker avoids asking a successful result for its error, and an unexpected success
		// then shows up as a plain text mismatch.
		return result.hasValue() ? std::string("<value>") : result.error().message();
	}

	// One row of the failure table. The requests return different types, a vector or a Jacobian,
	// so call reduces each result to its text and one table can hold them all.
	struct FailureCase
	{
		const char* what;
		std::function<std::string(DynamicsInterface&, const RobotState&)> call;
		bool withVelocities;
		const char* expected;
	};

	// These rows hold for a runner without native overrides. When PreferNative fails on both
	// routes, the model's error is the one reported: the first row expects the missing velocity,
	// not the missing native computation. The values 3 and -1 name no known source, and all three
	// quantities answer them with the same text from the shared routing code.
	const std::vector<FailureCase> modelOnlyFailures = {
		{"Coriolis without velocities, prefer native",
			[](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeCoriolis(s)); }, false,
			"Joint velocity is not available, cannot compute Coriolis"},
		{"Coriolis without velocities, model",
			[](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeCoriolis(s, Source::Model)); }, false,
			"Joint velocity is not available, cannot compute Coriolis"},
		{"native Coriolis", [](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeCoriolis(s, Source::Native)); }, true,
			"Native Coriolis computation not implemented for this robot model"},
		{"native Jacobian", [](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeJacobian(s, Source::Native)); }, true,
			"Native Jacobian computation not implemented for this robot model"},
		{"native gravity", [](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeGravity(s, Source::Native)); }, true,
			"Native gravity computation not implemented for this robot model"},
		{"unknown source, Coriolis",
			[](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeCoriolis(s, static_cast<Source>(3))); }, true,
			"Unhandled case in ModelInterfaceBase::computeWithFallback"},
		{"unknown source, Jacobian",
			[](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeJacobian(s, static_cast<Source>(3))); }, true,
			"Unhandled case in ModelInterfaceBase::computeWithFallback"},
		{"negative source, gravity",
			[](DynamicsInterface& d, const RobotState& s) { return failureText(d.computeGravity(s, static_cast<Source>(-1))); }, true,
			"Unhandled case in ModelInterfaceBase::computeWithFallback"},
	};
}

TEST(DynamicsInterfaceTest, FailuresCarryTheirTextsAndAreNotLogged)
{
	ModelOnlyRunner runner;
	for (const FailureCase& failure : modelOnlyFailures)
	{
		SCOPED_TRACE(failure.what);
		const RobotState state = pandaState(failure.withVelocities);
		// Set up after the state is built, so it holds just what the request itself logs.
		CapturingLogSink log;
		EXPECT_EQ(failure.call(runner, state), failure.expected);
		EXPECT_TRUE(log.messages().empty());
	}
}

TEST(DynamicsInterfaceTest, FailuresAreSimpleErrorMessages)
{
	ModelOnlyRunner runner;
	const auto result = runner.computeGravity(pandaState(true), Source::Native);
	ASSERT_FALSE(result.hasValue());
	// The failed result holds a front end, whose error() gives the wrapped error. The pointer form
	// of dynamic_cast yields null for another type, which the next check turns into a test
	// failure.
	const auto* error = dynamic_cast<const SimpleErrorMessage*>(&result.error().error());
	ASSERT_NE(error, nullptr);
	EXPECT_FALSE(error->file().empty());
	EXPECT_GT(error->line(), 0);
}

TEST(DynamicsInterfaceTest, ModelOnlyRunnerAnswersFromTheModel)
{
	ModelOnlyRunner runner;
	DynamicsInterface& dynamics = runner;
	const RobotState state = pandaState(true);

	const auto expectedGravity = pandaModel().computeGravity(kPandaReady);
	const auto expectedJacobian = pandaModel().computeJacobian(kPandaReady);
	const auto expectedCoriolis = pandaModel().computeCoriolis(kPandaReady, kVelocities);
	// These are Expected results too, and value() throws on a failed one, so they are checked
	// before use.
	ASSERT_TRUE(expectedGravity && expectedJacobian && expectedCoriolis);
	// The Panda's gravity torques are far from zero in the ready pose: comparing against them
	// shows the model's numbers, not an empty default.
	ASSERT_GT(expectedGravity.value().norm(), 1.0);

	// Both sources must end at the model here: PreferNative because the runner's native
	// computations report that they are not implemented, Model because it goes there directly.
	for (Source source : {Source::PreferNative, Source::Model})
	{
		SCOPED_TRACE(static_cast<int>(source));
		const auto gravity = dynamics.computeGravity(state, source);
		ASSERT_TRUE(gravity.hasValue()) << gravity.error().message();
		EXPECT_EQ(gravity.value(), expectedGravity.value());

		const auto jacobian = dynamics.computeJacobian(state, source);
		ASSERT_TRUE(jacobian.hasValue()) << jacobian.error().message();
		EXPECT_EQ(jacobian.value(), expectedJacobian.value());

		const auto coriolis = dynamics.computeCoriolis(state, source);
		ASSERT_TRUE(coriolis.hasValue()) << coriolis.error().message();
		EXPECT_EQ(coriolis.value(), expectedCoriolis.value());
	}

	// The one-argument forms prefer the native computation, which falls back to the model here.
	EXPECT_EQ(dynamics.computeGravity(state).value(), expectedGravity.value());
	EXPECT_EQ(dynamics.computeJacobian(state).value(), expectedJacobian.value());
	EXPECT_EQ(dynamics.computeCoriolis(state).value(), expectedCoriolis.value());
}

TEST(DynamicsInterfaceTest, NativeComputationWinsWhenItSucceeds)
{
	NativeRunner runner;
	DynamicsInterface& dynamics = runner;
	// Without velocities the model could not answer Coriolis: a value proves the native path.
	const RobotState state = pandaState(false);

	const auto coriolis = dynamics.computeCoriolis(state);
	ASSERT_TRUE(coriolis.hasValue());
	EXPECT_EQ(coriolis.value(), Eigen::VectorXd::Constant(7, 1.0));
	EXPECT_EQ(dynamics.computeJacobian(state, Source::Native).value(), Jacobian::Constant(6, 7, 2.0));
	EXPECT_EQ(dynamics.computeGravity(state, Source::PreferNative).value(), Eigen::VectorXd::Constant(7, 3.0));
	// One request per quantity gives one native call, whether it came by the default, by Native or
	// by PreferNative.
	EXPECT_EQ(runner.coriolisCalls, 1);
	EXPECT_EQ(runner.jacobianCalls, 1);
	EXPECT_EQ(runner.gravityCalls, 1);
}

TEST(DynamicsInterfaceTest, ModelSourceNeverCallsTheNativeComputation)
{
	NativeRunner runner;
	const RobotState state = pandaState(true);

	const auto jacobian = runner.computeJacobian(state, Source::Model);
	ASSERT_TRUE(jacobian.hasValue());
	EXPECT_EQ(jacobian.value(), pandaModel().computeJacobian(kPandaReady).value());
	EXPECT_EQ(runner.computeGravity(state, Source::Model).value(), pandaModel().computeGravity(kPandaReady).value());
	// The counters rule out a native call whose result was thrown away, which the values alone
	// could not show.
	EXPECT_EQ(runner.jacobianCalls, 0);
	EXPECT_EQ(runner.gravityCalls, 0);

	// An unknown source runs neither computation.
	EXPECT_FALSE(runner.computeGravity(state, static_cast<Source>(3)).hasValue());
	EXPECT_EQ(runner.gravityCalls, 0);
}

TEST(DynamicsInterfaceTest, FailingNativeComputationFallsBackOnlyWhenPreferred)
{
	NativeRunner runner;
	runner.failGravity = true;
	const RobotState state = pandaState(true);
	CapturingLogSink log;

	const auto preferred = runner.computeGravity(state, Source::PreferNative);
	ASSERT_TRUE(preferred.hasValue());
	EXPECT_EQ(preferred.value(), pandaModel().computeGravity(kPandaReady).value());

	EXPECT_EQ(failureText(runner.computeGravity(state, Source::Native)), "driver busy");
	// Both requests reached the native computation: the first dropped its error and went on to the
	// model, the second passed the error to the caller.
	EXPECT_EQ(runner.gravityCalls, 2);
	// The dropped native error is not reported anywhere.
	EXPECT_EQ(log.countContaining("driver busy"), 0);
}

TEST(DynamicsInterfaceTest, StateWithoutInstanceFailsInsteadOfCrashing)
{
	// In place before the state is built, because constructing a state without an instance already
	// logs a complaint.
	CapturingLogSink log;
	JointState joints;
	joints.position.measured = kPandaReady;
	joints.velocity = JointQuantities{kVelocities, std::nullopt, std::nullopt};
	// Positions and velocities are complete, so the missing instance, and with it the missing
	// model, is the one reason left for the failures below.
	const RobotState orphan(nullptr, joints);

	ModelOnlyRunner runner;
	EXPECT_FALSE(runner.computeGravity(orphan).hasValue());
	EXPECT_FALSE(runner.computeJacobian(orphan, Source::Model).hasValue());
	EXPECT_FALSE(runner.computeCoriolis(orphan).hasValue());
}
