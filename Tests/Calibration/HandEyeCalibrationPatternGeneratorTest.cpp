// The hand-eye pattern generator against recording sides: its settings, the geometry of its
// patterns, what each capture does and records, stops, and the settings it refuses.

#include "Calibration/HandEyeCalibrationPatternGenerator.h"

#include "Calibration/RecordingSides.h"

#include <Core/Properties.h>
#include <Lib/DataGroup.h>
#include <Lib/SharedImageSet.h>
#include <Lib/VantorelFile.h>
#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <thread>

using namespace Vantorel;
using namespace Vantorel::Testing;
using Vantorel::Robotics::CalibrationSample;
using Generator = Vantorel::Robotics::HandEyeCalibrationPatternGenerator;
using Mode = Generator::DataCaptureMode;
using Pattern = Generator::TranslationPattern;

namespace
{
	/// A rigid start pose that is not the identity: 30° about z, then 10° about x, at (400, -20, 300) mm.
	Eigen::Matrix4d turnedStart()
	{
		// The x turn is about the axis already turned by the z rotation. With a start that is
		// neither at the origin nor aligned to the axes, an offset applied in the world frame
		// instead of the pose's frame gives a different result.
		Eigen::Isometry3d s = Eigen::Translation3d(400, -20, 300) * Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()) *
			Eigen::AngleAxisd(M_PI / 18, Eigen::Vector3d::UnitX());
		return s.matrix();
	}

	/// A generator on recording sides with no wait before captures.
	struct Rig
	{
		// cameraMode is what the camera side provides and setting is what the generator is asked
		// to capture; the tests let them differ to cover mono capture on a stereo side and the
		// reverse. The signal callback holds this, so a Rig must stay where it was built.
		explicit Rig(Mode cameraMode = Mode::Stereo, Mode setting = Mode::Stereo)
			: robot(std::make_shared<RecordingRobot>())
			, camera(std::make_shared<RecordingCamera>(cameraMode))
			, generator(robot, camera)
		{
			generator.params.waitBeforeCaptureMs = 0;
			generator.params.dataCaptureMode = setting;
			generator.params.calibrationStartingPose = turnedStart();
			connection = generator.sampleAcquired.connect([this](const CalibrationSample& s) { signalled.push_back(s); });
		}

		std::shared_ptr<RecordingRobot> robot;
		std::shared_ptr<RecordingCamera> camera;
		Generator generator;
		std::vector<CalibrationSample> signalled;
		// Declared last and therefore released first, before the vector that its callback appends
		// to.
		std::shared_ptr<SignalConnection> connection;
	};

	// Counts a missing sequence as empty, so that tests can compare sizes without knowing whether
	// the mode created the sequence.
	std::size_t sizeOf(const std::shared_ptr<TrackingSequence>& s) { return s ? s->size() : 0; }
}

// Pins the keys, their order and their labels as they stand, including the irregular ones such as
// "EndEffectorOffset". A renamed key would no longer match the one looked up here.
TEST(HandEyePatternSettings, ThirteenParametersInOrderWithLabelsValuesAndTypes)
{
	Rig rig;
	Properties properties;
	rig.generator.configuration(&properties);
	const std::vector<std::pair<std::string, std::string>> expected = {{"translationPattern", "Translation Pattern"},
		{"gridSizeMm", "Grid Size (Mm)"}, {"gridSamples", "Grid Samples"}, {"translationStep", "Translation Step"},
		{"endEffectorOffset", "EndEffectorOffset"}, {"dataCaptureMode", "CaptureMode"}, {"retryMarkerAttempts", "MarkerCaptureAttempts"},
		{"rotationEnabled", "Rotation Enabled"}, {"pivotEnabled", "Enable Pivot"}, {"rotationStepDeg", "Positive Rotation Step (Deg)"},
		{"negativeRotationStepDeg", "Negative Rotation Step (Deg)"}, {"calibrationStartingPose", "Start Pose"},
		{"waitBeforeCaptureMs", "Wait Before Capture (ms)"}};
	// Stops the test on a wrong count, since the loop indexes paramNames() by the expected table.
	ASSERT_EQ(properties.paramNames().size(), expected.size());
	for (std::size_t i = 0; i < expected.size(); ++i)
	{
		const auto& [key, label] = expected[i];
		EXPECT_EQ(properties.paramNames()[i], key);
		EXPECT_EQ(properties.paramAttribute(key, "label"), label) << key;
		const bool enumeration = key == "translationPattern" || key == "dataCaptureMode";
		// The two enumerations report type 8 and the other eleven parameters type 0.
		EXPECT_EQ(properties.paramType(key), enumeration ? 8 : 0) << key;
		// Checks presence, not value: the attribute must be absent from the other twelve, not
		// merely set to false.
		EXPECT_EQ(properties.paramAttribute(key, "hidden").has_value(), key == "translationStep") << key;
	}
	EXPECT_EQ(properties.paramAttribute("translationPattern", "values"), "Grid,Star,Counterbore");
	EXPECT_EQ(properties.paramAttribute("dataCaptureMode", "values"), "None,Mono,Stereo");
	EXPECT_EQ(properties.paramAttribute("translationStep", "hidden"), "true");

	rig.generator.params.translationPattern = Pattern::Star;
	Properties star;
	// A fresh Properties, so the attribute found below was written by this call and not left over
	// from the first one.
	rig.generator.configuration(&star);
	EXPECT_EQ(star.paramAttribute("translationStep", "hidden"), "true") << "nothing removes the attribute";
}

