// The live hand-eye algorithms on two tracking streams that publish records by hand: pairing
// of the latest records, the refusals that keep bad pairs out, and the computations' statuses.

#include <Vision/LiveHandEyeCalibrationAlgorithm.h>
#include <Vision/LiveHandEyeEvaluationAlgorithm.h>

#include <Support/CapturingLogSink.h>
#include <Support/HandFedTrackingStream.h>
#include <Support/HandEyeScenes.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	using Testing::HandFedTrackingStream;

	// Poses without rotation, made of exact small numbers, can be compared with == after they pass
	// through a stream and a sample list.
	Eigen::Matrix4d translation(double x, double y, double z)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
		return m;
	}

	// Holds the two streams for each test. Being members, they outlive the algorithms that the
	// tests create as locals and connect to them.
	class LiveHandEyeAlgorithmTest : public ::testing::Test
	{
	protected:
		HandFedTrackingStream robot{"Robot Side", {"robot-flange", "robot-effector"}};
		HandFedTrackingStream camera{"Camera", {"marker"}};

		/// Publishes a scene's samples one pair at a time and records each.
		void feed(LiveHandEyeAlgorithmBase& algorithm, const Testing::HandEyeScene& scene)
		{
			// Pairs are stamped 1000/1010, 1100/1110 and so on. The 10 ms within a pair stay below
			// the 50 ms limit, and both sides publish before addSample, so a pose is never matched
			// with one of the previous round.
			std::uint64_t time = 1000;
			for (std::size_t i = 0; i < scene.robot.size(); ++i, time += 100)
			{
				// The scene's pose goes first because an algorithm with no instrument chosen takes
				// the first of each record; the identity only fills the second place.
				robot.publish({scene.robot[i], Eigen::Matrix4d::Identity()}, time);
				camera.publish({scene.tracker[i]}, time + 10);
				ASSERT_TRUE(algorithm.addSample()) << algorithm.message();
			}
		}
	};
}

TEST_F(LiveHandEyeAlgorithmTest, SamplesPairTheLatestPosesOfTheChosenInstruments)
{
	// The stream must be open before the algorithm is constructed, since the default instrument is
	// picked at that point. The camera stays closed to show the other case.
	ASSERT_TRUE(robot.open());
	LiveHandEyeCalibrationAlgorithm algorithm(&robot, &camera);
	EXPECT_EQ(algorithm.robotInstrument.value(), "robot-flange") << "the first instrument of an open stream";
	EXPECT_EQ(algorithm.trackingInstrument.value(), "") << "a closed stream has none yet: the first of each record is taken";
	EXPECT_EQ(algorithm.solver.value(), 1);
	EXPECT_EQ(algorithm.setup.value(), 0);

	int changes = 0;
	algorithm.samplesChanged.connect([&] { ++changes; });
	// Two robot records arrive before the camera's. Only the later one counts, and 120 against 150
	// is 30 ms apart, within the limit.
	robot.publish({translation(1, 0, 0), translation(9, 9, 9)}, 100);
	robot.publish({translation(2, 0, 0), translation(9, 9, 9)}, 120);
	camera.publish({translation(0, 5, 0)}, 150);
	ASSERT_TRUE(algorithm.addSample()) << algorithm.message();

	// No new robot record follows. The instrument is looked up when the sample is added, so the
	// record of time 120 is used again, now with its second pose; the camera's 160 is 40 ms away.
	algorithm.robotInstrument = "robot-effector";
	camera.publish({translation(0, 6, 0)}, 160);
	ASSERT_TRUE(algorithm.addSample()) << algorithm.message();

	ASSERT_EQ(algorithm.sampleCount(), 2u);
	ASSERT_EQ(algorithm.robotSamples().size(), 2u);
	ASSERT_EQ(algorithm.trackingSamples().size(), 2u);
	EXPECT_EQ(algorithm.robotSamples().matrix(0), translation(2, 0, 0)) << "the latest robot record";
	EXPECT_EQ(algorithm.robotSamples().matrix(1), translation(9, 9, 9)) << "the newly chosen instrument";
	EXPECT_EQ(algorithm.trackingSamples().matrix(0), translation(0, 5, 0));
	EXPECT_EQ(algorithm.trackingSamples().matrix(1), translation(0, 6, 0));
	// Each side keeps the time stamp of its own record; the two are not merged into one time for
	// the pair.
	EXPECT_EQ(algorithm.robotSamples().timestamp(0), 120.0);
	EXPECT_EQ(algorithm.trackingSamples().timestamp(1), 160.0);
	EXPECT_EQ(changes, 2);

	// Removal takes the last pair from both lists, so they stay equally long and the first pair
	// remains.
	EXPECT_TRUE(algorithm.removeLastSample());
	EXPECT_EQ(algorithm.sampleCount(), 1u);
	EXPECT_EQ(algorithm.trackingSamples().size(), 1u);
	EXPECT_EQ(algorithm.trackingSamples().matrix(0), translation(0, 5, 0));
	algorithm.clearSamples();
	EXPECT_EQ(algorithm.sampleCount(), 0u);
	EXPECT_TRUE(algorithm.trackingSamples().empty());
	// With nothing left, removal returns false and sends no signal: two additions, one removal and
	// one clearing make the four changes.
	EXPECT_FALSE(algorithm.removeLastSample());
	EXPECT_EQ(changes, 4);
}

