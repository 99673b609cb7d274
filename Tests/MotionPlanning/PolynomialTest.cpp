/*
 * Exercises a piecewise polynomial that stores its nodal values in one flat array, ordered by
 * piece, then node, then coordinate. A shared fixture gives every entry its own offset as value,
 * so a view can be checked both by its address and by what it reads. The cases go from sizes and
 * views to writes, refused indices with their log texts, copies and moves, iteration and bulk
 * fills. Where log output matters, the capturing sink is created before the accesses whose
 * messages are read.
 */
#include "MotionPlanning/Polynomial.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using Vantorel::Robotics::MotionPlanning::IntervalPartitionXd;
using Vantorel::Robotics::MotionPlanning::Polynomial;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	// Three pieces of four nodes in two dimensions, each value its own offset in the array.
	class PolynomialAccess : public ::testing::Test
	{
	protected:
		PolynomialAccess()
			: p(3, 4, 2)
		{
			// 3 * 4 * 2 = 24 entries. Coordinate c of node j in piece i sits at (4 * i + j) * 2 +
			// c, so piece 1, node 1, coordinate 0 holds 10.
			for (std::size_t k = 0; k < 24; ++k)
			{
				p(k) = static_cast<double>(k);
			}
		}

		// The pointer difference counts doubles from the start of the array. It has a meaning only
		// for views into p itself, not into a copy.
		template <typename View>
		std::ptrdiff_t offsetOf(const View& view) const
		{
			return view.data() - std::as_const(p).vectorXd().data();
		}

		Polynomial p;
	};

	// A mutable Ref cannot bind to a temporary copy, so the polynomial must hand over its own
	// storage here.
	void writeThrough(Eigen::Ref<Eigen::VectorXd> values, double value)
	{
		values.setConstant(value);
	}

	// A const Ref may fall back to a temporary copy, so this shows that the values are readable,
	// not that storage is shared.
	double sumThrough(const Eigen::Ref<const Eigen::VectorXd>& values)
	{
		return values.sum();
	}
}

TEST(Polynomial, ConstructionSizesAndCanonicalPartition)
{
	const Polynomial p(3, 4, 2);
	EXPECT_EQ(p.size(), 24);
	EXPECT_EQ(p.numberOfPoints(), 12u);
	EXPECT_EQ(p.numberOfGLPoints(), 4u);
	EXPECT_EQ(p.degree(), 3u);
	EXPECT_EQ(p.codomainDimension(), 2u);
	EXPECT_TRUE(p.isZero(0.0));
	EXPECT_EQ(p.interval().leftLimit(), 0.0);
	EXPECT_EQ(p.interval().rightLimit(), 6.0);
	// Each canonical piece is 2 long, which is why three pieces end at 6.
	EXPECT_EQ(p.intervalPartition().asVector(), Eigen::Vector3d(2.0, 2.0, 2.0));

	const IntervalPartitionXd partition(1.0, 3.0, 2);
	const Polynomial onPartition(partition, 5, 3);
	EXPECT_EQ(onPartition.size(), 30);
	EXPECT_TRUE(onPartition.intervalPartition().isApprox(partition, 1e-15));
	// Pointer equality: the collocation data depends on the 5 nodes per piece, not on the number
	// of pieces or the dimension.
	EXPECT_EQ(onPartition.collocationData().get(), Polynomial(1, 5, 1).collocationData().get());
}

TEST_F(PolynomialAccess, ViewsStartAtTheDocumentedOffsets)
{
	const Polynomial& c = p;
	EXPECT_EQ(offsetOf(*p.point(5)), 10);
	EXPECT_EQ(offsetOf(*c.point(5)), 10);
	EXPECT_EQ(p.point(5)->size(), 2);
	EXPECT_EQ(offsetOf(*p.pointInInterval(1, 1)), 10);
	EXPECT_EQ(offsetOf(*c.pointInInterval(1, 1)), 10);
	EXPECT_EQ(offsetOf(*p.intervalSegment(1)), 8);
	EXPECT_EQ(c.intervalSegment(1)->size(), 8);
	// A break point is stored twice: as node 3, the last of piece 0 (offset 6), and as node 4, the
	// first of piece 1 (offset 8).
	EXPECT_EQ(offsetOf(*p.leftJunctionPoint(0)), 6);
	EXPECT_EQ(offsetOf(*c.rightJunctionPoint(0)), 8);
	EXPECT_EQ(offsetOf(*p.leftJunctionPoint(2)), offsetOf(p.finalPoint()));
	EXPECT_EQ(offsetOf(p.finalPoint()), 22);
	EXPECT_EQ(offsetOf(c.initialPoint()), 0);

	// Piece 1 starts at offset 8, so its coordinate 1 starts at 9 and advances by the dimension,
	// 2.
	const Eigen::Vector4d coordinateOneOfPieceOne(9.0, 11.0, 13.0, 15.0);
	EXPECT_EQ(Eigen::Vector4d(*p.glPointsAtIntervalOfCoordinate(1, 1)), coordinateOneOfPieceOne);
	EXPECT_EQ(Eigen::Vector4d(*c.glPointsAtIntervalOfCoordinate(1, 1)), coordinateOneOfPieceOne);
	EXPECT_EQ(Eigen::Vector4d(*p.coordinateGLPointsInInterval(1, 1)), coordinateOneOfPieceOne);
	EXPECT_EQ(Eigen::Vector4d(*c.coordinateGLPointsInInterval(1, 1)), coordinateOneOfPieceOne);
}