// Writes one generator's settings to Properties and reads them into a second generator. The
// comparisons are exact, so the text form must carry enough digits for each double to come back
// unchanged.
TEST(HandEyePatternSettings, ConfigurationThenConfigureRestoresAllThirteen)
{
	Rig original;
	auto& p = original.generator.params;
	p.translationPattern = Pattern::Counterbore;
	p.gridSizeMm = Eigen::Vector3d(1.5, 2.25, 3);
	p.gridSamples = Eigen::Vector3i(2, 3, 4);
	p.translationStep = Eigen::Vector3d(7, 8, 9);
	p.endEffectorOffset = Eigen::Vector3d(1, -2, 55.5);
	p.dataCaptureMode = Mode::Mono;
	p.retryMarkerAttempts = 9;
	p.rotationEnabled = false;
	p.pivotEnabled = false;
	p.rotationStepDeg = Eigen::Vector3d(1, 2, 3);
	p.negativeRotationStepDeg = Eigen::Vector3d(-1, -2, -3);
	p.calibrationStartingPose = turnedStart();
	// Like Mono above, this differs from what a new Rig sets (0 ms and Stereo), so the restored
	// generator can hold it only through configure.
	p.waitBeforeCaptureMs = 1234;
	Properties properties;
	original.generator.configuration(&properties);

	Rig restored;
	restored.generator.configure(&properties);
	const auto& q = restored.generator.params;
	EXPECT_EQ(q.translationPattern.value(), Pattern::Counterbore);
	EXPECT_EQ(q.gridSizeMm.value(), p.gridSizeMm.value());
	EXPECT_EQ(q.gridSamples.value(), p.gridSamples.value());
	EXPECT_EQ(q.translationStep.value(), p.translationStep.value());
	EXPECT_EQ(q.endEffectorOffset.value(), p.endEffectorOffset.value());
	EXPECT_EQ(q.dataCaptureMode.value(), Mode::Mono);
	EXPECT_EQ(q.retryMarkerAttempts.value(), 9);
	EXPECT_FALSE(q.rotationEnabled.value());
	EXPECT_FALSE(q.pivotEnabled.value());
	EXPECT_EQ(q.rotationStepDeg.value(), p.rotationStepDeg.value());
	EXPECT_EQ(q.negativeRotationStepDeg.value(), p.negativeRotationStepDeg.value());
	EXPECT_EQ(q.calibrationStartingPose.value(), p.calibrationStartingPose.value()) << "bit for bit through the text";
	EXPECT_EQ(q.waitBeforeCaptureMs.value(), 1234);
}

// The grid is centred on c and spans size, ends included. Five samples over 5 mm leave four gaps
// of 5 / 4 = 1.25 mm, from (7.5, 17.5, 27.5) to (12.5, 22.5, 32.5).
TEST(HandEyePatternGeometry, TranslationGridsByTable)
{
	const Eigen::Vector3d c(10, 20, 30), size(5, 5, 5);
	const auto grid = Generator::generateTranslationGrid(c, size, Eigen::Vector3i(5, 5, 5));
	ASSERT_EQ(grid.size(), 125u);
	EXPECT_TRUE(grid.front().isApprox(c - Eigen::Vector3d::Constant(2.5), 1e-15));
	EXPECT_TRUE(grid.back().isApprox(c + Eigen::Vector3d::Constant(2.5), 1e-15));
	// z innermost, then y, x outermost; 1.25 mm apart.
	EXPECT_TRUE((grid[1] - grid[0]).isApprox(Eigen::Vector3d(0, 0, 1.25), 1e-15));
	// A point's index is 25 times its x step plus 5 times its y step plus its z step, so index 5
	// is one step in y and index 25 one step in x.
	EXPECT_TRUE((grid[5] - grid[0]).isApprox(Eigen::Vector3d(0, 1.25, 0), 1e-15));
	EXPECT_TRUE((grid[25] - grid[0]).isApprox(Eigen::Vector3d(1.25, 0, 0), 1e-15));

	// Sample counts that are zero, negative or too large give an empty grid. An axis with a single
	// sample stays at the centre: for (2, 1, 3) the first point is (7.5, 20, 27.5), with y
	// unmoved.
	struct Case
	{
		Eigen::Vector3i samples;
		std::size_t count;
		// Read only when count is not zero; the empty cases leave it without a meaningful value.
		Eigen::Vector3d first;
	};
	const Case cases[] = {
		{{0, 5, 5}, 0, {}},
		{{5, -1, 5}, 0, {}},
		{{1, 1, 1}, 1, c}, // the centre, not c − s/2
		{{2, 1, 3}, 6, {c.x() - 2.5, c.y(), c.z() - 2.5}},
		{{1000, 1000, 1000}, 0, {}}, // 10⁹ points would take 24 GB
	};
	for (const Case& k : cases)
	{
		const auto points = Generator::generateTranslationGrid(c, size, k.samples);
		// Must be an assertion that ends the test: front() on an empty vector is undefined.
		ASSERT_EQ(points.size(), k.count) << k.samples.transpose();
		if (k.count)
			EXPECT_TRUE(points.front().isApprox(k.first, 1e-15)) << k.samples.transpose();
	}
}

// The order matters as well as the set, because the star pattern walks these vectors one after
// another and its intermediate poses depend on it.
TEST(HandEyePatternGeometry, TwentySixMotionVectorsInOrder)
{
	// Every neighbour of the centre of a 3 × 3 × 3 cube, x slowest and z fastest.
	const Eigen::Vector3i expected[] = {
		{-1, -1, -1}, {-1, -1, 0}, {-1, -1, 1}, {-1, 0, -1}, {-1, 0, 0}, {-1, 0, 1}, {-1, 1, -1}, {-1, 1, 0}, {-1, 1, 1},
		{0, -1, -1}, {0, -1, 0}, {0, -1, 1}, {0, 0, -1}, /* not (0, 0, 0) */ {0, 0, 1}, {0, 1, -1}, {0, 1, 0}, {0, 1, 1},
		{1, -1, -1}, {1, -1, 0}, {1, -1, 1}, {1, 0, -1}, {1, 0, 0}, {1, 0, 1}, {1, 1, -1}, {1, 1, 0}, {1, 1, 1},
	};
	const auto v = Generator::generateMotionVectors();
	// Guards the indexing of the expected table below: 3 · 3 · 3 − 1 = 26 entries.
	ASSERT_EQ(v.size(), std::size(expected));
	for (std::size_t i = 0; i < v.size(); ++i)
		EXPECT_EQ(v[i], expected[i]) << i;
}

