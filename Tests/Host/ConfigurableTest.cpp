/*
 * Checks how parameters register with the configurable that owns them, take values from
 * properties, write them back and signal changes. The local settings classes pass `this` to each
 * parameter, and the tests compare the resulting list with member addresses to see that an object
 * lists its own members and not those of the object it was copied from. Change counters connected
 * to the parameters show whether an assignment or a configure call really altered a value. The
 * later tests cover copying, assignment and the order in which owner and parameter are destroyed.
 */
#include <Core/Configurable.h>
#include <Core/Parameter.h>
#include <Core/PropertiesIO.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	// Six settings with distinct defaults, like the robot display settings.
	class DisplaySettings : public Configurable
	{
	public:
		// Members are initialized in declaration order and each one registers through `this`, so
		// moving a declaration changes the order that parameters() reports.
		Parameter<int> axis{"axis", 2, this};
		Parameter<int> transOffset{"transOffset", 0, this};
		Parameter<int> transAxialOffset{"transAxialOffset", 30, this};
		Parameter<int> rotOffset{"rotOffset", 0, this};
		Parameter<int> radius{"radius", 30, this};
		Parameter<int> radiusDelta{"radiusDelta", 15, this};
	};

	enum class Frame
	{
		World,
		Base,
		Flange,
		Effector
	};

	// Mixed types, a non-parameter member between parameters and an override that calls the base.
	class MotionSettings : public Configurable
	{
	public:
		// The body runs after the member initializers, so `frame` already exists and is registered
		// when its label, type and attribute are set.
		MotionSettings()
		{
			frame.setLabel("Reference Frame");
			frame.setType(PropertiesDetail::Enumeration);
			frame.setAttribute("values", "World, Base, Flange, Effector");
		}
		void configure(const Properties* properties) override
		{
			// The base call is what hands the properties to the parameters; without it this
			// override would only count. The counter also rises for null properties.
			Configurable::configure(properties);
			++configureCalls;
		}

		Parameter<double> speed{"speed", 50.0, this};
		std::string note = "not a parameter";
		Parameter<Frame> frame{"frame", Frame::Base, this};
		Parameter<Eigen::Matrix4d> pose{"World_T_Base", Eigen::Matrix4d::Identity(), this};
		Parameter<std::string> name{"name", "", this};
		int configureCalls = 0;
	};

	// A configurable that holds another configurable as a member.
	class Outer : public Configurable
	{
	public:
		// `before` and `after` register with Outer, whereas the parameters inside `inner` register
		// with `inner`. Outer's own list therefore has two entries.
		Parameter<int> before{"before", 1, this};
		DisplaySettings inner;
		Parameter<int> after{"after", 2, this};
	};

	std::vector<const ParameterBase*> ownAddresses(const DisplaySettings& s)
	{
		// Must list the members in declaration order, since the tests compare it element by
		// element with the registered parameters.
		return {&s.axis, &s.transOffset, &s.transAxialOffset, &s.rotOffset, &s.radius, &s.radiusDelta};
	}

	std::vector<const ParameterBase*> registered(const Configurable& c)
	{
		return {c.parameters().begin(), c.parameters().end()};
	}

	// Counts emissions of a parameter's change signal.
	struct ChangeCounter : SignalReceiver
	{
		// The callback captures `this`, so a counter has to stay at one address while it is
		// connected. That is why a growing collection of counters holds them through unique_ptr.
		explicit ChangeCounter(ParameterBase& p)
		{
			p.valueChanged.connect(this, [this](const ParameterBase& changed) {
				++count;
				lastName = changed.name();
			});
		}
		int count = 0;
		std::string lastName;
	};
}

