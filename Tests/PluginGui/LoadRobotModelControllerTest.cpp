// The Load Robot Model panel: what it fills in from a chosen file or folder, and how a compute
// hands the new stream to the application with a management panel on it.

#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Plugin/LoadRobotModelController.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "RobotStateStream.h"

#include "HostGui/GuiTestSupport.h"
#include "HostGui/TestAlgorithms.h"
#include "Plugin/RobotDescriptionFolder.h"

#include <Core/Properties.h>
#include <Gui/PropertiesWidget.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/FactoryRegistry.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::TemporaryFolder;

namespace
{
	/// What the panel shows after a user's choice, key by key.
	struct Shown
	{
		std::string name;
		std::string prefix;
		std::string urdf;
		std::string srdf;

		// Needed by EXPECT_EQ, which compares whole panels at once instead of field by field.
		bool operator==(const Shown& other) const
		{
			return name == other.name && prefix == other.prefix && urdf == other.urdf && srdf == other.srdf;
		}
	};

	// GoogleTest finds this operator through the type's namespace and prints both sides of a
	// failed comparison with it, each value beside its key.
	std::ostream& operator<<(std::ostream& out, const Shown& shown)
	{
		return out << "{Name \"" << shown.name << "\", Prefix \"" << shown.prefix << "\", URDF \"" << shown.urdf << "\", SRDF \"" << shown.srdf << "\"}";
	}

	class LoadRobotModelControllerTest : public ::testing::Test
	{
	protected:
		LoadRobotModelControllerTest() : controller(&algorithm) { controller.init(); }

		/// The user types `value` into `key`: the panel passes the edit to the algorithm.
		void choose(const std::string& key, const std::string& value)
		{
			// Only the edited key is in the properties, and the algorithm keeps its other values.
			// The algorithm gets the edit before the controller is told, because
			// onParameterChanged fills in the remaining fields from what the algorithm then holds.
			Properties edit;
			edit.setParam(key, value);
			algorithm.configure(&edit);
			controller.updatePropertiesWidget();
			controller.onParameterChanged(key);
		}

		/// The values in the panel's editor, which must agree with the algorithm's.
		Shown shown() const
		{
			// Reads the editor and the algorithm separately, so each use also checks that values
			// filled in by the controller reached the widget.
			Properties values;
			controller.propertiesWidget()->configuration(&values);
			Shown inWidget;
			values.param("Name", inWidget.name);
			values.param("Prefix", inWidget.prefix);
			values.param("URDF", inWidget.urdf);
			values.param("SRDF", inWidget.srdf);
			const Shown inAlgorithm{algorithm.name, algorithm.prefix, algorithm.urdf, algorithm.srdf};
			EXPECT_EQ(inWidget, inAlgorithm) << "the panel shows what the algorithm holds";
			return inAlgorithm;
		}

		// Declared before the controller, which is built with a pointer to it: members are
		// constructed in this order and destroyed in reverse.
		LoadRobotModelAlgorithm algorithm;
		LoadRobotModelController controller;
	};

	/// Offers "Robotics.ManageRobotStream" while alive, as the plug-in's factory does.
	class ManageAlgorithmOnOffer
	{
	public:
		ManageAlgorithmOnOffer()
		{
			auto factory = std::make_unique<AlgorithmFactory>("Robotics");
			factory->registerAlgorithm<ManageRobotStreamAlgorithm>("ManageRobotStream", "Robotics;Manage Robot Stream");
			// Registered under this object's address, by which the destructor finds and removes
			// it; later tests then see the registry without it.
			FactoryRegistry::get().addAlgorithmFactory(std::move(factory), this);
		}
		~ManageAlgorithmOnOffer() { FactoryRegistry::get().removeFactoriesOf(this); }
	};
}

TEST_F(LoadRobotModelControllerTest, UrdfChosenByAbsolutePathFillsInFolderSrdfAndName)
{
	const std::string folder = Testing::ur5eDescriptionFolder();
	// The absolute path is split: the folder goes to Prefix, the URDF field shrinks to
	// "ur5e.urdf", and the SRDF beside it is found.
	choose("URDF", folder + "/ur5e.urdf");
	EXPECT_EQ(shown(), (Shown{"ur5e", folder, "ur5e.urdf", "ur5e.srdf"}));
}

TEST_F(LoadRobotModelControllerTest, SrdfChosenByAbsolutePathFillsInFolderUrdfAndName)
{
	const std::string folder = Testing::ur5eDescriptionFolder();
	choose("SRDF", folder + "/ur5e.srdf");
	EXPECT_EQ(shown(), (Shown{"ur5e", folder, "ur5e.urdf", "ur5e.srdf"}));
}

TEST_F(LoadRobotModelControllerTest, FileChosenAsFolderIsReplacedByItsFolder)
{
	const std::string folder = Testing::ur5eDescriptionFolder();
	// A path to a file is accepted as the folder: Prefix becomes the directory that holds it,
	// which is then searched for both files.
	choose("Prefix", folder + "/ur5e.srdf");
	EXPECT_EQ(shown(), (Shown{"ur5e", folder, "ur5e.urdf", "ur5e.srdf"}));
}

