// The plug-in's algorithm and controller factories.

#include "Franka/FrankaManagerAlgorithm.h"
#include "Plugin/RoboticsAlgorithmControllerFactory.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "Plugin/TrackingStreamAlgorithms.h"
#include "MotionPlanning/RandomTrackingSequence.h"
#include "MotionPlanning/SE3Interpolator.h"

#include <Lib/TrackingSequence.h>

#include "Support/CapturingLogSink.h"

#include <Lib/Algorithm.h>
#include <Lib/Data.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	/// The registrations of the plug-in, in menu order: final identifier, category and name.
	const std::vector<std::pair<std::string, std::string>> ExpectedRegistrations = {
		{"Robotics.CreateRobotStream", "Robotics;Create Robot Stream"},
		{"Robotics.ManageRobotStream", "Robotics;Manage Robot Stream"},
		{"Robotics.CreateRobotTrackingStream", "Robotics;Create Robot Tracking Stream"},
		{"Robotics.RawSocketTesting", "IO;Raw Socket Testing"},
		{"Robotics.Vantorel.IO.KeyboardTrackingStream", "IO;Keyboard Tracking Stream"},
		{"Robotics.LoadRobotModel", "Robotics;Load Robot Model"},
		{"Robotics.Manage Franka", "Robotics;Manage Franka"},
		{"Robotics.HandEyeCalibration", "Robotics;Hand-eye Calibration"},
		{"Robotics.HandEyeEvaluation", "Robotics;Hand-eye Evaluation"},
		{"Robotics.RelativeCalibration", "Robotics;Relative Calibration Algorithm"},
		{"Robotics.JoystickStream", "IO;Joystick Tracking Stream"},
		{"Robotics.CreateRobotUSTrackingStream", "Robotics;Create Robot US Tracking Stream"},
		{"Robotics.RandomTrackingSequence", "Robotics;Random TrackingSequence"},
		{"Robotics.TrackingSequenceInterpolator", "Robotics;TrackingSequence Interpolator"},
	};

	/// Stands in for an algorithm registered under an identifier that the plug-in already uses.
	class ProbeAlgorithm : public Algorithm
	{
	public:
		// Succeeds without doing anything, as the tests need only a type that differs from the
		// plug-in's own algorithms.
		void compute() override { setStatus(StatusSuccess); }
	};

	/// The plug-in's factory with one of its identifiers registered a second time.
	class TwiceRegisteringFactory : public RoboticsAlgorithmFactory
	{
	public:
		// The base constructor has already registered the plug-in's algorithms when this body
		// runs, so this registration is the later of the two. The identifier is given without the
		// factory's name; the factory puts "Robotics." in front, which makes it collide with
		// "Robotics.CreateRobotStream".
		TwiceRegisteringFactory()
		{
			registerAlgorithm<ProbeAlgorithm>("CreateRobotStream", "Robotics;Create Robot Stream (again)", 0);
		}
	};
}

TEST(RoboticsAlgorithmFactoryTest, RegistersTheAlgorithmsUnderRoboticsInMenuOrder)
{
	const RoboticsAlgorithmFactory factory;
	EXPECT_EQ(factory.name(), "Robotics");
	std::vector<std::pair<std::string, std::string>> registered;
	for (const auto& descriptor : factory.algorithmDescriptors())
	{
		// Identifier and menu name are collected in the order the factory lists them. The
		// comparison of the whole vectors below then fails on a missing, additional, renamed or
		// moved entry alike, so a new algorithm also needs its line in ExpectedRegistrations at
		// the right place.
		registered.emplace_back(descriptor.id, descriptor.name);
		EXPECT_EQ(descriptor.flags, 0) << descriptor.id;
	}
	EXPECT_EQ(registered, ExpectedRegistrations);
}

TEST(RoboticsAlgorithmFactoryTest, SecondRegistrationOfAnIdentifierIsRefusedWithOneWarning)
{
	// The sink has to exist before the factory, because the warning is given while the factory is
	// being constructed.
	CapturingLogSink sink(0);
	const TwiceRegisteringFactory factory;
	EXPECT_EQ(sink.count("Algorithm already registered: Robotics.CreateRobotStream"), 1);
	const auto messages = sink.messages();
	// Exactly one message in total also means that the regular registrations logged nothing. The
	// assertion protects the access to messages[0].
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "AlgorithmFactory");

	// The first registration wins: the name comes back without "(again)", and the number of
	// descriptors stays that of the plain factory.
	const auto descriptor = factory.algorithmDescriptor("Robotics.CreateRobotStream");
	ASSERT_TRUE(descriptor.has_value());
	EXPECT_EQ(descriptor->name, "Robotics;Create Robot Stream");
	EXPECT_EQ(factory.algorithmDescriptors().size(), ExpectedRegistrations.size());

	// The instance carries the same identifier, but its name has lost the menu category:
	// "Robotics;Create Robot Stream" becomes "Create Robot Stream".
	const auto algorithm = factory.instantiateAlgorithm("Robotics.CreateRobotStream", DataList());
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->factoryInfo().id, "Robotics.CreateRobotStream");
	EXPECT_EQ(algorithm->factoryInfo().name, "Create Robot Stream");
}

