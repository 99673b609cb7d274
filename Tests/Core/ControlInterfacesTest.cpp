/*
 * Tests how a robot object offers its control interfaces, and how the interfaces for controllers,
 * collision presets and status keep their state. A holder maps an identifier string to a plain
 * pointer to an interface part, and a lookup finds the entry by the type's id() and casts it to
 * that type, giving null if either step fails. The small fakes supply the required overrides with
 * fixed answers, so what the tests observe is the behaviour of the base classes. The pointers do
 * not own their parts, so a registered object has to outlive the lookups.
 */
#include "RobotControlInterfaces.h"
#include "RobotLocation.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <memory>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	class FakePlanningFrame : public PlanningFrameInterface
	{
	public:
		std::optional<Eigen::Isometry3d> base_T_effector_current() override { return std::nullopt; }
		Eigen::Isometry3d flange_T_effector() override { return Eigen::Isometry3d::Identity(); }
		bool set_flange_T_effector(const Eigen::Isometry3d&, bool) override { return false; }
		bool supportsSetting_flange_T_effector_nominal() const override { return false; }
		std::optional<Eigen::Isometry3d> flange_T_effector_nominal() override { return std::nullopt; }
		bool set_flange_T_effector_nominal(const Eigen::Isometry3d&) override { return false; }
	};

	// Reports an idle robot without errors. Its one addition is setLocation, which lets a test
	// hand a location to the base class, which then owns it.
	class FakeStatus : public StatusInterface
	{
	public:
		explicit FakeStatus(RateLimits limits = {}) : StatusInterface(limits) {}
		MotionGeneratorBase* activeMotionGenerator() override { return nullptr; }
		bool isMoving() const override { return false; }
		bool isError() const override { return false; }
		bool canStartNewMotion() const override { return true; }
		bool tryRecoverFromError() override { return true; }
		void stopMotion() override {}
		void setLocation(std::unique_ptr<RobotLocation> location) { m_robotLocation = std::move(location); }
	};

	/// A stream that, like every robot stream, registers only its planning frame, although it
	/// also derives from the status interface.
	class PlanningFrameOnlyStream : public RobotControlInterfacesHolder, public FakeStatus, public FakePlanningFrame
	{
	public:
		// The object contains two interface parts that can each be stored as a
		// ControlInterfaceBase, so the cast states which of them goes into the map.
		PlanningFrameOnlyStream() { m_controlInterfaces[PlanningFrameInterface::id()] = static_cast<PlanningFrameInterface*>(this); }

		/// Registration as the deriving classes do it, for the replacement and mismatch cases.
		void registerUnder(const std::string& id, ControlInterfaceBase* part) { m_controlInterfaces[id] = part; }
	};

	// Stands in for a robot that can turn a preset down. Each request is recorded before the
	// answer is given, so refused ones appear in `applied` as well.
	class RefusingCollisionPresets : public CollisionDetectionPresetInterface
	{
	public:
		bool accept = false;
		std::vector<CollisionDetectionPreset> applied;

	protected:
		bool activateCollisionPresetImpl(CollisionDetectionPreset preset) override
		{
			applied.push_back(preset);
			return accept;
		}
	};

	// The stiffness serves as a marker: it tells apart configurations that have the same name and
	// shows whether a copy was changed later.
	ControllerConfiguration configuration(const std::string& name, bool native, double stiffness)
	{
		ControllerConfiguration result;
		result.name = name;
		result.native = native;
		result.parameters.setParam("Stiffness", stiffness);
		return result;
	}

	double stiffnessOf(const ControllerConfiguration& configuration)
	{
		// The tests store 1, 2, 3, 7 and 8, so a result of -1 cannot be mistaken for a stored
		// value if the lookup writes nothing.
		double value = -1.0;
		configuration.parameters.param("Stiffness", value);
		return value;
	}
}