TEST_F(LoadRobotModelControllerTest, ValuesTheUserGaveAreKept)
{
	const std::string folder = Testing::ur5eDescriptionFolder();
	// Name and SRDF are given before the URDF, so only the empty Prefix is left to fill, although
	// the folder holds an ur5e.srdf.
	choose("Name", "My Arm");
	choose("SRDF", "custom.srdf");
	choose("URDF", folder + "/ur5e.urdf");
	EXPECT_EQ(shown(), (Shown{"My Arm", folder, "ur5e.urdf", "custom.srdf"}));

	// With a folder given, an absolute file name is taken as it is.
	choose("URDF", "/elsewhere/other.urdf");
	EXPECT_EQ(shown(), (Shown{"My Arm", folder, "/elsewhere/other.urdf", "custom.srdf"}));
}

TEST_F(LoadRobotModelControllerTest, RelativeFolderIsNeverSearched)
{
	const std::string relative = std::filesystem::relative(Testing::ur5eDescriptionFolder()).string();
	// Makes sure the files can be reached by the relative path, so the empty fields below come
	// from the rule and not from a missing folder.
	ASSERT_TRUE(std::filesystem::exists(relative + "/ur5e.urdf"));
	choose("Prefix", relative);
	EXPECT_EQ(shown(), (Shown{"", relative, "", ""}));
}

TEST_F(LoadRobotModelControllerTest, ExtensionMustMatchExactlyAndTheFirstFileByNameIsTaken)
{
	TemporaryFolder folder;
	// The upper-case extension does not match, and without a URDF the name stays empty as well.
	folder.write("X.URDF", Testing::TinyRobot::urdf());
	folder.write("b.srdf", Testing::TinyRobot::srdf());
	// Written after b.srdf but chosen before it: the order is by name, not by creation.
	folder.write("a.srdf", Testing::TinyRobot::srdf());
	folder.write("c.srdf.bak", Testing::TinyRobot::srdf());
	// A directory with a matching name, sorting before the files; it must not be taken for a URDF.
	std::filesystem::create_directory(folder.file("0.urdf"));
	choose("Prefix", folder.path());
	EXPECT_EQ(shown(), (Shown{"", folder.path(), "", "a.srdf"}));
}

TEST_F(LoadRobotModelControllerTest, ComputeHandsTheStreamToTheApplicationWithItsPanel)
{
	// Must exist before the compute, which opens the new stream's management panel through the
	// registered algorithm.
	ManageAlgorithmOnOffer offer;
	Testing::RecordingApplication application;
	controller.setApplication(&application);
	choose("Name", "N");
	choose("URDF", Testing::ur5eDescriptionFolder() + "/ur5e.urdf");

	// The name "N" becomes the robot type as it stands, and "N Control Stream" as the stream's
	// name.
	controller.onCompute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusSuccess);
	ASSERT_EQ(application.model.size(), 1u);
	auto* stream = dynamic_cast<RobotStateStream*>(application.model.topLevelData().get(0));
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->name(), "N Control Stream");
	EXPECT_EQ(stream->robotType(), "N");

	ASSERT_EQ(application.added.size(), 1u);
	auto* manage = dynamic_cast<ManageRobotStreamAlgorithm*>(application.added[0].get());
	ASSERT_NE(manage, nullptr);
	// The panel must manage the very stream that was added to the model, not a second one.
	EXPECT_EQ(manage->stream(), stream);

	EXPECT_TRUE(application.closed.empty()) << "the algorithm closes at the next turn of the event loop";
	Testing::flushEvents();
	EXPECT_EQ(application.closed, (std::vector<Algorithm*>{&algorithm}));
}

TEST_F(LoadRobotModelControllerTest, FailedComputeAddsNothingAndStillCloses)
{
	ManageAlgorithmOnOffer offer;
	Testing::RecordingApplication application;
	controller.setApplication(&application);
	TemporaryFolder folder;
	// The folder is given first and is empty, so nothing is filled in and the two names below stay
	// relative to it.
	choose("Prefix", folder.path());
	choose("URDF", "absent.urdf");
	choose("SRDF", "absent.srdf");

	Testing::CapturingLogSink log;
	controller.onCompute();
	EXPECT_EQ(algorithm.status(), Algorithm::StatusFailure);
	// The message holds the joined path, folder and file name, which shows how a relative URDF is
	// resolved.
	EXPECT_EQ(log.count("URDF file does not exist: " + folder.file("absent.urdf")), 1);
	EXPECT_EQ(application.model.size(), 0u);
	EXPECT_TRUE(application.added.empty());
	// Closing is deferred after a failure too, so the events must run before the check.
	Testing::flushEvents();
	EXPECT_EQ(application.closed, (std::vector<Algorithm*>{&algorithm}));
}
