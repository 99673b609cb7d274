// The relative-motion filters against hand-computed motions.

#include "IO/TransformFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Vantorel::Robotics;

namespace
{
	constexpr double kPi = 3.14159265358979323846;

	// The product applies the rotation first and the translation second, so the pose's origin
	// lands on (x, y, z) whatever the angle: make(10, 0, 0, 90) is turned about Z and still sits
	// at (10, 0, 0).
	Eigen::Isometry3d make(double x, double y, double z, double degreesAboutZ)
	{
		return Eigen::Translation3d(x, y, z) * Eigen::AngleAxisd(degreesAboutZ * kPi / 180.0, Eigen::Vector3d::UnitZ());
	}

	struct Case
	{
		std::string name;
		Eigen::Isometry3d reference;
		Eigen::Isometry3d current;
		Eigen::Vector3d translationScaling;
		Eigen::Vector3d rotationScaling;
		Eigen::Isometry3d tcp, world, translation;
	};
}

TEST(TransformFilters, EmptyUntilBothPosesAreSetAndAfterReset)
{
	TCPTransformFilter tcp;
	WorldTransformFilter world;
	TranslationTransformFilter translation;
	for (CartesianTransformFilter* filter : std::initializer_list<CartesianTransformFilter*>{&tcp, &world, &translation})
	{
		EXPECT_FALSE(filter->compute());
		EXPECT_FALSE(filter->computeAndApply(make(1, 2, 3, 4)));
		filter->setReference(make(1, 0, 0, 0));
		EXPECT_FALSE(filter->compute()) << "only a reference";
		filter->setCurrent(make(2, 0, 0, 0));
		EXPECT_TRUE(filter->compute());
		// Set before the reset so that the last check can tell whether the factor is still held:
		// the poses are then 1 apart along X, and 2 comes out only if the scaling was kept.
		filter->setScaling({2, 2, 2}, {1, 1, 1});
		filter->reset();
		EXPECT_FALSE(filter->compute());
		EXPECT_FALSE(filter->reference());
		filter->setCurrent(make(2, 0, 0, 0));
		EXPECT_FALSE(filter->computeAndApply(make(0, 0, 0, 0))) << "only a current pose";
		filter->setReference(make(1, 0, 0, 0));
		EXPECT_TRUE(filter->compute()->translation().isApprox(Eigen::Vector3d(2, 0, 0))) << "the scaling survives a reset";
	}
}

TEST(TransformFilters, RelativeMotionTable)
{
	const Eigen::Vector3d one = Eigen::Vector3d::Ones();
	const Eigen::Isometry3d identity = Eigen::Isometry3d::Identity();
	// The last three columns are the expected motions of the TCP, world and translation filters.
	// In "turned reference" both poses are turned by 90 degrees and lie 10 apart along world X.
	// Seen from the reference frame, that offset is turned back to (0, -10, 0), which the TCP
	// filter must give; the other two keep (10, 0, 0).
	const std::vector<Case> cases = {
		{"equal poses", make(3, 4, 5, 30), make(3, 4, 5, 30), one, one, identity, identity, identity},
		{"from identity", identity, make(10, 0, 0, 90), one, one, make(10, 0, 0, 90), make(10, 0, 0, 90), make(10, 0, 0, 0)},
		{"turned reference", make(0, 0, 0, 90), make(10, 0, 0, 90), one, one, make(0, -10, 0, 0), make(10, 0, 0, 0), make(10, 0, 0, 0)},
		{"half translation", identity, make(10, 0, 0, 90), Eigen::Vector3d(0.5, 0.5, 0.5), one, make(5, 0, 0, 90), make(5, 0, 0, 90),
			make(5, 0, 0, 0)},
		{"no rotation", identity, make(10, 0, 0, 90), one, Eigen::Vector3d::Zero(), make(10, 0, 0, 0), make(10, 0, 0, 0), make(10, 0, 0, 0)},
		{"translation first", identity, make(10, 0, 0, 90), Eigen::Vector3d(2, 2, 2), one, make(20, 0, 0, 90), make(20, 0, 0, 90),
			make(20, 0, 0, 0)},
	};
	// Needs a rotation of its own, otherwise multiplying a pure translation from the left or from
	// the right would give the same pose.
	const Eigen::Isometry3d p = make(1, 2, 3, -40);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		TCPTransformFilter tcp;
		WorldTransformFilter world;
		TranslationTransformFilter translation;
		const std::pair<CartesianTransformFilter*, Eigen::Isometry3d> expectations[] = {{&tcp, c.tcp}, {&world, c.world}, {&translation, c.translation}};
		for (const auto& [filter, expected] : expectations)
		{
			filter->setScaling(c.translationScaling, c.rotationScaling);
			filter->setReference(c.reference);
			filter->setCurrent(c.current);
			const auto motion = filter->compute();
			ASSERT_TRUE(motion);
			EXPECT_TRUE(motion->matrix().isApprox(expected.matrix(), 1e-12) || (motion->matrix() - expected.matrix()).norm() < 1e-12)
				<< motion->matrix() << "\nexpected\n"
				<< expected.matrix();
			EXPECT_EQ(motion->matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
		}
		// The filters still hold this case's poses and scaling. The TCP motion multiplies from the
		// right and acts along p's own axes; the others multiply from the left and act along world
		// axes. For "turned reference" the world result sits at (11, 2, 3), the TCP result at
		// about (-5.43, -5.66, 3).
		EXPECT_TRUE(tcp.computeAndApply(p)->isApprox(p * c.tcp, 1e-12));
		EXPECT_TRUE(world.computeAndApply(p)->isApprox(c.world * p, 1e-12));
		EXPECT_TRUE(translation.computeAndApply(p)->isApprox(c.translation * p, 1e-12));
	}
}