// The star adds up the 26 unit vectors one by one. Each vector has its opposite in the list, so
// the sum is zero at the end, and the start plus 26 steps makes 27 capture targets.
TEST(HandEyePatternGeometry, StarReturnsToItsStartAndReachesFurthestAfterThirteenSteps)
{
	Rig rig(Mode::Mono, Mode::Mono);
	rig.generator.params.translationPattern = Pattern::Star;
	rig.generator.params.rotationEnabled = false;
	rig.generator.executeCalibrationPattern();
	// The recording robot keeps moves made for a capture (true) apart from plain moves (false);
	// only the former are the star's points.
	const auto targets = rig.robot->targets(true);
	ASSERT_EQ(targets.size(), 27u);
	const Eigen::Isometry3d s(turnedStart());
	EXPECT_TRUE(targets[0].isApprox(s, 1e-15));
	// A tolerance and not equality, because 26 rounded additions need not cancel exactly.
	EXPECT_LT((targets[26].translation() - s.translation()).norm(), 1e-12);
	// The translation step in force here, since the test does not set translationStep.
	const double step = 5.0;
	// The first step goes along R0 · (−1, −1, −1)/√3.
	const Eigen::Vector3d firstStep = step * s.linear() * Eigen::Vector3d(-1, -1, -1) / std::sqrt(3.0);
	EXPECT_LT((targets[1].translation() - s.translation() - firstStep).norm(), 1e-12);
	std::size_t furthest = 0;
	for (std::size_t k = 0; k < targets.size(); ++k)
	{
		EXPECT_TRUE(targets[k].linear().isApprox(s.linear(), 1e-15)) << "translations only";
		// A strict comparison keeps the earliest of equally distant points.
		if ((targets[k].translation() - s.translation()).norm() > (targets[furthest].translation() - s.translation()).norm())
			furthest = k;
	}
	EXPECT_EQ(furthest, 13u);
	// The first 13 unit vectors (all with a = −1, then (0, −1, ·) and (0, 0, −1)) add up to
	// (−(1 + 2√2 + 4/√3), −(1 + √2), −1): 6.6709... steps.
	const double x = 1 + 2 * std::sqrt(2.0) + 4 / std::sqrt(3.0), y = 1 + std::sqrt(2.0);
	// In numbers: x = 6.138 and y = 2.414 give a length of 6.671 steps, or about 33.35 mm.
	EXPECT_NEAR((targets[13].translation() - s.translation()).norm(), step * std::sqrt(x * x + y * y + 1), 1e-12);
	// Repeats the distance as a literal, so a slip in the formula above would not go unnoticed.
	EXPECT_NEAR((targets[13].translation() - s.translation()).norm() / step, 6.67, 0.005);
}

// The points are checked in the start pose's own frame, where the zigzag is simple: x stays 0, y
// runs in the negative direction and z alternates between two heights.
TEST(HandEyePatternGeometry, CounterboreZigzagsAlongTheStartPosesMinusY)
{
	Rig rig;
	rig.generator.params.translationPattern = Pattern::Counterbore;
	const auto points = rig.generator.getAcquisitionPoints();
	ASSERT_EQ(points.size(), 11u);
	const Eigen::Isometry3d s(turnedStart());
	// Distances along the pose's −y in mm, 1.3208 apart up to rounding in the sixth decimal, which
	// the 1e-12 tolerance makes part of the expectation.
	const double x[] = {0, 1.3208, 2.6416, 3.9624, 5.2832, 6.604001, 7.924801, 9.2456, 10.5664, 11.8872, 13.208};
	for (std::size_t i = 0; i < 11; ++i)
	{
		// For a rotation the transpose is the inverse, so this brings the world offset back into
		// the start pose's frame.
		const Eigen::Vector3d local = s.linear().transpose() * (points[i] - s.translation());
		EXPECT_NEAR(local.x(), 0.0, 1e-12) << i;
		EXPECT_NEAR(local.y(), -x[i], 1e-12) << i;
		// Points with an odd index are raised along the pose's z, those with an even index lie at
		// the start's height.
		EXPECT_NEAR(local.z(), i % 2 ? 1.0922 : 0.0, 1e-12) << i;
	}

	CapturingLogSink log;
	rig.generator.params.translationPattern = Pattern::Star;
	// The star is refused by this query although it can be executed; the caller gets an empty list
	// and one error line.
	EXPECT_TRUE(rig.generator.getAcquisitionPoints().empty());
	ASSERT_EQ(log.count("Acquisition pattern query only supported for grid pattern and predefined shapes"), 1);
	for (const auto& m : log.messages())
		if (m.message.rfind("Acquisition", 0) == 0)
			EXPECT_EQ(m.level, 4);
}