TEST_F(LiveHandEyeAlgorithmTest, RefusedSamplesNameTheStreamAndLeaveTheListsAsTheyWere)
{
	Testing::CapturingLogSink log(0);
	struct Case
	{
		const char* what;
		// Runs after the algorithms of a round exist, so that they receive the records it
		// publishes. It gets the algorithm under test to change its settings as well.
		std::function<void(LiveHandEyeCalibrationAlgorithm&)> prepare;
		std::string expected;
	};
	const std::vector<Case> cases = {
		{"nothing from either", [](auto&) {}, "Cannot add a sample: the stream \"Robot Side\" has published nothing yet"},
		{"nothing from the camera", [&](auto&) { robot.publish({translation(1, 0, 0)}, 500); },
			"Cannot add a sample: the stream \"Camera\" has published nothing yet"},
		{"no such camera instrument",
			[&](auto& a) {
				// The name is not checked when it is set; the refusal comes from addSample, once a
				// record is there to search.
				a.trackingInstrument = "other-marker";
				robot.publish({translation(1, 0, 0)}, 500);
				camera.publish({translation(0, 1, 0)}, 500);
			},
			"Cannot add a sample: the stream \"Camera\" has no instrument \"other-marker\""},
		{"no such robot instrument",
			[&](auto& a) {
				a.robotInstrument = "robot-tool";
				robot.publish({translation(1, 0, 0)}, 500);
				camera.publish({translation(0, 1, 0)}, 500);
			},
			"Cannot add a sample: the stream \"Robot Side\" has no instrument \"robot-tool\""},
		{"a record without instruments",
			[&](auto&) {
				robot.publish({translation(1, 0, 0)}, 500);
				// The record is empty and no instrument is chosen, so there is no first one to
				// fall back on. The message has no instrument name to give.
				camera.publish({}, 500);
			},
			"Cannot add a sample: the stream \"Camera\" has no instrument"},
		{"the marker out of sight",
			[&](auto&) {
				robot.publish({translation(1, 0, 0)}, 500);
				// The last argument marks the record's instrument as not active. Its pose is
				// present and in time, yet must not become a sample.
				camera.publish({translation(0, 1, 0)}, 500, false);
			},
			"Cannot add a sample: the instrument \"marker\" of the stream \"Camera\" is not active"},
		{"the camera lags",
			[&](auto&) {
				// 551 − 500 is 51 ms, one past the limit. The message names the stream with the
				// older record as the lagging one, whichever published first.
				camera.publish({translation(0, 1, 0)}, 500);
				robot.publish({translation(1, 0, 0)}, 551);
			},
			"Cannot add a sample: the stream \"Camera\" lags the stream \"Robot Side\" by 51 ms (at most 50 ms)"},
		{"the robot lags",
			[&](auto&) {
				robot.publish({translation(1, 0, 0)}, 500);
				camera.publish({translation(0, 1, 0)}, 700);
			},
			"Cannot add a sample: the stream \"Robot Side\" lags the stream \"Camera\" by 200 ms (at most 50 ms)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// An algorithm holding one good pair (a refusal must leave it alone), and one created
		// after every record so far, which has seen nothing.
		LiveHandEyeCalibrationAlgorithm holding(&robot, &camera);
		// Time stamps start again at 10 in each round, below those of the round before. This works
		// because only the latest records of the two sides are compared with each other.
		robot.publish({translation(7, 0, 0)}, 10);
		camera.publish({translation(0, 7, 0)}, 10);
		ASSERT_TRUE(holding.addSample());
		LiveHandEyeCalibrationAlgorithm fresh(&robot, &camera);
		// Picks the algorithm by the label: rfind at position 0 tests whether it starts with
		// "nothing". Rewording a label can therefore change which algorithm a case runs on.
		auto& subject = std::string(c.what).rfind("nothing", 0) == 0 ? fresh : holding;
		const std::size_t before = subject.sampleCount();
		// Clearing here limits the count below to this one refusal, which must be logged exactly
		// once.
		log.clear();
		c.prepare(subject);
		EXPECT_FALSE(subject.addSample());
		EXPECT_EQ(subject.message(), c.expected);
		EXPECT_EQ(log.count(c.expected), 1);
		EXPECT_EQ(subject.sampleCount(), before);
		EXPECT_EQ(subject.robotSamples().size(), before);
		EXPECT_EQ(subject.trackingSamples().size(), before);
		// Only the algorithm with a pair has a matrix at index 0; the fresh one has no samples to
		// look at.
		if (before == 1)
		{
			EXPECT_EQ(subject.robotSamples().matrix(0), translation(7, 0, 0));
		}
	}

	// 50 ms apart is still one moment.
	LiveHandEyeCalibrationAlgorithm algorithm(&robot, &camera);
	// The limit itself is included: 1050 − 1000 is accepted, while the 51 ms of the case above are
	// not.
	robot.publish({translation(1, 0, 0)}, 1000);
	camera.publish({translation(0, 1, 0)}, 1050);
	EXPECT_TRUE(algorithm.addSample()) << algorithm.message();
}

TEST_F(LiveHandEyeAlgorithmTest, CalibrationSolvesThePairsAndFailsWithoutAMatrixWhenTheyDoNotDetermineIt)
{
	std::mt19937_64 random(12);
	const auto scene = Testing::makeHandEyeScene(random, 8, HandEye::Setup::TrackerOnRobot);
	LiveHandEyeCalibrationAlgorithm algorithm(&robot, &camera);
	algorithm.solver = 2;
	// Before the first computation the status is neither success nor failure.
	EXPECT_EQ(algorithm.status(), Algorithm::StatusUnknown);
	feed(algorithm, scene);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0) << algorithm.message();
	ASSERT_TRUE(algorithm.result());
	// The scene is made without noise, so both transforms must come back almost exactly, not just
	// closely.
	EXPECT_TRUE(algorithm.result()->handEye.isApprox(scene.handEye, 1e-9));
	EXPECT_TRUE(algorithm.result()->fixed.isApprox(scene.fixed, 1e-9));
	EXPECT_NE(algorithm.message().find("Hand-eye calibration from 8 samples"), std::string::npos) << algorithm.message();

	// Down to two samples: status 1, the cause in the message, the earlier result gone.
	Testing::CapturingLogSink log(0);
	// Removing samples computes nothing by itself; the outcome changes only with the next compute,
	// which then finds 2 samples where 3 are needed.
	while (algorithm.sampleCount() > 2)
		algorithm.removeLastSample();
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_FALSE(algorithm.result());
	EXPECT_EQ(algorithm.message(), "Hand-eye calibration failed: Hand-eye calibration needs at least 3 samples, got 2");
	EXPECT_EQ(log.count(algorithm.message()), 1);

	// Motions about one axis only, and a sample that is not a pose: the same, never a matrix.
	auto parallel = scene;
	// Turns of 0.1, 0.2 up to 0.8 rad about y make all motions between samples turn about y too,
	// which leaves the rotation about that axis open. The tracker poses are worked out again from
	// the new robot poses, so the data agree and only the missing directions cause the failure.
	for (std::size_t i = 0; i < parallel.robot.size(); ++i)
	{
		Eigen::Isometry3d pose(parallel.robot[i]);
		pose.linear() = Eigen::AngleAxisd(0.1 * static_cast<double>(i + 1), Eigen::Vector3d::UnitY()).toRotationMatrix();
		parallel.robot[i] = pose.matrix();
		parallel.tracker[i] = Testing::trackerPoseOf(pose, scene.handEye, scene.fixed, HandEye::Setup::TrackerOnRobot).matrix();
	}
	auto notFinite = scene;
	// Index 5 is reported as sample 6, since messages count from one. The pair is accepted by
	// addSample, and the value is found only on computing.
	notFinite.robot[5](2, 3) = std::numeric_limits<double>::quiet_NaN();
	for (const auto& [data, cause] : {std::pair{&parallel, "parallel axes"}, std::pair{&notFinite, "Sample 6 of the robot side holds a value that is not finite"}})
	{
		SCOPED_TRACE(cause);
		// A new algorithm for each data set starts with no samples, so pairs of the earlier scene
		// cannot help to determine the transform.
		LiveHandEyeCalibrationAlgorithm degenerate(&robot, &camera);
		feed(degenerate, *data);
		degenerate.compute();
		EXPECT_EQ(degenerate.status(), 1);
		EXPECT_FALSE(degenerate.result());
		EXPECT_NE(degenerate.message().find(cause), std::string::npos) << degenerate.message();
	}
}

