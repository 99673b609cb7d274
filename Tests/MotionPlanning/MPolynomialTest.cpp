// Manifold-valued polynomials: the lazy rebuild of the coordinates after node edits, node
// access, the random builder with its silent chart, and the scalar instance.

#include "MotionPlanning/MPolynomial.h"

#include <Support/CapturingLogSink.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using PosePolynomial = MPolynomial<Eigen::Isometry3d>;

	/// Exposes the state that the interface keeps to itself.
	struct Inspect : PosePolynomial
	{
		// Works on a copy, so inspecting leaves the original's flag and coordinates as they are.
		// This relies on copying without a rebuild, which
		// CopiesCarryTheFlagAndAssignmentFollowsTheSource checks.
		explicit Inspect(const PosePolynomial& p) : PosePolynomial(p) {}
		using PosePolynomial::m_coordinates;
		using PosePolynomial::m_modified;
	};

	bool modified(const PosePolynomial& p)
	{
		return Inspect(p).m_modified;
	}

	/// A pose that is the translation by the three coordinates.
	bool translationParametrization(Eigen::Ref<const Eigen::VectorXd> x, Eigen::Isometry3d& pose, PosePolynomial::JacobianView)
	{
		// Starting from the identity clears whatever rotation the output held. Only the first
		// three coordinates are read, so the function also serves the six-coordinate polynomial of
		// the random test.
		pose = Eigen::Isometry3d::Identity();
		pose.translation() = x.head<3>();
		return true;
	}

	bool translationChart(const Eigen::Isometry3d& pose, Eigen::Ref<Eigen::VectorXd> x, PosePolynomial::JacobianView)
	{
		// The target is a Ref and cannot be resized, so it must already have three entries. Any
		// rotation of the pose is lost here.
		x = pose.translation();
		return true;
	}

	Eigen::Isometry3d translation(double x, double y, double z)
	{
		// A default-constructed Isometry3d is uninitialised, so the rotation has to be set before
		// the translation.
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.translation() = Eigen::Vector3d(x, y, z);
		return pose;
	}

	// Two pieces [0, 1] and [1, 3] with two nodes each, three coordinates.
	PosePolynomial translations()
	{
		Eigen::VectorXd lengths(2);
		lengths << 1.0, 2.0;
		return PosePolynomial(IntervalPartitionXd(0.0, lengths), 2, 3, translationParametrization, translationChart);
	}
}

TEST(MPolynomial, NodeEditsReachTheCoordinatesAtTheNextEvaluation)
{
	PosePolynomial p = translations();
	EXPECT_EQ(p.numberOfPoints(), 4u);
	EXPECT_EQ(p.codomainDimension(), 3u);
	// Reading through std::as_const matters: the non-const begin() would set the flag that is
	// expected to be clear below.
	for (const Eigen::Isometry3d& node : std::as_const(p))
		EXPECT_TRUE(node.isApprox(Eigen::Isometry3d::Identity(), 0.0));
	EXPECT_FALSE(modified(p));

	p.point(1)->get() = translation(1.0, 2.0, 3.0);
	EXPECT_TRUE(modified(p));
	Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
	// Nodes 1 and 2 both sit at t = 1.0, the end of the first piece and the start of the second.
	// The lookup picks the earlier piece, so the edited node 1 is returned and not the untouched
	// node 2.
	ASSERT_TRUE(p.value(1.0, out));
	EXPECT_EQ(out.translation(), Eigen::Vector3d(1.0, 2.0, 3.0)) << "the end of the first piece is node 1";
	EXPECT_FALSE(modified(p));
	// Half way along the first piece the coordinates are interpolated.
	EXPECT_EQ(p.value(0.5)->translation(), Eigen::Vector3d(0.5, 1.0, 1.5));
	EXPECT_EQ(p.value(2.0)->translation(), Eigen::Vector3d::Zero());
	// Four nodes with three coordinates each, stored node after node: node 1 fills entries 3 to 5.
	EXPECT_EQ(Inspect(p).m_coordinates.vectorXd(), (Eigen::VectorXd(12) << 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0).finished());

	// Outside the partition: false, the output as it was.
	const Eigen::Isometry3d before = translation(7.0, 7.0, 7.0);
	out = before;
	EXPECT_FALSE(p.value(3.5, out));
	EXPECT_TRUE(out.isApprox(before, 0.0));
	EXPECT_FALSE(p.value(-0.1).has_value());
}

