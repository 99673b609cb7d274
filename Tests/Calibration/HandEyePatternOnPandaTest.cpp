// The pattern generator driving the simulated Panda: every default pattern is reachable from
// "ready", patterns run end to end with the synthetic camera, and a stop from another thread
// ends a pattern with the robot standing.

#include "Calibration/HandEyeCalibrationPatternGenerator.h"

#include "Calibration/RecordingSides.h"
#include "Support/Robotics/HandEyeRobotSide.h"
#include "Support/Robotics/SimulatedPanda.h"
#include "Support/Robotics/SyntheticCameraSide.h"
#include "Support/Robotics/SyntheticCameraTrackingStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Testing;
using Vantorel::Robotics::CalibrationSample;
using Generator = Vantorel::Robotics::HandEyeCalibrationPatternGenerator;
using Mode = Generator::DataCaptureMode;
using Pattern = Generator::TranslationPattern;

namespace
{
	constexpr auto kDeadline = std::chrono::minutes(5);

	/// The Panda's joint limits from its public data sheet (radians), not from our model.
	const double kLower[7] = {-2.8973, -1.7628, -2.8973, -3.0718, -2.8973, -0.0175, -2.8973};
	const double kUpper[7] = {2.8973, 1.7628, 2.8973, -0.0698, 2.8973, 3.7525, 2.8973};

	// Takes the rotation left over between the two orientations, aᵀ·b, and returns its angle from
	// 0 to 180 degrees. Translation plays no part and the argument order doesn't matter: an
	// unturned pose against one turned a quarter about z gives 90 either way.
	double degreesBetween(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		return Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle() * 180.0 / M_PI;
	}

	/// The simulated Panda at "ready" with the robot side, two synthetic cameras and a stereo
	/// camera side.
	struct PandaRig
	{
		// Both cameras must run before a pattern starts, since captures read the marker poses they
		// publish. The pattern is anchored at the flange pose the arm has here, so each rig begins
		// its pattern from "ready".
		PandaRig()
			: panda(makeReadyPanda())
			, robot(std::make_shared<HandEyeRobotSide>(*panda))
			, camera1(panda.get(), SyntheticCameraTrackingStream::pandaSetup())
			, camera2(panda.get(), secondCamera())
			, cameras(std::make_shared<SyntheticCameraSide>(&camera1, &camera2))
			, generator(robot, cameras)
		{
			EXPECT_TRUE(camera1.start());
			EXPECT_TRUE(camera2.start());
			start = *robot->lastFlangePose();
			generator.params.calibrationStartingPose = start.matrix();
			generator.params.waitBeforeCaptureMs = 0;
			// The slot holds `this`, so the rig must stay where it was constructed; a copy would
			// leave the samples going to the original.
			connection = generator.sampleAcquired.connect([this](const CalibrationSample& s) { samples.push_back(s); });
		}

		static SyntheticCameraTrackingStream::Setup secondCamera()
		{
			auto setup = SyntheticCameraTrackingStream::pandaSetup();
			// Only the mounting changes, 50 mm along -x, 30 mm along z and 0.05 rad (about 2.9°)
			// about y. The marker's place in the world stays that of the first camera's setup, so
			// both look at the same marker.
			setup.flange_T_camera = Eigen::Translation3d(-50.0, 0.0, 30.0) * Eigen::AngleAxisd(-0.05, Eigen::Vector3d::UnitY());
			return setup;
		}

		// Members are built in this order, and the robot side and cameras need the arm, so it
		// comes first and goes last. `connection` comes last and is therefore let go before the
		// `samples` its slot fills.
		std::unique_ptr<SimulatedPanda> panda;
		std::shared_ptr<HandEyeRobotSide> robot;
		SyntheticCameraTrackingStream camera1, camera2;
		std::shared_ptr<SyntheticCameraSide> cameras;
		Generator generator;
		Eigen::Isometry3d start;
		std::vector<CalibrationSample> samples;
		std::shared_ptr<SignalConnection> connection;
	};
}

