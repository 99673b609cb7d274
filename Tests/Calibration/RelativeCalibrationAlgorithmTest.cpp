// The relative calibration between a robot pose sequence and a marker pose sequence: inputs,
// the two fits (checked against Eigen's Umeyama estimator and closed forms), the validation
// report, the image path with rendered marker images, and bad input.

#include "Calibration/RelativeCalibrationAlgorithm.h"

#include <Core/Pose.h>
#include <Lib/CameraCalibrationDataComponent.h>
#include <Lib/SharedImageSet.h>
#include <Lib/TrackingSequence.h>
#include <Vision/MarkerDetection.h>

#include <Support/CapturingLogSink.h>
#include <Support/SyntheticMarkerImage.h>
#include <Support/TemporaryFolder.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

using namespace Vantorel;
using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::TemporaryFolder;

namespace
{
	// Tests join this name to the algorithm's output folder to find the report, so it has to equal
	// the name the algorithm writes.
	const std::string kLogName = "relative_calibration_validation_log.txt";

	// Only the upper three rows are filled; the last row 0 0 0 1 comes from the identity. `r` is
	// not checked, so a caller that wants a rigid pose must pass a proper rotation.
	Eigen::Matrix4d poseOf(const Eigen::Matrix3d& r, const Eigen::Vector3d& t)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = r;
		m.topRightCorner<3, 1>() = t;
		return m;
	}

	/// A sequence of poses with the fixed rotation `r` that starts at `start` and moves by
	/// `steps`, each given in the pose's own frame (so that each motion's translation is the
	/// step itself).
	std::unique_ptr<TrackingSequence> walk(const std::string& name, const Eigen::Matrix3d& r, const Eigen::Vector3d& start,
		const std::vector<Eigen::Vector3d>& steps)
	{
		// The start pose counts as a frame, so n steps give n + 1 frames and n motions, and an
		// empty step list gives a single frame.
		auto sequence = std::make_unique<TrackingSequence>(name);
		Eigen::Vector3d position = start;
		sequence->add(poseOf(r, position));
		for (const Eigen::Vector3d& step : steps)
		{
			// The step is turned into the parent frame before it is added. The motion inverse(T_i)
			// * T_(i+1) turns it back by the transpose of `r`, so its translation is the step and
			// its rotation the identity.
			position += r * step;
			sequence->add(poseOf(r, position));
		}
		return sequence;
	}

	// A file that cannot be opened gives an empty string and no error. A check that some text is
	// absent would then pass too, so pair it with one that needs text to be present.
	std::string readFile(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	/// A unit vector uniform over the sphere, drawn from `random`: a normalised Gaussian vector.
	template <int N>
	Eigen::Matrix<double, N, 1> unitGaussian(std::mt19937& random)
	{
		std::normal_distribution<double> gaussian;
		Eigen::Matrix<double, N, 1> v;
		// Draws again while the vector is nearly zero, because dividing by such a norm would give
		// a meaningless direction.
		do
		{
			for (int i = 0; i < N; ++i)
				v[i] = gaussian(random);
		} while (v.norm() < 1e-6);
		return v.normalized();
	}

	/// A rotation uniform over SO(3), drawn from `random`: a unit quaternion uniform over the sphere.
	Eigen::Matrix3d randomRotation(std::mt19937& random)
	{
		const Eigen::Vector4d q = unitGaussian<4>(random);
		// Eigen's constructor takes w first, so q[0] is the scalar part. The order does not affect
		// the distribution, since all four components are drawn alike.
		return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).toRotationMatrix();
	}

	// The angle of the rotation that leads from `a` to `b`. It lies between 0 and 180 degrees
	// whatever the axis, so callers can compare it with an upper bound without taking an absolute
	// value.
	double angleDegrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) { return Eigen::AngleAxisd(a.transpose() * b).angle() * 180.0 / M_PI; }

	/// Motion translations of the marker that span all three directions.
	std::vector<Eigen::Vector3d> spanningSteps()
	{
		// Six steps, so a walk along them has seven frames and 6 is its last valid index.
		return {{30, 0, 0}, {0, 25, 0}, {0, 0, 20}, {-15, 10, 5}, {10, -20, 15}, {-5, -5, -30}};
	}

	/// Scripted detections: entry l is the pose and error frame l gives, or nothing.
	class ScriptedDetection : public MarkerDetection
	{
	public:
		// The script is matched to frames by the order of the calls, not by image content: each
		// detectMarker() call consumes one entry and keeps it for the pose() call that follows.
		explicit ScriptedDetection(std::vector<std::optional<std::pair<Eigen::Matrix4d, double>>> script) : m_script(std::move(script)) {}
		bool detectMarker(const SharedImage&, SharedImage*) override
		{
			// Past the end of the script each call reports no marker, so an empty script stands
			// for a run in which no frame shows one.
			m_current = m_next < m_script.size() ? m_script[m_next] : std::nullopt;
			// The position advances on a miss as well; otherwise a gap in the script would shift
			// the later entries onto the wrong frames.
			++m_next;
			return m_current.has_value();
		}
		// Reads the entry kept by the last detectMarker() call without checking it, so it may be
		// called only after that call returned true. The corner output is left untouched.
		Eigen::Matrix4d pose(double* mre, std::vector<Eigen::Vector2d>*) override
		{
			if (mre)
				*mre = m_current->second;
			return m_current->first;
		}

	private:
		std::vector<std::optional<std::pair<Eigen::Matrix4d, double>>> m_script;
		std::size_t m_next = 0;
		std::optional<std::pair<Eigen::Matrix4d, double>> m_current;
	};

	/// A tracked image set of `images` blank frames, calibrated with `cameraMatrix`, whose
	/// one tracking sequence is `robot`.
	std::unique_ptr<TrackedSharedImageSet> imageSetOf(std::size_t images, std::unique_ptr<TrackingSequence> robot,
		const Eigen::Matrix3d& cameraMatrix = Testing::SyntheticCamera::standard().cameraMatrix)
	{
		// The number of images is independent of the length of `robot`, which lets a test pair
		// four images with three robot frames. The tiny blank images are enough because
		// ScriptedDetection ignores the pixels.
		auto set = std::make_unique<TrackedSharedImageSet>("Camera Frames");
		for (std::size_t i = 0; i < images; ++i)
			set->add(std::make_shared<SharedImage>(4, 4, 1));
		// A null `robot` leaves the set without any tracking sequence.
		if (robot)
			set->addTracking(std::shared_ptr<TrackingSequence>(std::move(robot)));
		// The calibration component is attached whatever the matrix holds, so a test can pass an
		// all-zero matrix and still have the component present.
		set->components().addDataComponent(std::make_unique<CameraCalibrationDataComponent>(cameraMatrix, Testing::SyntheticCamera::standard().distortion));
		return set;
	}

	// The script for a marker that starts 400 mm in front of the camera and moves by `steps`
	// without turning. It has one entry per frame, so one more than there are steps, all with the
	// same reprojection error.
	std::vector<std::optional<std::pair<Eigen::Matrix4d, double>>> markersAlong(const std::vector<Eigen::Vector3d>& steps, double error = 0.1)
	{
		std::vector<std::optional<std::pair<Eigen::Matrix4d, double>>> script;
		const auto marker = walk("", Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 400), steps);
		for (std::size_t i = 0; i < marker->size(); ++i)
			script.emplace_back(std::make_pair(marker->matrix(i), error));
		return script;
	}

	// The algorithm receives the address of `set`, so the caller keeps the set alive for as long
	// as the algorithm is used.
	std::unique_ptr<RelativeCalibrationAlgorithm> scripted(TrackedSharedImageSet& set,
		std::vector<std::optional<std::pair<Eigen::Matrix4d, double>>> script)
	{
		auto algorithm = std::make_unique<RelativeCalibrationAlgorithm>(&set);
		// The lambda owns a copy of the script and hands a fresh copy to each detector it makes,
		// so each new detector starts again at entry 0.
		algorithm->setDetectorFactory([script] { return std::make_unique<ScriptedDetection>(script); });
		return algorithm;
	}
}