TEST(MPolynomial, ChartRunsOncePerNodeAfterEditsAndNeverOtherwise)
{
	int chartCalls = 0;
	// The counter is captured by reference, so calls made through the stored copy of the chart are
	// counted too.
	const auto countingChart = [&chartCalls](const Eigen::Isometry3d& pose, Eigen::Ref<Eigen::VectorXd> x, PosePolynomial::JacobianView j) {
		++chartCalls;
		return translationChart(pose, x, j);
	};
	PosePolynomial p(IntervalPartitionXd(0.0, 3.0, 3), 4, 3, translationParametrization, countingChart);
	p.value(1.5);
	EXPECT_EQ(chartCalls, 0) << "a fresh object is synchronised";

	// Any number of edits cost one pass over the 12 nodes, at the next evaluation.
	p.point(2)->get() = translation(1.0, 0.0, 0.0);
	p.point(7)->get() = translation(0.0, 1.0, 0.0);
	for (Eigen::Isometry3d& node : p)
		node.translation().z() += 1.0;
	EXPECT_EQ(chartCalls, 0);
	// The time 0.2 needs only the first piece, but the rebuild covers all 3 * 4 nodes at once;
	// later evaluations then find nothing left to do.
	p.value(0.2);
	EXPECT_EQ(chartCalls, 12);
	p.value(2.9);
	EXPECT_EQ(chartCalls, 12);
	// Node 7 is the last of the second piece and got both edits, y = 1 on its own and z = 1 in the
	// loop. Node 5, inside the same piece, got only the loop's z = 1.
	EXPECT_EQ(p.value(p.domainPoints()[7])->translation(), Eigen::Vector3d(0.0, 1.0, 1.0));
	EXPECT_EQ(p.value(p.domainPoints()[5])->translation(), Eigen::Vector3d(0.0, 0.0, 1.0)) << "the other nodes keep theirs";
}

TEST(MPolynomial, OnlyWriteAccessMarksTheNodesModified)
{
	PosePolynomial p = translations();
	const PosePolynomial& c = p;
	struct Case
	{
		const char* name;
		std::function<bool()> access;
		bool marks;
	};
	// Both names refer to one object, so a case differs only in the access it makes. Asking for a
	// writable node sets the flag even if nothing is written, while a failed request or the
	// non-const end() does not.
	const std::vector<Case> cases = {
		{"point past the end", [&] { return !p.point(4).has_value(); }, false},
		{"const point past the end", [&] { return !c.point(4).has_value(); }, false},
		{"const point", [&] { return c.point(3).has_value(); }, false},
		{"non-const end", [&] { return p.end() - c.begin() == 4; }, false},
		{"const begin", [&] { return c.begin() != c.end() && c.cbegin() != c.cend(); }, false},
		{"final point", [&] { return c.finalPoint().isApprox(Eigen::Isometry3d::Identity(), 0.0); }, false},
		{"point", [&] { return p.point(3).has_value(); }, true},
		{"non-const begin", [&] { return p.begin() != p.end(); }, true},
	};
	for (const Case& each : cases)
	{
		SCOPED_TRACE(each.name);
		CapturingLogSink sink;
		// Evaluating brings the coordinates up to date and clears the flag, so a case that marks
		// the nodes does not affect the next one.
		p.value(0.0);
		ASSERT_FALSE(modified(p));
		EXPECT_TRUE(each.access());
		EXPECT_EQ(modified(p), each.marks);
		EXPECT_TRUE(sink.messages().empty()) << "nothing is logged";
	}
}