TEST(HandEyePatternOnPanda, EveryPoseOfTheDefaultPatternsHasASolutionWithinTheJointLimits)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	HandEyeRobotSide solver(*panda);
	const Eigen::Isometry3d start = *solver.lastFlangePose();
	for (const Pattern pattern : {Pattern::Grid, Pattern::Star, Pattern::Counterbore})
	{
		// The poses come from a robot that goes wherever it is sent.
		auto robot = std::make_shared<RecordingRobot>();
		Generator generator(robot, std::make_shared<RecordingCamera>(Mode::None));
		generator.params.translationPattern = pattern;
		generator.params.dataCaptureMode = Mode::None;
		generator.params.calibrationStartingPose = start.matrix();
		generator.executeCalibrationPattern();
		// Keeps the loop below from passing on an empty or cut-short pattern.
		ASSERT_GE(robot->moves.size(), 13u);
		// Each solution seeds the next solve, beginning at "ready", so the poses are checked in
		// the order the arm would visit them and not as unrelated targets.
		Eigen::VectorXd q = pandaReadyJoints();
		for (std::size_t k = 0; k < robot->moves.size(); ++k)
		{
			const Eigen::Isometry3d& target = robot->moves[k].pose;
			const auto solution = solver.solve(target, q);
			ASSERT_TRUE(solution) << "pattern " << static_cast<int>(pattern) << ", pose " << k;
			for (int j = 0; j < 7; ++j)
			{
				EXPECT_GE((*solution)[j], kLower[j]) << k << ", joint " << j + 1;
				EXPECT_LE((*solution)[j], kUpper[j]) << k << ", joint " << j + 1;
			}
			// Goes back from joints to flange, so a solution counts only if it really lands on the
			// target, within 0.01 mm and 0.01°.
			const Eigen::Isometry3d reached = *solver.flangePoseOf(*solution);
			EXPECT_LT((reached.translation() - target.translation()).norm(), 0.01) << k;
			EXPECT_LT(degreesBetween(reached, target), 0.01) << k;
			q = *solution;
		}
	}
}

TEST(HandEyePatternOnPanda, GridAndCounterboreRunEndToEndWithTheSyntheticCameras)
{
	struct Case
	{
		const char* what;
		Pattern pattern;
		Eigen::Vector3i gridSamples;
		// One number serves for moves, accepted samples and recorded entries. The grid has 2 · 2 ·
		// 2 = 8 points with 4 captures each, hence 32; the counterbore's 13 does not depend on
		// `gridSamples`.
		std::size_t captures;
	};
	const Case cases[] = {
		{"grid of 2 × 2 × 2 with pivots", Pattern::Grid, {2, 2, 2}, 32},
		{"counterbore", Pattern::Counterbore, {5, 5, 5}, 13},
	};
	for (const Case& c : cases)
	{
		PandaRig rig;
		ASSERT_TRUE(rig.panda);
		rig.generator.params.translationPattern = c.pattern;
		rig.generator.params.gridSamples = c.gridSamples;
		rig.generator.executeCalibrationPattern();

		const auto moves = rig.robot->moves();
		ASSERT_EQ(moves.size(), c.captures) << c.what;
		for (const auto& move : moves)
		{
			// Must hold before the pose is dereferenced below.
			ASSERT_TRUE(move.reachedFlange) << c.what;
			EXPECT_TRUE(move.reached) << c.what;
			EXPECT_LT((move.reachedFlange->translation() - move.target.translation()).norm(), 0.1) << c.what;
			EXPECT_LT(degreesBetween(*move.reachedFlange, move.target), 0.05) << c.what;
		}
		ASSERT_EQ(rig.samples.size(), c.captures) << c.what << ": every sample accepted";
		for (const CalibrationSample& s : rig.samples)
		{
			ASSERT_TRUE(s.markerPose2);
			// Written out from the known transforms, not through the camera stream's code.
			const auto& one = rig.camera1.setup();
			const auto& two = rig.camera2.setup();
			// Flange pose times mounting gives the camera in the world; its inverse times the
			// marker in the world gives the marker as the camera sees it. The 1e-9 bound also
			// requires the flange and marker poses of a sample to belong to the same robot state.
			const Eigen::Matrix4d seen1 = (s.flangePose.matrix() * one.flange_T_camera.matrix()).inverse() * one.world_T_marker.matrix();
			const Eigen::Matrix4d seen2 = (s.flangePose.matrix() * two.flange_T_camera.matrix()).inverse() * two.world_T_marker.matrix();
			EXPECT_LT((s.markerPose1.matrix() - seen1).cwiseAbs().maxCoeff(), 1e-9) << c.what;
			EXPECT_LT((s.markerPose2->matrix() - seen2).cwiseAbs().maxCoeff(), 1e-9) << c.what;
		}
		EXPECT_FALSE(rig.panda->isMoving());
		const auto recorded = rig.generator.recordedData();
		ASSERT_EQ(recorded.size(), 4u);
		EXPECT_EQ(dynamic_cast<const TrackingSequence*>(recorded.get(2))->size(), c.captures);
	}
}

