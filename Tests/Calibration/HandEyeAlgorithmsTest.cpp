// The plug-in's hand-eye algorithms: which selections they accept, the roles they bind the
// streams to, and the settings and names they give the host algorithms.

#include "Calibration/HandEyeCalibrationAlgorithm.h"
#include "Calibration/HandEyeEvaluationAlgorithm.h"
#include "Plugin/RoboticsAlgorithmFactory.h"
#include "RobotTrackingStream.h"

#include <Lib/DataList.h>
#include <Stream/TrackingStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	/// A tracking stream that is not a robot's (a camera, say).
	class CameraStream : public TrackingStream
	{
	public:
		CameraStream() : TrackingStream("Camera") {}
		// Closes while closeImpl still dispatches to this class; in the base destructor the
		// override would be out of reach.
		~CameraStream() override { close(); }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	/// A stream that reports the tracking streams' kind without being one.
	class MasqueradingStream : public Stream
	{
	public:
		// Passes a check of kind() but fails a dynamic_cast to TrackingStream, so it tells apart
		// code that tests the reported kind from code that tests the real type.
		MasqueradingStream() : Stream("Masquerade") {}
		~MasqueradingStream() override { close(); }
		Kind kind() const override { return Kind::TrackingStream; }

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }
	};

	using CreateCompatible = std::function<bool(const DataList&, Algorithm**)>;

	// Lets one table of selections run against both algorithms, whose createCompatible functions
	// share a signature.
	struct Variant
	{
		const char* name;
		CreateCompatible createCompatible;
	};

	const Variant kVariants[] = {
		{"calibration", &HandEyeCalibrationAlgorithm::createCompatible},
		{"evaluation", &HandEyeEvaluationAlgorithm::createCompatible},
	};

	// Runs createCompatible with a slot and hands the result to owner, which must outlive the
	// returned pointer. Null means either a refused selection, with owner left empty, or an
	// algorithm of another base, with owner set; the callers tell these apart by checking owner or
	// by asserting on the pointer.
	LiveHandEyeAlgorithmBase* created(const CreateCompatible& createCompatible, const DataList& data, std::unique_ptr<Algorithm>& owner)
	{
		Algorithm* algorithm = nullptr;
		if (!createCompatible(data, &algorithm))
			return nullptr;
		owner.reset(algorithm);
		return dynamic_cast<LiveHandEyeAlgorithmBase*>(algorithm);
	}
}

// Each selection is tried twice per algorithm, first without a slot as a plain question and then
// with one to create it. Both ways must give the same answer.
TEST(HandEyeAlgorithmsTest, CreateCompatibleBindsTheRobotTrackingStreamAsTheRobotSide)
{
	// The typed null stands for a missing robot state stream; binding looks at the streams
	// themselves, so no arm is needed.
	RobotTrackingStream robot(static_cast<RobotStateStream*>(nullptr), "Robot Tracking Stream");
	RobotTrackingStream secondRobot(static_cast<RobotStateStream*>(nullptr), "Second Robot Tracking Stream");
	CameraStream camera;
	CameraStream secondCamera;
	MasqueradingStream masquerade;
	// Plain data that is no stream at all, for the selections of the right size but the wrong
	// content.
	Data images("Images");

	// A null robotSide marks a selection that must be refused; otherwise the two pointers are the
	// roles expected whatever the order in the list.
	struct Case
	{
		const char* what;
		DataList data;
		TrackingStream* robotSide;
		TrackingStream* trackingSide;
	};
	// Two robots have no camera to settle the roles, so list order decides: with secondRobot
	// listed first, it becomes the robot side and robot the tracked side.
	const std::vector<Case> cases = {
		{"robot first", DataList({&robot, &camera}), &robot, &camera},
		{"robot second: roles swapped into place", DataList({&camera, &robot}), &robot, &camera},
		{"two robots: the first is the robot", DataList({&secondRobot, &robot}), &secondRobot, &robot},
		{"robot and image set", DataList({&robot, &images}), nullptr, nullptr},
		{"image set and robot", DataList({&images, &robot}), nullptr, nullptr},
		{"robot alone", DataList({&robot}), nullptr, nullptr},
		{"three streams", DataList({&robot, &camera, &secondCamera}), nullptr, nullptr},
		{"two cameras", DataList({&camera, &secondCamera}), nullptr, nullptr},
		{"a stream that only claims the kind", DataList({&robot, &masquerade}), nullptr, nullptr},
		{"nothing", DataList(), nullptr, nullptr},
	};
	for (const auto& variant : kVariants)
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(variant.name) + ": " + c.what);
			const bool fits = c.robotSide != nullptr;
			EXPECT_EQ(variant.createCompatible(c.data, nullptr), fits) << "the test without a slot";
			std::unique_ptr<Algorithm> owner;
			LiveHandEyeAlgorithmBase* algorithm = created(variant.createCompatible, c.data, owner);
			if (!fits)
			{
				// A refusal must not leave an algorithm behind in the slot.
				EXPECT_EQ(owner, nullptr);
				continue;
			}
			ASSERT_NE(algorithm, nullptr);
			EXPECT_EQ(algorithm->robotStream(), c.robotSide);
			EXPECT_EQ(algorithm->trackingStream(), c.trackingSide);
			// The value createCompatible sets; an evaluation constructed directly holds 1 instead,
			// as the next test shows.
			EXPECT_EQ(algorithm->solver.value(), 2);
			EXPECT_EQ(algorithm->setup.value(), 0);
		}

	// A slot left empty when the selection does not fit.
	Algorithm* untouched = nullptr;
	// Called directly rather than through created, so that the slot itself can be inspected after
	// the refusal.
	EXPECT_FALSE(HandEyeCalibrationAlgorithm::createCompatible(DataList({&robot}), &untouched));
	EXPECT_EQ(untouched, nullptr);
}