TEST(MPolynomial, RandomCoordinatesIgnoreNodeEdits)
{
	std::srand(23);
	const PosePolynomial p = PosePolynomial::random(IntervalPartitionXd(0.0, 2.0, 2), 3, translationParametrization);
	// This copy has to outlive the reference taken from it on the next line.
	const Inspect inspected(p);
	const Polynomial& coordinates = inspected.m_coordinates;
	EXPECT_EQ(coordinates.codomainDimension(), 6u);
	// 2 pieces * 3 nodes * 6 coordinates = 36. Node k therefore starts at entry 6 * k, and its
	// translation is the first three entries there.
	ASSERT_EQ(coordinates.size(), 36);
	EXPECT_LE(coordinates.vectorXd().cwiseAbs().maxCoeff(), 1.0);
	// Rules out coordinates that were left at zero, which the upper bound alone would accept.
	EXPECT_GT(coordinates.vectorXd().cwiseAbs().maxCoeff(), 0.0);
	ASSERT_EQ(p.numberOfPoints(), 6u);
	for (std::size_t k = 0; k < 6; ++k)
		EXPECT_EQ(p.point(k)->get().translation(), Eigen::Vector3d(coordinates.vectorXd().segment(static_cast<Eigen::Index>(6 * k), 3)));

	// The chart writes nothing: after an edit the evaluation still follows the coordinates.
	PosePolynomial edited = p;
	edited.point(0)->get() = translation(5.0, 5.0, 5.0);
	// The edit triggers a rebuild, but as the chart leaves its output alone, the old coordinates
	// survive and the value at 0.0 is not (5, 5, 5).
	const Eigen::Isometry3d start = *edited.value(0.0);
	EXPECT_EQ(start.translation(), Eigen::Vector3d(coordinates.vectorXd().head<3>()));
	EXPECT_EQ(Inspect(edited).m_coordinates.vectorXd(), coordinates.vectorXd());
	EXPECT_EQ(edited.point(0)->get().translation(), Eigen::Vector3d(5.0, 5.0, 5.0)) << "the edited node keeps its value";
}

TEST(MPolynomial, CopiesCarryTheFlagAndAssignmentFollowsTheSource)
{
	PosePolynomial p = translations();
	p.point(3)->get() = translation(0.0, 0.0, 4.0);
	const PosePolynomial copy = p;
	EXPECT_TRUE(modified(copy));
	// The copy is const, yet evaluating it still brings its coordinates up to date. This does not
	// touch p, whose flag is still set when it is assigned below.
	EXPECT_EQ(copy.value(3.0)->translation(), Eigen::Vector3d(0.0, 0.0, 4.0));

	PosePolynomial other(3, 4, 3, translationParametrization, translationChart);
	// The target shrinks from 3 * 4 = 12 nodes to 4 and takes over the pending edit, which its own
	// next evaluation then applies.
	other = p;
	EXPECT_EQ(other.numberOfPoints(), 4u);
	EXPECT_TRUE(modified(other));
	EXPECT_EQ(other.value(3.0)->translation(), Eigen::Vector3d(0.0, 0.0, 4.0));
	const PosePolynomial& alias = other;
	// Self-assignment must keep the nodes and their values.
	other = alias;
	EXPECT_EQ(other.numberOfPoints(), 4u);
	EXPECT_EQ(other.value(3.0)->translation(), Eigen::Vector3d(0.0, 0.0, 4.0));

	// The forwarded partition queries.
	EXPECT_EQ(copy.domainBreakPoints(), Eigen::Vector3d(0.0, 1.0, 3.0));
	// The inner break point 1.0 appears twice because each piece has its own node at either end.
	EXPECT_EQ(copy.domainPoints(), Eigen::Vector4d(0.0, 1.0, 1.0, 3.0));
	EXPECT_EQ(copy.interval().rightLimit(), 3.0);
	EXPECT_EQ(copy.numberOfGLPoints(), 2u);
	EXPECT_EQ(copy.collocationData()->size(), 2u);
}

TEST(MPolynomial, MissingNodesAndMissingFunctions)
{
	// Without pieces there is no node to start a value from.
	const PosePolynomial empty(0, 3, 3, translationParametrization, translationChart);
	EXPECT_EQ(empty.numberOfPoints(), 0u);
	EXPECT_FALSE(empty.value(0.0).has_value());

	// The constructor already needs the parametrization, so an empty one fails here and not at the
	// first evaluation.
	EXPECT_THROW(PosePolynomial(1, 2, 3, PosePolynomial::Parametrization(), translationChart), std::bad_function_call);
	PosePolynomial noChart(1, 2, 3, translationParametrization, PosePolynomial::Chart());
	EXPECT_TRUE(noChart.value(1.0).has_value()) << "the chart is needed only after an edit";
	// The result is discarded: asking for a writable node is enough to mark the nodes, so the next
	// evaluation calls the empty chart.
	noChart.point(0);
	EXPECT_THROW(noChart.value(1.0), std::bad_function_call);
}