TEST(Configurable, PropertyTextSettingOnlyRadiusLeavesTheOtherFiveAtTheirDefaults)
{
	DisplaySettings settings;
	// Counters are connected before configuring, one for each parameter and in the same order, so
	// index i below refers to the same parameter in both lists.
	std::vector<std::unique_ptr<ChangeCounter>> counters;
	for (auto* p : settings.parameters())
		counters.push_back(std::make_unique<ChangeCounter>(*p));

	const auto properties = PropertiesIO::loadFromString(R"(<propertyfile version="1.1"><param name="radius">40</param></propertyfile>)");
	ASSERT_NE(properties, nullptr);
	settings.configure(properties.get());

	EXPECT_EQ(settings.radius, 40);
	EXPECT_EQ(settings.axis, 2);
	EXPECT_EQ(settings.transOffset, 0);
	EXPECT_EQ(settings.transAxialOffset, 30);
	EXPECT_EQ(settings.rotOffset, 0);
	EXPECT_EQ(settings.radiusDelta, 15);
	// Only radius went from 30 to 40, so its counter reads 1 and the other five read 0.
	for (std::size_t i = 0; i < counters.size(); ++i)
		EXPECT_EQ(counters[i]->count, settings.parameters()[i] == &settings.radius ? 1 : 0) << settings.parameters()[i]->name();
}

TEST(Configurable, ParametersAreRegisteredInDeclarationOrder)
{
	DisplaySettings settings;
	EXPECT_EQ(registered(settings), ownAddresses(settings));
	EXPECT_EQ(settings.parameter("rotOffset"), &settings.rotOffset);
	EXPECT_EQ(settings.parameter("missing"), nullptr);
}

TEST(Parameter, AssignmentEmitsOnlyWhenTheValueDiffers)
{
	MotionSettings s;
	ChangeCounter speed(s.speed), pose(s.pose), frame(s.frame);
	// These three assignments repeat the defaults, so nothing may be emitted.
	s.speed = 50.0;
	s.pose = Eigen::Matrix4d::Identity();
	s.frame = Frame::Base;
	EXPECT_EQ(speed.count + pose.count + frame.count, 0);

	s.speed = 60.0;
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 1.0;
	s.pose = moved;
	// The second assignment of the same matrix changes nothing, which is why the pose counter
	// stays at 1 after two assignments.
	s.pose = moved;
	s.frame = Frame::Flange;
	EXPECT_EQ(speed.count, 1);
	EXPECT_EQ(speed.lastName, "speed");
	EXPECT_EQ(pose.count, 1);
	EXPECT_EQ(frame.count, 1);
	EXPECT_EQ(s.speed.value(), 60.0);
	EXPECT_EQ(s.frame.value(), Frame::Flange);
}

TEST(Parameter, VectorsOfAnotherSizeAreADifferentValue)
{
	// A null owner is allowed: the parameter then works on its own, without being registered
	// anywhere.
	Parameter<Eigen::VectorXd> q{"q", Eigen::VectorXd::Zero(6), nullptr};
	ChangeCounter changes(q);
	q = Eigen::VectorXd::Zero(6);
	EXPECT_EQ(changes.count, 0);
	// Both vectors hold only zeros, so the size alone (6 against 7) makes the values differ. The
	// comparison has to look at sizes before coefficients, as Eigen cannot compare vectors of
	// unequal length coefficient by coefficient.
	q = Eigen::VectorXd::Zero(7);
	EXPECT_EQ(changes.count, 1);
}

TEST(Parameter, ConfiguringWithTheCurrentValueEmitsNothingAndAbsentKeysChangeNothing)
{
	MotionSettings s;
	ChangeCounter speed(s.speed);
	Properties p;
	p.setParam("speed", 50.0);
	s.configure(&p);
	EXPECT_EQ(speed.count, 0);
	s.configure(nullptr);
	// The call with null still reaches the override, giving 2 calls so far, but leaves the
	// parameters as they were.
	EXPECT_EQ(s.configureCalls, 2);
	Properties unrelated;
	unrelated.setParam("other", 1);
	s.configure(&unrelated);
	EXPECT_EQ(s.speed, 50.0);
	EXPECT_EQ(speed.count, 0);
}

