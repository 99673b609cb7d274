// Tracking-sequence interpolators and the two host algorithms built on them: sample counts,
// end poses, the unavailable methods, refusals and the algorithms' status and output.

#include "MotionPlanning/RandomTrackingSequence.h"
#include "MotionPlanning/SE3Interpolator.h"
#include "MotionPlanning/SE3Splines.h"
#include "MotionPlanning/TrackingSequenceInterpolators.h"

#include <Support/CapturingLogSink.h>

#include <Core/Properties.h>
#include <Lib/Data.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Vantorel;
using Robotics::MotionPlanning::RandomTrackingSequence;
namespace SE3 = Robotics::MotionPlanning::SE3;
using Robotics::MotionPlanning::SE3Interpolator;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string InterpolatorCategory = "Robotics.MotionPlanning.Polynomial.TrackingSequenceInterpolator";
	const std::string AlgorithmCategory = "Robotics.MotionPlanning.Algorithms";

	Eigen::Matrix4d pose(const Eigen::Vector3d& t, double angle, const Eigen::Vector3d& axis)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
		p.translation() = t;
		return p.matrix();
	}

	/// n poses with translations up to 500 mm and angles up to 1.5 rad.
	TrackingSequence sequenceOf(int n, unsigned seed = 3)
	{
		std::srand(seed);
		TrackingSequence s("input");
		for (int i = 0; i < n; ++i)
			s.add(pose(Eigen::Vector3d::Random() * 500.0, 1.5 * std::abs(Eigen::Vector2d::Random()[0]), Eigen::Vector3d::Random()), 0.1 * i);
		return s;
	}

	double relative(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
	{
		return (a - b).cwiseAbs().maxCoeff() / std::max(1.0, b.cwiseAbs().maxCoeff());
	}

	int logged(const CapturingLogSink& log, int level, const std::string& category, const std::string& text)
	{
		int count = 0;
		for (const auto& m : log.messages())
			count += m.level == level && m.category == category && m.message == text;
		return count;
	}
}

TEST(TrackingSequenceInterpolator, SamplesEveryHundredthOfTheParameterFromTheFirstToTheLastPose)
{
	const TrackingSequence two = sequenceOf(2);
	const auto dense = trackingSequenceInterpolator(two, 0.01);
	ASSERT_TRUE(dense);
	ASSERT_EQ(dense->size(), 201u);
	EXPECT_EQ(dense->name(), "");
	EXPECT_LT(relative(dense->matrix(0), two.matrix(0)), 1e-9);
	EXPECT_LT(relative(dense->matrix(200), two.matrix(1)), 1e-9);
	EXPECT_EQ(dense->timestamp(100), 0.0);

	const TrackingSequence ten = sequenceOf(10, 8);
	const TrackingSequence before = ten;
	const auto tenDense = trackingSequenceInterpolator(ten, 0.01);
	ASSERT_TRUE(tenDense);
	EXPECT_EQ(tenDense->size(), 1801u);
	EXPECT_LT(relative(tenDense->matrix(0), ten.matrix(0)), 1e-9);
	EXPECT_LT(relative(tenDense->matrix(1800), ten.matrix(9)), 1e-9);
	ASSERT_EQ(ten.size(), before.size());
	for (std::size_t i = 0; i < ten.size(); ++i)
	{
		EXPECT_EQ(ten.matrix(i), before.matrix(i));
		EXPECT_EQ(ten.timestamp(i), before.timestamp(i));
	}

	for (double step : {0.0, 1e-11, -0.5})
	{
		const auto none = trackingSequenceInterpolator(two, step);
		ASSERT_TRUE(none) << step;
		EXPECT_EQ(none->size(), 0u) << step;
	}
}

TEST(TrackingSequenceInterpolator, RefusalsAndTheUnavailableMethods)
{
	CapturingLogSink log;
	const TrackingSequence one = sequenceOf(1);
	EXPECT_FALSE(trackingSequenceInterpolator(one, 0.01));
	EXPECT_FALSE(trackingSequenceInterpolatorWithMinVelInChart(one, 0.01));
	EXPECT_FALSE(trackingSequenceInterpolatorWithMinVelJerkInChart(TrackingSequence(), 1.0, 0.01));
	EXPECT_EQ(logged(log, 4, InterpolatorCategory, "Cannot interpolate just one waypoints. We need at least two waypoints."), 3);

	log.clear();
	for (int n : {2, 5})
	{
		EXPECT_FALSE(trackingSequenceInterpolatorWithMinVelInChart(sequenceOf(n), 0.01)) << n;
		EXPECT_FALSE(trackingSequenceInterpolatorWithMinVelJerkInChart(sequenceOf(n), 2.0, 0.01)) << n;
	}
	EXPECT_TRUE(log.messages().empty());

	// A sequence whose poses are all at one place has nothing to join.
	TrackingSequence still;
	for (int i = 0; i < 3; ++i)
		still.add(pose({1, 2, 3}, 0.4, {0, 1, 0}));
	EXPECT_FALSE(trackingSequenceInterpolator(still, 0.01));
	ASSERT_FALSE(log.messages().empty());
	EXPECT_EQ(log.messages().back().message, "Failed to compute broken lines");
}