// The expected numbers follow from the patterns. Grid: 125 points · (1 + 3) = 500. Star: the start
// plus 26 points, and with rotations 1 + 26 · 4 = 105. Counterbore: its 11 points and two further
// captures, the last at the start, and rotationEnabled adds none.
TEST(HandEyePatternCapture, CaptureCountsOfThePatterns)
{
	struct Case
	{
		const char* what;
		Pattern pattern;
		bool rotations;
		std::size_t captures;
		// Plain moves without a capture. The star makes one per point, and three more per point
		// when the default rotations are on, hence 26 · 4 = 104.
		std::size_t returns;
	};
	const Case cases[] = {
		{"default grid: a capture and three pivots at each of 125 points", Pattern::Grid, true, 500, 0},
		{"star without rotations", Pattern::Star, false, 27, 26},
		{"star with the default rotations", Pattern::Star, true, 105, 26 * 4},
		{"counterbore", Pattern::Counterbore, true, 13, 0},
	};
	for (const Case& c : cases)
	{
		Rig rig;
		rig.generator.params.translationPattern = c.pattern;
		rig.generator.params.rotationEnabled = c.rotations;
		rig.generator.executeCalibrationPattern();
		EXPECT_EQ(rig.robot->targets(true).size(), c.captures) << c.what;
		EXPECT_EQ(rig.robot->targets(false).size(), c.returns) << c.what;
		// Every capture succeeds here, so the robot's moves, both sides' samples and the signals
		// must agree in number; a difference would mean samples that no longer pair up.
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().flangeSamples), c.captures) << c.what;
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().cameraSamples2), c.captures) << c.what;
		EXPECT_EQ(rig.signalled.size(), c.captures) << c.what;
	}
}

// With pivoting on, the pose swings around a point ahead of it and its translation changes; with
// pivoting off, it turns on the spot. One grid point at the start pose isolates the two motions.
TEST(HandEyePatternCapture, GridPivotsAboutThePivotPointAndRotationsAboutThePose)
{
	Rig rig;
	rig.generator.params.gridSamples = Eigen::Vector3i(1, 1, 1);
	// Only x gets a negative step; a zero step adds no capture, which gives five captures instead
	// of seven. The 4° differ from the positive 5°, so the two directions can be told apart by
	// angle.
	rig.generator.params.negativeRotationStepDeg = Eigen::Vector3d(-4, 0, 0);
	rig.generator.executeCalibrationPattern();
	const auto captures = rig.robot->targets(true);
	ASSERT_EQ(captures.size(), 5u) << "the point, +x, −x, +y, +z";
	const Eigen::Isometry3d s(turnedStart());
	EXPECT_TRUE(captures[0].isApprox(s, 1e-12)) << "one sample per axis captures at the start";
	// The pivot point lies 40.9 mm along the start pose's z axis, expressed here in world
	// coordinates.
	const Eigen::Vector3d pivot = s * Eigen::Vector3d(0, 0, 40.9);
	// s.inverse() * pivot is the point as seen from the start pose. Carrying it along with the
	// captured pose must land on the same world position, which holds only for a rotation about
	// that point.
	for (std::size_t k = 1; k < 5; ++k)
		EXPECT_LT((captures[k] * (s.inverse() * pivot) - pivot).norm(), 1e-9) << "the pivot point stays put: " << k;
	// Index 2 is the negative x pivot, right after the positive one at index 1; the relative
	// rotation removes the start pose and leaves the bare step.
	const Eigen::Isometry3d relative = s.inverse() * captures[2];
	EXPECT_NEAR(Eigen::AngleAxisd(relative.linear()).angle(), 4 * M_PI / 180, 1e-12);
	EXPECT_EQ(rig.robot->targets(false).size(), 2u) << "back to the point before and after the negative pivot";

	Rig rotations;
	rotations.generator.params.gridSamples = Eigen::Vector3i(1, 1, 1);
	rotations.generator.params.pivotEnabled = false;
	rotations.generator.executeCalibrationPattern();
	const auto turned = rotations.robot->targets(true);
	// The point and one positive rotation per axis; no negative step is set in this rig.
	ASSERT_EQ(turned.size(), 4u);
	for (std::size_t k = 1; k < 4; ++k)
	{
		EXPECT_LT((turned[k].translation() - s.translation()).norm(), 1e-12) << k;
		const Eigen::AngleAxisd aa((s.inverse() * turned[k]).linear());
		EXPECT_NEAR(aa.angle(), 5 * M_PI / 180, 1e-12);
		// Capture 1 turns about x, 2 about y and 3 about z, so k − 1 selects the axis component.
		// The absolute value leaves the direction of the turn open.
		EXPECT_NEAR(std::abs(aa.axis()[static_cast<int>(k) - 1]), 1.0, 1e-12) << "about the pose's own axis";
	}
}