TEST(HandEyePatternOnPanda, AStopFromAnotherThreadEndsThePatternWithTheRobotStanding)
{
	PandaRig rig;
	ASSERT_TRUE(rig.panda);
	rig.generator.params.translationPattern = Pattern::Star;
	// While the robot moves for its seventh pose, the pattern's thread waits here until this
	// thread has requested the stop.
	std::promise<void> moving, stopped;
	// Shared, so that the lambda capturing it can be copied; a plain future can only be moved.
	auto stoppedFuture = stopped.get_future().share();
	// Indices count from 0, so 6 is the seventh move. The hook must signal just once, because
	// setting a promise twice throws.
	rig.robot->setMotionStartedHook([&moving, stoppedFuture](int index) {
		if (index != 6)
			return;
		moving.set_value();
		stoppedFuture.wait();
	});
	// Forces a real second thread; a deferred task would not run until someone waited for it.
	auto run = std::async(std::launch::async, [&rig] { rig.generator.executeCalibrationPattern(); });
	ASSERT_EQ(moving.get_future().wait_for(kDeadline), std::future_status::ready);
	rig.generator.requestStop();
	// Released only after the request, so the stop is certain to arrive during the seventh move
	// and not between two moves.
	stopped.set_value();
	ASSERT_EQ(run.wait_for(kDeadline), std::future_status::ready) << "the pattern did not end";
	// Rethrows here anything the pattern threw on its own thread.
	run.get();

	const auto moves = rig.robot->moves();
	// Six finished moves plus the interrupted one.
	ASSERT_EQ(moves.size(), 7u) << "no moveToPose after the request";
	EXPECT_FALSE(moves.back().reached);
	EXPECT_FALSE(rig.panda->isMoving());
	const Eigen::VectorXd standing = rig.panda->jointPositions();
	const auto firstSamples = rig.generator.currentCalibrationSamples();
	// The interrupted seventh pose must not have yielded a sample.
	EXPECT_LT(firstSamples.flangeSamples->size(), 7u);

	rig.robot->setMotionStartedHook(nullptr);
	// The stop request outlasts the run it ended, so it is cleared before the next. The second
	// pattern still starts from the rig's `calibrationStartingPose`, not from where the arm was
	// halted.
	rig.generator.resetStop();
	rig.generator.params.translationPattern = Pattern::Counterbore;
	rig.generator.executeCalibrationPattern();
	const auto second = rig.generator.currentCalibrationSamples();
	// Compares the pointers, not the contents: the first run's samples must stay untouched by the
	// second.
	EXPECT_NE(second.flangeSamples, firstSamples.flangeSamples) << "a new run starts new sample sequences";
	EXPECT_EQ(second.flangeSamples->size(), 13u);
	EXPECT_EQ(second.cameraSamples2->size(), 13u);
	EXPECT_NE(rig.panda->jointPositions(), standing) << "the robot moves again after resetStop";
}