TEST(RelativeCalibrationAlgorithmTest, CreateCompatibleTakesTwoSequencesOrOneTrackedImageSet)
{
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps());
	auto marker = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps());
	auto third = walk("third", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps());

	// A null second argument only asks whether the data fits; no algorithm is handed back.
	EXPECT_FALSE(RelativeCalibrationAlgorithm::createCompatible(DataList(), nullptr));
	EXPECT_FALSE(RelativeCalibrationAlgorithm::createCompatible(DataList({robot.get(), marker.get(), third.get()}), nullptr));
	EXPECT_FALSE(RelativeCalibrationAlgorithm::createCompatible(DataList({robot.get()}), nullptr));

	// The first listed sequence is the robot's, whatever its content.
	Algorithm* created = nullptr;
	ASSERT_TRUE(RelativeCalibrationAlgorithm::createCompatible(DataList({marker.get(), robot.get()}), &created));
	// createCompatible() hands over a raw pointer, and the caller owns it from here on.
	std::unique_ptr<Algorithm> algorithm(created);
	ASSERT_NE(dynamic_cast<RelativeCalibrationAlgorithm*>(algorithm.get()), nullptr);
	// With two loose sequences there is no image set whose tracking streams could be chosen from,
	// so the stream parameter is hidden.
	EXPECT_EQ(algorithm->parameter("imageTrackingStream")->attribute("hidden"), std::optional<std::string>("true"));
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 0);
	OwningDataList output = algorithm->takeOutput();
	ASSERT_EQ(output.size(), 2u);
	EXPECT_EQ(output.get(0)->name(), "Robot_Poses_in_Robot_Base_Frame");
	EXPECT_EQ(output.get(1)->name(), "Marker_Poses_in_Camera_Frame");
	EXPECT_EQ(dynamic_cast<TrackingSequence*>(output.get(0))->matrix(6), marker->matrix(6));

	// A tracked image set with a selected sequence, a loose sequence beside it ignored.
	auto set = imageSetOf(7, walk("flange", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps()));
	// A second tracking sequence makes indices 0 and 1 valid, which is where the expected maximum
	// of "1" below comes from.
	set->addTracking(std::make_shared<TrackingSequence>("effector"));
	created = nullptr;
	ASSERT_TRUE(RelativeCalibrationAlgorithm::createCompatible(DataList({set.get(), third.get()}), &created));
	algorithm.reset(created);
	EXPECT_EQ(algorithm->parameter("imageTrackingStream")->attribute("min"), std::optional<std::string>("0"));
	EXPECT_EQ(algorithm->parameter("imageTrackingStream")->attribute("max"), std::optional<std::string>("1"));
	EXPECT_EQ(algorithm->parameter("imageTrackingStream")->attribute("hidden"), std::nullopt);

	SharedImageSet untracked("plain");
	EXPECT_FALSE(RelativeCalibrationAlgorithm::createCompatible(DataList({&untracked}), nullptr));
	TrackedSharedImageSet bare("bare");
	// Runs the refusal once as a mere query and once with a slot for the result. Both have to log
	// the message, and the slot has to stay null.
	for (Algorithm** slot : {static_cast<Algorithm**>(nullptr), &created})
	{
		// A new sink for each pass, so that the count of 1 below belongs to a single call.
		CapturingLogSink log;
		created = nullptr;
		EXPECT_FALSE(RelativeCalibrationAlgorithm::createCompatible(DataList({&bare}), slot));
		EXPECT_EQ(created, nullptr);
		ASSERT_EQ(log.count("The images do not contain tracking sequence"), 1);
		for (const auto& message : log.messages())
			if (message.message == "The images do not contain tracking sequence")
				EXPECT_EQ(message.level, 3);
	}
}