// Goes through moveAndCapture alone, one outcome per block. The rules it pins: setup and move
// errors end the capture at once, while a missing marker or pose uses up the attempts, and a
// failed capture stores no sample on either side and sends no signal.
TEST(HandEyePatternCapture, RetriesSamplesAndMessages)
{
	{
		SCOPED_TRACE("three attempts, the camera failing twice");
		Rig rig(Mode::Mono, Mode::Mono);
		rig.generator.params.retryMarkerAttempts = 3;
		// Calls count from 0, so calls 0 and 1 fail and call 2, the third and last attempt,
		// succeeds.
		rig.camera->captureResult = [](int call) { return call >= 2; };
		CapturingLogSink log;
		EXPECT_TRUE(rig.generator.moveAndCapture(Eigen::Isometry3d(Eigen::Translation3d(1, 2, 3))));
		EXPECT_EQ(rig.camera->calls, 3);
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().flangeSamples), 1u);
		EXPECT_EQ(rig.signalled.size(), 1u);
		const OwningDataList recorded = rig.generator.recordedData();
		// Index 2 of the recorded data is the flange sequence. The failed attempts leave no
		// records of their own, so records count captures and not attempts.
		EXPECT_EQ(dynamic_cast<const TrackingSequence*>(recorded.get(2))->size(), 1u) << "one debug record";
		// The wait belongs to the move: it comes once, not again before each of the three
		// attempts.
		EXPECT_EQ(log.count("Waiting 0ms before capture"), 1);
		EXPECT_EQ(log.count("Successfully stored the image data and the robot pose"), 1);
	}
	{
		SCOPED_TRACE("mono on a stereo camera side");
		Rig rig(Mode::Stereo, Mode::Mono);
		EXPECT_TRUE(rig.generator.moveAndCapture(std::nullopt));
		const auto samples = rig.generator.currentCalibrationSamples();
		EXPECT_EQ(sizeOf(samples.cameraSamples1), 1u);
		// The stereo side still provides a second sequence; mono capture leaves it empty instead
		// of null.
		ASSERT_TRUE(samples.cameraSamples2);
		EXPECT_EQ(samples.cameraSamples2->size(), 0u);
		ASSERT_EQ(rig.signalled.size(), 1u);
		EXPECT_FALSE(rig.signalled[0].markerPose2);
		EXPECT_TRUE(rig.robot->moves.empty()) << "no pose: captured where the robot stands";
	}
	{
		SCOPED_TRACE("stereo with the marker in the first camera only");
		Rig rig;
		rig.camera->visible = {true, false};
		CapturingLogSink log;
		// A marker in one camera is not enough for stereo. The first camera's pose must be dropped
		// as well, or the two sample sequences would differ in length.
		EXPECT_FALSE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
		EXPECT_EQ(log.count("Failed to retrieve pose from marker image (second camera stream)"), 5) << "each of the 5 attempts";
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().flangeSamples), 0u);
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().cameraSamples1), 0u);
		EXPECT_TRUE(rig.signalled.empty());
	}
	{
		SCOPED_TRACE("a mono camera side with the default stereo setting");
		Rig rig(Mode::Mono, Mode::Stereo);
		CapturingLogSink log;
		// The mismatch is found before the robot moves, so an unusable setting costs no motion.
		EXPECT_FALSE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
		EXPECT_EQ(log.count("Stereo capture requires cameraSamples1 and cameraSamples2 initialized"), 1);
		EXPECT_TRUE(rig.robot->moves.empty()) << "no move is made";
		EXPECT_EQ(rig.camera->calls, 0);
	}
	{
		SCOPED_TRACE("a failed move, a robot without an effector pose");
		Rig rig;
		rig.robot->moveResult = [](int, bool) { return false; };
		CapturingLogSink log;
		EXPECT_FALSE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
		EXPECT_EQ(log.count("Move operation failed"), 1);
		// After a failed move the arm is not where the sample belongs, so the camera is not asked.
		EXPECT_EQ(rig.camera->calls, 0);
		// An empty function lets moves succeed again, which brings the next capture as far as the
		// effector pose.
		rig.robot->moveResult = nullptr;
		rig.robot->effectorKnown = false;
		EXPECT_FALSE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
		// The effector pose is asked for again in each attempt, five by default, unlike the move,
		// which is not repeated after a failure.
		EXPECT_EQ(log.count("Failed to retrieve last endEffector pose, skipping pose"), 5);
	}
}

// Sample numbers belong to the generator, not to a run: the counterbore's 13 captures take 0 to 12
// and the next run goes on with 13 to 25, even though all of its captures fail.
TEST(HandEyePatternCapture, SampleNumbersStartAtZeroAndRunOnAcrossRuns)
{
	Rig rig;
	rig.generator.params.translationPattern = Pattern::Counterbore;
	CapturingLogSink log;
	rig.generator.executeCalibrationPattern();
	const auto texts = log.texts();
	// The searched text includes the trailing newline, which is part of the logged message.
	const auto first = std::find(texts.begin(), texts.end(), "Sample: 0 Succesfully acquired\n");
	// Needed before the neighbours are read: an iterator at the end must not be dereferenced.
	ASSERT_NE(first, texts.end());
	EXPECT_EQ(*(first - 1), "#########################");
	EXPECT_EQ(*(first + 1), "#########################");
	EXPECT_EQ(log.count("Sample: 12 Succesfully acquired\n"), 1);
	const auto firstSamples = rig.generator.currentCalibrationSamples();

	rig.generator.requestStop();
	// Clears the stop so that the second run can move, but leaves the sample counter alone. The
	// counts below show that each request reaches the robot side once.
	rig.generator.resetStop();
	EXPECT_EQ(rig.robot->stopRequests, 1);
	EXPECT_EQ(rig.robot->resets, 1);
	rig.camera->visible = {false, false};
	// One attempt is enough to make each of the 13 captures fail.
	rig.generator.params.retryMarkerAttempts = 1;
	log.clear();
	rig.generator.executeCalibrationPattern();
	EXPECT_EQ(log.count("Failed to Acquire Sample: 13"), 1);
	EXPECT_EQ(log.count("Failed to Acquire Sample: 25"), 1);
	EXPECT_EQ(firstSamples.flangeSamples->size(), 13u) << "the first run's samples stay with the first run";
	// A new run makes a new sequence instead of clearing the old one, so a caller that kept the
	// first run's samples does not see them change.
	EXPECT_NE(rig.generator.currentCalibrationSamples().flangeSamples, firstSamples.flangeSamples);
}

TEST(HandEyePatternCapture, AStopDuringTheCounterboreSkipsTheFinalCaptureAtTheStart)
{
	Rig rig;
	rig.generator.params.translationPattern = Pattern::Counterbore;
	// Moves are numbered from 0, so the stop arrives during the fifth move, after samples 0 to 3
	// were taken.
	rig.robot->onMove = [&rig](int index, bool) {
		if (index == 4)
			rig.generator.requestStop();
	};
	rig.generator.executeCalibrationPattern();
	const auto captures = rig.robot->targets(true);
	// Without the check for a stop the capture back at the start would follow as a sixth.
	ASSERT_EQ(captures.size(), 5u);
	EXPECT_EQ(rig.robot->movesAfterStop(), 0);
	EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().flangeSamples), 4u) << "the capture whose move saw the stop is not taken";
}