TEST(Parameter, DeprecatedNamesAreReadWithAWarningWhenTheNameIsAbsent)
{
	Testing::CapturingLogSink log;
	Parameter<int> p{"maxeval", 100, nullptr};
	p.addDeprecatedName("maxEval");
	p.addDeprecatedName("maximumEvaluations");

	Properties old;
	// The properties are filled in the opposite order to the addDeprecatedName calls. Getting 5
	// and not 7 thus proves that the order of those calls decides, not the order of the stored
	// keys.
	old.setParam("maximumEvaluations", 7);
	old.setParam("maxEval", 5);
	p.configure(&old);
	EXPECT_EQ(p.value(), 5); // first deprecated name in the order given
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_EQ(log.messages()[0].level, 3);
	EXPECT_EQ(log.messages()[0].category, "Core.Parameter");
	EXPECT_EQ(log.messages()[0].message, "Using deprecated parameter name 'maxEval'. Please use: 'maxeval' instead.");

	log.clear();
	// Both deprecated keys are still present, but the current name takes precedence: the value
	// becomes 9 and no warning is logged.
	old.setParam("maxeval", 9);
	p.configure(&old);
	EXPECT_EQ(p.value(), 9);
	Properties none;
	p.configure(&none);
	EXPECT_EQ(p.value(), 9);
	EXPECT_TRUE(log.messages().empty());
}

TEST(Parameter, ConfigurationWritesValueDefaultTypeAndAttributes)
{
	MotionSettings s;
	// Enumerations are written as their number: Effector is the fourth enumerator, hence "3", and
	// the default Base gives "1".
	s.frame = Frame::Effector;
	s.name = "arm";
	Properties p;
	s.configuration(&p);
	// Names follow the registration order and use the parameter's name, not the member's, so
	// `pose` appears as "World_T_Base".
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"speed", "frame", "World_T_Base", "name"}));
	EXPECT_EQ(*p.paramText("frame"), "3");
	EXPECT_EQ(p.paramDefaultText("frame"), "1");
	EXPECT_EQ(p.paramType("frame"), 8);
	EXPECT_EQ(p.paramAttribute("frame", "label"), "Reference Frame");
	EXPECT_EQ(p.paramAttribute("frame", "values"), "World, Base, Flange, Effector");
	EXPECT_EQ(p.paramType("speed"), 0);

	// Reading the written properties into a fresh object closes the round trip, including the
	// number turned back into an enumerator.
	MotionSettings other;
	other.configure(&p);
	EXPECT_EQ(other.frame.value(), Frame::Effector);
	EXPECT_EQ(other.name.value(), "arm");
}

TEST(Configurable, ConfigureDefaultsPutsEveryParameterBack)
{
	DisplaySettings s;
	s.radius = 1;
	s.axis = 0;
	// The counters are connected after the two assignments, so they see only the reset: radius
	// goes from 1 to 30 and emits once, while radiusDelta is already at 15 and stays silent.
	ChangeCounter radius(s.radius), delta(s.radiusDelta);
	s.configureDefaults();
	EXPECT_EQ(s.radius, 30);
	EXPECT_EQ(s.axis, 2);
	EXPECT_EQ(radius.count, 1);
	EXPECT_EQ(delta.count, 0);
}

TEST(Configurable, ACopyOwnsCopiesOfTheParametersInTheOriginalOrder)
{
	DisplaySettings original;
	original.radius = 44;
	original.radius.setLabel("Radius");
	ChangeCounter originalRadius(original.radius);

	DisplaySettings copy(original);
	// Comparing addresses catches a copy whose list still points at the original's members, which
	// equal values alone would not reveal.
	EXPECT_EQ(registered(copy), ownAddresses(copy));
	EXPECT_EQ(copy.radius.configurable(), &copy);
	EXPECT_EQ(copy.radius, 44);
	EXPECT_EQ(copy.radius.label(), "Radius");
	EXPECT_EQ(registered(original), ownAddresses(original));

	Properties p;
	p.setParam("radius", 1);
	copy.configure(&p);
	EXPECT_EQ(copy.radius, 1);
	EXPECT_EQ(original.radius, 44);
	EXPECT_EQ(originalRadius.count, 0); // connections stay with the original
}