// Builds robot motions as an exact similarity of the marker motions and expects the fits to return
// the numbers that went in. The random cases use a fixed seed, so each run tests the same
// rotations and scales.
TEST(RelativeCalibrationAlgorithmTest, NoiseFreeTranslationsGiveScaleRotationAndTranslationExactly)
{
	std::mt19937 random(3);
	struct Case
	{
		const char* name;
		double scale;
		Eigen::Matrix3d rotation;
	};
	std::vector<Case> cases{{"s = 2, R = I", 2.0, Eigen::Matrix3d::Identity()},
		{"R = 90 degrees about z", 1.0, Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix()}};
	std::uniform_real_distribution<double> scales(0.5, 2.0);
	for (int i = 0; i < 5; ++i)
		cases.push_back({"random", scales(random), randomRotation(random)});

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Robot motions a = s R b, whatever fixed orientation each sequence holds.
		std::vector<Eigen::Vector3d> robotSteps;
		for (const auto& b : spanningSteps())
			robotSteps.push_back(c.scale * c.rotation * b);
		// The two walks hold different fixed orientations on purpose. These cancel in the relative
		// motions, so a fit that used the absolute positions would miss the expected rotation.
		auto robot = walk("robot", Pose::eulerToMat(Eigen::Vector3d(180, 10, 30)), Eigen::Vector3d(400, 0, 300), robotSteps);
		auto marker = walk("marker", Pose::eulerToMat(Eigen::Vector3d(-20, 40, 5)), Eigen::Vector3d(0, 0, 500), spanningSteps());
		RelativeCalibrationAlgorithm algorithm(robot.get(), marker.get());
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		EXPECT_NEAR(algorithm.relativeScale(), c.scale, 1e-9 * c.scale);
		const Eigen::Isometry3d procrustes = algorithm.calibrationResult(false);
		EXPECT_LT(angleDegrees(procrustes.linear(), c.rotation) * M_PI / 180.0, 1e-9);
		// The model a = s R b has no offset, so mean(a) - s R mean(b) is zero.
		EXPECT_LT(procrustes.translation().norm(), 1e-9);
		// The determinant of s R would be s cubed, so 8 for the case s = 2.
		EXPECT_NEAR(procrustes.linear().determinant(), 1.0, 1e-12) << "R, not s R";
		const Eigen::Isometry3d rigid = algorithm.calibrationResult(true);
		// Only the rotation is compared here. Without a scale the rigid translation is mean(a) - R
		// mean(b), which is in general not zero when s differs from 1.
		EXPECT_LT(angleDegrees(rigid.linear(), c.rotation) * M_PI / 180.0, 1e-9) << "the rigid fit finds the same rotation";
	}
}

// Flipping z makes the best orthogonal map the reflection diag(1, 1, -1) with determinant -1. A
// fit that skips the sign correction would return it, so both fits are checked for determinant +1
// as well as for orthonormal columns.
TEST(RelativeCalibrationAlgorithmTest, MirroredMotionsStillGiveProperRotations)
{
	std::vector<Eigen::Vector3d> mirrored;
	for (const auto& b : spanningSteps())
		mirrored.emplace_back(b.x(), b.y(), -b.z());
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), mirrored);
	auto marker = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps());
	RelativeCalibrationAlgorithm algorithm(robot.get(), marker.get());
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	for (bool rigid : {false, true})
	{
		const Eigen::Matrix3d r = algorithm.calibrationResult(rigid).linear();
		EXPECT_NEAR(r.determinant(), 1.0, 1e-9);
		EXPECT_LT((r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-9);
	}
}

// Compares both fits with Eigen's estimator on 100 random set-ups of 100 motions each. The tight
// bounds per trial test the arithmetic; the wide bounds at the end test how far noise pulls the
// result from the true rotation and scale.
TEST(RelativeCalibrationAlgorithmTest, WithNoiseBothFitsEqualUmeyamasEstimatorAndStayClose)
{
	CapturingLogSink quiet(3);
	std::mt19937 random(2026);
	std::normal_distribution<double> noise(0.0, 0.1);
	std::uniform_real_distribution<double> lengths(20.0, 50.0);
	std::uniform_real_distribution<double> scales(0.5, 2.0);
	double worstAngle = 0.0, worstScale = 0.0;
	for (int trial = 0; trial < 100; ++trial)
	{
		const double s = scales(random);
		const Eigen::Matrix3d r = randomRotation(random);
		const Eigen::Matrix3d robotOrientation = randomRotation(random);
		const Eigen::Matrix3d markerOrientation = randomRotation(random);
		TrackingSequence robot("robot"), marker("marker");
		Eigen::Vector3d p(300, 0, 400), q(0, 0, 500);
		// Noise with a standard deviation of 0.1 mm per axis goes onto the position only. The
		// orientation stays exact, so the motions remain pure translations.
		const auto noisy = [&](const Eigen::Matrix3d& o, const Eigen::Vector3d& t) {
			return poseOf(o, t + Eigen::Vector3d(noise(random), noise(random), noise(random)));
		};
		robot.add(noisy(robotOrientation, p));
		marker.add(noisy(markerOrientation, q));
		for (int i = 0; i < 100; ++i)
		{
			// A uniformly random direction with a length of 20 to 50 mm, well above the noise.
			const Eigen::Vector3d a = unitGaussian<3>(random) * lengths(random);
			// The true positions `p` and `q` are accumulated without noise, and only the stored
			// copies are disturbed. The errors therefore do not add up along the walk.
			p += robotOrientation * a;
			// Inverts a = s R b to b = R^T a / s, then turns that step from the marker's own frame
			// into its parent frame.
			q += markerOrientation * (r.transpose() * a / s);
			robot.add(noisy(robotOrientation, p));
			marker.add(noisy(markerOrientation, q));
		}
		RelativeCalibrationAlgorithm algorithm(&robot, &marker);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);

		// The same motion translations, formed independently, into Eigen's estimator.
		Eigen::Matrix3Xd a(3, 100), b(3, 100);
		for (int i = 0; i < 100; ++i)
		{
			// 101 frames give 100 motions, so i + 1 reaches at most index 100.
			const Eigen::Matrix4d da = robot.matrix(i).inverse() * robot.matrix(i + 1);
			const Eigen::Matrix4d db = marker.matrix(i).inverse() * marker.matrix(i + 1);
			a.col(i) = da.topRightCorner<3, 1>();
			b.col(i) = db.topRightCorner<3, 1>();
		}
		// The source points come first and the target points second, so the result maps marker
		// motions `b` onto robot motions `a`. Swapping them would give the inverse scale and
		// rotation.
		const Eigen::Matrix4d scaled = Eigen::umeyama(b, a, true);
		const Eigen::Matrix4d rigid = Eigen::umeyama(b, a, false);
		const Eigen::Isometry3d procrustes = algorithm.calibrationResult(false);
		// Eigen folds the scale into the upper left block, while the algorithm keeps it apart, so
		// the two are multiplied before the comparison.
		EXPECT_LT((algorithm.relativeScale() * procrustes.linear() - scaled.topLeftCorner<3, 3>()).cwiseAbs().maxCoeff(), 1e-9) << trial;
		EXPECT_LT((procrustes.translation() - scaled.topRightCorner<3, 1>()).cwiseAbs().maxCoeff(), 1e-9) << trial;
		EXPECT_LT((algorithm.calibrationResult(true).matrix() - rigid).cwiseAbs().maxCoeff(), 1e-9) << trial;
		worstAngle = std::max(worstAngle, angleDegrees(procrustes.linear(), r));
		worstScale = std::max(worstScale, std::abs(algorithm.relativeScale() / s - 1.0));
	}
	// The worst trial counts, not the mean: at most 0.3 degrees of rotation error and 0.4 percent
	// of scale error.
	EXPECT_LE(worstAngle, 0.3);
	EXPECT_LE(worstScale, 0.004);
}