// The moves at risk are those that undo something: the star's return and the way back after a
// rotation or pivot. Each case asks for a stop while a capture move is under way.
TEST(HandEyePatternCapture, NoMoveAfterAStopRequest)
{
	// A stop requested while a capture moves: the star made its return move anyway, and the
	// rotations and pivots their moves back; no move follows a stop now.
	struct Case
	{
		const char* what;
		Pattern pattern;
		bool pivot;
		// Zero-based index of the move during which the stop is requested; that move is still
		// recorded, so stopAtMove + 1 moves are expected in all.
		int stopAtMove;
	};
	const Case cases[] = {
		{"star, during a point's capture", Pattern::Star, false, 1},
		{"star, during a rotation", Pattern::Star, false, 2},
		{"grid rotations", Pattern::Grid, false, 1},
		{"grid pivots with negative steps", Pattern::Grid, true, 1},
	};
	for (const Case& c : cases)
	{
		Rig rig;
		rig.generator.params.translationPattern = c.pattern;
		rig.generator.params.pivotEnabled = c.pivot;
		// Negative steps make the grid move back to its point between turns, which gives the stop
		// a return move to suppress.
		rig.generator.params.negativeRotationStepDeg = Eigen::Vector3d(-5, -5, -5);
		rig.robot->onMove = [&rig, &c](int index, bool) {
			if (index == c.stopAtMove)
				rig.generator.requestStop();
		};
		rig.generator.executeCalibrationPattern();
		EXPECT_EQ(rig.robot->movesAfterStop(), 0) << c.what;
		EXPECT_EQ(static_cast<int>(rig.robot->moves.size()), c.stopAtMove + 1) << c.what;
	}
}

// Rotations are taken about the pose reached by the point's own capture. If that move fails, they
// must be left out, since the only pose at hand would be undefined or the previous point's.
TEST(HandEyePatternCapture, StarRotatesOnlyAboutAPoseReachedInThisCapture)
{
	const Eigen::Isometry3d s(turnedStart());
	{
		SCOPED_TRACE("no capture move ever succeeds");
		Rig rig;
		rig.generator.params.translationPattern = Pattern::Star;
		// Fails the moves made for a capture and lets plain moves through, so the star visits all
		// 27 points but reaches none with a capture.
		rig.robot->moveResult = [](int, bool capture) { return !capture; };
		rig.generator.executeCalibrationPattern();
		EXPECT_EQ(rig.robot->targets(true).size(), 27u) << "no rotations about an undefined pose";
	}
	{
		SCOPED_TRACE("the move to the fifth star point fails");
		Rig rig;
		rig.generator.params.translationPattern = Pattern::Star;
		int captureMoves = 0;
		// The counter advances only for capture moves, because the left operand ends the
		// expression for the others. The failing one is number 18: 1 for the start, 4 · 4 for four
		// points with three rotations each, then the fifth point itself.
		rig.robot->moveResult = [&captureMoves](int, bool capture) { return !capture || ++captureMoves != 1 + 4 * 4 + 1; };
		rig.generator.executeCalibrationPattern();
		const auto targets = rig.robot->targets(true);
		// The failed move is still among the targets; only its three rotations are missing, which
		// leaves 102.
		EXPECT_EQ(targets.size(), 105u - 3u) << "no rotations about the fourth point's stale pose";
		// Every rotated capture lies at the translation of the point it follows.
		for (std::size_t k = 1; k < targets.size(); ++k)
			if (!targets[k].linear().isApprox(s.linear(), 1e-12))
				EXPECT_LT((targets[k].translation() - targets[k - 1].translation()).norm(), 1e-12) << k;
	}
}

