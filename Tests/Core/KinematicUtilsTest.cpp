/*
 * Exercises free functions that scale and blend rigid motions, convert poses and joint vectors,
 * compare matrices and raise a thread's priority. The pose tests build both input and expected
 * transform with pose() and compare them through expectPoseNear(), whose tolerance of 0.0 demands
 * an exact match. The matrix tests cover a comparison that switches between relative and absolute
 * error and gives no value for NaN or unequal shapes. The priority test accepts success or
 * failure, as long as the reported result fits the thread's actual policy.
 */
#include "KinematicUtils.h"

#include <kdl/jntarray.hpp>
#include <urdf_model/pose.h>

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <pthread.h>

using namespace Vantorel::Robotics;

namespace
{
	constexpr double kPi = 3.141592653589793;
	constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

	Eigen::Isometry3d pose(const Eigen::Vector3d& translation, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
		result.translation() = translation;
		// AngleAxisd expects a unit axis; normalising here lets callers write {1, 1, 0}.
		result.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		return result;
	}

	void expectPoseNear(const Eigen::Isometry3d& actual, const Eigen::Isometry3d& expected, double tolerance = 1e-12)
	{
		// isApprox is relative to the matrix norm, so a translation of 1000 may be off by about
		// 1e-9 at the default tolerance. The second test is absolute per element. With tolerance
		// 0.0 it can never hold, which leaves exact equality; a NaN fails both.
		EXPECT_TRUE(actual.matrix().isApprox(expected.matrix(), tolerance)
			|| (actual.matrix() - expected.matrix()).cwiseAbs().maxCoeff() < tolerance)
			<< "actual\n" << actual.matrix() << "\nexpected\n" << expected.matrix();
		EXPECT_EQ(actual.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
	}
}

TEST(RigidMotionScaling, DisplacementAndVelocityAreInverseOverTheSameInterval)
{
	const Eigen::Isometry3d velocity = pose({10, 0, 0}, 0.2, Eigen::Vector3d::UnitZ());
	// The interval is in thousandths of the velocity's time unit: 500 gives the factor 0.5, so 10
	// becomes 5 and 0.2 becomes 0.1. computeVelocity divides by the same factor.
	const Eigen::Isometry3d displacement = computeDisplacement(500, velocity);
	expectPoseNear(displacement, pose({5, 0, 0}, 0.1, Eigen::Vector3d::UnitZ()));
	expectPoseNear(computeVelocity(500, displacement), velocity);
}

TEST(RigidMotionScaling, HalfTurnScalesToQuarterTurnAboutTheSameAxis)
{
	// At a half turn the rotation matrix is symmetric, so the differences of its off-diagonal
	// entries no longer reveal the axis. The sign matters too: scaling about -X would give the
	// opposite quarter turn.
	const Eigen::Isometry3d velocity = pose({0, 0, 0}, kPi, Eigen::Vector3d::UnitX());
	expectPoseNear(computeDisplacement(500, velocity), pose({0, 0, 0}, kPi / 2, Eigen::Vector3d::UnitX()));
}

TEST(RigidMotionScaling, ZeroRotationStaysZeroAndTranslationScalesLinearly)
{
	const Eigen::Isometry3d velocity = pose({-4, 8, 2}, 0.0, Eigen::Vector3d::UnitY());
	// A zero rotation has no axis, so the expected pose can name X although the input named Y. The
	// factor is 250 / 1000, which turns -4 into -1.
	expectPoseNear(computeDisplacement(250, velocity), pose({-1, 2, 0.5}, 0.0, Eigen::Vector3d::UnitX()));
}

TEST(ExponentialSmoothing, EndWeightsReturnTheInputsAndNaNGivesIdentity)
{
	const Eigen::Isometry3d a = pose({1, 2, 3}, 0.7, {1, 1, 0});
	const Eigen::Isometry3d b = pose({-5, 0, 9}, 2.1, {0, 1, 1});
	// The weight belongs to the first pose, and the second gets the remainder.
	expectPoseNear(exponentialSmoothing(1.0, a, b), a);
	expectPoseNear(exponentialSmoothing(0.0, a, b), b);

	Eigen::Isometry3d broken = a;
	broken.translation().x() = kNaN;
	// A NaN in either pose or in the weight discards both poses; the intact one is not returned
	// instead.
	expectPoseNear(exponentialSmoothing(0.5, broken, b), Eigen::Isometry3d::Identity(), 0.0);
	expectPoseNear(exponentialSmoothing(0.5, a, broken), Eigen::Isometry3d::Identity(), 0.0);
	expectPoseNear(exponentialSmoothing(kNaN, a, b), Eigen::Isometry3d::Identity(), 0.0);
}

TEST(ExponentialSmoothing, BlendsTranslationsAndComposesRotationsAboutOneAxis)
{
	// Translations blend linearly: 0.25 * 10 = 2.5 and 0.75 * 20 = 15. With a shared axis the
	// order of the two partial rotations does not matter; with different axes it would.
	const Eigen::Isometry3d a = pose({10, 0, 0}, 0.4, Eigen::Vector3d::UnitZ());
	const Eigen::Isometry3d b = pose({0, 20, 0}, 0.8, Eigen::Vector3d::UnitZ());
	// 0.25 of a's angle plus 0.75 of b's: rotations about one axis add up.
	expectPoseNear(exponentialSmoothing(0.25, a, b), pose({2.5, 15, 0}, 0.1 + 0.6, Eigen::Vector3d::UnitZ()));
}

TEST(PoseConversion, TfAndUrdfPosesBecomeMillimetreTransforms)
{
	expectPoseNear(tfPoseToVantorelMatrix({0.1, 0, 0}, {0, 0, 0, 1}), pose({100, 0, 0}, 0, Eigen::Vector3d::UnitX()));

	// x, y, z, w order: a quarter turn about z.
	const double s = std::sqrt(0.5);
	// A quaternion holds the sine and cosine of half the angle, and sqrt(0.5) is both for 45
	// degrees, hence 90 degrees here.
	expectPoseNear(tfPoseToVantorelMatrix({0, -0.25, 1}, {0, 0, s, s}), pose({0, -250, 1000}, kPi / 2, Eigen::Vector3d::UnitZ()));

	urdf::Pose urdfPose;
	urdfPose.position = urdf::Vector3(0.001, 0.002, -0.003);
	urdfPose.rotation = urdf::Rotation(s, 0, 0, s);
	expectPoseNear(urdfPoseToVantorelMatrix(urdfPose), pose({1, 2, -3}, kPi / 2, Eigen::Vector3d::UnitX()));
}

TEST(PoseConversion, QuaternionIsNotNormalised)
{
	// (1, 0, 0, 1) normalised would be a quarter turn about x (entries 0 and -1 below); taken
	// as given, the quaternion-to-matrix formula yields -1 and -2.
	const Eigen::Isometry3d result = tfPoseToVantorelMatrix({0, 0, 0}, {1, 0, 0, 1});
	// Entry (1, 1) is 1 - 2(x² + z²) = -1 and entry (1, 2) is 2(yz - xw) = -2. Callers must pass a
	// unit quaternion to get a rotation.
	EXPECT_DOUBLE_EQ(result.linear()(1, 1), -1.0);
	EXPECT_DOUBLE_EQ(result.linear()(1, 2), -2.0);
}

TEST(JointVectorCopy, CopiesBothWaysAndResizes)
{
	KDL::JntArray array(3);
	array(0) = 0.5;
	array(1) = -1.5;
	array(2) = 2.25;
	// Starts with the wrong size and a filler value, so a missing resize or a leftover element
	// would show.
	Eigen::VectorXd vector(7);
	vector.setConstant(9.0);
	jointArrayToVector(array, vector);
	EXPECT_EQ(vector, Eigen::Vector3d(0.5, -1.5, 2.25));

	const double* storage = vector.data();
	// The changed element proves that the second call copies again into the kept buffer.
	array(1) = 4.0;
	jointArrayToVector(array, vector);
	EXPECT_EQ(vector.data(), storage) << "same size must not reallocate";
	EXPECT_EQ(vector[1], 4.0);

	Eigen::VectorXd longer(5);
	longer << 1, 2, 3, 4, 5;
	vectorToJointArray(longer, array);
	ASSERT_EQ(array.rows(), 5u);
	for (unsigned int i = 0; i < 5; ++i)
		EXPECT_EQ(array(i), i + 1.0);

	// An empty vector is valid input and shrinks the array to no rows.
	vectorToJointArray(Eigen::VectorXd(), array);
	EXPECT_EQ(array.rows(), 0u);
}

TEST(LInfError, AbsoluteNearZeroRelativeOtherwiseAndEmptyForNaN)
{
	Eigen::Matrix2d a;
	a << 1, -4, 2, 3;
	Eigen::Matrix2d b = a;
	// The norm is the largest absolute element, not a row sum. It stays 4 for both matrices while
	// the difference is 0.5, so the relative error is 0.125.
	b(1, 0) = 2.5;

	struct Case
	{
		const char* name;
		Eigen::MatrixXd a;
		Eigen::MatrixXd b;
		// Also decides the kind of error: if either norm lies below it, the difference is not
		// divided. In the 1e-3 row the norms are 4e-3, below 1e-2, so the result is 0.5e-3.
		double tolerance;
		std::optional<double> expected;
	};
	const Eigen::Matrix2d zero = Eigen::Matrix2d::Zero();
	Eigen::Matrix2d withNaN = a;
	withNaN(0, 1) = kNaN;
	const std::vector<Case> cases = {
		{"identical", a, a, 1e-9, 0.0},
		{"relative to the smaller norm", a, b, 1e-9, 0.5 / 4.0},
		{"relative, scaled", 10 * a, 10 * b, 1e-9, 5.0 / 40.0},
		{"zero against anything is absolute", zero, a, 1e-9, 4.0},
		{"anything against zero is absolute", a, zero, 1e-9, 4.0},
		{"tolerance above a norm makes it absolute", 1e-3 * a, 1e-3 * b, 1e-2, 0.5e-3},
		{"NaN in the first", withNaN, a, 1e-9, std::nullopt},
		{"NaN in the second", a, withNaN, 1e-9, std::nullopt},
	};
	for (const Case& c : cases)
	{
		const std::optional<double> error = lInfError(c.a, c.b, c.tolerance);
		// Stops the test on a mismatch, because both optionals are dereferenced below.
		ASSERT_EQ(error.has_value(), c.expected.has_value()) << c.name;
		if (error)
		{
			EXPECT_NEAR(*error, *c.expected, 1e-15) << c.name;
		}
	}
	// No tolerance, however large, makes a NaN matrix equal to another.
	EXPECT_FALSE(lInfErrorAreEqual(withNaN, a, 1e9));
	EXPECT_FALSE(lInfErrorAreEqual(a, withNaN, 1e9));
}

TEST(LInfError, EqualityIsStrictlyBelowTolerance)
{
	Eigen::Matrix2d zero = Eigen::Matrix2d::Zero();
	Eigen::Matrix2d b = zero;
	// 0.25 is exact in binary, so the first check hits the limit itself and not a rounded
	// neighbour.
	b(0, 0) = 0.25;
	// Error 0.25 against a zero matrix is absolute.
	EXPECT_FALSE(lInfErrorAreEqual(zero, b, 0.25));
	EXPECT_TRUE(lInfErrorAreEqual(zero, b, 0.2500001));
	EXPECT_TRUE(lInfErrorAreEqual(b, b, 1e-12));
}

TEST(LInfError, AcceptsBlocksWithOuterStride)
{
	Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
	Eigen::Matrix4d b = a;
	b(3, 3) = 7; // outside the compared block
	// The block's columns lie four doubles apart in the 4x4 storage although each has three rows,
	// so the parameter type must carry an outer stride.
	EXPECT_TRUE(lInfErrorAreEqual(a.topLeftCorner<3, 3>(), b.topLeftCorner<3, 3>(), 1e-12));
	EXPECT_FALSE(lInfErrorAreEqual(a, b, 1e-12));
}

TEST(RealtimePriority, SucceedsWithFifoPolicyOrReportsOnStandardError)
{
	EXPECT_TRUE(hasRealtimeKernel());

	// A thread of its own, so that the test process keeps its normal priority.
	struct Outcome
	{
		bool result;
		int policy;
		int priority;
		std::string errors;
	};
	std::packaged_task<Outcome()> task([] {
		// The capture covers the whole process and ends when the text is fetched, so it encloses
		// just the call under test.
		testing::internal::CaptureStderr();
		const bool result = makeCurrentThreadSoftRealtime();
		Outcome outcome{result, 0, 0, testing::internal::GetCapturedStderr()};
		sched_param parameters{};
		// Asks the system for the real policy, so the returned result is not taken at its word.
		pthread_getschedparam(pthread_self(), &outcome.policy, &parameters);
		outcome.priority = parameters.sched_priority;
		return outcome;
	});
	std::future<Outcome> future = task.get_future();
	std::thread thread(std::move(task));
	thread.join();
	const Outcome outcome = future.get();

	// Both branches are valid, since SCHED_FIFO needs a privilege that the test process may lack.
	if (outcome.result)
	{
		EXPECT_EQ(outcome.policy, SCHED_FIFO);
		EXPECT_EQ(outcome.priority, sched_get_priority_max(SCHED_FIFO));
		EXPECT_EQ(outcome.errors, "");
	}
	else
	{
		EXPECT_NE(outcome.policy, SCHED_FIFO);
		const std::string prefix = "Could not set highest scheduling priority for the current thread\n";
		// Requires at least two characters after the prefix: some reason text and its newline. The
		// last check thus cannot be met by the prefix's own newline.
		ASSERT_GT(outcome.errors.size(), prefix.size() + 1);
		EXPECT_EQ(outcome.errors.substr(0, prefix.size()), prefix);
		EXPECT_EQ(outcome.errors.back(), '\n');
	}
}

TEST(LInfError, MatricesOfDifferentShapesAreNotComparedButReported)
{
	Vantorel::Testing::CapturingLogSink log;
	// Both hold six ones, so comparing element counts or raw storage would find them equal.
	// `longer` shares the row count with `a` and differs in columns alone.
	const Eigen::MatrixXd a = Eigen::MatrixXd::Ones(2, 3);
	const Eigen::MatrixXd b = Eigen::MatrixXd::Ones(3, 2);
	const Eigen::MatrixXd longer = Eigen::MatrixXd::Ones(2, 4);
	EXPECT_FALSE(lInfError(a, b, 1e-9));
	EXPECT_FALSE(lInfError(a, longer, 1e-9));
	EXPECT_FALSE(lInfErrorAreEqual(longer, a, 1e9));
	EXPECT_EQ(log.count("The matrices to compare differ in shape: 2x3 and 3x2"), 1);
	// Shapes appear in argument order, so this message comes from the lInfErrorAreEqual call and
	// not from the one before it.
	EXPECT_EQ(log.count("The matrices to compare differ in shape: 2x4 and 2x3"), 1);
}