TEST_F(LiveHandEyeAlgorithmTest, SettingsOutOfRangeRefuseTheComputationWithStatusThree)
{
	std::mt19937_64 random(3);
	const auto scene = Testing::makeHandEyeScene(random, 5, HandEye::Setup::TrackerOnRobot);
	struct Case
	{
		int solver;
		int setup;
		const char* expected;
	};
	const Case cases[] = {
		{0, 0, "The setting \"solver\" is 0; it must be 1 (closed form) or 2 (refined)"},
		{3, 0, "The setting \"solver\" is 3; it must be 1 (closed form) or 2 (refined)"},
		{1, -1, "The setting \"setup\" is -1; it must be 0 (tracker on the robot) or 1 (marker on the robot)"},
		{2, 2, "The setting \"setup\" is 2; it must be 0 (tracker on the robot) or 1 (marker on the robot)"},
	};
	LiveHandEyeCalibrationAlgorithm calibration(&robot, &camera);
	LiveHandEyeEvaluationAlgorithm evaluation(&robot, &camera);
	// Both algorithms listen to the same streams, so each sees the records of both feeds. A record
	// becomes a sample only through addSample, which feed calls on its argument alone, hence 5
	// samples each.
	feed(calibration, scene);
	feed(evaluation, scene);
	evaluation.handEyeTransform = scene.handEye.matrix();
	// A successful computation comes first, so that there is a result which the refused ones must
	// drop.
	calibration.compute();
	ASSERT_EQ(calibration.status(), 0);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.expected);
		// The casts give the list one element type. Settings, compute, status and message are
		// reached through the base class, so both algorithms go through the same checks.
		for (LiveHandEyeAlgorithmBase* algorithm : {static_cast<LiveHandEyeAlgorithmBase*>(&calibration), static_cast<LiveHandEyeAlgorithmBase*>(&evaluation)})
		{
			algorithm->solver = c.solver;
			algorithm->setup = c.setup;
			algorithm->compute();
			// Status 3 marks a setting out of range, as opposed to 1 for a computation that ran
			// and failed.
			EXPECT_EQ(algorithm->status(), 3);
			EXPECT_EQ(algorithm->message(), c.expected);
			EXPECT_EQ(algorithm->sampleCount(), 5u) << "the samples stay";
		}
		EXPECT_FALSE(calibration.result()) << "no solve, and no stale result either";
		EXPECT_FALSE(evaluation.result());
	}
}

