/*
 * Checks how an algorithm factory turns identifiers and selections into configured algorithms, and
 * how the shared registry passes such requests on to the factories it holds. Four small algorithm
 * classes stand for the ways of meeting a selection: one accepts everything, one wants a single
 * tracking sequence, one throws while it is built, and one has no compatibility function. A test
 * factory registers them in its constructor; the tests then look up descriptors, create instances
 * and read back what the factory put into them. Settings and registry are static state that
 * outlives a test, so the tests that fill them empty them again at their end.
 */
#include <Lib/AlgorithmFactory.h>
#include <Lib/FactoryRegistry.h>
#include <Lib/GlobalSettings.h>

#include <Core/Parameter.h>
#include <Lib/TrackingSequence.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	// Fits every selection (the selection is ignored), like a model loader.
	class AnyInputAlgorithm : public Algorithm
	{
	public:
		// Answers two requests: with a null slot it only says whether the selection fits, with a
		// slot it also hands over a new object that the caller must delete.
		static bool createCompatible(const DataList&, Algorithm** slot)
		{
			if (slot)
				*slot = new AnyInputAlgorithm();
			return true;
		}
		void compute() override { setStatus(StatusSuccess); }
		// The 3 has to differ from the 42 stored in the settings test, where it proves that the
		// stored value was not applied.
		Parameter<int> count{"count", 3, this};
	};

	// Fits exactly one tracking sequence, like an interpolator.
	class OneSequenceAlgorithm : public Algorithm
	{
	public:
		static bool createCompatible(const DataList& data, Algorithm** slot)
		{
			// The size is tested first, so get(0) runs only on a list of exactly one. An empty
			// list or two sequences fail on the size, a single plain Data object fails on the
			// cast.
			if (data.size() != 1 || !dynamic_cast<TrackingSequence*>(data.get(0)))
				return false;
			if (slot)
				*slot = new OneSequenceAlgorithm();
			return true;
		}
		void compute() override {}
	};

	// Its construction fails, like an algorithm whose resources are missing.
	class ThrowingAlgorithm : public Algorithm
	{
	public:
		static bool createCompatible(const DataList&, Algorithm** slot)
		{
			// Only a request with a slot reaches the throwing constructor. A mere question about
			// compatibility still gets true, which is why this algorithm appears among the
			// compatible descriptors although it can't be created.
			if (slot)
				*slot = new ThrowingAlgorithm();
			return true;
		}
		// The text of the exception ends up after the colon of the logged message.
		ThrowingAlgorithm() { throw std::runtime_error("no robot model"); }
		void compute() override {}
	};

	// No createCompatible: made directly for the empty selection, like a device stream.
	class DeviceAlgorithm : public IoAlgorithm
	{
	public:
		void compute() override {}
		// Three different numbers tell the sources of this value apart later: 30 from here, 90
		// from the stored settings, 12.5 from the registration's defaults.
		Parameter<double> rate{"rate", 30.0, this};
	};

	// The order of the registrations matters: the tests compare descriptor lists element by
	// element.
	class TestFactory : public AlgorithmFactory
	{
	public:
		TestFactory() : AlgorithmFactory("Robotics")
		{
			registerAlgorithm<AnyInputAlgorithm>("LoadRobotModel", "Robotics;Load Robot Model", 0);
			registerAlgorithm<OneSequenceAlgorithm>("TrackingSequenceInterpolator", "Robotics;TrackingSequence Interpolator", 0);
			registerAlgorithm<DeviceAlgorithm>("Vantorel.IO.KeyboardTrackingStream", "IO;Keyboard Tracking Stream", 0);
			registerAlgorithm<ThrowingAlgorithm>("Manage Franka", "Robotics;Manage Franka", 0);
		}
	};
}

TEST(AlgorithmFactory, RegistrationsKeepTheirOrderAndPrefixTheFactoryName)
{
	TestFactory factory;
	std::vector<std::string> ids;
	for (const auto& d : factory.algorithmDescriptors())
		ids.push_back(d.id);
	// Identifiers are taken exactly as they stand, full stops and blanks included.
	EXPECT_EQ(ids, (std::vector<std::string>{"Robotics.LoadRobotModel", "Robotics.TrackingSequenceInterpolator",
						"Robotics.Vantorel.IO.KeyboardTrackingStream", "Robotics.Manage Franka"}));
	// The descriptor is tested before it is dereferenced, since an unknown identifier gives an
	// empty result, as the two lookups below show: the prefix is required and upper and lower case
	// differ.
	ASSERT_TRUE(factory.algorithmDescriptor("Robotics.Manage Franka"));
	EXPECT_EQ(factory.algorithmDescriptor("Robotics.Manage Franka")->name, "Robotics;Manage Franka");
	EXPECT_FALSE(factory.algorithmDescriptor("Manage Franka"));
	EXPECT_FALSE(factory.algorithmDescriptor("robotics.manage franka"));
	// Nothing in the registration says so; the flag follows from the class being derived from
	// IoAlgorithm.
	EXPECT_TRUE(factory.algorithmDescriptor("Robotics.Vantorel.IO.KeyboardTrackingStream")->isIo);
	EXPECT_EQ(factory.identifierOf<OneSequenceAlgorithm>(), "Robotics.TrackingSequenceInterpolator");

	// Without a factory name the identifier gets neither a prefix nor a leading full stop.
	AlgorithmFactory unnamed;
	unnamed.registerAlgorithm<AnyInputAlgorithm>("Plain", "Test;Plain");
	EXPECT_EQ(unnamed.algorithmDescriptors().at(0).id, "Plain");
}