TEST(TrackingSequenceInterpolator, EveryRandomSequenceInterpolatesThroughItsPoses)
{
	// Rotations of up to 3.1 rad about random axes: the spline between them turns past 3.1
	// rad where consecutive poses lie on either side of a half turn, and overshoots there.
	std::srand(2024);
	RandomTrackingSequence random;
	random.numberOfPoints = 10;
	for (int draw = 0; draw < 1000; ++draw)
	{
		random.compute();
		OwningDataList list = random.takeOutput();
		const auto* input = dynamic_cast<TrackingSequence*>(list.get(0));
		ASSERT_NE(input, nullptr);
		const auto dense = trackingSequenceInterpolator(*input, 0.01);
		ASSERT_TRUE(dense) << "sequence " << draw;
		ASSERT_EQ(dense->size(), 1801u) << "sequence " << draw;
		EXPECT_LT(relative(dense->matrix(0), input->matrix(0)), 1e-9) << "sequence " << draw;
		EXPECT_LT(relative(dense->matrix(1800), input->matrix(9)), 1e-9) << "sequence " << draw;

		// The sampled trajectory passes through every pose at its break point.
		SE3::Poses poses;
		for (const TrackingTuple& tuple : *input)
			poses.emplace_back(tuple.matrix());
		const auto curve = SE3::turnContinuousC2BSpline(poses);
		ASSERT_TRUE(curve) << "sequence " << draw;
		const Eigen::VectorXd breaks = curve->domainBreakPoints();
		ASSERT_EQ(breaks.size(), 10);
		for (Eigen::Index i = 0; i < breaks.size(); ++i)
			ASSERT_LT(relative(curve->value(breaks[i])->matrix(), input->matrix(std::size_t(i))), 1e-9) << "sequence " << draw << " pose " << i;
	}
}

TEST(TrackingSequenceInterpolator, NoSegmentOfARandomSequenceTurnsMuchMoreThanItsPosesLieApart)
{
	// How far the orientation turns between two consecutive poses (the length of its path over
	// the 200 samples between them) against the angle between the poses, on the sequences of
	// the test above. The spline in rotation-vector coordinates turns further than the poses
	// lie apart: it overshoots its poses, and a straight path between two vectors of about a
	// half turn about different axes is longer than the arc between their rotations. That
	// excess stays below the angle itself plus 1 rad (at most 0.84 rad beyond twice the angle
	// on these sequences). A path the long way round, or one that passes close to a whole turn
	// of the rotation vector, turns radians more: with each vector chosen nearest to the one
	// before in R^3, 76 of the 9,000 segments went beyond the bound, one by 5.9 rad.
	std::srand(2024);
	RandomTrackingSequence random;
	random.numberOfPoints = 10;
	int segments = 0;
	int over = 0;
	std::ostringstream first;
	for (int draw = 0; draw < 1000; ++draw)
	{
		random.compute();
		OwningDataList list = random.takeOutput();
		const auto* input = dynamic_cast<TrackingSequence*>(list.get(0));
		ASSERT_NE(input, nullptr);
		SE3::Poses poses;
		for (const TrackingTuple& tuple : *input)
			poses.emplace_back(tuple.matrix());
		const auto curve = SE3::turnContinuousC2BSpline(poses);
		ASSERT_TRUE(curve) << "sequence " << draw;
		const Eigen::VectorXd breaks = curve->domainBreakPoints();
		for (Eigen::Index i = 0; i + 1 < breaks.size(); ++i)
		{
			const Eigen::Matrix3d start = poses[std::size_t(i)].linear();
			const double apart = Eigen::AngleAxisd(start.transpose() * poses[std::size_t(i + 1)].linear()).angle();
			double turn = 0.0;
			Eigen::Matrix3d previous = start;
			for (int k = 1; k <= 200; ++k)
			{
				const Eigen::Matrix3d next = curve->value(breaks[i] + (breaks[i + 1] - breaks[i]) * k / 200.0)->linear();
				turn += Eigen::AngleAxisd(previous.transpose() * next).angle();
				previous = next;
			}
			++segments;
			if (turn > 2.0 * apart + 1.0 && over++ == 0)
				first << "sequence " << draw << " between poses " << i << " and " << i + 1 << ": " << apart << " rad apart, turns " << turn << " rad";
		}
	}
	EXPECT_EQ(segments, 9000);
	EXPECT_EQ(over, 0) << "segments that turn too far, the first: " << first.str();
}