TEST(RelativeCalibrationAlgorithmTest, ErrorStatisticsTakeTheUpperMiddleAsMedian)
{
	// Sorted, the values are 1 and 3, and the element at index 2 / 2 = 1 is 3 where averaging
	// would give 2. The rmse is sqrt((9 + 1) / 2) = 2.23607.
	const ErrorStatistics s = ErrorStatistics::of({3.0, 1.0});
	std::ostringstream line;
	line << "Abs error: mean=" << s.mean << " mm" << "  rmse=" << s.rmse << " mm" << "  median=" << s.median << " mm" << "  max=" << s.max << " mm";
	EXPECT_EQ(line.str(), "Abs error: mean=2 mm  rmse=2.23607 mm  median=3 mm  max=3 mm");
	// Empty input must give zeros, not a division by zero. A NaN in one of the four fields would
	// carry into the sum and fail the comparison.
	const ErrorStatistics none = ErrorStatistics::of({});
	EXPECT_EQ(none.mean + none.rmse + none.median + none.max, 0.0);
}

namespace
{
	/// Three motions with s = 2, R = I that the fits reproduce exactly (integer lengths, a
	/// diagonal cross-covariance), so that every number of the report is known.
	struct ExactThreeMotions
	{
		// The marker steps are 18, 18 and 15 long, the robot steps 36, 36 and 30. Centred on their
		// mean (-5, -12, 0) the marker steps are (-7, 0, -6), (-7, 0, 6) and (14, 0, 0), so the
		// products of x and z cancel. They span only the x-z plane; the demand for a proper
		// rotation settles the third axis.
		ExactThreeMotions()
			: marker(walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), {{-12, -12, -6}, {-12, -12, 6}, {9, -12, 0}}))
			, robot(walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), {{-24, -24, -12}, {-24, -24, 12}, {18, -24, 0}}))
		{
		}
		std::unique_ptr<TrackingSequence> marker;
		std::unique_ptr<TrackingSequence> robot;
	};

	// Expected text for one motion, with `a` and `an` for the robot and `b` and `bn` for the
	// marker. The prediction repeats `a` because the fit is exact, which also makes the errors
	// zero. The block ends without a newline, so the next one follows directly on its last row of
	// dashes.
	std::string block(int i, const std::string& a, const std::string& b, const std::string& an, const std::string& bn)
	{
		return "---------------------------------------\n"
			   "Motion " + std::to_string(i) + " to " + std::to_string(i + 1) + "\n"
			   " --- ts1DeltaMotion=[ " + a + " ]---\n"
			   " --- predDeltaMotion=[ " + a + " ]---\n"
			   " --- ts2DeltaMotion=[ " + b + " ]---\n"
			   " --- |ts1Norm|= " + an + " ---\n --- |predNorm|= " + an + " ---\n"
			   "--- |ts2Norm|= " + bn + " ---\n"
			   "--- |absError|= 0 mm ---\n"
			   "--- relativeAngle= 0 %\n"
			   "--- angleError= 0 deg ---\n"
			   "---------------------------------------";
	}

	// Compared character by character, so spelling, spacing and Eigen's padding all count: a
	// matrix containing -12 is printed with columns three characters wide. The rigid translation
	// is mean(a) - mean(b) = (-10, -24, 0) - (-5, -12, 0) = (-5, -12, 0), and with a zero
	// Procrustes translation the last difference shows 5 and 12.
	const std::string kGoldenReport = block(0, "-24, -24, -12", "-12, -12, -6", "36", "18") + block(1, "-24, -24, 12", "-12, -12, 6", "36", "18") +
		block(2, "18, -24, 0", "9, -12, 0", "30", "15") +
		"\n"
		"Validation summary \n"
		"Abs error: mean=0 mm  rmse=0 mm  median=0 mm  max=0 mm\n"
		"Rel error: mean=0 %  median=0 %\n"
		"Dir error: mean=0 deg  median=0 deg\n"
		"Per-axis MAE (|ex|,|ey|,|ez|) mm = 0, 0, 0\n"
		"---------------------------------------\n"
		"Relative Calibration Procutres [Scale]: 2\n"
		"Relative Calibration Procutres [Matrix]: \n"
		"1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
		"Relative Calibration Rigid [Matrix]: \n"
		"  1   0   0  -5\n  0   1   0 -12\n  0   0   1   0\n  0   0   0   1\n"
		"Scaled Procutres vs Rigid Transformation (per member abs) difference \n"
		" 0  0  0  5\n 0  0  0 12\n 0  0  0  0\n 0  0  0  0\n";
}

TEST(RelativeCalibrationAlgorithmTest, TheReportOfThreeMotionsMatchesItsGoldenTextAndASecondRunAppends)
{
	TemporaryFolder folder;
	ExactThreeMotions data;
	RelativeCalibrationAlgorithm algorithm(data.robot.get(), data.marker.get());
	// Three motions come from four frames, which the default minimum of 5 samples would refuse.
	algorithm.minNumberOfSamples = 4;
	algorithm.outputFilePath = folder.path() + "/"; // a trailing separator gives no "//"
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(readFile(folder.file(kLogName)), kGoldenReport);
	// Same object and same folder: the report is added after the first one, and nothing left over
	// from the first run may change its text.
	algorithm.compute();
	EXPECT_EQ(readFile(folder.file(kLogName)), kGoldenReport + kGoldenReport);
}