TEST(AlgorithmFactory, ASecondRegistrationOfAnIdentifierIsRefusedWithOneWarning)
{
	// The sink has to exist before the factory so that it also sees messages from the four
	// registrations in the constructor.
	Testing::CapturingLogSink log;
	TestFactory factory;
	EXPECT_TRUE(log.messages().empty());
	// Class, name and number all differ from the first registration, so an overwritten entry would
	// show in the checks below.
	factory.registerAlgorithm<OneSequenceAlgorithm>("LoadRobotModel", "Other;Name", 5);
	EXPECT_EQ(factory.algorithmDescriptors().size(), 4u);
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "AlgorithmFactory");
	EXPECT_EQ(messages[0].message, "Algorithm already registered: Robotics.LoadRobotModel");
	// The first registration stays in force.
	EXPECT_EQ(factory.algorithmDescriptor("Robotics.LoadRobotModel")->name, "Robotics;Load Robot Model");
	// The new algorithm is destroyed at the end of this statement; its pointer may be compared
	// here but not kept.
	EXPECT_NE(dynamic_cast<AnyInputAlgorithm*>(factory.instantiateAlgorithm("Robotics.LoadRobotModel", {}).get()), nullptr);
	// A later registration of a class under another identifier takes over its association.
	factory.registerAlgorithm<AnyInputAlgorithm>("LoadRobotModelAgain", "Robotics;Again");
	EXPECT_EQ(factory.identifierOf<AnyInputAlgorithm>(), "Robotics.LoadRobotModelAgain");
}

TEST(AlgorithmFactory, CreatedAlgorithmsCarryIdentifierDisplayNameAndSelection)
{
	TestFactory factory;
	// Declared before the algorithm, the sequence is destroyed after it, so the selection in
	// factoryInfo doesn't outlive what it refers to.
	TrackingSequence sequence("poses");
	const DataList selection{&sequence};
	auto algorithm = factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", selection);
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->factoryInfo().id, "Robotics.TrackingSequenceInterpolator");
	EXPECT_EQ(algorithm->factoryInfo().name, "TrackingSequence Interpolator");
	EXPECT_EQ(algorithm->factoryInfo().data.items(), selection.items());
	EXPECT_EQ(algorithm->status(), Algorithm::StatusUnknown);

	// The display name is what follows the last semicolon: "A;B;C" gives "C", a text without
	// semicolon is taken whole, and a trailing semicolon leaves an empty name.
	struct Case
	{
		const char* categoryAndName;
		const char* displayName;
	};
	const Case cases[] = {
		{"Robotics;Create Robot Stream", "Create Robot Stream"},
		{"A;B;C", "C"},
		{"NoCategory", "NoCategory"},
		{"Trailing;", ""},
		{"", ""},
	};
	for (const auto& c : cases)
	{
		// Each case needs a fresh factory, because a second "N.X" in the same one would be refused
		// and the first name would stay.
		AlgorithmFactory names("N");
		names.registerAlgorithm<AnyInputAlgorithm>("X", c.categoryAndName);
		auto created = names.instantiateAlgorithm("N.X", {});
		ASSERT_NE(created, nullptr);
		EXPECT_EQ(created->factoryInfo().name, c.displayName) << c.categoryAndName;
	}
}

TEST(AlgorithmFactory, SelectionsThatDoNotFitGiveNothingAndNoMessage)
{
	TestFactory factory;
	TrackingSequence first("a");
	TrackingSequence second("b");
	Data other("not a sequence");
	Testing::CapturingLogSink log;
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", {}), nullptr);
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", {&other}), nullptr);
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", {&first, &second}), nullptr);
	// A class without createCompatible fits the empty selection only, so even one sequence is too
	// much for it.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.Vantorel.IO.KeyboardTrackingStream", {&first}), nullptr);
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.Unknown", {}), nullptr);
	EXPECT_TRUE(log.messages().empty());

	auto ids = [](const std::vector<AlgorithmFactory::Descriptor>& descriptors) {
		std::vector<std::string> result;
		for (const auto& d : descriptors)
			result.push_back(d.id);
		return result;
	};
	// The result keeps the order of registration and leaves out what doesn't fit: the interpolator
	// is missing here, the keyboard stream in the list for one sequence.
	EXPECT_EQ(ids(factory.compatibleDescriptors({})),
		(std::vector<std::string>{"Robotics.LoadRobotModel", "Robotics.Vantorel.IO.KeyboardTrackingStream", "Robotics.Manage Franka"}));
	EXPECT_EQ(ids(factory.compatibleDescriptors({&first})),
		(std::vector<std::string>{"Robotics.LoadRobotModel", "Robotics.TrackingSequenceInterpolator", "Robotics.Manage Franka"}));
}