TEST_F(PolynomialAccess, WritesThroughViewsReachTheNodalArray)
{
	(*p.pointInInterval(3, 0)) << -1.0, -2.0;
	// The arguments are node, then piece: node 3 of piece 0 covers offsets 6 and 7.
	EXPECT_EQ(p(6), -1.0);
	EXPECT_EQ(p(7), -2.0);
	(*p.coordinateGLPointsInInterval(0, 2)).setConstant(7.0);
	// Coordinate 0 of piece 2 lies at 16, 18, 20 and 22; offset 23 belongs to coordinate 1 and
	// must keep its value.
	EXPECT_EQ(p(16), 7.0);
	EXPECT_EQ(p(22), 7.0);
	EXPECT_EQ(p(23), 23.0);
	p.finalPoint().setZero();
	EXPECT_EQ(p(22), 0.0);
	writeThrough(p, 0.5);
	EXPECT_EQ(sumThrough(p), 12.0);
	EXPECT_EQ(p.sum(), 12.0);
	p.vectorXd()[3] = 4.0;
	EXPECT_EQ(p(3), 4.0);
	EXPECT_EQ(p.segment(2, 3), Eigen::Vector3d(0.5, 4.0, 0.5));
	EXPECT_EQ(p.tail(1)[0], 0.5);
}

TEST_F(PolynomialAccess, BadIndicesGiveNothingAndLogTheExactTexts)
{
	CapturingLogSink sink;
	const Polynomial& c = p;
	struct Case
	{
		const char* name;
		bool engaged;
		std::string message;
	};
	// The accesses run while this list is built, and a braced list is evaluated left to right, so
	// message i belongs to case i. Texts are compared in full, spacing and spelling included.
	const std::vector<Case> cases = {
		{"point", p.point(12).has_value(), "Polynomial::point, cannot access to index 12"},
		{"const point", c.point(12).has_value(), "Polynomial::point, cannot access to index 12"},
		{"node in piece", p.pointInInterval(4, 0).has_value(), "Cannot access to the left junction point 4at interval 0"},
		{"piece of node", c.pointInInterval(0, 3).has_value(), "Cannot access to the left junction point 0at interval 3"},
		{"segment", p.intervalSegment(3).has_value(), "Cannot access to  interval 3"},
		{"left junction", c.leftJunctionPoint(3).has_value(), "Cannot access to the left junction point 3"},
		{"right junction", p.rightJunctionPoint(2).has_value(), "Cannot access to the left junction point 2"},
		{"coordinate", p.coordinateGLPointsInInterval(2, 0).has_value(), "Cannot access to coordiate 2 dimension is 2"},
		{"coordinate of missing piece", p.coordinateGLPointsInInterval(0, 3).has_value(), "Cannot access to  interval 3"},
		{"const coordinate of missing piece", c.coordinateGLPointsInInterval(0, 3).has_value(), "Cannot access to  interval 3"},
	};
	const auto logged = sink.messages();
	// Fatal on mismatch, because the loop indexes the messages by case number. It also shows that
	// each refused call logs exactly once.
	ASSERT_EQ(logged.size(), cases.size());
	for (std::size_t i = 0; i < cases.size(); ++i)
	{
		SCOPED_TRACE(cases[i].name);
		EXPECT_FALSE(cases[i].engaged);
		EXPECT_EQ(logged[i].message, cases[i].message);
		EXPECT_EQ(logged[i].level, 3);
		EXPECT_EQ(logged[i].category, "");
		EXPECT_EQ(logged[i].file, "");
		EXPECT_EQ(logged[i].line, -1);
	}

	sink.clear();
	// The const form refuses a bad coordinate silently.
	EXPECT_FALSE(c.coordinateGLPointsInInterval(2, 0).has_value());
	EXPECT_TRUE(sink.messages().empty());
	// The last valid junctions differ: a left one exists for all three pieces, a right one only
	// where another piece follows.
	EXPECT_TRUE(p.leftJunctionPoint(2).has_value());
	EXPECT_TRUE(p.rightJunctionPoint(1).has_value());
	EXPECT_TRUE(sink.messages().empty());
}

TEST(Polynomial, NothingIsComposedWhenWarningsAreFilteredOut)
{
	// The threshold of 4 lies above level 3, at which refused indices are logged. The access must
	// still come back empty.
	CapturingLogSink sink(4);
	Polynomial p(1, 2, 1);
	EXPECT_FALSE(p.point(2).has_value());
	EXPECT_TRUE(sink.messages().empty());
}

