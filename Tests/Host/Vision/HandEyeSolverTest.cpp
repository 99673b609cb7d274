// The AX = XB solvers against synthetic samples whose transforms are known: exact data must give
// them back to rounding, noisy data of the reference noise model within the bounds the usual
// Tsai–Lenz / Park–Martin and simultaneous methods are held to, and data that does not
// determine a transform must give none.

#include <Vision/HandEyeSolver.h>

#include <Support/HandEyeScenes.h>
#include <Support/SimultaneousHandEye.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Vantorel;
using Mount = HandEye::Setup;
using HandEye::Solver;

namespace
{
	constexpr double kPi = 3.14159265358979323846;

	struct Errors
	{
		double rotationRad;
		double translationMm;
	};

	Errors errorOf(const Eigen::Isometry3d& estimate, const Eigen::Isometry3d& truth)
	{
		// The angle of truth^-1 · estimate, from the quaternion: independent of the solver's own
		// angle-axis helpers.
		const Eigen::Quaterniond q(truth.linear().transpose() * estimate.linear());
		const double angle = 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
		return {angle, (estimate.translation() - truth.translation()).norm()};
	}

	double translationScale(const Testing::HandEyeScene& scene)
	{
		double scale = std::max(scene.handEye.translation().norm(), scene.fixed.translation().norm());
		for (const auto& robot : scene.robot)
			scale = std::max(scale, robot.topRightCorner<3, 1>().norm());
		return scale;
	}

	std::string nameOf(Mount setup, Solver solver)
	{
		return std::string(setup == Mount::TrackerOnRobot ? "tracker on robot" : "marker on robot") + ", "
			+ (solver == Solver::ClosedForm ? "closed form" : "refined");
	}

	const Mount kSetups[] = {Mount::TrackerOnRobot, Mount::MarkerOnRobot};
	const Solver kSolvers[] = {Solver::ClosedForm, Solver::Refined};
}

TEST(HandEyeSolverTest, ExactSamplesGiveBothTransformsBackToRounding)
{
	for (const Mount setup : kSetups)
		for (const Solver solver : kSolvers)
		{
			std::mt19937_64 random(20261217);
			for (int trial = 0; trial < 20; ++trial)
			{
				SCOPED_TRACE(nameOf(setup, solver) + ", trial " + std::to_string(trial));
				const auto scene = Testing::makeHandEyeScene(random, 10, setup);
				const auto result = HandEye::calibrate(scene.robot, scene.tracker, setup, solver);
				ASSERT_TRUE(result) << result.error();
				const double tolerance = 1e-9 * translationScale(scene);
				const auto x = errorOf(result->handEye, scene.handEye);
				const auto y = errorOf(result->fixed, scene.fixed);
				EXPECT_LE(x.rotationRad, 1e-9);
				EXPECT_LE(x.translationMm, tolerance);
				EXPECT_LE(y.rotationRad, 1e-9);
				EXPECT_LE(y.translationMm, tolerance);
				EXPECT_LE(result->residuals.maxMm, tolerance);
				EXPECT_LE(result->residuals.maxDeg, 1e-9 * 180.0 / kPi);
			}
		}
}

TEST(HandEyeSolverTest, NoisySamplesStayWithinTheReferenceBoundsInEveryTrial)
{
	// 100 seeded trials of 10 poses each per set-up; the closed form must stay within
	// 2e-2 rad and 50 mm, the refinement within 1e-2 rad and 50 mm, in every trial.
	for (const Mount setup : kSetups)
	{
		double sums[2][2] = {};
		double worst[2][2] = {};
		std::mt19937_64 random(4711);
		const int trials = 100;
		for (int trial = 0; trial < trials; ++trial)
		{
			const auto scene = Testing::makeHandEyeScene(random, 10, setup, Testing::referenceNoise());
			for (int s = 0; s < 2; ++s)
			{
				SCOPED_TRACE(nameOf(setup, kSolvers[s]) + ", trial " + std::to_string(trial));
				const auto result = HandEye::calibrate(scene.robot, scene.tracker, setup, kSolvers[s]);
				ASSERT_TRUE(result) << result.error();
				const auto x = errorOf(result->handEye, scene.handEye);
				EXPECT_LE(x.rotationRad, kSolvers[s] == Solver::ClosedForm ? 2e-2 : 1e-2);
				EXPECT_LE(x.translationMm, 50.0);
				sums[s][0] += x.rotationRad;
				sums[s][1] += x.translationMm;
				worst[s][0] = std::max(worst[s][0], x.rotationRad);
				worst[s][1] = std::max(worst[s][1], x.translationMm);
			}
		}
		for (int s = 0; s < 2; ++s)
			std::cout << nameOf(setup, kSolvers[s]) << ": mean error " << sums[s][0] / trials << " rad, " << sums[s][1] / trials
					  << " mm; worst " << worst[s][0] << " rad, " << worst[s][1] << " mm\n";
	}
}

