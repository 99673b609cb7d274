// The function tree and its evaluation protocol: the class tree's shape, the messages for
// wrong value types, the size checks of the untyped entries, the counting table, the dense <->
// sparse conversions, `differential(x)`, the statistics of copies, and that the counted typed
// entries allocate nothing.

#include "TestFunctions.h"

#include "Support/AllocationCounter.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <variant>

using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;
	using ColumnMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

	// Steps of 0.25 starting at 0.5, so ramp(3) is 0.5, 0.75, 1.0 and ramp(1) is just 0.5. No
	// entry is zero and no two are equal, so a dropped or swapped input changes any result that
	// weighs the entries differently.
	Eigen::VectorXd ramp(Eigen::Index n)
	{
		return Eigen::VectorXd::LinSpaced(n, 0.5, 0.5 + 0.25 * static_cast<double>(n - 1));
	}

	// Rebuilds the text logged for a refused value so that tests can compare it character by
	// character. Names and hashes from type_info differ between compilers, so they are computed
	// here instead of being written out. The expected name precedes the actual one, while the
	// hashes come in the reverse order.
	std::string refusedMessage(const std::string& slot, const std::type_info& expected, std::uint64_t actualHash, const std::string& actualName)
	{
		std::ostringstream text;
		text << "Incorrect value in the " << slot << "\nExpected name = " << expected.name() << "\nActual name = " << actualName
			 << "\nActual hash   = " << actualHash << "\nExpected hash = " << static_cast<std::uint64_t>(expected.hash_code());
		return text.str();
	}

	/// The "untyped part" of a class that joins a typed function with another face of the
	/// virtual base, as a composition does.
	class UntypedFace : public virtual AbstractFunctionBase
	{
	};

	// Reaches AbstractFunctionBase along two inheritance paths. As the most derived class it
	// constructs the virtual base itself, by the default constructor because the initializer list
	// does not name it. The dimension 2 therefore cannot arrive through a base initializer inside
	// SumOfSquares and has to be set in another way.
	class Joined : public SumOfSquares, public UntypedFace
	{
	public:
		Joined() : SumOfSquares(2) {}
	};
}

// --- the class tree

TEST(FunctionTree, ScalarFunctionIsAVectorFunctionWithOneOutput)
{
	const SumOfSquares f(4);
	EXPECT_EQ(f.domainDimension(), 4);
	EXPECT_EQ(f.codomainDimension(), 1);
	EXPECT_EQ(f.differentialType(), AbstractFunctionBase::DifferentialType::Dense);
	EXPECT_EQ(AbstractFunctionBase::DynamicDimension, 0);

	const AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>& asVector = f;
	Eigen::VectorXd y(1);
	// Called through the vector-valued interface, the single output lands in y[0]: 0.25 + 0.5625 +
	// 1.0 + 1.5625 = 3.375.
	EXPECT_TRUE(asVector.value(ramp(4), y));
	EXPECT_DOUBLE_EQ(y[0], ramp(4).squaredNorm());
	EXPECT_EQ(asVector.valueCallCount(), 1u);

	// Its own value type is double; the optional-vector value finds no vector in its buffer.
	EXPECT_FALSE(f.value(ramp(4)).has_value());

	const Joined joined;
	const AbstractFunctionBase* throughTyped = static_cast<const AbstractFunctionTpl<Eigen::VectorXd, Eigen::VectorXd>*>(&joined);
	const AbstractFunctionBase* throughUntyped = static_cast<const UntypedFace*>(&joined);
	// Both pointers have the same type, so they compare equal only if the two paths lead to one
	// shared base subobject. With two subobjects, dimensions set on the typed side would not be
	// visible through the untyped one.
	EXPECT_EQ(throughTyped, throughUntyped);
	EXPECT_EQ(throughUntyped->domainDimension(), 2);
}

TEST(FunctionTree, KindsAndDefaultPatterns)
{
	const PoseOfVector dense(3, 6);
	EXPECT_EQ(dense.differentialType(), AbstractFunctionBase::DifferentialType::Dense);
	const SparseJacobian full = dense.differentialSparsityStructure();
	EXPECT_EQ(full.rows(), 6);
	EXPECT_EQ(full.cols(), 3);
	// Every entry of the 6 x 3 matrix is stored, 18 in all, each with the value 1, so the dense
	// copy below equals Ones.
	EXPECT_EQ(full.nonZeros(), 18);
	EXPECT_TRUE(full.isCompressed());
	EXPECT_EQ(DenseJacobian(full), DenseJacobian::Ones(6, 3));
	// A zero or negative dimension yields a pattern without entries; the negative one must not
	// reach a matrix as its size.
	EXPECT_EQ(PoseOfVector(0, 6).differentialSparsityStructure().nonZeros(), 0);
	EXPECT_EQ(PoseOfVector(3, -1).differentialSparsityStructure().nonZeros(), 0);

	const BandedToPolynomial sparse(2, 3);
	EXPECT_EQ(sparse.differentialType(), AbstractFunctionBase::DifferentialType::Sparse);
}