TEST(RelativeCalibrationAlgorithmTest, TheLogsOfARunCarryTheFitsAndTheMotionComparison)
{
	CapturingLogSink log;
	ExactThreeMotions data;
	RelativeCalibrationAlgorithm algorithm(data.robot.get(), data.marker.get());
	algorithm.minNumberOfSamples = 4;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(log.count("Calibrated relative scale (Procrustes): 2"), 1);
	EXPECT_EQ(log.count("Calibrated relative transformation (Procrustes): \n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1"), 1);
	EXPECT_EQ(log.count("Calibrated relative transformation (Rigid): \n  1   0   0  -5\n  0   1   0 -12\n  0   0   1   0\n  0   0   0   1"), 1);
	EXPECT_EQ(log.count("Scaled Procutres vs Rigid Transformation (per member abs) difference \n 0  0  0  5\n 0  0  0 12\n 0  0  0  0\n 0  0  0  0"), 1);
	// Robot motions are twice as long: differences 18, 18 and 15.
	EXPECT_EQ(log.count("Max translation difference: 18"), 1);
	// (18 + 18 + 15) / 3 = 17.
	EXPECT_EQ(log.count("Mean translation difference: 17"), 1);
	EXPECT_EQ(log.count("Sequence 1 (Robot) size: 4"), 1);
	// The robot steps add up to x = -24 - 24 + 18 = -30 and y = -72, and sqrt(900 + 5184) = 78.
	EXPECT_EQ(log.count("  Frame 3: position = [-30 -72   0], norm = 78 mm"), 1);
	EXPECT_EQ(log.count("No output folder set: the validation log is not written"), 1) << "an empty folder writes no log";
	// An empty folder joined with a separator would point to the file system root. A file may
	// already lie there, so only one changed within the last minute counts as written by this run.
	// The existence test comes first because last_write_time() throws for a missing file.
	EXPECT_FALSE(std::filesystem::exists("/" + kLogName) && std::filesystem::last_write_time("/" + kLogName) > std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
	for (const auto& message : log.messages())
		EXPECT_EQ(message.category, "");

	// The marker moving further than the robot still gives a positive maximum.
	CapturingLogSink second;
	// With the roles swapped the differences are -18, -18 and -15. The maximum is taken over
	// absolute values, while the mean keeps its sign.
	RelativeCalibrationAlgorithm reversed(data.marker.get(), data.robot.get());
	reversed.minNumberOfSamples = 4;
	reversed.compute();
	EXPECT_EQ(second.count("Max translation difference: 18"), 1);
	EXPECT_EQ(second.count("Mean translation difference: -17"), 1);
}

TEST(RelativeCalibrationAlgorithmTest, AShortMotionIsLeftOutOfTheFitsAndTheReport)
{
	TemporaryFolder folder;
	// The first step of 0.5 mm lies below the threshold of 1.0 set further down; the other four
	// motions remain for the fits.
	std::vector<Eigen::Vector3d> steps{{0.5, 0, 0}, {30, 0, 0}, {0, 25, 0}, {0, 0, 20}, {-15, 10, 5}};
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), steps);
	auto marker = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), steps);
	RelativeCalibrationAlgorithm algorithm(robot.get(), marker.get());
	algorithm.minimumTranslation = 1.0;
	algorithm.outputFilePath = folder.path();
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	const std::string report = readFile(folder.file(kLogName));
	EXPECT_EQ(report.find("Motion 0 to 1"), std::string::npos);
	// The first block opens with 39 dashes and a newline, so its title starts at offset 40. A
	// block printed before it would push the title further back.
	EXPECT_EQ(report.find("Motion 1 to 2"), 40u) << "the first block is motion 1";
	EXPECT_NE(report.find("Motion 4 to 5"), std::string::npos);

	// A motion exactly as long as the threshold is reported although the fits left it out.
	std::vector<Eigen::Vector3d> atThreshold = steps;
	atThreshold[0] = {1.0, 0, 0};
	auto robot2 = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), atThreshold);
	std::vector<Eigen::Vector3d> markerSteps = atThreshold;
	// The robot moves along x and the marker along y in this motion, so including it would turn
	// the fitted rotation away from the identity that the other motions agree on.
	markerSteps[0] = {0, 1.0, 0}; // would pull the rotation if it were fitted
	auto marker2 = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), markerSteps);
	RelativeCalibrationAlgorithm second(robot2.get(), marker2.get());
	second.minimumTranslation = 1.0;
	second.outputFilePath = folder.path() + "/second";
	// The folder has to exist before compute(), since a report that cannot be written makes the
	// run fail.
	std::filesystem::create_directory(folder.path() + "/second");
	second.compute();
	ASSERT_EQ(second.status(), 0);
	// The fits take only motions longer than the threshold, while the report also takes those of
	// equal length, so the same motion is absent here and present in the check below.
	EXPECT_LT((second.calibrationResult(false).linear() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
	EXPECT_NE(readFile(folder.path() + "/second/" + kLogName).find("Motion 0 to 1"), std::string::npos);
}

TEST(RelativeCalibrationAlgorithmTest, TooFewSamplesAreRefusedAndFiveFramesGiveFourMotions)
{
	TemporaryFolder folder;
	const std::vector<Eigen::Vector3d> four{{30, 0, 0}, {0, 25, 0}, {0, 0, 20}, {-15, 10, 5}};
	// Three steps give four frames, one fewer than the default minimum of five.
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), {four.begin(), four.begin() + 3});
	auto marker = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), {four.begin(), four.begin() + 3});
	{
		CapturingLogSink log;
		RelativeCalibrationAlgorithm algorithm(robot.get(), marker.get());
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 1);
		EXPECT_EQ(log.count("Not enough samples for calibration. Need at least 5 samples."), 1);
		EXPECT_EQ(log.count("Could not perform the computation!"), 1);
		// A run refused for too few samples leaves no output behind.
		EXPECT_EQ(algorithm.takeOutput().size(), 0u);
	}
	auto robot5 = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), four);
	auto marker5 = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), four);
	RelativeCalibrationAlgorithm algorithm(robot5.get(), marker5.get());
	algorithm.outputFilePath = folder.path();
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	const std::string report = readFile(folder.file(kLogName));
	EXPECT_NE(report.find("Motion 3 to 4"), std::string::npos);
	EXPECT_EQ(report.find("Motion 4 to 5"), std::string::npos);
	EXPECT_EQ(algorithm.takeOutput().size(), 2u);
	// takeOutput() hands the results over, so a second call without another run finds nothing.
	EXPECT_EQ(algorithm.takeOutput().size(), 0u);

	// Sequences of different lengths, and a missing one.
	CapturingLogSink log;
	// Five robot frames against four marker frames.
	RelativeCalibrationAlgorithm uneven(robot5.get(), marker.get());
	uneven.compute();
	EXPECT_EQ(log.count("Tracking sequences must have the same length"), 1);
	RelativeCalibrationAlgorithm missing(robot5.get(), nullptr);
	missing.compute();
	EXPECT_EQ(log.count("Invalid tracking sequences"), 1);
	// The sequence exists but has no frames, so it gets past the check for missing sequences and
	// has to be caught by its own.
	TrackingSequence empty;
	RelativeCalibrationAlgorithm none(&empty, &empty);
	none.compute();
	EXPECT_EQ(log.count("Tracking sequences cannot be empty"), 1);
}