TEST(HandEyeSolverTest, RefinementLowersTheMeanRotationErrorOnNoisySamples)
{
	// What the refinement is for: over many noisy sets it lands closer to the truth on average.
	std::mt19937_64 random(99);
	double closed = 0.0;
	double refined = 0.0;
	for (int trial = 0; trial < 50; ++trial)
	{
		const auto scene = Testing::makeHandEyeScene(random, 10, Mount::TrackerOnRobot, Testing::referenceNoise());
		closed += errorOf(HandEye::calibrate(scene.robot, scene.tracker, Mount::TrackerOnRobot, Solver::ClosedForm)->handEye, scene.handEye).rotationRad;
		refined += errorOf(HandEye::calibrate(scene.robot, scene.tracker, Mount::TrackerOnRobot, Solver::Refined)->handEye, scene.handEye).rotationRad;
	}
	EXPECT_LT(refined, closed);
}

TEST(HandEyeSolverTest, SamplesThatDoNotDetermineTheTransformGiveNoResult)
{
	std::mt19937_64 random(7);
	const auto good = Testing::makeHandEyeScene(random, 6, Mount::TrackerOnRobot);

	// All robot rotations about parallel axes (the z axis of the base): the rotation about that
	// axis is free, whatever the translations.
	auto parallel = good;
	for (std::size_t i = 0; i < parallel.robot.size(); ++i)
	{
		Eigen::Isometry3d robot(parallel.robot[i]);
		robot.linear() = Eigen::AngleAxisd(0.2 + 0.15 * static_cast<double>(i), Eigen::Vector3d::UnitZ()).toRotationMatrix();
		parallel.robot[i] = robot.matrix();
		parallel.tracker[i] = Testing::trackerPoseOf(robot, good.handEye, good.fixed, Mount::TrackerOnRobot).matrix();
	}
	// No rotation at all: only translations.
	auto still = good;
	for (std::size_t i = 0; i < still.robot.size(); ++i)
	{
		Eigen::Isometry3d robot(still.robot[i]);
		robot.linear().setIdentity();
		still.robot[i] = robot.matrix();
		still.tracker[i] = Testing::trackerPoseOf(robot, good.handEye, good.fixed, Mount::TrackerOnRobot).matrix();
	}
	auto notFinite = good;
	notFinite.tracker[3](1, 3) = std::numeric_limits<double>::quiet_NaN();
	auto infinite = good;
	infinite.robot[0](0, 0) = std::numeric_limits<double>::infinity();
	auto scaled = good;
	scaled.robot[2].topLeftCorner<3, 3>() *= 1.01;
	auto mirrored = good;
	mirrored.tracker[4].col(2) *= -1.0;
	auto projective = good;
	projective.tracker[1](3, 0) = 0.5;
	auto unpaired = good;
	unpaired.tracker.pop_back();
	const Testing::HandEyeScene none;
	auto two = good;
	two.robot.resize(2);
	two.tracker.resize(2);

	struct Case
	{
		const char* what;
		const Testing::HandEyeScene& scene;
		const char* expected;
	};
	const Case cases[] = {
		{"no samples", none, "at least 3 samples, got 0"},
		{"two samples", two, "at least 3 samples, got 2"},
		{"parallel axes", parallel, "parallel axes"},
		{"no rotation", still, "hardly turn"},
		{"NaN", notFinite, "Sample 4 of the tracker side holds a value that is not finite"},
		{"infinity", infinite, "Sample 1 of the robot side holds a value that is not finite"},
		{"scaled", scaled, "Sample 3 of the robot side is not a rigid transformation"},
		{"mirrored", mirrored, "Sample 5 of the tracker side is not a rigid transformation"},
		{"projective", projective, "Sample 2 of the tracker side is not a rigid transformation"},
		{"unpaired", unpaired, "must come in pairs"},
	};
	for (const auto& c : cases)
		for (const Mount setup : kSetups)
			for (const Solver solver : kSolvers)
			{
				SCOPED_TRACE(std::string(c.what) + ", " + nameOf(setup, solver));
				const auto result = HandEye::calibrate(c.scene.robot, c.scene.tracker, setup, solver);
				ASSERT_FALSE(result);
				EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
			}

	// The good set itself solves, so the cases above fail for their own fault only.
	EXPECT_TRUE(HandEye::calibrate(good.robot, good.tracker, Mount::TrackerOnRobot, Solver::Refined));
	// A rotation part a little off orthonormal (single-precision rounding) is still a pose.
	auto rounded = good;
	for (auto& pose : rounded.tracker)
		pose = pose.cast<float>().cast<double>();
	EXPECT_TRUE(HandEye::calibrate(rounded.robot, rounded.tracker, Mount::TrackerOnRobot, Solver::Refined));
}