TEST(Configurable, CopiesOfMixedAndNestedConfigurablesBindToThemselves)
{
	MotionSettings motion;
	motion.name = "first";
	MotionSettings motionCopy = motion;
	// The string member between the parameters is copied too but never appears in the list.
	EXPECT_EQ(registered(motionCopy), (std::vector<const ParameterBase*>{&motionCopy.speed, &motionCopy.frame, &motionCopy.pose, &motionCopy.name}));
	EXPECT_EQ(motionCopy.frame.type(), 8);

	Outer outer;
	outer.inner.radius = 12;
	Outer outerCopy(outer);
	EXPECT_EQ(registered(outerCopy), (std::vector<const ParameterBase*>{&outerCopy.before, &outerCopy.after}));
	EXPECT_EQ(registered(outerCopy.inner), ownAddresses(outerCopy.inner));
	EXPECT_EQ(outerCopy.inner.radius, 12);

	// Containers copy and move their elements around as they grow.
	std::vector<DisplaySettings> many;
	// Each reallocation relocates the elements, so a registration that kept an old address would
	// show up in the checks after the loop.
	for (int i = 0; i < 20; ++i)
	{
		many.push_back(DisplaySettings());
		many.back().radius = i;
	}
	for (int i = 0; i < 20; ++i)
	{
		EXPECT_EQ(registered(many[i]), ownAddresses(many[i]));
		EXPECT_EQ(many[i].radius, i);
	}
}

TEST(Configurable, CopyAssignmentTakesValuesAndKeepsRegistrationsAndConnections)
{
	DisplaySettings source;
	source.radius = 5;
	DisplaySettings target;
	ChangeCounter radius(target.radius), axis(target.axis);
	// Assignment passes values through the parameters already in the target: radius goes from 30
	// to 5 and emits once, while axis is 2 on both sides and emits nothing.
	target = source;
	EXPECT_EQ(target.radius, 5);
	EXPECT_EQ(radius.count, 1);
	EXPECT_EQ(axis.count, 0);
	EXPECT_EQ(registered(target), ownAddresses(target));
}

TEST(Configurable, AParameterHeldThroughAPointerIsCopiedWithItsNewOwnerNamed)
{
	class WithHeldParameter : public Configurable
	{
	public:
		WithHeldParameter() : held(std::make_unique<Parameter<int>>("held", 1, this)) {}
		// The copied base does not bring the parameter along, because it lives outside the object.
		// The constructor has to clone it and name the new owner, which registers the clone with
		// the copy.
		WithHeldParameter(const WithHeldParameter& other) : Configurable(other), held(std::make_unique<Parameter<int>>(*other.held, this)) {}
		std::unique_ptr<Parameter<int>> held;
	};
	WithHeldParameter original;
	*original.held = 5;
	WithHeldParameter copy(original);
	EXPECT_EQ(registered(copy), (std::vector<const ParameterBase*>{copy.held.get()}));
	EXPECT_EQ(copy.held->value(), 5);
	EXPECT_EQ(registered(original), (std::vector<const ParameterBase*>{original.held.get()}));
}

TEST(Configurable, ParametersAndConfigurablesMayEndInEitherOrder)
{
	DisplaySettings settings;
	{
		// Registration ends with the parameter: the count is 7 inside this scope and 6 again after
		// it.
		Parameter<int> extra{"extra", 0, settings};
		EXPECT_EQ(settings.parameters().size(), 7u);
	}
	EXPECT_EQ(settings.parameters().size(), 6u);

	auto owner = std::make_unique<Configurable>();
	auto outlives = std::make_unique<Parameter<int>>("late", 1, owner.get());
	// The owner ends first and must clear the parameter's back pointer, or destroying the
	// parameter would then reach into a deleted object.
	owner.reset();
	EXPECT_EQ(outlives->configurable(), nullptr);
	outlives.reset();
}