// --- wrong value types

TEST(FunctionProtocol, DefaultAnyAsVectorDomainIsRefusedWithBothMessages)
{
	const PoseOfVector f(3);
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	const Any nothing;
	CapturingLogSink sink;
	// The reference handed over refers to the Any object itself, so the type reported as found is
	// Any. The second message then describes the content, which for an empty Any is a blank name
	// and hash 0.
	EXPECT_FALSE(f.value(makeAnyConstRef(nothing), makeAnyRef(pose)));
	// The refusal happens before the implementation runs, so its own call record stays at zero.
	EXPECT_EQ(f.calls.value, 0);
	const auto messages = sink.messages();
	ASSERT_EQ(messages.size(), 2u);
	for (const auto& message : messages)
	{
		EXPECT_EQ(message.level, 3);
		EXPECT_EQ(message.category, "");
	}
	EXPECT_EQ(messages[0].message, refusedMessage("domain", typeid(Eigen::VectorXd), typeid(Any).hash_code(), typeid(Any).name()));
	EXPECT_EQ(messages[1].message,
		"  The contained value is an Optimization::Any object\n  which contains the following type: \n  name: \n   hash: 0");
}

TEST(FunctionProtocol, AnyHoldingADoubleIsNotAVectorDomain)
{
	const PoseOfVector f(1);
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	const Any number = makeAny(2.0);
	CapturingLogSink sink;
	// Wrapping makes the difference: the same number is refused inside an Any and accepted below
	// as a plain double.
	EXPECT_FALSE(f.value(makeAnyConstRef(number), makeAnyRef(pose)));
	ASSERT_EQ(sink.messages().size(), 2u);
	std::ostringstream inner;
	inner << "  The contained value is an Optimization::Any object\n  which contains the following type: \n  name: " << typeid(double).name()
		  << "\n   hash: " << static_cast<std::uint64_t>(typeid(double).hash_code());
	EXPECT_EQ(sink.messages()[1].message, inner.str());

	// The double itself, not wrapped in an Any, is a vector of length 1.
	const double x = 2.0;
	sink.clear();
	EXPECT_TRUE(f.value(makeAnyConstRef(x), makeAnyRef(pose)));
	EXPECT_TRUE(sink.messages().empty());
	// With one input the translation's first component is the first column's top entry times x,
	// here M(0, 0) * 2.
	EXPECT_DOUBLE_EQ(pose.translation()[0], f.M(0, 0) * 2.0);
}

TEST(FunctionProtocol, PoseCodomainGivenADoubleIsRefusedWithOneMessage)
{
	const PoseOfVector f(2);
	double wrong = 0.0;
	const Eigen::VectorXd x = ramp(2);
	CapturingLogSink sink;
	EXPECT_FALSE(f.value(makeAnyConstRef(x), makeAnyRef(wrong)));
	const auto messages = sink.messages();
	// A plain double has no inner content to describe, so the second message seen for an Any is
	// absent.
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].message, refusedMessage("codomain", typeid(Eigen::Isometry3d), typeid(double).hash_code(), typeid(double).name()));
	EXPECT_EQ(f.calls.value, 0);
	// The refused output must not have been written to.
	EXPECT_EQ(wrong, 0.0);

	// Both wrong: the domain's message first.
	sink.clear();
	const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	// The Jacobian has the right 6 x 2 size on purpose: a wrong size would be refused silently,
	// before the types are looked at.
	DenseJacobian J(6, 2);
	EXPECT_FALSE(f.valueAndDifferential(makeAnyConstRef(pose), makeAnyRef(wrong), DenseJacobianRef(J)));
	ASSERT_EQ(sink.messages().size(), 2u);
	// Searching backwards from position 0 can match only at the very start, so a result of 0 means
	// the message begins with this text.
	EXPECT_EQ(sink.messages()[0].message.rfind("Incorrect value in the domain", 0), 0u);
	EXPECT_EQ(sink.messages()[1].message.rfind("Incorrect value in the codomain", 0), 0u);
}