TEST(HandEyeSolverTest, EvaluationSeparatesTheTrueTransformFromOneMovedTwoMillimetres)
{
	for (const Mount setup : kSetups)
		for (const Solver solver : kSolvers)
		{
			SCOPED_TRACE(nameOf(setup, solver));
			std::mt19937_64 random(31);
			const auto scene = Testing::makeHandEyeScene(random, 10, setup);
			const auto exact = HandEye::evaluate(scene.robot, scene.tracker, scene.handEye.matrix(), setup, solver);
			ASSERT_TRUE(exact) << exact.error();
			EXPECT_LE(exact->summary.meanMm, 1e-6);
			EXPECT_LE(exact->summary.maxDeg, 1e-7);
			ASSERT_EQ(exact->errorsMm.size(), 10u);
			EXPECT_LE(errorOf(exact->fixed, scene.fixed).translationMm, 1e-6);

			Eigen::Isometry3d moved = scene.handEye * Eigen::Translation3d(0.0, 0.0, 2.0);
			const auto off = HandEye::evaluate(scene.robot, scene.tracker, moved.matrix(), setup, solver);
			ASSERT_TRUE(off) << off.error();
			EXPECT_GE(off->summary.meanMm, 0.1);
			EXPECT_GE(off->summary.maxMm, off->summary.meanMm);
			double sum = 0.0;
			for (const double e : off->errorsMm)
				sum += e;
			EXPECT_NEAR(off->summary.meanMm, sum / 10.0, 1e-12);
		}
}

TEST(HandEyeSolverTest, EvaluationRefusesTooFewSamplesAndATransformThatIsNotRigid)
{
	std::mt19937_64 random(5);
	const auto scene = Testing::makeHandEyeScene(random, 4, Mount::TrackerOnRobot);
	const std::vector<Eigen::Matrix4d> one{scene.robot.front()};
	const std::vector<Eigen::Matrix4d> oneTracker{scene.tracker.front()};
	const auto tooFew = HandEye::evaluate(one, oneTracker, scene.handEye.matrix(), Mount::TrackerOnRobot, Solver::ClosedForm);
	ASSERT_FALSE(tooFew);
	EXPECT_NE(tooFew.error().find("at least 2 samples, got 1"), std::string::npos) << tooFew.error();

	Eigen::Matrix4d sheared = scene.handEye.matrix();
	sheared(0, 1) += 0.1;
	const auto notRigid = HandEye::evaluate(scene.robot, scene.tracker, sheared, Mount::TrackerOnRobot, Solver::ClosedForm);
	ASSERT_FALSE(notRigid);
	EXPECT_EQ(notRigid.error(), "The hand-eye transform is not a rigid transformation");
	Eigen::Matrix4d nan = scene.handEye.matrix();
	nan(2, 3) = std::nan("");
	EXPECT_FALSE(HandEye::evaluate(scene.robot, scene.tracker, nan, Mount::TrackerOnRobot, Solver::Refined));
}

TEST(HandEyeSolverTest, UnderSmallTiltsTheRefinementIsNoWorseThanTheSimultaneousClosedForm)
{
	// The marker on the robot, the robot turned at most 5 degrees: the motions turn little, so
	// their rotations say little about X's rotation, while their translations still do. The
	// closed form that solves rotation and translation at once uses both and is the one to beat
	// here (the solver's own closed form, from the rotations alone, is far behind: 0.032 rad and
	// 145 mm at 10 poses). Over 100 seeded trials each, the refinement's mean errors must be no
	// larger than that closed form's, in rotation and in translation. Weighting the rotation
	// errors by the closed form's own errors alone, it was 8% worse in rotation at 10 poses and
	// 5% at 20.
	for (const std::size_t poses : {std::size_t(10), std::size_t(20)})
	{
		std::mt19937_64 random(1234 + poses);
		Errors reference{0.0, 0.0};
		Errors refined{0.0, 0.0};
		const int trials = 100;
		for (int trial = 0; trial < trials; ++trial)
		{
			const auto scene = Testing::makeHandEyeScene(random, poses, Mount::MarkerOnRobot, Testing::referenceNoise(), Testing::RobotTurns{0.0, 5.0});
			const auto simultaneous = Testing::simultaneousClosedFormHandEye(scene.robot, scene.tracker, Mount::MarkerOnRobot);
			const auto result = HandEye::calibrate(scene.robot, scene.tracker, Mount::MarkerOnRobot, Solver::Refined);
			ASSERT_TRUE(simultaneous) << "trial " << trial;
			ASSERT_TRUE(result) << "trial " << trial << ": " << result.error();
			const Errors r = errorOf(*simultaneous, scene.handEye);
			const Errors x = errorOf(result->handEye, scene.handEye);
			reference.rotationRad += r.rotationRad / trials;
			reference.translationMm += r.translationMm / trials;
			refined.rotationRad += x.rotationRad / trials;
			refined.translationMm += x.translationMm / trials;
		}
		SCOPED_TRACE(std::to_string(poses) + " poses: simultaneous closed form " + std::to_string(reference.rotationRad) + " rad, "
			+ std::to_string(reference.translationMm) + " mm; refined " + std::to_string(refined.rotationRad) + " rad, "
			+ std::to_string(refined.translationMm) + " mm");
		EXPECT_LE(refined.rotationRad, reference.rotationRad);
		EXPECT_LE(refined.translationMm, reference.translationMm);
	}
}