TEST(HandEyeAlgorithmsTest, TheCalibrationNamesItsRecordedDataAndBothTakeTheRefinedSolverForATrackerOnTheRobot)
{
	RobotTrackingStream robot(static_cast<RobotStateStream*>(nullptr), "Robot Tracking Stream");
	CameraStream camera;
	HandEyeCalibrationAlgorithm calibration(&robot, &camera);
	EXPECT_EQ(calibration.robotSamples().name(), "RobotSamples");
	EXPECT_EQ(calibration.trackingSamples().name(), "TrackingSamples");
	EXPECT_EQ(calibration.solver.value(), 2);
	EXPECT_EQ(calibration.setup.value(), 0);
	// The host finds its live calibrations by this base type, so the plug-in's class has to be
	// reachable through it.
	EXPECT_EQ(dynamic_cast<LiveHandEyeCalibrationAlgorithm*>(&calibration), &calibration);

	// Constructed directly, the evaluation keeps the host's settings; createCompatible sets them.
	HandEyeEvaluationAlgorithm evaluation(&robot, &camera);
	// Differs from the 2 expected after createCompatible, which pins the setting to that function
	// and not to the constructor.
	EXPECT_EQ(evaluation.solver.value(), 1);
	EXPECT_EQ(evaluation.setup.value(), 0);
}

TEST(HandEyeAlgorithmsTest, TheFactoryCreatesBothForTwoTrackingStreamsWithTheirDisplayNames)
{
	RobotTrackingStream robot(static_cast<RobotStateStream*>(nullptr), "Robot Tracking Stream");
	CameraStream camera;
	const RoboticsAlgorithmFactory factory;
	// The camera comes first on purpose: robotStream() can equal &robot below only if the factory
	// path also puts the roles in place.
	const DataList selection({&camera, &robot});

	const auto calibration = factory.instantiateAlgorithm("Robotics.HandEyeCalibration", selection);
	ASSERT_NE(dynamic_cast<HandEyeCalibrationAlgorithm*>(calibration.get()), nullptr);
	EXPECT_EQ(calibration->factoryInfo().name, "Hand-eye Calibration");
	EXPECT_EQ(static_cast<HandEyeCalibrationAlgorithm*>(calibration.get())->robotStream(), &robot);

	const auto evaluation = factory.instantiateAlgorithm("Robotics.HandEyeEvaluation", selection);
	ASSERT_NE(dynamic_cast<HandEyeEvaluationAlgorithm*>(evaluation.get()), nullptr);
	EXPECT_EQ(evaluation->factoryInfo().name, "Hand-eye Evaluation");

	// Both are offered for the selection (beside the algorithms that fit every selection).
	std::vector<std::string> offered;
	// rfind with position 0 can match only at the beginning, so this keeps the ids that start with
	// the prefix and passes over the algorithms offered for every selection.
	for (const auto& descriptor : factory.compatibleDescriptors(selection))
		if (descriptor.id.rfind("Robotics.HandEye", 0) == 0)
			offered.push_back(descriptor.id);
	// Compares the order too: calibration is offered before evaluation.
	EXPECT_EQ(offered, (std::vector<std::string>{"Robotics.HandEyeCalibration", "Robotics.HandEyeEvaluation"}));
	// Asking for a known id with an unfitting selection yields null instead of an algorithm
	// without a tracking side.
	EXPECT_EQ(factory.instantiateAlgorithm("Robotics.HandEyeCalibration", DataList({&robot})), nullptr);
}