TEST(RoboticsAlgorithmFactoryTest, TheFrankaManagerIsKnownByItsIdentifierWithTheSpaceAndFitsOnlyTheEmptySelection)
{
	const RoboticsAlgorithmFactory factory;
	const auto manager = factory.instantiateAlgorithm("Robotics.Manage Franka", DataList());
	ASSERT_NE(dynamic_cast<FrankaManagerAlgorithm*>(manager.get()), nullptr);
	EXPECT_EQ(manager->factoryInfo().id, "Robotics.Manage Franka");
	EXPECT_EQ(manager->factoryInfo().name, "Manage Franka");
	// The space belongs to the identifier. Without it nothing is found and the result is null, so
	// anything that refers to the algorithm has to keep the exact spelling.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.ManageFranka", DataList()), nullptr);

	Data selected("some data");
	// A single selected object of any kind is enough to rule the manager out. The refusal shows as
	// a null result, not as an exception.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.Manage Franka", DataList({&selected})), nullptr);
	// The list of compatible algorithms must agree with what instantiateAlgorithm accepts: the
	// manager is offered for the empty selection and missing for the selection that was refused
	// above.
	bool offeredForEmpty = false;
	for (const auto& descriptor : factory.compatibleDescriptors(DataList()))
		offeredForEmpty = offeredForEmpty || descriptor.id == "Robotics.Manage Franka";
	EXPECT_TRUE(offeredForEmpty);
	for (const auto& descriptor : factory.compatibleDescriptors(DataList({&selected})))
		EXPECT_NE(descriptor.id, "Robotics.Manage Franka");
}

TEST(RoboticsAlgorithmControllerFactoryTest, NamedRoboticsAndBuildsNothingForForeignOrNullAlgorithms)
{
	const RoboticsAlgorithmControllerFactory factory;
	EXPECT_EQ(factory.name(), "Robotics");
	EXPECT_EQ(factory.create(nullptr), nullptr);
	// A valid algorithm that the plug-in's controllers do not know is answered with null, just
	// like a null pointer, so callers have to check the result.
	ProbeAlgorithm foreign;
	EXPECT_EQ(factory.create(&foreign), nullptr);
}

TEST(RoboticsAlgorithmFactoryTest, TheInputStreamAlgorithmsFitOnlyTheEmptySelectionAndOpenAndStartAsTheirFlagsSay)
{
	const RoboticsAlgorithmFactory factory;
	struct Case
	{
		const char* id;
		const char* name;
		// False stands for the joystick algorithm, as the table holds just these two kinds.
		bool isKeyboard;
	};
	const Case cases[] = {{"Robotics.Vantorel.IO.KeyboardTrackingStream", "Keyboard Tracking Stream", true},
		{"Robotics.JoystickStream", "Joystick Tracking Stream", false}};
	Data selected("some data");
	for (const Case& c : cases)
	{
		// A new sink for each case, so that a message is reported against the identifier that
		// caused it. It covers both the accepted and the refused instantiation.
		CapturingLogSink log;
		const auto algorithm = factory.instantiateAlgorithm(c.id, DataList());
		ASSERT_NE(algorithm, nullptr) << c.id;
		EXPECT_EQ(algorithm->factoryInfo().name, c.name);
		// The two casts are checked against opposite values: for the keyboard identifier the first
		// must succeed and the second must fail, for the joystick identifier the reverse. Swapped
		// registrations would therefore be noticed.
		EXPECT_EQ(dynamic_cast<CreateKeyboardTrackingStreamAlgorithm*>(algorithm.get()) != nullptr, c.isKeyboard) << c.id;
		EXPECT_EQ(dynamic_cast<CreateJoystickTrackingStreamAlgorithm*>(algorithm.get()) != nullptr, !c.isKeyboard) << c.id;
		EXPECT_EQ(factory.instantiateAlgorithm(c.id, DataList({&selected})), nullptr) << c.id;
		EXPECT_TRUE(log.messages().empty()) << c.id << ": a refused selection says nothing";
	}
	// The keyboard stream is opened but not started, the joystick stream both.
	CreateKeyboardTrackingStreamAlgorithm keyboard;
	EXPECT_TRUE(keyboard.openFlag());
	EXPECT_FALSE(keyboard.startFlag());
	CreateJoystickTrackingStreamAlgorithm joystick;
	EXPECT_TRUE(joystick.openFlag());
	EXPECT_TRUE(joystick.startFlag());
}

TEST(RoboticsAlgorithmFactoryTest, TheTrackingSequenceAlgorithmsAreCreatedForTheirSelections)
{
	const RoboticsAlgorithmFactory factory;
	Data plain("plain");
	// A plain Data object, which is no tracking sequence, is enough here; the interpolator below
	// refuses the same object.
	const auto random = factory.instantiateAlgorithm("Robotics.RandomTrackingSequence", DataList({&plain}));
	ASSERT_NE(dynamic_cast<MotionPlanning::RandomTrackingSequence*>(random.get()), nullptr) << "every selection fits";
	EXPECT_EQ(random->factoryInfo().name, "Random TrackingSequence");

	TrackingSequence sequence("poses");
	const auto interpolator = factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", DataList({&sequence}));
	ASSERT_NE(dynamic_cast<MotionPlanning::SE3Interpolator*>(interpolator.get()), nullptr);
	EXPECT_EQ(interpolator->factoryInfo().id, "Robotics.TrackingSequenceInterpolator");
	EXPECT_EQ(interpolator->factoryInfo().name, "TrackingSequence Interpolator");
	// Two entries are refused even though both are tracking sequences, so the number of selected
	// objects counts as well as their type. The next line covers the type with a single plain
	// object.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", DataList({&sequence, &sequence})), nullptr);
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.TrackingSequenceInterpolator", DataList({&plain})), nullptr);
}