// Each case passes the sample count check and must then be stopped because its motions leave the
// rotation open. The results have to stay at identity and scale 1, and no report may be written.
TEST(RelativeCalibrationAlgorithmTest, MotionsThatDoNotDetermineAFitFailWithoutNumbersThatMeanNothing)
{
	struct Case
	{
		const char* name;
		std::vector<Eigen::Vector3d> steps;
		int minSamples;
		double threshold;
	};
	// The longest motion of the first case is about 0.14 mm, below its threshold of 1.0. Collinear
	// motions leave the turn about their own line free. Two motions are not enough either: centred
	// on their mean, (10, 0, 0) and (0, 10, 0) become (5, -5, 0) and (-5, 5, 0), which lie on one
	// line.
	const Case cases[] = {
		{"no motion passes the threshold", {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}, {0.1, 0.1, 0}}, 5, 1.0},
		{"one frame with one allowed sample", {}, 1, 1e-6},
		{"two frames with minNumberOfSamples 0", {{10, 0, 0}}, 0, 1e-6},
		{"collinear translations", {{10, 0, 0}, {20, 0, 0}, {-5, 0, 0}, {7, 0, 0}}, 5, 1e-6},
		{"two distinct motions", {{10, 0, 0}, {0, 10, 0}}, 3, 1e-6},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink log;
		TemporaryFolder folder;
		auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), c.steps);
		auto marker = walk("marker", Pose::eulerToMat(Eigen::Vector3d(10, 20, 30)), Eigen::Vector3d::Zero(), c.steps);
		RelativeCalibrationAlgorithm algorithm(robot.get(), marker.get());
		algorithm.minNumberOfSamples = c.minSamples;
		algorithm.minimumTranslation = c.threshold;
		algorithm.outputFilePath = folder.path();
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 1);
		EXPECT_EQ(log.count("Not enough distinct motions for the calibration"), 1);
		for (const auto& message : log.messages())
			if (message.message == "Not enough distinct motions for the calibration")
				EXPECT_EQ(message.level, 4);
		// A tolerance of 0.0 asks for the exact identity, so a fit that merely comes close to it
		// does not pass.
		EXPECT_TRUE(algorithm.calibrationResult(false).matrix().isIdentity(0.0));
		EXPECT_TRUE(algorithm.calibrationResult(true).matrix().isIdentity(0.0));
		EXPECT_EQ(algorithm.relativeScale(), 1.0);
		EXPECT_FALSE(std::filesystem::exists(folder.file(kLogName)));
	}
}

// A bad frame spoils both motions it belongs to. Of the seven motions, frame 2 removes 1 to 2 and
// 2 to 3, and frame 5 removes 4 to 5 and 5 to 6, which leaves exactly three.
TEST(RelativeCalibrationAlgorithmTest, FramesThatAreNotFiniteRigidPosesStayOutWithOneWarning)
{
	TemporaryFolder folder;
	std::vector<Eigen::Vector3d> steps = spanningSteps();
	// Without this seventh step only the motions 0 to 1 and 3 to 4 would survive, too few to
	// determine a rotation.
	steps.push_back({12, 12, 12});
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), steps);
	auto marker = walk("marker", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), steps);
	// Frame 2 of the marker not finite, frame 5 of the robot scaled.
	TrackingSequence badRobot("robot"), badMarker("marker");
	for (std::size_t i = 0; i < robot->size(); ++i)
	{
		Eigen::Matrix4d r = robot->matrix(i), m = marker->matrix(i);
		if (i == 2)
			m(0, 3) = std::numeric_limits<double>::quiet_NaN();
		// All entries stay finite, but the block is no longer a rotation: its determinant is 1.5
		// cubed, or 3.375.
		if (i == 5)
			r.topLeftCorner<3, 3>() *= 1.5;
		// Both sequences keep all eight frames, so the lengths match and a bad frame in one has to
		// exclude its partner in the other.
		badRobot.add(r);
		badMarker.add(m);
	}
	CapturingLogSink log;
	RelativeCalibrationAlgorithm algorithm(&badRobot, &badMarker);
	algorithm.outputFilePath = folder.path();
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// One message lists the bad frames of both sequences together.
	EXPECT_EQ(log.countContaining("Frames 2, 5 "), 1);
	for (const auto& message : log.messages())
		if (message.message.find("Frames 2, 5 ") == 0)
			EXPECT_EQ(message.level, 3);
	EXPECT_NEAR(algorithm.relativeScale(), 1.0, 1e-12);
	EXPECT_LT((algorithm.calibrationResult(false).matrix() - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-9);
	const std::string report = readFile(folder.file(kLogName));
	for (const char* left : {"Motion 1 to 2", "Motion 2 to 3", "Motion 4 to 5", "Motion 5 to 6"})
		EXPECT_EQ(report.find(left), std::string::npos) << left;
	for (const char* kept : {"Motion 0 to 1", "Motion 3 to 4", "Motion 6 to 7"})
		EXPECT_NE(report.find(kept), std::string::npos) << kept;
	EXPECT_EQ(report.find("nan"), std::string::npos);
}

TEST(RelativeCalibrationAlgorithmTest, AReportThatCannotBeWrittenFailsTheRunButKeepsTheResults)
{
	TemporaryFolder folder;
	ExactThreeMotions data;
	CapturingLogSink log;
	RelativeCalibrationAlgorithm algorithm(data.robot.get(), data.marker.get());
	algorithm.minNumberOfSamples = 4;
	// None of these folders is created. The trailing separator also checks that the path in the
	// message has a single "/" before the file name.
	const std::string missing = folder.path() + "/no/such/folder/";
	algorithm.outputFilePath = missing;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	const std::string expected = "Could not write the validation log to " + folder.path() + "/no/such/folder/" + kLogName;
	EXPECT_EQ(log.count(expected), 1);
	for (const auto& message : log.messages())
		if (message.message == expected)
			EXPECT_EQ(message.level, 4);
	// Status 1 here concerns the report alone. The fits were done before it, so scale,
	// transformation and output remain available, unlike after a run refused for too few samples.
	EXPECT_EQ(algorithm.relativeScale(), 2.0);
	EXPECT_EQ(algorithm.calibrationResult(true).translation(), Eigen::Vector3d(-5, -12, 0));
	EXPECT_EQ(algorithm.takeOutput().size(), 2u);
}