TEST(FunctionProtocol, ScalarArgumentsServeAOneDimensionalVectorFunction)
{
	// Domain and codomain given as plain doubles: read and written as vectors of length 1.
	const SumOfSquares f(1);
	const double x = 3.0;
	double y = 0.0;
	// The qualified name selects the untyped entry of the base rather than a typed overload.
	EXPECT_TRUE(f.AbstractFunctionBase::value(makeAnyConstRef(x), makeAnyRef(y)));
	EXPECT_EQ(y, 9.0);

	// A vector held in an Any and a Ref-tagged view, with a Ref-tagged output.
	const Any held = makeAny(Eigen::VectorXd::Constant(1, 2.0).eval());
	Eigen::VectorXd out(1);
	EXPECT_TRUE(f.AbstractFunctionBase::value(makeAnyConstRef(held), makeAnyRef(Eigen::Ref<Eigen::VectorXd>(out))));
	EXPECT_EQ(out[0], 4.0);
	const Eigen::VectorXd v = Eigen::VectorXd::Constant(1, 5.0);
	const Eigen::Ref<const Eigen::VectorXd> ref(v);
	// Input and output may be of different forms in one call: a read-only view goes in and the
	// plain double y receives 5 * 5 = 25.
	EXPECT_TRUE(f.AbstractFunctionBase::value(makeAnyConstRef(ref), makeAnyRef(y)));
	EXPECT_EQ(y, 25.0);
}

TEST(FunctionProtocol, PosePairEntryReachesTheCallersPoses)
{
	const TranslationDistance f;
	Eigen::Isometry3d a = Eigen::Isometry3d::Identity();
	Eigen::Isometry3d b = Eigen::Isometry3d::Identity();
	b.translation() << 3.0, 4.0, 0.0;
	// The view holds references to a and b, not copies of the poses. The address checks below rely
	// on this, and both poses must outlive the view.
	const ConstViewOf<PosePair> x(std::cref(a), std::cref(b));
	const auto d = f.value(x);
	ASSERT_TRUE(d);
	EXPECT_DOUBLE_EQ(*d, 5.0);
	// The function records the addresses it was given; a copy made anywhere on the way would show
	// up as a different address.
	EXPECT_EQ(f.first, &a);
	EXPECT_EQ(f.second, &b);
}

// --- size checks of the untyped entries

TEST(FunctionProtocol, UntypedJacobianSizesAreCheckedSilentlyBeforeAnythingElse)
{
	const Eigen::VectorXd x = ramp(5);
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	CapturingLogSink sink;

	const PoseOfVector five(5);
	// Filled with 7 as a marker, so that a write by a refused call can be detected afterwards. The
	// width 4 does not match the domain dimension 5.
	DenseJacobian narrow = DenseJacobian::Constant(6, 4, 7.0);
	EXPECT_FALSE(five.valueAndDifferential(makeAnyConstRef(x), makeAnyRef(pose), DenseJacobianRef(narrow)));
	// Here the width is right and the height is not: 5 rows against a codomain dimension of 6.
	DenseJacobian shortJ = DenseJacobian::Constant(5, 5, 7.0);
	EXPECT_FALSE(five.valueAndDifferential(makeAnyConstRef(x), makeAnyRef(pose), DenseJacobianRef(shortJ)));
	// A wrong type behind a wrong size is refused by the size, without a message.
	double wrong = 0.0;
	EXPECT_FALSE(five.valueAndDifferential(makeAnyConstRef(x), makeAnyRef(wrong), DenseJacobianRef(narrow)));
	EXPECT_EQ(five.calls.dense, 0);
	// A request turned away by the size check is not counted, unlike an evaluation that starts and
	// then fails.
	EXPECT_EQ(five.differentialCallCount(), 0u);
	EXPECT_EQ(narrow, DenseJacobian::Constant(6, 4, 7.0));
	EXPECT_TRUE(sink.messages().empty());

	// Dimension 0 takes any width; a negative one refuses every width.
	const PoseOfVector any(0);
	// The point x keeps its 5 entries while the width runs through 0, 1, 4 and 9, so with
	// dimension 0 the width is not compared with the length of x either.
	for (const Eigen::Index columns : {0, 1, 4, 9})
	{
		DenseJacobian J(6, columns);
		EXPECT_TRUE(any.valueAndDifferential(makeAnyConstRef(x), makeAnyRef(pose), DenseJacobianRef(J))) << columns;
	}
	const PoseOfVector negative(-1);
	// Width 5 would fit the length of x and is refused all the same, because only the declared
	// dimension decides.
	for (const Eigen::Index columns : {0, 1, 5})
	{
		DenseJacobian J(6, columns);
		EXPECT_FALSE(negative.valueAndDifferential(makeAnyConstRef(x), makeAnyRef(pose), DenseJacobianRef(J))) << columns;
	}
	EXPECT_EQ(negative.calls.dense, 0);

	// The sparse entry compares the same way.
	const BandedToPolynomial banded(2, 3);
	// The function maps 6 inputs to 6 outputs, so a width of 5 is one column short. The matrix
	// holds no entries; its shape alone causes the refusal.
	SparseJacobian wrongPattern(6, 5);
	Polynomial p(2, 3, 1);
	EXPECT_FALSE(banded.valueAndDifferential(makeAnyConstRef(ramp(6)), makeAnyRef(p), SparseJacobianRef(wrongPattern)));
	EXPECT_EQ(banded.calls.sparse, 0);
	EXPECT_TRUE(sink.messages().empty());
}