TEST(MPolynomialScalar, ScalarAccessorsReferToTheValues)
{
	MPolynomial<double> p(2, 3);
	for (std::size_t k = 0; k < 6; ++k)
		p(k) = 10.0 + static_cast<double>(k);
	const MPolynomial<double>& c = p;
	EXPECT_EQ(p.codomainDimension(), 1u);
	// Comparing addresses shows that the accessors hand out the stored value itself, not a copy.
	EXPECT_EQ(&p.point(5)->get(), &p(5));
	EXPECT_EQ(&c.point(5)->get(), &p(5));
	// With three nodes per piece, the left junction point 0 is node 2, the last of piece 0, and
	// the right one is node 3, the first of piece 1. pointInInterval takes the node first and the
	// piece second: 1 * 3 + 1 = node 4, value 14.
	EXPECT_EQ(*c.leftJunctionPoint(0), 12.0);
	EXPECT_EQ(*c.rightJunctionPoint(0), 13.0);
	EXPECT_EQ(*c.pointInInterval(1, 1), 14.0);
	EXPECT_EQ(&p.finalPoint(), &p(5));
	EXPECT_EQ(&c.finalPoint(), &p(5));
	EXPECT_EQ(&p.initialPoint(), &p(0));
	EXPECT_EQ(std::vector<double>(c.begin(), c.end()), (std::vector<double>{10, 11, 12, 13, 14, 15}));
	EXPECT_EQ(c.cend() - c.cbegin(), 6);
	for (double& value : p)
		value *= 2.0;
	EXPECT_EQ(p(2), 24.0);
	// Everything of Polynomial still applies.
	EXPECT_EQ((*p.value(1.0))[0], 22.0);

	// The sink must exist before the table below, because the failing calls run while the table is
	// being built. Braced initialisers are evaluated from left to right, so message i belongs to
	// case i.
	CapturingLogSink sink;
	struct Case
	{
		const char* name;
		bool engaged;
		std::string message;
	};
	const std::vector<Case> cases = {
		{"point", p.point(6).has_value(), "Polynomial::point, cannot access to index 6"},
		{"const point", c.point(6).has_value(), "Polynomial::point, cannot access to index 6"},
		{"node in piece", c.pointInInterval(3, 0).has_value(), "Cannot access to the left junction point 3at interval 0"},
		{"left junction", c.leftJunctionPoint(2).has_value(), "Cannot access to the left junction point 2"},
		{"right junction", c.rightJunctionPoint(1).has_value(), "Cannot access to the left junction point 1"},
	};
	const auto logged = sink.messages();
	// An assertion, since the loop indexes both lists and would run past the end of a shorter log.
	ASSERT_EQ(logged.size(), cases.size()) << "one line per failing call";
	for (std::size_t i = 0; i < cases.size(); ++i)
	{
		SCOPED_TRACE(cases[i].name);
		EXPECT_FALSE(cases[i].engaged);
		EXPECT_EQ(logged[i].message, cases[i].message);
		EXPECT_EQ(logged[i].level, 3);
	}
}

TEST(MPolynomialScalar, CopiesMovesAndAssignments)
{
	MPolynomial<double> p(IntervalPartitionXd(1.0, 2.0, 2), 2);
	p.vectorXd() << 1.0, 2.0, 3.0, 4.0;
	MPolynomial<double> copy = p;
	EXPECT_EQ(copy.vectorXd(), p.vectorXd());
	EXPECT_EQ(copy.collocationData(), p.collocationData());
	MPolynomial<double> moved = std::move(copy);
	EXPECT_EQ(moved.vectorXd(), p.vectorXd());
	// Move construction empties the source, unlike the move assignment below, which leaves its
	// source intact.
	EXPECT_EQ(copy.size(), 0);

	// Starts with 5 * 3 = 15 values, so the assignment has to replace the size and the partition
	// as well as the values.
	MPolynomial<double> target(5, 3);
	target = std::move(moved);
	EXPECT_EQ(target.vectorXd(), p.vectorXd());
	EXPECT_EQ(moved.vectorXd(), p.vectorXd()) << "assignment from a temporary copies";
	EXPECT_EQ(target.interval().leftLimit(), 1.0);
	target = p;
	EXPECT_EQ(target.size(), 4);
}