TEST(ControlInterfacesTest, IdentifiersAreTheRegistrationKeys)
{
	EXPECT_EQ(StatusInterface::id(), "StatusInterface");
	EXPECT_EQ(PlanningFrameInterface::id(), "PlanningFrameInterface");
	EXPECT_EQ(JointStreamingControlInterface::id(), "JointStreamingControlInterface");
	EXPECT_EQ(CartesianStreamingControlInterface::id(), "CartesianStreamingControlInterface");
	EXPECT_EQ(JointPTPControlInterface::id(), "JointPTPControlInterface");
	EXPECT_EQ(CartesianPTPControlInterface::id(), "CartesianPTPControlInterface");
	EXPECT_EQ(GravityCompensationControlInterface::id(), "GravityCompensationControlInterface");
	EXPECT_EQ(CollisionDetectionPresetInterface::id(), "CollisionDetectionPresetInterface");
	// The one identifier that is not the class name.
	EXPECT_EQ(ControllerConfigurationInterface::id(), "ControllerInterface");
}

TEST(ControlInterfacesTest, LookupFindsOnlyRegisteredInterfaces)
{
	PlanningFrameOnlyStream stream;
	// Deriving from an interface is not offering it: only registration counts.
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), nullptr);
	// This type is neither registered nor a base of the stream, while StatusInterface above is a
	// base that was not registered. Both lookups give null.
	EXPECT_EQ(stream.controlInterface<JointStreamingControlInterface>(), nullptr);
	EXPECT_EQ(stream.controlInterface<PlanningFrameInterface>(), static_cast<PlanningFrameInterface*>(&stream));
}

TEST(ControlInterfacesTest, LookupCrossCastsWithinTheObjectAndRefusesForeignTypes)
{
	PlanningFrameOnlyStream stream;
	// Registered through its planning-frame part, found as its status part: a cross cast.
	stream.registerUnder(StatusInterface::id(), static_cast<PlanningFrameInterface*>(&stream));
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), static_cast<StatusInterface*>(&stream));

	FakePlanningFrame foreign;
	// The key exists now, but it leads to a separate object that has no status part. The cast
	// fails and the lookup gives null, not a pointer of the wrong type.
	stream.registerUnder(StatusInterface::id(), &foreign);
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), nullptr);
}

TEST(ControlInterfacesTest, RegisteringAgainReplacesAndCopiesShareTheParts)
{
	PlanningFrameOnlyStream stream;
	FakeStatus first;
	FakeStatus second;
	stream.registerUnder(StatusInterface::id(), &first);
	stream.registerUnder(StatusInterface::id(), &second);
	EXPECT_EQ(stream.controlInterface<StatusInterface>(), &second);

	// Copying into the holder type takes the map and leaves the rest of the stream behind. The
	// copied pointers still lead to `stream` and `second`, so the copy is usable just as long as
	// those two exist.
	const RobotControlInterfacesHolder copy = stream;
	EXPECT_EQ(copy.controlInterface<StatusInterface>(), &second);
	EXPECT_EQ(copy.controlInterface<PlanningFrameInterface>(), static_cast<PlanningFrameInterface*>(&stream));
}

TEST(ControlInterfacesTest, ControllerConfigurationIsFoundUnderControllerInterface)
{
	// The robot is its own controller interface and registers itself in its constructor, under the
	// identifier that differs from the class name. A lookup by type must still find it.
	class Robot : public RobotControlInterfacesHolder, public ControllerConfigurationInterface
	{
	public:
		Robot() : ControllerConfigurationInterface({configuration("Native Joint Impedance", true, 1.0)})
		{
			m_controlInterfaces[ControllerConfigurationInterface::id()] = static_cast<ControllerConfigurationInterface*>(this);
		}
	} robot;

	auto* found = robot.controlInterface<ControllerConfigurationInterface>();
	ASSERT_EQ(found, static_cast<ControllerConfigurationInterface*>(&robot));
	ASSERT_EQ(found->controllers().size(), 1u);
	EXPECT_EQ(found->controllers()[0].name, "Native Joint Impedance");
}