// Each case spoils one setting and expects an error that names its key, with no move made.
// Checking everything up front matters because a bad value found halfway would leave the arm
// inside a partly run pattern.
TEST(HandEyePatternCapture, InvalidSettingsAreRefusedBeforeAnyMove)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	Eigen::Matrix4d scaled = turnedStart();
	// The upper-left block becomes twice a rotation: finite, but no longer rigid.
	scaled.topLeftCorner<3, 3>() *= 2.0;
	Eigen::Matrix4d notFinite = turnedStart();
	// The rotation stays valid and only the x translation is NaN, so a check of the rotation alone
	// would let it pass.
	notFinite(0, 3) = nan;
	Eigen::Matrix4d mirrored = turnedStart();
	// The columns stay orthonormal, but the determinant becomes −1. A test of lengths and right
	// angles would accept this; only the handedness rules it out.
	mirrored.col(0) *= -1.0;
	struct Case
	{
		const char* key;
		std::function<void(Generator::CalibrationParameters&)> set;
	};
	// Of the two sample counts at the end, 47 · 47 · 47 = 103823 lies just above the limit of
	// 100000 points, while 46 per axis would give 97336 and fit.
	const Case cases[] = {
		{"gridSizeMm", [&](auto& p) { p.gridSizeMm = Eigen::Vector3d(5, nan, 5); }},
		{"translationStep", [&](auto& p) {
			 // The step is tried with the pattern that uses it.
			 p.translationPattern = Pattern::Star;
			 p.translationStep = Eigen::Vector3d(inf, 5, 5);
		 }},
		{"endEffectorOffset", [&](auto& p) { p.endEffectorOffset = Eigen::Vector3d(0, 0, -inf); }},
		{"rotationStepDeg", [&](auto& p) { p.rotationStepDeg = Eigen::Vector3d(nan, 5, 5); }},
		{"negativeRotationStepDeg", [&](auto& p) { p.negativeRotationStepDeg = Eigen::Vector3d(0, 0, nan); }},
		{"calibrationStartingPose", [&](auto& p) { p.calibrationStartingPose = scaled; }},
		{"calibrationStartingPose", [&](auto& p) { p.calibrationStartingPose = notFinite; }},
		{"calibrationStartingPose", [&](auto& p) {
			 // The starting pose is checked for the counterbore as well as for the grid.
			 p.translationPattern = Pattern::Counterbore;
			 p.calibrationStartingPose = mirrored;
		 }},
		{"gridSamples", [&](auto& p) { p.gridSamples = Eigen::Vector3i(1000, 1000, 1000); }},
		{"gridSamples", [&](auto& p) { p.gridSamples = Eigen::Vector3i(47, 47, 47); }},
	};
	for (const Case& c : cases)
	{
		// A new rig for each case, so that one invalid setting cannot hide another.
		Rig rig;
		c.set(rig.generator.params);
		CapturingLogSink log;
		rig.generator.executeCalibrationPattern();
		EXPECT_TRUE(rig.robot->moves.empty()) << c.key;
		const auto messages = log.messages();
		const auto refusal = std::find_if(messages.begin(), messages.end(),
			[](const LoggedMessage& m) { return m.message.rfind("Invalid calibration settings: ", 0) == 0; });
		ASSERT_NE(refusal, messages.end()) << c.key;
		EXPECT_EQ(refusal->level, 4);
		// The key must follow the prefix directly, so a message that blames a different setting
		// first does not pass.
		EXPECT_EQ(refusal->message.rfind(std::string("Invalid calibration settings: ") + c.key, 0), 0u) << refusal->message;
		// The star is left out because the query gives it an empty list even with valid settings,
		// which would prove nothing here.
		if (rig.generator.params.translationPattern.value() != Pattern::Star)
			EXPECT_TRUE(rig.generator.getAcquisitionPoints().empty()) << c.key;
	}
	Rig largest;
	// 100 · 100 · 10 = 100000, exactly at the limit, so the check must refuse only larger counts.
	largest.generator.params.gridSamples = Eigen::Vector3i(100, 100, 10);
	largest.generator.params.rotationEnabled = false;
	EXPECT_EQ(largest.generator.getAcquisitionPoints().size(), 100000u) << "the limit itself is allowed";
}

// Records and samples are separate: a capture that finds no marker still leaves a record for later
// inspection, while only successful ones become samples. Poses and images must stay equal in
// number, in memory and after a round trip through the file format.
TEST(HandEyePatternRecords, RecordedDataOfMonoAndStereoRunsAndThroughAFile)
{
	for (const Mode mode : {Mode::Mono, Mode::Stereo})
	{
		// The camera side is stereo in both runs, so a single image set in the mono run comes from
		// the setting and not from the hardware side.
		Rig rig(Mode::Stereo, mode);
		rig.generator.params.translationPattern = Pattern::Counterbore;
		// The third capture finds no marker in any attempt: recorded with the cameras' last
		// images, but no sample.
		rig.camera->captureResult = [](int call) { return call < 2 || call > 6; };
		// Calls 0 and 1 serve the first two captures, calls 2 to 6 are the five failing attempts
		// of the third, and from call 7 on each capture succeeds at once.
		rig.generator.executeCalibrationPattern();
		OwningDataList data = rig.generator.recordedData();
		ASSERT_EQ(data.size(), 4u);
		const auto* tracked = dynamic_cast<const DataGroup*>(data.get(0));
		const auto* markers = dynamic_cast<const DataGroup*>(data.get(1));
		const auto* flange = dynamic_cast<const TrackingSequence*>(data.get(2));
		const auto* effector = dynamic_cast<const TrackingSequence*>(data.get(3));
		ASSERT_TRUE(tracked && markers && flange && effector);
		EXPECT_EQ(tracked->name(), "Tracked Camera Images");
		EXPECT_EQ(markers->name(), "Marker Images");
		EXPECT_EQ(flange->name(), "Robot Samples Flange - TSIS");
		EXPECT_EQ(effector->name(), "Robot Samples Effector - TSIS");
		const std::size_t sets = mode == Mode::Stereo ? 2 : 1;
		ASSERT_EQ(tracked->size(), sets);
		ASSERT_EQ(markers->size(), sets);
		// 13 records against 12 samples: the third capture is in the first number only.
		EXPECT_EQ(flange->size(), 13u);
		EXPECT_EQ(sizeOf(rig.generator.currentCalibrationSamples().flangeSamples), 12u);
		for (std::size_t k = 0; k < sets; ++k)
		{
			const auto* set = dynamic_cast<const TrackedSharedImageSet*>(tracked->get(k));
			ASSERT_NE(set, nullptr);
			EXPECT_EQ(set->numTracking(), 2);
			// Images and poses belong together by index, not by time, so the counts checked below
			// must match exactly.
			EXPECT_FALSE(set->useTimestamps());
			EXPECT_EQ(set->size(), flange->size());
			EXPECT_EQ(set->tracking(0)->size(), flange->size());
			// Tracking 1 carries the effector poses alongside the images.
			EXPECT_EQ(set->tracking(1)->matrix(0), effector->matrix(0));
			const auto* markerSet = dynamic_cast<const SharedImageSet*>(markers->get(k));
			ASSERT_NE(markerSet, nullptr);
			EXPECT_EQ(markerSet->size(), flange->size());
			// The second pixel holds the number of the camera that delivered the image, so swapped
			// image sets would show here.
			EXPECT_EQ(set->get(0)->pixels()[1], k) << "camera k's images";
		}

		const std::vector<char> bytes = *VantorelFile::write(data.dataList());
		std::optional<OwningDataList> read = VantorelFile(bytes).load(-1);
		ASSERT_TRUE(read.has_value());
		ASSERT_EQ(read->size(), 4u);
		for (std::size_t i = 0; i < 4; ++i)
			EXPECT_EQ(read->get(i)->name(), data.get(i)->name());
		// Looks at the last set, which in the stereo run is the second camera's.
		const auto* readTracked = dynamic_cast<const TrackedSharedImageSet*>(dynamic_cast<const DataGroup*>(read->get(0))->get(sets - 1));
		const auto* original = dynamic_cast<const TrackedSharedImageSet*>(tracked->get(sets - 1));
		ASSERT_NE(readTracked, nullptr);
		EXPECT_FALSE(readTracked->useTimestamps());
		ASSERT_EQ(readTracked->size(), original->size());
		for (std::size_t i = 0; i < original->size(); ++i)
		{
			EXPECT_EQ(*readTracked->get(i), *original->get(i));
			// 128 bytes are the 16 doubles of a 4 × 4 matrix; comparing them as bytes demands
			// identical bits, not merely equal values.
			EXPECT_EQ(std::memcmp(readTracked->tracking(0)->matrix(i).data(), original->tracking(0)->matrix(i).data(), 128), 0);
		}
	}
	// With capture mode None the robot still visits all 13 counterbore poses, but nothing is
	// recorded.
	Rig none(Mode::Stereo, Mode::None);
	none.generator.params.translationPattern = Pattern::Counterbore;
	none.generator.executeCalibrationPattern();
	EXPECT_EQ(none.robot->targets(true).size(), 13u);
	EXPECT_TRUE(none.generator.recordedData().empty());
}