// --- counting

namespace
{
	struct Counts
	{
		std::uint64_t value;
		std::uint64_t differential;
	};

	template <typename F>
	Counts countsOf(const F& f)
	{
		return {f.valueCallCount(), f.differentialCallCount()};
	}
}

TEST(FunctionProtocol, CountsFollowThePathTaken)
{
	const Eigen::VectorXd x3 = ramp(3);
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	PoseOfVector dense(3);
	DenseJacobian denseJ(6, 3);
	SparseJacobian densePattern = dense.differentialSparsityStructure();
	ColumnMajor denseColumnMajor(densePattern);

	const Eigen::VectorXd x6 = ramp(6);
	Polynomial p(2, 3, 1);
	BandedToPolynomial sparse(2, 3);
	DenseJacobian sparseDenseJ(6, 6);
	SparseJacobian sparsePattern = sparse.differentialSparsityStructure();
	ColumnMajor sparseColumnMajor(sparsePattern);

	// One way of calling a function together with the counts it must leave behind. The callables
	// capture the locals of the test by reference, so the table must not outlive them.
	struct Case
	{
		const char* path;
		std::function<bool()> call;
		// A callable and not a stored number, because the counters have to be read after the call
		// has run.
		std::function<Counts()> counts;
		Counts expected;
	};
	// The expected numbers follow a pattern. A typed call for the function's own kind of Jacobian
	// adds 1, and one for the other kind adds 2, since the conversion passes through a further
	// counted entry. A column-major request adds 1 to the row-major sparse request behind it: 2 +
	// 1 = 3 for the dense function, 1 + 1 = 2 for the sparse one. Untyped entries and those
	// returning an optional add nothing themselves, so an untyped request for the other kind
	// leaves 1.
	const Case cases[] = {
		{"dense value(x, y)", [&] { return dense.value(x3, pose); }, [&] { return countsOf(dense); }, {1, 0}},
		{"dense own kind", [&] { return dense.valueAndDifferential(x3, pose, DenseJacobianRef(denseJ)); }, [&] { return countsOf(dense); }, {0, 1}},
		{"dense other kind", [&] { return dense.valueAndDifferential(x3, pose, SparseJacobianRef(densePattern)); }, [&] { return countsOf(dense); }, {0, 2}},
		{"dense column-major", [&] { return dense.valueAndDifferential(x3, pose, denseColumnMajor); }, [&] { return countsOf(dense); }, {0, 3}},
		{"dense value(x)", [&] { return dense.value(x3).has_value(); }, [&] { return countsOf(dense); }, {0, 0}},
		{"dense untyped value", [&] { return dense.AbstractFunctionBase::value(makeAnyConstRef(x3), makeAnyRef(pose)); }, [&] { return countsOf(dense); }, {0, 0}},
		{"dense untyped own kind",
			[&] { return dense.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x3), makeAnyRef(pose), DenseJacobianRef(denseJ)); },
			[&] { return countsOf(dense); }, {0, 0}},
		{"dense untyped other kind",
			[&] { return dense.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x3), makeAnyRef(pose), SparseJacobianRef(densePattern)); },
			[&] { return countsOf(dense); }, {0, 1}},
		{"dense differential(x)", [&] { return dense.differential(x3).has_value(); }, [&] { return countsOf(dense); }, {0, 0}},
		{"sparse value(x, y)", [&] { return sparse.value(x6, p); }, [&] { return countsOf(sparse); }, {1, 0}},
		{"sparse own kind", [&] { return sparse.valueAndDifferential(x6, p, SparseJacobianRef(sparsePattern)); }, [&] { return countsOf(sparse); }, {0, 1}},
		{"sparse other kind", [&] { return sparse.valueAndDifferential(x6, p, DenseJacobianRef(sparseDenseJ)); }, [&] { return countsOf(sparse); }, {0, 2}},
		{"sparse column-major", [&] { return sparse.valueAndDifferential(x6, p, sparseColumnMajor); }, [&] { return countsOf(sparse); }, {0, 2}},
		{"sparse value(x)", [&] { return sparse.value(x6).has_value(); }, [&] { return countsOf(sparse); }, {0, 0}},
		{"sparse untyped own kind",
			[&] { return sparse.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x6), makeAnyRef(p), SparseJacobianRef(sparsePattern)); },
			[&] { return countsOf(sparse); }, {0, 0}},
		{"sparse untyped other kind",
			[&] { return sparse.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x6), makeAnyRef(p), DenseJacobianRef(sparseDenseJ)); },
			[&] { return countsOf(sparse); }, {0, 1}},
		{"sparse differential(x)", [&] { return sparse.differential(x6).has_value(); }, [&] { return countsOf(sparse); }, {0, 0}},
	};
	for (const Case& c : cases)
	{
		// The cases share two function objects, so both are reset before each case; otherwise the
		// counts of earlier rows would add up and the table would depend on its order.
		dense.resetTimers();
		sparse.resetTimers();
		EXPECT_TRUE(c.call()) << c.path;
		const Counts counts = c.counts();
		EXPECT_EQ(counts.value, c.expected.value) << c.path;
		EXPECT_EQ(counts.differential, c.expected.differential) << c.path;
	}

	// A failing evaluation is counted all the same.
	dense.resetTimers();
	dense.fail = true;
	EXPECT_FALSE(dense.value(x3, pose));
	EXPECT_EQ(dense.valueCallCount(), 1u);
}