TEST(ControlInterfacesTest, ControllerWithNameTakesTheFirstExactMatch)
{
	// Two entries share a name and differ in `native` and stiffness. Getting stiffness 1 and not 3
	// proves that the search stops at the first match in list order.
	const ControllerConfigurationInterface interface({
		configuration("Constant Force", false, 1.0),
		configuration("Native Cartesian Impedance", true, 2.0),
		configuration("Constant Force", true, 3.0),
	});

	const auto found = interface.controllerWithName("Constant Force");
	ASSERT_TRUE(found);
	EXPECT_FALSE(found->native);
	EXPECT_EQ(stiffnessOf(*found), 1.0);

	// Names are compared character by character: a difference in case or a trailing space is
	// enough to find nothing.
	EXPECT_FALSE(interface.controllerWithName("constant force"));
	EXPECT_FALSE(interface.controllerWithName("Constant Force "));
	EXPECT_FALSE(interface.controllerWithName(""));

	const auto list = interface.controllers();
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(stiffnessOf(list[2]), 3.0);
}

TEST(ControlInterfacesTest, ActiveControllerIsACopyOfWhatWasActivated)
{
	ControllerConfigurationInterface interface({configuration("Native Joint Impedance", true, 1.0)});

	// An active controller can be read before anything was activated. It is a blank configuration,
	// not the first one offered.
	const auto initial = interface.activeController();
	ASSERT_TRUE(initial);
	EXPECT_EQ(initial->name, "");
	EXPECT_FALSE(initial->native);
	EXPECT_TRUE(initial->parameters.paramNames().empty());

	// Any configuration is accepted, also one that is not offered, and is kept as a copy.
	ControllerConfiguration unlisted = configuration("Custom", true, 7.0);
	EXPECT_TRUE(interface.activateController(unlisted));
	// These changes come after the activation. The interface must still report stiffness 7 and the
	// old name, which shows that it holds no reference to the caller's object.
	unlisted.parameters.setParam("Stiffness", 8.0);
	unlisted.name = "Changed";

	const auto active = interface.activeController();
	ASSERT_TRUE(active);
	EXPECT_EQ(active->name, "Custom");
	EXPECT_TRUE(active->native);
	EXPECT_EQ(stiffnessOf(*active), 7.0);
}

TEST(ControlInterfacesTest, CollisionPresetChangesOnlyWhenTheRobotAccepts)
{
	RefusingCollisionPresets robot;
	EXPECT_EQ(robot.activeCollisionSetting(), CollisionDetectionPreset::Off);

	// The base class asks the robot first and records the new preset just when the answer is true.
	// After this refusal the setting is still Off, the initial value.
	EXPECT_FALSE(robot.activateCollisionPreset(CollisionDetectionPreset::Compliant));
	EXPECT_EQ(robot.activeCollisionSetting(), CollisionDetectionPreset::Off);

	robot.accept = true;
	EXPECT_TRUE(robot.activateCollisionPreset(CollisionDetectionPreset::Careful));
	EXPECT_EQ(robot.activeCollisionSetting(), CollisionDetectionPreset::Careful);

	robot.accept = false;
	EXPECT_FALSE(robot.activateCollisionPreset(CollisionDetectionPreset::Off));
	EXPECT_EQ(robot.activeCollisionSetting(), CollisionDetectionPreset::Careful);

	// Three requests were made and one was accepted, yet the robot saw all three in order: a
	// refusal does not keep later requests from being passed on.
	const std::vector<CollisionDetectionPreset> expected = {
		CollisionDetectionPreset::Compliant, CollisionDetectionPreset::Careful, CollisionDetectionPreset::Off};
	EXPECT_EQ(robot.applied, expected);
}