TEST_F(LiveHandEyeAlgorithmTest, EvaluationReportsThePredictionErrorOfTheGivenTransform)
{
	std::mt19937_64 random(77);
	const auto scene = Testing::makeHandEyeScene(random, 6, HandEye::Setup::MarkerOnRobot);
	LiveHandEyeEvaluationAlgorithm evaluation(&robot, &camera);
	// The value 1 stands for the marker on the robot and must match how the scene was made, or the
	// true transform would not predict the samples.
	evaluation.setup = 1;
	feed(evaluation, scene);
	evaluation.handEyeTransform = scene.handEye.matrix();
	evaluation.compute();
	ASSERT_EQ(evaluation.status(), 0) << evaluation.message();
	ASSERT_TRUE(evaluation.result());
	EXPECT_LE(evaluation.result()->summary.meanMm, 1e-6);
	EXPECT_EQ(evaluation.result()->errorsMm.size(), 6u);

	// Multiplying on the right shifts the transform by 2 mm along its own z axis. The samples stay
	// as they are; compute reads the transform anew each time.
	evaluation.handEyeTransform = (scene.handEye * Eigen::Translation3d(0, 0, 2)).matrix();
	evaluation.compute();
	ASSERT_EQ(evaluation.status(), 0);
	EXPECT_GE(evaluation.result()->summary.meanMm, 0.1);

	Eigen::Matrix4d scaled = scene.handEye.matrix();
	// Doubling the rotation part leaves its columns with length 2, so the matrix is no longer
	// rigid. The failure also has to drop the result of the computation before it.
	scaled.topLeftCorner<3, 3>() *= 2.0;
	evaluation.handEyeTransform = scaled;
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), 1);
	EXPECT_FALSE(evaluation.result());
	EXPECT_EQ(evaluation.message(), "Hand-eye evaluation failed: The hand-eye transform is not a rigid transformation");
}

TEST_F(LiveHandEyeAlgorithmTest, RecordsStopReachingAnAlgorithmOnceItIsGone)
{
	{
		// The inner block ends the algorithm's life while the streams live on. Its connection must
		// go with it, or the next publish would call into a destroyed object.
		LiveHandEyeCalibrationAlgorithm algorithm(&robot, &camera);
		robot.publish({translation(1, 0, 0)}, 1);
	}
	EXPECT_EQ(robot.signalStreamData.connectionCount(), 0u);
	robot.publish({translation(2, 0, 0)}, 2);
}