TEST(Polynomial, EmptyPolynomialRefusesEveryGuardedAccess)
{
	CapturingLogSink sink;
	Polynomial p(0, 3, 2);
	EXPECT_EQ(p.size(), 0);
	EXPECT_FALSE(p.point(0).has_value());
	EXPECT_FALSE(p.intervalSegment(0).has_value());
	EXPECT_FALSE(p.leftJunctionPoint(0).has_value());
	EXPECT_EQ(sink.messages().size(), 3u);
	EXPECT_TRUE(p.begin() == p.end());
	EXPECT_TRUE(p.waypoints().empty());
	EXPECT_EQ(p.sum(), 0.0);
	EXPECT_TRUE(p.isZero(0.0));
}

TEST_F(PolynomialAccess, CopiesShareCollocationDataAndOwnTheirValues)
{
	Polynomial copy(p);
	EXPECT_TRUE(copy.isApproxPol(p, 1e-15));
	EXPECT_EQ(copy.collocationData().get(), p.collocationData().get());
	copy(0) = 100.0;
	EXPECT_EQ(p(0), 0.0);

	Polynomial other(1, 2, 1);
	// The target grows from 2 entries to 24, so its dimension, node count and views must all
	// follow the source.
	other = p;
	EXPECT_EQ(other.size(), 24);
	EXPECT_EQ(other.codomainDimension(), 2u);
	EXPECT_EQ(other.numberOfGLPoints(), 4u);
	EXPECT_EQ(offsetOf(*p.point(5)), 10);
	EXPECT_EQ(other.finalPoint(), Eigen::Vector2d(22.0, 23.0));
	EXPECT_EQ(Eigen::Vector4d(*other.coordinateGLPointsInInterval(1, 1)), Eigen::Vector4d(9.0, 11.0, 13.0, 15.0));
	EXPECT_EQ(sumThrough(other), p.sum());

	// Assigning something smaller reuses the storage and shrinks every view.
	other = Polynomial(2, 2, 1);
	EXPECT_EQ(other.size(), 4);
	EXPECT_EQ(other.vectorXd().size(), 4);
	EXPECT_EQ(other.end() - other.begin(), 4);
	EXPECT_TRUE(other.isZero(0.0));

	Polynomial moved(std::move(copy));
	EXPECT_EQ(moved.size(), 24);
	EXPECT_EQ(moved(0), 100.0);
	// A moved-from polynomial is empty, and its size and its vector view agree on that.
	EXPECT_EQ(copy.size(), 0);
	EXPECT_EQ(copy.vectorXd().size(), 0);

	Polynomial& self = moved;
	// Self-assignment through an alias must leave the values intact.
	moved = self;
	EXPECT_EQ(moved(0), 100.0);
}

TEST_F(PolynomialAccess, IteratorsVisitNodalPointsInStorageOrder)
{
	EXPECT_EQ(p.end() - p.begin(), 12);
	EXPECT_EQ(std::as_const(p).cend() - std::as_const(p).cbegin(), 12);
	std::size_t k = 0;
	for (auto point : std::as_const(p))
	{
		EXPECT_EQ(point, Eigen::Vector2d(2.0 * k, 2.0 * k + 1.0));
		++k;
	}
	EXPECT_EQ(k, 12u);

	auto it = p.begin();
	EXPECT_EQ(it[5], Eigen::Vector2d(10.0, 11.0));
	EXPECT_EQ((it + 3)->size(), 2);
	auto old = it++;
	EXPECT_EQ(it - old, 1);
	EXPECT_TRUE(old < it && it > old && old <= old && it >= it && old != it);
	--it;
	EXPECT_TRUE(it == old);
	EXPECT_EQ((p.end() - 1)[0], Eigen::Vector2d(22.0, 23.0));
	(*(p.begin() + 1)).setConstant(-1.0);
	// Dereferencing yields a view, so writing through the temporary changes node 1, at offsets 2
	// and 3.
	EXPECT_EQ(p(2), -1.0);
	EXPECT_EQ(p(3), -1.0);
	auto back = p.end();
	back--;
	EXPECT_EQ((*back)[1], 23.0);
}

TEST(Polynomial, BulkSetters)
{
	std::srand(5);
	Polynomial p(4, 5, 3);
	p.setConstant(2.5);
	EXPECT_EQ(p.sum(), 2.5 * 60);
	p.setZero();
	EXPECT_TRUE(p.isZero(0.0));
	p.setRandom();
	EXPECT_FALSE(p.isZero(0.0));
	// Random values stay in [-1, 1]; the fixed seed keeps the spread checks below repeatable.
	EXPECT_LE(p.vectorXd().cwiseAbs().maxCoeff(), 1.0);
	// Draws cover [-1, 1], not only a corner of it.
	EXPECT_GT(p.vectorXd().maxCoeff(), 0.5);
	EXPECT_LT(p.vectorXd().minCoeff(), -0.5);
}