TEST(FunctionProtocol, StatisticsStartAfreshInCopiesAndAfterReset)
{
	PoseOfVector f(3);
	// Before the first call there is no mean to give, and the result is NaN instead of 0.
	EXPECT_TRUE(std::isnan(f.getMeanTimeMsForValue()));
	EXPECT_TRUE(std::isnan(f.getMeanTimeMsForValueAndDifferential()));
	Eigen::Isometry3d pose;
	DenseJacobian J(6, 3);
	for (int i = 0; i < 50; ++i)
	{
		f.value(ramp(3), pose);
		f.valueAndDifferential(ramp(3), pose, DenseJacobianRef(J));
	}
	EXPECT_EQ(f.valueCallCount(), 50u);
	// Such short calls may measure as zero on a coarse clock, so the test asks only for a time
	// that is not negative.
	EXPECT_GE(f.getPassedMsForValue(), 0.0);
	// Each mean divides by the calls of its own kind, 50, and not by the 100 calls made in total.
	EXPECT_DOUBLE_EQ(f.getMeanTimeMsForValue(), f.getPassedMsForValue() / 50.0);
	EXPECT_DOUBLE_EQ(f.getMeanTimeMsForValueAndDifferential(), f.getPassedMsForValueAndDifferential() / 50.0);

	// Copying takes the dimensions along but not the statistics: f stands at 50 calls of each
	// kind, the copy at none.
	const PoseOfVector copy(f);
	EXPECT_EQ(copy.domainDimension(), 3);
	EXPECT_EQ(copy.codomainDimension(), 6);
	EXPECT_EQ(copy.valueCallCount(), 0u);
	EXPECT_EQ(copy.differentialCallCount(), 0u);
	EXPECT_EQ(copy.getPassedMsForValue(), 0.0);
	EXPECT_EQ(copy.getPassedMsForValueAndDifferential(), 0.0);
	EXPECT_TRUE(std::isnan(copy.getMeanTimeMsForValue()));

	f.resetTimers();
	EXPECT_EQ(f.valueCallCount(), 0u);
	EXPECT_EQ(f.differentialCallCount(), 0u);
	EXPECT_EQ(f.getPassedMsForValue(), 0.0);
	EXPECT_EQ(f.getPassedMsForValueAndDifferential(), 0.0);
}

// --- conversions between the kinds