TEST(ControlInterfacesTest, StatusKeepsRateLimitsAndMovesTheLocation)
{
	FakeStatus status(RateLimits{100.0, 1.0, 500.0, 2.0});
	EXPECT_EQ(status.rateLimits().maxTranslationalVelocity, 100.0);
	EXPECT_EQ(status.robotLocation(), nullptr);

	EXPECT_TRUE(status.setRateLimits(RateLimits{10.0, 0.5, 50.0, 0.25}));
	const RateLimits limits = status.rateLimits();
	EXPECT_EQ(limits.maxTranslationalVelocity, 10.0);
	EXPECT_EQ(limits.maxRotationalVelocity, 0.5);
	EXPECT_EQ(limits.maxTranslationalAcceleration, 50.0);
	EXPECT_EQ(limits.maxRotationalAcceleration, 0.25);

	auto location = std::make_unique<RobotLocation>();
	// The raw pointer is kept because ownership moves away in the next line. Comparing against it
	// later shows that the same object travels along and is not replaced by a copy.
	RobotLocation* const locationPointer = location.get();
	status.setLocation(std::move(location));
	EXPECT_EQ(status.robotLocation(), locationPointer);

	int startedAtSource = 0;
	auto connection = status.motionStarted.connect(nullptr, [&] { ++startedAtSource; });

	FakeStatus moved(std::move(status));
	// Moving hands over the location and the limits and leaves the source without a location. The
	// source stays usable: its signal is still emitted below and still reaches its listener.
	EXPECT_EQ(moved.robotLocation(), locationPointer);
	EXPECT_EQ(status.robotLocation(), nullptr);
	EXPECT_EQ(moved.rateLimits().maxRotationalAcceleration, 0.25);

	// The moved-to object has signals of its own: listeners of the source do not hear it.
	moved.motionStarted.emitSignal();
	EXPECT_EQ(startedAtSource, 0);
	status.motionStarted.emitSignal();
	EXPECT_EQ(startedAtSource, 1);

	FakeStatus assigned;
	// Move assignment has to follow the same rules as move construction. The limit of 10 set on
	// the first object has by now passed through both.
	assigned = std::move(moved);
	EXPECT_EQ(assigned.robotLocation(), locationPointer);
	EXPECT_EQ(moved.robotLocation(), nullptr);
	EXPECT_EQ(assigned.rateLimits().maxTranslationalVelocity, 10.0);
}

TEST(ControlInterfacesTest, RateLimitsThatAreNotFinitePositiveNumbersAreRefusedAndThePreviousOnesStay)
{
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	const RateLimits good{100.0, 1.0, 500.0, 2.0};
	// NaN needs its own cases because comparisons with it are false, so a plain test for values of
	// zero or less would let it through. The last entry shows that default limits are refused as
	// well.
	for (const RateLimits& bad : {RateLimits{nan, 1.0, 500.0, 2.0}, RateLimits{100.0, nan, 500.0, 2.0}, RateLimits{100.0, inf, 500.0, 2.0},
			 RateLimits{100.0, -50.0, 500.0, 2.0}, RateLimits{100.0, 1.0, 0.0, 2.0}, RateLimits{100.0, 1.0, 500.0, -inf}, RateLimits{}})
	{
		// A new status with good limits for each case means that the values compared below can be
		// blamed on this one refusal. A partly applied set would show up as a difference in one of
		// the four fields.
		FakeStatus status(good);
		Vantorel::Testing::CapturingLogSink log;
		EXPECT_FALSE(status.setRateLimits(bad));
		EXPECT_EQ(log.countContaining("every limit must be a finite positive number"), 1);
		const RateLimits kept = status.rateLimits();
		EXPECT_EQ(kept.maxTranslationalVelocity, good.maxTranslationalVelocity);
		EXPECT_EQ(kept.maxRotationalVelocity, good.maxRotationalVelocity);
		EXPECT_EQ(kept.maxTranslationalAcceleration, good.maxTranslationalAcceleration);
		EXPECT_EQ(kept.maxRotationalAcceleration, good.maxRotationalAcceleration);
	}
}