TEST(RelativeCalibrationAlgorithmTest, ImageFramesArePairedWithTheRobotFramesTheyShow)
{
	const std::vector<Eigen::Vector3d> steps{{30, 0, 0}, {0, 25, 0}, {0, 0, 20}, {-15, 10, 5}, {10, 0, -10}};
	const auto robotSequence = [&](std::size_t frames) {
		// A sequence of n frames needs n - 1 steps, so `frames` must lie between 1 and 6; zero
		// would wrap around in the unsigned subtraction.
		return walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d(100, 0, 0), {steps.begin(), steps.begin() + static_cast<long>(frames - 1)});
	};
	{
		SCOPED_TRACE("an all-zero camera matrix");
		CapturingLogSink log;
		// The calibration component is present, but an all-zero matrix counts as no calibration.
		auto set = imageSetOf(6, robotSequence(6), Eigen::Matrix3d::Zero());
		auto algorithm = scripted(*set, markersAlong(steps));
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_EQ(log.count("No camera calibration found in tracked image set"), 1);
		EXPECT_EQ(log.count("Failed to retrieve target sequence!"), 1);
	}
	{
		SCOPED_TRACE("markers in frames 0, 2 and 3 of 4, a robot sequence of 3 frames");
		CapturingLogSink log;
		auto set = imageSetOf(4, robotSequence(3));
		auto script = markersAlong(steps);
		// Empties entry 1 and keeps its place, so entries 2 and 3 still belong to frames 2 and 3.
		// The script's last two entries are not reached with four images.
		script[1].reset();
		auto algorithm = scripted(*set, script);
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_EQ(log.count("Frame 1: No marker detected"), 1);
		// Of the robot frames 0 to 2, those with a detected marker are 0 and 2. The marker in
		// frame 3 has no robot frame, so two robot poses face three marker poses and the run stops
		// at the length check.
		EXPECT_EQ(log.count("Filtered tracking sequence: 3 to 2 frames"), 1);
		EXPECT_EQ(log.count("Tracking sequences must have the same length"), 1);
		EXPECT_EQ(log.count("Marker detection complete: 3 successful, 1 failed out of 4 frames"), 1);
	}
	{
		SCOPED_TRACE("the tracking index past the last sequence");
		CapturingLogSink log;
		auto set = imageSetOf(6, robotSequence(6));
		auto algorithm = scripted(*set, markersAlong(steps));
		// The set holds one sequence, so 0 is the only valid index.
		algorithm->imageTrackingStream = 1;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_EQ(log.count("Selected tracking stream index is out of the range! Camera Frames contains 1 tracking sequences"), 1);
	}
	{
		SCOPED_TRACE("reprojection errors of 5.0 and 4.999 pixels, a zero pose");
		CapturingLogSink log;
		auto set = imageSetOf(6, robotSequence(6));
		auto script = markersAlong(steps, 4.999);
		// The limit is exclusive: 5.0 pixels are rejected and 4.999 accepted.
		script[2]->second = 5.0;
		script[4]->first = Eigen::Matrix4d::Zero();
		auto algorithm = scripted(*set, script);
		// Frames 0, 1, 3 and 5 remain, one fewer than the default minimum. Their three motions
		// (30, 0, 0), (0, 25, 20) and (-5, 10, -5) are enough for the fits.
		algorithm->minNumberOfSamples = 4;
		algorithm->compute();
		EXPECT_EQ(log.count("Frame 2: Marker detected but pose estimation failed"), 1);
		EXPECT_EQ(log.count("Frame 4: Marker detected but pose estimation failed"), 1);
		EXPECT_EQ(log.count("Frame 0: MRE=4.999 px, Raw marker translation: [  0   0 400], norm=400 []"), 1);
		EXPECT_EQ(log.count("Filtered tracking sequence: 6 to 4 frames"), 1);
		EXPECT_EQ(algorithm->status(), 0);
		OwningDataList output = algorithm->takeOutput();
		ASSERT_EQ(output.size(), 2u);
		EXPECT_EQ(dynamic_cast<TrackingSequence*>(output.get(0))->size(), 4u);
		// The frames kept are 0, 1, 3 and 5, so index 2 of the output has to be the original frame
		// 3.
		EXPECT_EQ(dynamic_cast<TrackingSequence*>(output.get(0))->matrix(2), set->tracking(0)->matrix(3));
	}
	{
		SCOPED_TRACE("no marker in any frame");
		CapturingLogSink log;
		auto set = imageSetOf(6, robotSequence(6));
		auto algorithm = scripted(*set, {});
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_EQ(log.count("No markers detected in any frame!"), 1);
		EXPECT_EQ(log.count("Failed to retrieve target sequence!"), 1);
	}
}

namespace
{
	/// A camera that watches a marker on the flange of a robot that moves by pure translations.
	struct FlangeMarkerScene
	{
		Testing::SyntheticCamera camera = Testing::SyntheticCamera::standard();
		MarkerConfiguration marker;
		// The mounting that the calibration should find: its rotation is the expected result. The
		// 60 mm offset cancels in the motions, because the flange does not turn.
		Eigen::Matrix4d flange_T_marker = poseOf(Pose::eulerToMat(Eigen::Vector3d(20, -10, 30)), Eigen::Vector3d(0, 0, 60));
		std::unique_ptr<TrackedSharedImageSet> set = std::make_unique<TrackedSharedImageSet>("Flange Camera");