TEST(FunctionProtocol, SparseFunctionAnswersDenseRequestsThroughOnePattern)
{
	const BandedToPolynomial f(2, 3);
	const Eigen::VectorXd x = ramp(6);
	Polynomial y(2, 3, 1);
	// The marker 42 fills the entries outside the band as well. The comparison below holds only if
	// those are overwritten with zeros, not just the entries of the pattern.
	DenseJacobian J = DenseJacobian::Constant(6, 6, 42.0);
	ASSERT_TRUE(f.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_EQ(J, DenseJacobian(f.denseB()));
	EXPECT_TRUE(y.vectorXd().isApprox(f.denseB() * x));
	ASSERT_TRUE(f.valueAndDifferential(x, y, DenseJacobianRef(J)));
	// Two dense requests have asked for the pattern once: the first one keeps a sparse buffer that
	// the second one reuses.
	EXPECT_EQ(f.calls.pattern, 1);

	// A failing evaluation leaves the dense Jacobian all zero.
	f.fail = true;
	J.setConstant(42.0);
	EXPECT_FALSE(f.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_EQ(J, DenseJacobian::Zero(6, 6));
	EXPECT_EQ(f.calls.pattern, 1);

	// A copy takes the filled buffer along: it never asks for the pattern.
	f.fail = false;
	const BandedToPolynomial copy(f);
	// Read after copying, so the comparison covers only pattern requests made by the copy,
	// whatever the copied call record contains.
	const int before = copy.calls.pattern;
	ASSERT_TRUE(copy.valueAndDifferential(x, y, DenseJacobianRef(J)));
	EXPECT_EQ(copy.calls.pattern, before);
	EXPECT_EQ(J, DenseJacobian(f.denseB()));
}

TEST(FunctionProtocol, SparseFunctionRefusesADenseJacobianShapedUnlikeItsPattern)
{
	// Dimension 0 lets any J through the size checks; a 6 x 6 pattern has nowhere to go in 4 x 4.
	const BandedToPolynomial f(2, 3, AbstractFunctionBase::DynamicDimension, 6);
	const Eigen::VectorXd x = ramp(6);
	Polynomial y(2, 3, 1);
	DenseJacobian J = DenseJacobian::Constant(4, 4, 3.0);
	Any buffer = f.codomainBuffer();
	EXPECT_FALSE(f.AbstractFunctionBase::valueAndDifferential(makeAnyConstRef(x), makeAnyRef(buffer), DenseJacobianRef(J)));
	// This refusal comes later than the plain size check and leaves a different trace: J has
	// already been set to zero, whereas a J refused by its declared dimensions keeps its values.
	EXPECT_EQ(J, DenseJacobian::Zero(4, 4));
	EXPECT_EQ(f.calls.sparse, 0);
	DenseJacobian fitting(6, 6);
	// The earlier refusal does not stick; the same object answers as soon as J has the 6 x 6 shape
	// of the pattern.
	EXPECT_TRUE(f.valueAndDifferential(x, y, DenseJacobianRef(fitting)));
	EXPECT_EQ(fitting, DenseJacobian(f.denseB()));
}

TEST(FunctionProtocol, DenseFunctionFillsOnlyItsFullPattern)
{
	const PoseOfVector f(3, 6);
	const Eigen::VectorXd x = ramp(3);
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();

	// The own pattern: values laid out row by row, equal to the dense Jacobian.
	SparseJacobian full = f.differentialSparsityStructure();
	ASSERT_TRUE(f.valueAndDifferential(x, pose, SparseJacobianRef(full)));
	DenseJacobian expected = f.M;
	EXPECT_EQ(DenseJacobian(full), expected);
	// Entry k of the value array belongs to row k / 3 and column k % 3, for example k = 7 to row
	// 2, column 1. This holds only for a full, compressed, row-major matrix.
	for (int k = 0; k < 18; ++k)
		EXPECT_EQ(full.valuePtr()[k], expected(k / 3, k % 3)) << k;

	// Checks that a request is refused with the stored values untouched and the dense
	// implementation not called. It reads the values as one contiguous array, so J must be
	// compressed.
	const auto refused = [&](SparseJacobian& J, const char* what) {
		// Assigning the map to a vector copies the values; keeping the map itself would compare J
		// with itself.
		const Eigen::VectorXd before = Eigen::Map<const Eigen::VectorXd>(J.valuePtr(), J.nonZeros());
		const int calls = f.calls.dense;
		EXPECT_FALSE(f.valueAndDifferential(x, pose, SparseJacobianRef(J))) << what;
		EXPECT_EQ(Eigen::Map<const Eigen::VectorXd>(J.valuePtr(), J.nonZeros()), before) << what;
		EXPECT_EQ(f.calls.dense, calls) << what;
	};

	// One entry missing.
	SparseJacobian lacking = f.differentialSparsityStructure();
	// The predicate tells which entries to keep, so exactly the one at row 2, column 1 is removed.
	lacking.prune([](Eigen::Index row, Eigen::Index column, double) { return !(row == 2 && column == 1); });
	ASSERT_EQ(lacking.nonZeros(), 17);
	refused(lacking, "lacking an entry");

	// m * n entries in another shape.
	SparseJacobian transposed = PoseOfVector(6, 3).differentialSparsityStructure();
	// The count of 18 equals that of the full 6 x 3 pattern, so counting entries is not enough to
	// recognise the own pattern.
	ASSERT_EQ(transposed.nonZeros(), 18);
	refused(transposed, "another shape");
	SparseJacobian wide(3, 6 * 6);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 6; ++j)
			wide.insert(i, j) = 1.0;
	// Inserting leaves spare room between the rows; compressing removes it, as the helper's
	// contiguous view of the values requires.
	wide.makeCompressed();
	refused(wide, "another width");

	// m * n entries in uncompressed storage: the values are not laid out row by row.
	SparseJacobian uncompressed(6, 3);
	// Room for 4 entries per row with only 3 inserted leaves a gap after every row, so row 1
	// starts at slot 4 and not at slot 3. That keeps the matrix uncompressed despite its 18
	// entries.
	uncompressed.reserve(Eigen::VectorXi::Constant(6, 4));
	for (int i = 0; i < 6; ++i)
		for (int j = 0; j < 3; ++j)
			uncompressed.insert(i, j) = 1.0;
	ASSERT_FALSE(uncompressed.isCompressed());
	ASSERT_EQ(uncompressed.nonZeros(), 18);
	// Compared through dense copies, because a contiguous view of the values would run into the
	// gaps.
	const DenseJacobian uncompressedBefore(uncompressed);
	EXPECT_FALSE(f.valueAndDifferential(x, pose, SparseJacobianRef(uncompressed)));
	EXPECT_EQ(DenseJacobian(uncompressed), uncompressedBefore);
}

TEST(FunctionProtocol, ColumnMajorRequestsGetTheRowMajorResult)
{
	const PoseOfVector dense(3, 6);
	Eigen::Isometry3d pose;
	// Built from the row-major pattern: the same entries are stored again in column order, so a
	// result copied over slot by slot would land in the wrong places.
	ColumnMajor denseJ(dense.differentialSparsityStructure());
	ASSERT_TRUE(dense.valueAndDifferential(ramp(3), pose, denseJ));
	EXPECT_EQ(DenseJacobian(denseJ), DenseJacobian(dense.M));

	const BandedToPolynomial sparse(2, 3);
	Polynomial p(2, 3, 1);
	ColumnMajor sparseJ(sparse.differentialSparsityStructure());
	ASSERT_TRUE(sparse.valueAndDifferential(ramp(6), p, sparseJ));
	EXPECT_EQ(DenseJacobian(sparseJ), DenseJacobian(sparse.denseB()));
}

TEST(FunctionProtocol, DifferentialOfAPointHasTheFunctionsShapeOrPattern)
{
	const PoseOfVector dense(7, 6);
	const auto J = dense.differential(ramp(7));
	ASSERT_TRUE(J);
	EXPECT_EQ(J->rows(), 6);
	EXPECT_EQ(J->cols(), 7);
	EXPECT_EQ(*J, DenseJacobian(dense.M));

	const BandedToPolynomial sparse(2, 3);
	const auto S = sparse.differential(ramp(6));
	ASSERT_TRUE(S);
	const SparseJacobian pattern = sparse.differentialSparsityStructure();
	ASSERT_EQ(S->nonZeros(), pattern.nonZeros());
	// The outer index array has one element more than there are rows, the last being the end of
	// the final row, hence the comparison up to and including outerSize().
	for (Eigen::Index k = 0; k <= pattern.outerSize(); ++k)
		EXPECT_EQ(S->outerIndexPtr()[k], pattern.outerIndexPtr()[k]);
	for (Eigen::Index k = 0; k < pattern.nonZeros(); ++k)
		EXPECT_EQ(S->innerIndexPtr()[k], pattern.innerIndexPtr()[k]);
	EXPECT_EQ(DenseJacobian(*S), DenseJacobian(sparse.denseB()));

	dense.fail = true;
	EXPECT_FALSE(dense.differential(ramp(7)));
	EXPECT_FALSE(dense.value(ramp(7)));
	// A negative codomain dimension gives no Jacobian shape at all, so the result is empty.
	EXPECT_FALSE(PoseOfVector(3, -2).differential(ramp(3)));
}

TEST(FunctionProtocol, VariantReachesOnlyTheOperationOfItsAlternative)
{
	const BandedToPolynomial f(2, 3);
	const Eigen::VectorXd x = ramp(6);
	Polynomial p(2, 3, 1);
	SparseJacobian pattern = f.differentialSparsityStructure();
	// Asking for the pattern directly is itself recorded, so later checks are made relative to
	// this number.
	const int patternCalls = f.calls.pattern;

	AbstractFunctionBase::VariantJacobianRef sparse(std::in_place_index<1>, pattern);
	EXPECT_TRUE(f.valueAndVariantDifferential(makeAnyConstRef(x), makeAnyRef(p), sparse));
	EXPECT_EQ(f.calls.sparse, 1);
	// The sparse alternative writes straight into the caller's matrix and needs no pattern.
	EXPECT_EQ(f.calls.pattern, patternCalls);
	EXPECT_EQ(DenseJacobian(pattern), DenseJacobian(f.denseB()));

	DenseJacobian J(6, 6);
	AbstractFunctionBase::VariantJacobianRef dense(std::in_place_index<0>, J);
	EXPECT_TRUE(f.valueAndVariantDifferential(makeAnyConstRef(x), makeAnyRef(p), dense));
	// The dense alternative needs the intermediate buffer, and making it asks for the pattern
	// once.
	EXPECT_EQ(f.calls.pattern, patternCalls + 1);
	EXPECT_EQ(J, DenseJacobian(f.denseB()));

	// A variant left without an alternative by a throwing re-seat.
	struct ThrowsOnConversion
	{
		// emplace destroys the alternative held before and then constructs the new one; an
		// exception from this conversion strikes in between, when the variant holds nothing.
		operator AbstractFunctionBase::DenseJacobianRef() const { throw std::runtime_error("no view"); }
	};
	AbstractFunctionBase::VariantJacobianRef valueless(std::in_place_index<1>, pattern);
	EXPECT_THROW(valueless.emplace<0>(ThrowsOnConversion{}), std::runtime_error);
	ASSERT_TRUE(valueless.valueless_by_exception());
	const Calls before = f.calls;
	// Visiting a variant in this state with std::visit would throw, whereas this entry has to
	// answer false without evaluating anything.
	EXPECT_FALSE(f.valueAndVariantDifferential(makeAnyConstRef(x), makeAnyRef(p), valueless));
	EXPECT_EQ(f.calls.sparse, before.sparse);
	EXPECT_EQ(f.calls.value, before.value);
}

TEST(FunctionProtocol, CountedTypedEntriesAllocateNothing)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	const PoseOfVector dense(7, 6);
	const Eigen::VectorXd x7 = ramp(7);
	Eigen::Isometry3d pose;
	DenseJacobian denseJ(6, 7);
	SparseJacobian densePattern = dense.differentialSparsityStructure();

	const BandedToPolynomial sparse(4, 5);
	const Eigen::VectorXd x20 = ramp(20);
	Polynomial p(4, 5, 1);
	SparseJacobian sparsePattern = sparse.differentialSparsityStructure();
	DenseJacobian sparseDenseJ(20, 20);
	ASSERT_TRUE(sparse.valueAndDifferential(x20, p, DenseJacobianRef(sparseDenseJ))); // fills the buffer

	// Counting begins here, so every vector, matrix and pattern used below has to exist already.
	AllocationCounter counter;
	bool ok = dense.value(x7, pose);
	// The new call stands left of && so that it runs even after an earlier failure. Results are
	// gathered in a bool because test assertions between the calls might allocate and spoil the
	// count.
	ok = dense.valueAndDifferential(x7, pose, DenseJacobianRef(denseJ)) && ok;
	ok = dense.valueAndDifferential(x7, pose, SparseJacobianRef(densePattern)) && ok;
	ok = sparse.value(x20, p) && ok;
	ok = sparse.valueAndDifferential(x20, p, SparseJacobianRef(sparsePattern)) && ok;
	ok = sparse.valueAndDifferential(x20, p, DenseJacobianRef(sparseDenseJ)) && ok;
	EXPECT_EQ(counter.count(), 0u);
	EXPECT_TRUE(ok);
}