TEST(TrackingSequenceInterpolator, ConsecutiveOrientationsAreJoinedTheShortWayAtAnyAngle)
{
	struct Case
	{
		const char* name;
		std::vector<double> angles; // about one axis
		Eigen::Vector3d axis;
	};
	for (const Case& c : {Case{"either side of a half turn", {3.0, -3.0}, {0, 0, 1}},
			 Case{"half turns and beyond", {2.9, 3.1, 3.14159265358979, 3.3, 3.6}, {1, 2, 0}},
			 Case{"up to 3.0 rad and held", {0.5, 3.0, 3.0, 0.5}, {1, 0, 0}}, Case{"turning on and on", {0, 2, 4, 6, 8, 10, 12}, {0, 1, 1}}})
	{
		TrackingSequence input;
		SE3::Poses poses;
		for (std::size_t i = 0; i < c.angles.size(); ++i)
		{
			input.add(pose({double(i), 0, 0}, c.angles[i], c.axis));
			poses.emplace_back(input.matrix(i));
		}
		const auto dense = trackingSequenceInterpolator(input, 0.01);
		ASSERT_TRUE(dense) << c.name;
		EXPECT_EQ(dense->size(), 200 * (input.size() - 1) + 1) << c.name;

		const auto curve = SE3::turnContinuousC2BSpline(poses);
		ASSERT_TRUE(curve) << c.name;
		const Eigen::VectorXd breaks = curve->domainBreakPoints();
		for (std::size_t i = 0; i + 1 < input.size(); ++i)
		{
			const auto at = [&](double t) { return curve->value(t)->matrix(); };
			EXPECT_LT(relative(at(breaks[Eigen::Index(i)]), input.matrix(i)), 1e-9) << c.name << " pose " << i;
			EXPECT_LT(relative(at(breaks[Eigen::Index(i + 1)]), input.matrix(i + 1)), 1e-9) << c.name << " pose " << i + 1;
			// The short turn between the two poses, and the farthest the samples between them
			// get from the first: the long way round would be 2 pi minus the short turn, at
			// least pi; the spline may overshoot its poses a little.
			const Eigen::Matrix3d start = input.matrix(i).block<3, 3>(0, 0);
			const double turn = Eigen::AngleAxisd(start.transpose() * input.matrix(i + 1).block<3, 3>(0, 0)).angle();
			double farthest = 0.0;
			for (int k = 0; k <= 200; ++k)
			{
				const double t = breaks[Eigen::Index(i)] + (breaks[Eigen::Index(i + 1)] - breaks[Eigen::Index(i)]) * k / 200.0;
				farthest = std::max(farthest, Eigen::AngleAxisd(start.transpose() * at(t).block<3, 3>(0, 0)).angle());
			}
			EXPECT_LT(farthest, turn + 0.2) << c.name << " between poses " << i << " and " << i + 1 << ", turn " << turn;
		}
	}
}