		FlangeMarkerScene()
		{
			// Seven steps of 30 mm, back and forth along the flange's three axes, give eight
			// frames and keep the marker near its starting point.
			const std::vector<Eigen::Vector3d> steps{{30, 0, 0}, {0, 30, 0}, {0, 0, 30}, {-30, 0, 0}, {0, -30, 0}, {0, 0, -30}, {30, 0, 0}};
			const Eigen::Matrix3d flangeOrientation = Pose::eulerToMat(Eigen::Vector3d(180, 0, 0));
			auto robot = walk("flange", flangeOrientation, Eigen::Vector3d(400, 0, 300), steps);
			// The camera stands where frame 0 shows the marker 450 mm away, turned 15 degrees.
			const Eigen::Matrix4d camera_T_marker0 = Testing::markerFacingCamera(450, 10, 15, 30);
			// Solves camera_T_base * base_T_flange0 * flange_T_marker = camera_T_marker0 for the
			// fixed camera pose, so that frame 0 shows the marker exactly as chosen above.
			const Eigen::Matrix4d camera_T_base = camera_T_marker0 * (robot->matrix(0) * flange_T_marker).inverse();
			for (std::size_t i = 0; i < robot->size(); ++i)
				set->add(Testing::renderMarker(camera, marker, camera_T_base * robot->matrix(i) * flange_T_marker));
			// The sequence is moved into the set only after the loop, which still reads its poses.
			set->addTracking(std::shared_ptr<TrackingSequence>(std::move(robot)));
			set->components().addDataComponent(std::make_unique<CameraCalibrationDataComponent>(camera.cameraMatrix, camera.distortion));
		}
	};
}

TEST(RelativeCalibrationAlgorithmTest, RenderedImagesOfAMarkerOnTheFlangeGiveTheMountingRotation)
{
	FlangeMarkerScene scene;
	CapturingLogSink log;
	RelativeCalibrationAlgorithm algorithm(scene.set.get());
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(log.count("Marker detection complete: 8 successful, 0 failed out of 8 frames"), 1);
	// Flange motions a and marker motions b relate by a = flange_R_marker b.
	EXPECT_LT(angleDegrees(algorithm.calibrationResult(false).linear(), scene.flange_T_marker.topLeftCorner<3, 3>()), 0.5);
	// Both sequences are in millimetres and follow the same physical motion, so the scale is 1 up
	// to detection error.
	EXPECT_NEAR(algorithm.relativeScale(), 1.0, 0.01);
	EXPECT_LT(angleDegrees(algorithm.calibrationResult(true).linear(), scene.flange_T_marker.topLeftCorner<3, 3>()), 0.5);

	// A frame without the marker is skipped with the robot frame it belongs to.
	SharedImage blank(640, 480, 1);
	// A single grey value over the whole image gives the detector no pattern to find.
	std::fill(blank.data(), blank.data() + blank.valueCount(), 235);
	FlangeMarkerScene withGap;
	auto images = std::make_unique<TrackedSharedImageSet>("Flange Camera");
	// Frame 3 is replaced and the rest are shared with `withGap`. The robot sequence keeps its
	// eight frames, so the algorithm itself has to drop the matching one.
	for (std::size_t i = 0; i < withGap.set->size(); ++i)
		images->add(i == 3 ? std::make_shared<SharedImage>(blank) : withGap.set->get(i));
	images->addTracking(withGap.set->tracking(0));
	images->components().addDataComponent(std::make_unique<CameraCalibrationDataComponent>(withGap.camera.cameraMatrix, withGap.camera.distortion));
	CapturingLogSink second;
	RelativeCalibrationAlgorithm gap(images.get());
	gap.compute();
	EXPECT_EQ(second.count("Frame 3: No marker detected"), 1);
	EXPECT_EQ(second.count("Filtered tracking sequence: 8 to 7 frames"), 1);
	ASSERT_EQ(gap.status(), 0);
	// Dropping frame 3 joins two steps into the motion from frame 2 to 4, which is (-30, 0, 30) in
	// the flange frame. Because both sequences skip the same frame, the relation between them
	// still holds.
	EXPECT_LT(angleDegrees(gap.calibrationResult(false).linear(), scene.flange_T_marker.topLeftCorner<3, 3>()), 0.5);
}

// An image without content, one of a single pixel and one with float pixels must each count as a
// frame without a marker. The run then ends with status 1, not with an exception or a crash.
TEST(RelativeCalibrationAlgorithmTest, ImagesThatCannotShowAMarkerAreReportedNotFatal)
{
	auto set = std::make_unique<TrackedSharedImageSet>("Odd Images");
	set->add(std::make_shared<SharedImage>());
	set->add(std::make_shared<SharedImage>(1, 1, 1));
	set->add(std::make_shared<SharedImage>(640, 480, 1, SharedImage::PixelType::Float));
	set->addTracking(walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), {{1, 0, 0}, {0, 1, 0}}));
	const auto camera = Testing::SyntheticCamera::standard();
	set->components().addDataComponent(std::make_unique<CameraCalibrationDataComponent>(camera.cameraMatrix, camera.distortion));
	CapturingLogSink log;
	RelativeCalibrationAlgorithm algorithm(set.get());
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	for (int frame = 0; frame < 3; ++frame)
		EXPECT_EQ(log.count("Frame " + std::to_string(frame) + ": No marker detected"), 1);
	EXPECT_EQ(log.count("No markers detected in any frame!"), 1);
}

TEST(RelativeCalibrationAlgorithmTest, SetMarkerConfigReportsOnceAndKeepsForwardingInnerChanges)
{
	auto robot = walk("robot", Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), spanningSteps());
	// One sequence serves as both inputs, since this test never calls compute().
	RelativeCalibrationAlgorithm algorithm(robot.get(), robot.get());
	int changes = 0;
	auto connection = algorithm.markerConfiguration.valueChanged.connect([&](const ParameterBase&) { ++changes; });
	MarkerConfiguration other;
	other.rows = 3;
	other.columns = 4;
	// Rows and columns both change, yet listeners must hear of it once, not once per field.
	algorithm.setMarkerConfig(other);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(algorithm.markerConfig(), other);
	// Changing a field through markerConfig() has to reach listeners of the outer parameter even
	// after setMarkerConfig() has replaced the value.
	algorithm.markerConfig().spacing = 35.0;
	EXPECT_EQ(changes, 2);
	Properties configuration;
	algorithm.configuration(&configuration);
	// The marker configuration is stored as a nested group, so it is missing from the flat names
	// below, whose order is part of the comparison.
	ASSERT_NE(configuration.subProperties("markerConfiguration"), nullptr);
	EXPECT_EQ(configuration.paramNames(), (std::vector<std::string>{"minimumTranslation", "outputFilePath", "imageTrackingStream", "minNumberOfSamples"}));
	// The callback refers to the local `changes`, which is destroyed before `algorithm`, so the
	// connection is cut while both still exist.
	connection->disconnect();
}