// A record is kept only when its flange pose and its images are both there. Otherwise image i
// would end up next to the pose of another capture.
TEST(HandEyePatternRecords, ResetStopStartsNewRecordsAndImagesComeOnlyWithTheirPoses)
{
	Rig rig(Mode::Mono, Mode::Mono);
	rig.generator.params.translationPattern = Pattern::Counterbore;
	rig.generator.executeCalibrationPattern();
	// Drops the counterbore's 13 records; without it the grid's poses would be appended to them.
	rig.generator.resetStop();
	rig.generator.params.translationPattern = Pattern::Grid;
	// Two samples in x put the points 2.5 mm either side of the start, while y and z stay at the
	// centre.
	rig.generator.params.gridSamples = Eigen::Vector3i(2, 1, 1);
	rig.generator.params.rotationEnabled = false;
	rig.generator.executeCalibrationPattern();
	OwningDataList data = rig.generator.recordedData();
	const auto* set = dynamic_cast<const TrackedSharedImageSet*>(dynamic_cast<const DataGroup*>(data.get(0))->get(0));
	ASSERT_NE(set, nullptr);
	EXPECT_EQ(set->size(), 2u);
	EXPECT_EQ(dynamic_cast<const TrackingSequence*>(data.get(2))->size(), 2u) << "the poses of this run only";
	// The images belong to the run's poses: the first grid point's pose with its first image.
	const Eigen::Isometry3d s(turnedStart());
	// The first grid point lies at 400 − 2.5 = 397.5 mm in x; a pose left from the counterbore
	// would start at another place.
	EXPECT_NEAR(set->tracking(0)->matrix(0)(0, 3), s.translation().x() - 2.5, 1e-12);

	// A capture without a flange pose leaves neither pose nor image.
	rig.generator.resetStop();
	// A missing flange pose fails the whole capture, unlike the missing images further down.
	rig.robot->flangeKnown = false;
	rig.generator.params.retryMarkerAttempts = 1;
	EXPECT_FALSE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
	rig.robot->flangeKnown = true;
	rig.camera->deliverImages = false;
	EXPECT_TRUE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity())) << "the sample counts; only its record is incomplete";
	rig.camera->deliverImages = true;
	EXPECT_TRUE(rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()));
	OwningDataList after = rig.generator.recordedData();
	const auto* images = dynamic_cast<const TrackedSharedImageSet*>(dynamic_cast<const DataGroup*>(after.get(0))->get(0));
	// Of the three captures only the last had both a pose and images, so each of the sequences
	// holds one entry.
	EXPECT_EQ(images->size(), 1u);
	EXPECT_EQ(dynamic_cast<const TrackingSequence*>(after.get(2))->size(), 1u);
	EXPECT_EQ(dynamic_cast<const SharedImageSet*>(dynamic_cast<const DataGroup*>(after.get(1))->get(0))->size(), 1u);
}

// The wait is far longer than the test's own limit, so the test can pass only if the stop
// interrupts it. It does not matter whether the request arrives just before the wait begins or
// during it; both must end the capture.
TEST(HandEyePatternCapture, TheWaitBeforeACaptureEndsEarlyOnAStop)
{
	Rig rig;
	rig.generator.params.waitBeforeCaptureMs = 600000;
	std::thread stopper;
	// The request comes from a thread of its own, as it would from a user interface, so the move
	// can return and the capture can go on to its wait meanwhile.
	rig.robot->onMove = [&](int, bool) { stopper = std::thread([&rig] { rig.generator.requestStop(); }); };
	// Runs in the background so that the test thread can give up after 60 s instead of sitting
	// through the ten minutes.
	auto run = std::async(std::launch::async, [&rig] { return rig.generator.moveAndCapture(Eigen::Isometry3d::Identity()); });
	ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the ten-minute wait did not end";
	// The thread is started inside the run, so it may be joined only once the run is ready and the
	// assignment to stopper is complete.
	stopper.join();
	EXPECT_FALSE(run.get());
	// An interrupted wait must end the capture, not just shorten the delay before the camera is
	// used.
	EXPECT_EQ(rig.camera->calls, 0);
}