TEST(SE3InterpolatorAlgorithm, ParametersCompatibilityAndTheBSplineMethod)
{
	const TrackingSequence ten = sequenceOf(10, 8);
	SE3Interpolator algorithm(ten);
	Properties configuration;
	algorithm.configuration(&configuration);
	EXPECT_EQ(algorithm.k.value(), 1.0);
	EXPECT_EQ(algorithm.interpolationMethod.value(), SE3Interpolator::MinVelNorm);
	EXPECT_EQ(algorithm.interpolationMethod.label(), "Interpolation Method");
	EXPECT_EQ(algorithm.interpolationMethod.type(), 8);
	EXPECT_EQ(algorithm.interpolationMethod.attribute("values"), "BSpline,MinVelNorm,MinVelJerk");
	EXPECT_TRUE(configuration.hasParam("k"));
	EXPECT_TRUE(configuration.hasParam("interpolationMethod"));

	algorithm.interpolationMethod = SE3Interpolator::BSpline;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	OwningDataList first = algorithm.takeOutput();
	ASSERT_EQ(first.size(), 1u);
	const auto* output = dynamic_cast<TrackingSequence*>(first.get(0));
	ASSERT_NE(output, nullptr);
	EXPECT_EQ(output->size(), 1801u);
	OwningDataList second = algorithm.takeOutput();
	ASSERT_EQ(second.size(), 1u) << "the new empty sequence";
	EXPECT_EQ(dynamic_cast<TrackingSequence*>(second.get(0))->size(), 0u);

	// Compatibility: exactly one tracking sequence; nothing is created without a slot or on a
	// selection that does not fit.
	TrackingSequence other = sequenceOf(3);
	Data plain("plain");
	Algorithm* created = nullptr;
	EXPECT_TRUE(SE3Interpolator::createCompatible(DataList({&other}), nullptr));
	EXPECT_FALSE(SE3Interpolator::createCompatible(DataList({&other, &other}), &created));
	EXPECT_FALSE(SE3Interpolator::createCompatible(DataList(), &created));
	EXPECT_FALSE(SE3Interpolator::createCompatible(DataList({&plain}), &created));
	EXPECT_EQ(created, nullptr);
	ASSERT_TRUE(SE3Interpolator::createCompatible(DataList({&other}), &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<SE3Interpolator*>(owned.get()), nullptr);
}

TEST(SE3InterpolatorAlgorithm, ComputesWithoutASequenceFail)
{
	struct Case
	{
		const char* name;
		int method;
		int poses;
	};
	for (const Case& c : {Case{"default MinVelNorm", SE3Interpolator::MinVelNorm, 4}, Case{"MinVelJerk", SE3Interpolator::MinVelJerk, 2},
			 Case{"unknown method 3", 3, 4}, Case{"unknown method -1", -1, 4}})
	{
		SE3Interpolator algorithm(sequenceOf(c.poses));
		Properties properties;
		properties.setParam("interpolationMethod", std::to_string(c.method).c_str());
		algorithm.configure(&properties);
		ASSERT_EQ(int(algorithm.interpolationMethod.value()), c.method) << c.name;
		CapturingLogSink log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 1) << c.name;
		EXPECT_EQ(logged(log, 4, AlgorithmCategory, "The interpolation produced no trajectory"), 1) << c.name;
		EXPECT_TRUE(algorithm.takeOutput().empty()) << c.name << ": the empty pointer is dropped";
	}

	// One pose: refused before anything, the output stays as it was.
	SE3Interpolator single(sequenceOf(1));
	CapturingLogSink log;
	single.compute();
	EXPECT_EQ(single.status(), 1);
	EXPECT_EQ(logged(log, 4, AlgorithmCategory, "Cannot interpolate one point"), 1);
	OwningDataList kept = single.takeOutput();
	ASSERT_EQ(kept.size(), 1u);
	EXPECT_EQ(dynamic_cast<TrackingSequence*>(kept.get(0))->size(), 0u);
}

TEST(RandomTrackingSequenceAlgorithm, AppendsOnEveryComputeUntilTaken)
{
	Algorithm* created = nullptr;
	Data plain("plain");
	ASSERT_TRUE(RandomTrackingSequence::createCompatible(DataList({&plain, &plain}), &created));
	std::unique_ptr<Algorithm> owned(created);
	auto* algorithm = dynamic_cast<RandomTrackingSequence*>(owned.get());
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->numberOfPoints.value(), 1u);

	algorithm->numberOfPoints = 0;
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 0);
	algorithm->numberOfPoints = 5;
	algorithm->compute();
	algorithm->compute();
	OwningDataList list = algorithm->takeOutput();
	ASSERT_EQ(list.size(), 1u);
	const auto* sequence = dynamic_cast<TrackingSequence*>(list.get(0));
	ASSERT_NE(sequence, nullptr);
	ASSERT_EQ(sequence->size(), 10u);
	for (const TrackingTuple& tuple : *sequence)
	{
		const Eigen::Matrix4d& m = tuple.matrix();
		EXPECT_LE((m.block<3, 1>(0, 3).cwiseAbs().maxCoeff()), 1.0);
		EXPECT_LE(Eigen::AngleAxisd(Eigen::Matrix3d(m.block<3, 3>(0, 0))).angle(), 3.1 + 1e-9);
		EXPECT_TRUE(m.row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1)));
	}
	EXPECT_EQ(dynamic_cast<TrackingSequence*>(algorithm->takeOutput().get(0))->size(), 0u);
}