TEST(AlgorithmFactory, AThrowingConstructionIsLoggedAndGivesNothing)
{
	TestFactory factory;
	Testing::CapturingLogSink log;
	// The exception must not leave instantiateAlgorithm; the caller sees the same null pointer as
	// for a selection that doesn't fit, and only the log tells the two apart.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.Manage Franka", {}), nullptr);
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "");
	// The message names the algorithm by category and name, not by its identifier.
	EXPECT_EQ(messages[0].message, "Cannot create algorithm Robotics;Manage Franka: no robot model");
	EXPECT_EQ(messages[0].file, "");
	EXPECT_EQ(messages[0].line, -1);
}

TEST(AlgorithmFactory, OnlyIoAlgorithmsReadTheGlobalSettingsAndDefaultsApplyLast)
{
	GlobalSettings::useFile(std::string());
	// Entries left by an earlier test would otherwise decide the values read below.
	GlobalSettings::clear();
	DeviceAlgorithm storedDevice;
	storedDevice.rate = 90.0;
	GlobalSettings::store("Robotics.Vantorel.IO.KeyboardTrackingStream", storedDevice);
	AnyInputAlgorithm storedAny;
	storedAny.count = 42;
	GlobalSettings::store("Robotics.LoadRobotModel", storedAny);

	TestFactory factory;
	auto device = factory.instantiateAlgorithm("Robotics.Vantorel.IO.KeyboardTrackingStream", {});
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(static_cast<DeviceAlgorithm&>(*device).rate.value(), 90.0);
	auto any = factory.instantiateAlgorithm("Robotics.LoadRobotModel", {});
	// 42 was stored under this very identifier, yet the constructor's 3 remains, because the class
	// isn't an IoAlgorithm.
	EXPECT_EQ(static_cast<AnyInputAlgorithm&>(*any).count.value(), 3);

	Properties defaults;
	defaults.setParam("rate", 12.5);
	AlgorithmFactory withDefaults("D");
	withDefaults.registerAlgorithm<DeviceAlgorithm>("Device", "IO;Device", 0, defaults);
	// Now settings and defaults both offer a rate: 90 is stored, 12.5 comes with the registration.
	// The result 12.5 shows that the defaults are applied after the settings.
	GlobalSettings::store("D.Device", storedDevice);
	auto configured = withDefaults.instantiateAlgorithm("D.Device", {});
	EXPECT_EQ(static_cast<DeviceAlgorithm&>(*configured).rate.value(), 12.5);
	GlobalSettings::clear();
}

TEST(FactoryRegistry, CreatesByIdentifierAcrossFactoriesAndForgetsAnOwnersFactories)
{
	auto& registry = FactoryRegistry::get();
	// Only the address serves as the key for removal; the value is irrelevant.
	const int owner = 0;
	// The registry may already hold factories, so the counts are compared with this number instead
	// of with fixed ones.
	const std::size_t before = registry.algorithmFactoryCount();
	registry.addAlgorithmFactory(std::make_unique<TestFactory>(), &owner);
	auto second = std::make_unique<AlgorithmFactory>("Other");
	second->registerAlgorithm<AnyInputAlgorithm>("Any", "Other;Any");
	registry.addAlgorithmFactory(std::move(second), &owner);
	// A null factory is ignored: three calls add only two factories.
	registry.addAlgorithmFactory(nullptr, &owner);
	EXPECT_EQ(registry.algorithmFactoryCount(), before + 2);

	auto created = registry.instantiateAlgorithm("Other.Any", {});
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(created->factoryInfo().id, "Other.Any");
	EXPECT_NE(registry.instantiateAlgorithm("Robotics.LoadRobotModel", {}), nullptr);
	EXPECT_EQ(registry.instantiateAlgorithm("Missing.Algorithm", {}), nullptr);
	EXPECT_EQ(registry.algorithmDescriptor("Other.Any")->name, "Other;Any");

	EXPECT_EQ(registry.removeFactoriesOf(&owner), 2u);
	EXPECT_EQ(registry.algorithmFactoryCount(), before);
	// `created` is still alive here although its factory is gone, so destroying an algorithm must
	// not need the factory that made it.
	EXPECT_EQ(registry.instantiateAlgorithm("Other.Any", {}), nullptr);
}
