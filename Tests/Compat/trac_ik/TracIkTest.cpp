/*
 * Checks the inverse kinematics solver against KDL's forward kinematics. A reachable target is
 * made by choosing joints first and computing their tip pose; the solver then works back from a
 * seed, and its answer is judged by the pose it produces and by the limits, since several joint
 * sets can share one pose. A positive return value means solved, -3 that a call found no solution
 * and -1 that the solver was constructed from unusable arguments. Random generators start from
 * fixed numbers, so the problems repeat from run to run.
 */
#include "TestChains.h"

#include <trac_ik/trac_ik.hpp>

#include <kdl/chainjnttojacsolver.hpp>

#include <Eigen/LU>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using Vantorel::Testing::LimitedChain;
using Vantorel::Testing::poseDifference;

namespace
{
	constexpr double kPi = 3.141592653589793;
	// Serves both as the error tolerance handed to the solvers and as the default bound on the
	// pose difference in expectSolves.
	constexpr double kEps = 1e-5;

	// Generous budgets keep the outcome independent of machine load; speed is measured by
	// the benchmark, not here.
	constexpr double kBudget = 0.2;

	struct Problem
	{
		KDL::JntArray seed;
		KDL::Frame target;
	};

	// The targets come from joints inside the limits, so each has at least one valid solution. The
	// seed is the middle of the ranges for each problem and tells the solver nothing about the
	// joints that were drawn.
	std::vector<Problem> problemsFromRandomJoints(const LimitedChain& robot, int count, std::uint64_t randomSeed)
	{
		std::mt19937_64 random(randomSeed);
		std::vector<Problem> problems;
		for (int i = 0; i < count; ++i)
			problems.push_back({robot.midpoints(), robot.tipPose(robot.randomJoints(random))});
		return problems;
	}

	std::vector<KDL::JntArray> solveAll(TRAC_IK::TRAC_IK& solver, const std::vector<Problem>& problems)
	{
		std::vector<KDL::JntArray> results;
		for (const Problem& problem : problems)
		{
			KDL::JntArray result;
			// EXPECT rather than ASSERT: a failed solve is reported, yet an entry is still stored,
			// so results[i] keeps belonging to problems[i].
			EXPECT_GE(solver.CartToJnt(problem.seed, problem.target, result), 1);
			results.push_back(result);
		}
		return results;
	}

	void expectSolves(const LimitedChain& robot, const Problem& problem, const KDL::JntArray& result, double tolerance = kEps)
	{
		// The size comes first because the checks below read one entry per limit. ASSERT leaves
		// this helper alone; the calling test goes on.
		ASSERT_EQ(result.rows(), robot.lower.rows());
		EXPECT_LE(poseDifference(robot.tipPose(result), problem.target), tolerance) << robot.name;
		EXPECT_TRUE(robot.withinLimits(result)) << robot.name << " " << result.data.transpose();
	}
}

TEST(TracIkChains, BuiltInChainsMatchTheFactSheetCheckValues)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	ASSERT_EQ(panda.chain.getNrOfJoints(), 7u);
	// A new JntArray is filled with zeros. Zero lies outside the range of joint 4, which does not
	// matter here because forward kinematics ignores the limits.
	const KDL::Frame pandaZero = panda.tipPose(KDL::JntArray(7));
	// The two elbow offsets cancel, 0.0825 - 0.0825 + 0.088 = 0.088. In height the flange points
	// down: 0.333 + 0.316 + 0.384 - 0.107 = 0.926.
	EXPECT_NEAR(pandaZero.p.x(), 0.088, 1e-12);
	EXPECT_NEAR(pandaZero.p.y(), 0.0, 1e-12);
	EXPECT_NEAR(pandaZero.p.z(), 0.926, 1e-12);

	const LimitedChain ur5e = Vantorel::Testing::ur5eChain();
	ASSERT_EQ(ur5e.chain.getNrOfJoints(), 6u);
	const KDL::Frame urZero = ur5e.tipPose(KDL::JntArray(6));
	// The half turn at the base makes x positive: 0.425 + 0.3922 = 0.8172. Likewise y = 0.1333 +
	// 0.0996 = 0.2329 and z = 0.1625 - 0.0997 = 0.0628. The tolerance is wider than the Panda's
	// because some angles in the table are rounded to nine decimals.
	EXPECT_NEAR(urZero.p.x(), 0.8172, 1e-6);
	EXPECT_NEAR(urZero.p.y(), 0.2329, 1e-6);
	EXPECT_NEAR(urZero.p.z(), 0.0628, 1e-6);
}

TEST(TracIkSolve, ReachablePosesAreSolvedWithinToleranceAndLimits)
{
	for (const LimitedChain& robot : {Vantorel::Testing::mixedChain(), Vantorel::Testing::pandaArmChain(), Vantorel::Testing::ur5eChain()})
	{
		// One solver per robot handles its 40 problems in turn, so anything a call leaves behind
		// would show in the next ones.
		TRAC_IK::TRAC_IK solver(robot.chain, robot.lower, robot.upper, kBudget, kEps, TRAC_IK::Speed);
		const std::vector<Problem> problems = problemsFromRandomJoints(robot, 40, 7);
		for (const Problem& problem : problems)
		{
			KDL::JntArray result;
			ASSERT_GE(solver.CartToJnt(problem.seed, problem.target, result), 1) << robot.name;
			expectSolves(robot, problem, result);
		}
	}
}

TEST(TracIkSolve, TargetAtTheSeedReturnsTheSeed)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	TRAC_IK::TRAC_IK solver(panda.chain, panda.lower, panda.upper, kBudget, kEps, TRAC_IK::Speed);
	std::mt19937_64 random(3);
	const KDL::JntArray seed = panda.randomJoints(random);
	KDL::JntArray result;
	ASSERT_EQ(solver.CartToJnt(seed, panda.tipPose(seed), result), 1);
	// Far tighter than kEps, so a neighbouring solution that merely meets the pose tolerance does
	// not pass; the seed itself has to come back.
	EXPECT_LT((result.data - seed.data).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(TracIkSolve, SolutionsOnLimitsAndNearSingularitiesMatchEntryByEntry)
{
	// The error tolerance applies per twist component; a pose compared entry by entry can be
	// further off unless the solution is refined beyond the tolerance, which is hardest when a
	// joint rests on a limit or the arm is nearly singular.
	LimitedChain sixJoints = Vantorel::Testing::pandaArmChain();
	// Segments 0 to 5 carry joints 1 to 6. A fixed segment then stands in for joint 7 and the
	// flange offset, leaving an arm with six joints and no redundancy.
	KDL::Chain chain;
	for (unsigned int i = 0; i < 6; ++i)
		chain.addSegment(sixJoints.chain.getSegment(i));
	chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(KDL::Vector(0.088, 0, 0.107))));
	sixJoints.chain = chain;
	// Drops the seventh limit so that the limits match the shortened chain. The conserving resize
	// keeps the first six values, which Eigen's plain resize does not promise.
	sixJoints.lower.data.conservativeResize(6);
	sixJoints.upper.data.conservativeResize(6);
	const LimitedChain ur5e = Vantorel::Testing::ur5eChain();

	struct Case
	{
		// A reference, so the two robots have to outlive the list of cases.
		const LimitedChain& robot;
		std::vector<double> joints;
	};
	// The Panda rows put joints exactly on limits: joint 4 on its upper one; joint 2 on its upper
	// and joint 6 on its lower; joints 2 and 4 on their lower and joint 3 on its upper. Among the
	// UR5e rows, 1e-3 at wrist_2 nearly lines up two wrist axes, and 1e-3 at the elbow nearly
	// stretches the arm.
	const std::vector<Case> cases = {
		{sixJoints, {0.3, -0.4, 0.2, -0.0698, 0.5, 1.0}},
		{sixJoints, {-1.0, 1.7628, -0.6, -2.0, 0.4, -0.0175}},
		{sixJoints, {0.9, -1.7628, 2.8973, -3.0718, -1.2, 2.0}},
		{ur5e, {0.3, -1.2, 1.5, -0.8, 1e-3, 0.7}},
		{ur5e, {0.4643, 0.4674, 2.1410, -6.1613, 3.8912, -3.5507}},
		{ur5e, {1.0, -1.0, 1e-3, 0.5, 1.2, -2.0}},
	};
	for (const Case& c : cases)
	{
		KDL::JntArray joints(static_cast<unsigned int>(c.joints.size()));
		for (unsigned int i = 0; i < joints.rows(); ++i)
			joints(i) = c.joints[i];
		const Problem problem{c.robot.midpoints(), c.robot.tipPose(joints)};
		TRAC_IK::TRAC_IK solver(c.robot.chain, c.robot.lower, c.robot.upper, kBudget, kEps);
		// The same problem is solved with several random seeds, so that a pass does not hang on
		// one lucky sequence of restarts.
		for (std::uint64_t seed = 0; seed < 4; ++seed)
		{
			solver.setRandomSeed(seed);
			KDL::JntArray result;
			ASSERT_GE(solver.CartToJnt(problem.seed, problem.target, result), 1) << c.robot.name;
			// A bound of 1e-6 against a solver tolerance of 1e-5, so an answer that just meets the
			// tolerance is not enough.
			expectSolves(c.robot, problem, result, kEps / 10);
		}
	}
}

TEST(TracIkSolve, UnreachableTargetGivesMinusThreeAndLeavesOutputAlone)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	// A short budget will do, since no amount of time makes the pose reachable.
	TRAC_IK::TRAC_IK solver(panda.chain, panda.lower, panda.upper, 0.01, kEps, TRAC_IK::Speed);
	KDL::JntArray result(7);
	// A marker value in an array of the right size, so that both a write and a resize by the
	// failing call would show.
	result.data.setConstant(42.0);
	// This point is sqrt(4 + 0.25 + 0.09) = 2.08 m from the base, while the Panda's link offsets
	// laid end to end come to about 1.32 m.
	const KDL::Frame farAway(KDL::Vector(2.0, 0.5, 0.3));
	EXPECT_EQ(solver.CartToJnt(panda.midpoints(), farAway, result), -3);
	EXPECT_EQ(result.data, Eigen::VectorXd::Constant(7, 42.0));

	// The solver stays usable after a failure.
	const Problem reachable = problemsFromRandomJoints(panda, 1, 11).front();
	ASSERT_GE(solver.CartToJnt(reachable.seed, reachable.target, result), 1);
	expectSolves(panda, reachable, result);
}

TEST(TracIkSolve, BadInputsAreRejected)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	const KDL::Frame target = panda.tipPose(panda.midpoints());
	KDL::JntArray result;

	// Arguments that make a solver unusable from the start. The constructor is expected to accept
	// them quietly and the first solve to report them.
	struct Construction
	{
		const char* name;
		KDL::Chain chain;
		KDL::JntArray lower;
		KDL::JntArray upper;
		double maxTime;
		double eps;
	};
	KDL::JntArray lowerAboveUpper = panda.lower;
	// Moves the lower limit of joint 4 to -0.0698 + 0.1 = 0.0302, just above its upper limit.
	lowerAboveUpper(3) = panda.upper(3) + 0.1;
	KDL::JntArray withNaN = panda.upper;
	withNaN(2) = std::numeric_limits<double>::quiet_NaN();
	const std::vector<Construction> invalid = {
		{"too few limits", panda.chain, KDL::JntArray(6), KDL::JntArray(6), kBudget, kEps},
		{"lower above upper", panda.chain, lowerAboveUpper, panda.upper, kBudget, kEps},
		{"NaN limit", panda.chain, panda.lower, withNaN, kBudget, kEps},
		{"no joints", KDL::Chain(), KDL::JntArray(0), KDL::JntArray(0), kBudget, kEps},
		{"no time", panda.chain, panda.lower, panda.upper, 0.0, kEps},
		{"no tolerance", panda.chain, panda.lower, panda.upper, kBudget, 0.0},
	};
	for (const Construction& c : invalid)
	{
		TRAC_IK::TRAC_IK solver(c.chain, c.lower, c.upper, c.maxTime, c.eps);
		// The seed is as long as the limits, which also covers the case without joints. The -1
		// tells a bad construction from a failed call, which gives -3.
		EXPECT_EQ(solver.CartToJnt(KDL::JntArray(c.lower.rows()), target, result), -1) << c.name;
	}

	// From here on the solver itself is valid and the arguments of the single call are at fault,
	// hence -3.
	TRAC_IK::TRAC_IK solver(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	// The seed of a tree with two finger joints more than the chain can never be solved from.
	EXPECT_EQ(solver.CartToJnt(KDL::JntArray(9), target, result), -3);
	KDL::JntArray seedWithNaN = panda.midpoints();
	seedWithNaN(0) = std::numeric_limits<double>::quiet_NaN();
	EXPECT_EQ(solver.CartToJnt(seedWithNaN, target, result), -3);
	KDL::Frame targetWithInf = target;
	targetWithInf.p.x(std::numeric_limits<double>::infinity());
	EXPECT_EQ(solver.CartToJnt(panda.midpoints(), targetWithInf, result), -3);
}

TEST(TracIkBounds, ComponentsWithinTheirBoundCountAsReached)
{
	// Five joints of the Panda cannot reach an arbitrary orientation at a reachable position.
	LimitedChain fiveJoints = Vantorel::Testing::pandaArmChain();
	KDL::Chain chain;
	for (unsigned int i = 0; i < 5; ++i)
		chain.addSegment(fiveJoints.chain.getSegment(i));
	fiveJoints.chain = chain;
	// Keeps the limits of the first five joints, to match the five segments.
	fiveJoints.lower.data.conservativeResize(5);
	fiveJoints.upper.data.conservativeResize(5);

	std::mt19937_64 random(5);
	const KDL::JntArray reached = fiveJoints.randomJoints(random);
	const KDL::Frame exact = fiveJoints.tipPose(reached);
	KDL::Frame tilted = exact;
	// The rotation is applied from the left, so the tilt is about the base axes. Each of its
	// angles is below the 0.01 rad slack used further down, so the untilted pose stays an
	// acceptable answer there.
	tilted.M = KDL::Rotation::RPY(0.004, -0.006, 0.005) * exact.M;

	TRAC_IK::TRAC_IK solver(fiveJoints.chain, fiveJoints.lower, fiveJoints.upper, kBudget, kEps);
	KDL::JntArray result;
	// Without bounds the tilt cannot be met. This establishes that the success below comes from
	// the slack.
	EXPECT_EQ(solver.CartToJnt(fiveJoints.midpoints(), tilted, result), -3);

	const KDL::Twist angularSlack(KDL::Vector::Zero(), KDL::Vector(0.01, 0.01, 0.01));
	ASSERT_GE(solver.CartToJnt(fiveJoints.midpoints(), tilted, result, angularSlack), 1);
	const KDL::Frame found = fiveJoints.tipPose(result);
	// Position has no slack here. Three components of up to 1e-5 each give a distance of at most
	// 1.73e-5, hence the factor of two.
	EXPECT_LE((found.p - tilted.p).Norm(), 2 * kEps);
	// A rotation vector, so that its components can be held against the angular slack one at a
	// time.
	const KDL::Vector rotationError = KDL::diff(found.M, tilted.M);
	for (int i = 0; i < 3; ++i)
		EXPECT_LE(std::abs(rotationError[i]), 0.01 + kEps);

	// A linear bound frees that component only: 3 cm slack along x reaches a point 2 cm off.
	KDL::Frame shifted = exact;
	shifted.p.x(shifted.p.x() + 0.02);
	const KDL::Twist linearSlack(KDL::Vector(0.03, 0, 0), KDL::Vector::Zero());
	ASSERT_GE(solver.CartToJnt(fiveJoints.midpoints(), shifted, result, linearSlack), 1);
	const KDL::Frame shiftedFound = fiveJoints.tipPose(result);
	// The target was moved 2 cm and the slack is 3 cm, so the unshifted pose would do. The y and z
	// checks below show that slack on x does not loosen the other axes.
	EXPECT_LE(std::abs(shiftedFound.p.x() - shifted.p.x()), 0.03 + kEps);
	EXPECT_LE(std::abs(shiftedFound.p.y() - shifted.p.y()), 2 * kEps);
	EXPECT_LE(std::abs(shiftedFound.p.z() - shifted.p.z()), 2 * kEps);
}

TEST(TracIkJoints, WrappingJointsReturnTheTurnEquivalentNearestTheSeedWithinLimits)
{
	// Joint 0 has equal limits (continuous), joint 1 spans two turns, joint 2 is an ordinary
	// revolute joint that must never leave its range.
	KDL::Chain chain;
	chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0.3, 0, 0))));
	chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0.2, 0, 0))));
	chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0.1, 0, 0))));
	KDL::JntArray lower(3);
	KDL::JntArray upper(3);
	// Entry 0 is left at the zeros JntArray starts with in both arrays; those equal limits are
	// what make joint 0 continuous.
	lower(1) = -2 * kPi;
	upper(1) = 2 * kPi;
	lower(2) = -1.0;
	upper(2) = 1.0;
	const LimitedChain robot{"Planar", chain, lower, upper};

	struct Case
	{
		double seed[3];
		double solved[3];
		double expected[3];
	};
	// In the first row 0.3 + 6 pi = 19.15 is 0.85 from the seed of 20, and the next turn is 5.43
	// away. In the last row 3.0 + 2 pi = 9.28 would be nearer to 6.2 than 3.0 is (3.08 against
	// 3.2), but it exceeds the limit of 6.28, so 3.0 has to stay.
	const std::vector<Case> cases = {
		// Far from zero on the continuous joint: the answer stays in the seed's turn.
		{{20.0, 0.0, 0.0}, {0.3, 0.4, 0.5}, {0.3 + 6 * kPi, 0.4, 0.5}},
		// The two-turn joint picks the equivalent next to its seed ...
		{{0.0, 5.5, 0.0}, {0.2, -0.9, 0.1}, {0.2, -0.9 + 2 * kPi, 0.1}},
		// ... but never one outside its limits.
		{{0.0, -6.2, 0.0}, {0.2, 0.9, 0.1}, {0.2, 0.9 - 2 * kPi, 0.1}},
		{{0.0, 6.2, 0.0}, {0.2, 3.0, 0.1}, {0.2, 3.0, 0.1}},
	};
	TRAC_IK::TRAC_IK solver(chain, lower, upper, kBudget, kEps);
	for (const Case& c : cases)
	{
		KDL::JntArray seed(3);
		KDL::JntArray solved(3);
		for (unsigned int i = 0; i < 3; ++i)
		{
			seed(i) = c.seed[i];
			solved(i) = c.solved[i];
		}
		// The target is computed from the solved joints, which can be whole turns away from the
		// answer expected near the seed.
		const Problem problem{seed, robot.tipPose(solved)};
		KDL::JntArray result;
		ASSERT_GE(solver.CartToJnt(problem.seed, problem.target, result), 1);
		expectSolves(robot, problem, result);
		// A planar three-link arm has two solutions (elbow up and down); the cases are near the
		// seed's branch, so both joints must come back as the expected equivalents.
		for (unsigned int i = 0; i < 3; ++i)
			EXPECT_NEAR(result(i), c.expected[i], 1e-6) << "joint " << i << " seed " << c.seed[1];
	}
}

TEST(TracIkRepeatability, SameRandomSeedGivesTheSameAnswers)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	// Targets far from the seed need restarts, where the random seed matters.
	const std::vector<Problem> problems = problemsFromRandomJoints(panda, 30, 99);

	TRAC_IK::TRAC_IK first(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	TRAC_IK::TRAC_IK second(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	TRAC_IK::TRAC_IK other(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	first.setRandomSeed(1234);
	second.setRandomSeed(1234);
	other.setRandomSeed(4321);

	const std::vector<KDL::JntArray> a = solveAll(first, problems);
	const std::vector<KDL::JntArray> b = solveAll(second, problems);
	// The first solver runs the same list again, so an answer must not depend on how many calls
	// came before it.
	const std::vector<KDL::JntArray> again = solveAll(first, problems);
	const std::vector<KDL::JntArray> c = solveAll(other, problems);
	int differing = 0;
	for (std::size_t i = 0; i < problems.size(); ++i)
	{
		// Compared bit for bit: the same random seed has to lead through the same steps, not
		// merely to a similar pose.
		EXPECT_EQ(a[i].data, b[i].data) << i;
		EXPECT_EQ(a[i].data, again[i].data) << i;
		// Many targets may be solved alike under both random seeds, so a single difference in the
		// list is enough.
		if (a[i].data != c[i].data)
			++differing;
	}
	EXPECT_GT(differing, 0) << "the random seed does not reach the restarts";
}

TEST(TracIkConcurrency, FourThreadsSolveInParallelWithTheSameAnswersAsOne)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	const std::vector<Problem> problems = problemsFromRandomJoints(panda, 25, 2024);
	// No solver in this test is given a random seed, so the exact comparison below also needs them
	// to start from the same default.
	TRAC_IK::TRAC_IK reference(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	const std::vector<KDL::JntArray> expected = solveAll(reference, problems);

	// Four solvers, one per thread, plus two threads sharing one solver: calls on one object
	// take turns, calls on different objects run at once.
	TRAC_IK::TRAC_IK shared(panda.chain, panda.lower, panda.upper, kBudget, kEps);
	// Declared after the solver and the problems, and therefore destroyed before them. Futures
	// from std::async wait for their task when destroyed, so the references captured by the
	// threads stay valid even if an assertion ends the test early.
	std::vector<std::future<std::vector<KDL::JntArray>>> futures;
	for (int t = 0; t < 4; ++t)
	{
		// The explicit policy forces a thread of its own. A deferred task would not run until get,
		// and wait_for would never report it ready.
		futures.push_back(std::async(std::launch::async, [&] {
			TRAC_IK::TRAC_IK own(panda.chain, panda.lower, panda.upper, kBudget, kEps);
			return solveAll(own, problems);
		}));
	}
	for (int t = 0; t < 2; ++t)
		futures.push_back(std::async(std::launch::async, [&] { return solveAll(shared, problems); }));

	for (auto& future : futures)
	{
		// Ample time: 25 problems at 0.2 s make 5 s per list, and 10 s for two lists taking turns
		// on one solver. A deadlock therefore ends in a failed assertion instead of a silent wait.
		ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
		const std::vector<KDL::JntArray> results = future.get();
		ASSERT_EQ(results.size(), problems.size());
		for (std::size_t i = 0; i < problems.size(); ++i)
		{
			expectSolves(panda, problems[i], results[i]);
			EXPECT_EQ(results[i].data, expected[i].data) << i;
		}
	}
}

TEST(TracIkSolveTypes, QualityModesReturnValidSolutionsAndDistancePrefersTheSeed)
{
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	std::mt19937_64 random(17);
	const KDL::JntArray seed = panda.randomJoints(random);
	const Problem atSeed{seed, panda.tipPose(seed)};
	// Drawn after the seed from the same generator, so the target belongs to different joints and
	// is still reachable.
	const Problem elsewhere{seed, panda.tipPose(panda.randomJoints(random))};

	for (TRAC_IK::SolveType type : {TRAC_IK::Distance, TRAC_IK::Manip1, TRAC_IK::Manip2})
	{
		TRAC_IK::TRAC_IK solver(panda.chain, panda.lower, panda.upper, 0.1, kEps, type);
		KDL::JntArray result;
		ASSERT_GE(solver.CartToJnt(elsewhere.seed, elsewhere.target, result), 1) << type;
		expectSolves(panda, elsewhere, result);
		const int count = solver.CartToJnt(atSeed.seed, atSeed.target, result);
		ASSERT_GE(count, 1) << type;
		expectSolves(panda, atSeed, result);
		if (type == TRAC_IK::Distance)
		{
			// The seed solves this target at distance zero, so no other solution can be closer.
			// The remaining modes may leave the seed for a better conditioned arm.
			EXPECT_LT((result.data - seed.data).norm(), 1e-6);
		}
	}
}

TEST(TracIkSolveTypes, ManipulabilityModesPickBetterConditionedSolutionsThanSpeed)
{
	// Over many targets, the solution chosen for its manipulability is on average better
	// conditioned than the first one found.
	const LimitedChain panda = Vantorel::Testing::pandaArmChain();
	const std::vector<Problem> problems = problemsFromRandomJoints(panda, 10, 31);
	KDL::ChainJntToJacSolver jacobianSolver(panda.chain);
	auto manipulability = [&](const KDL::JntArray& q) {
		KDL::Jacobian jacobian(7);
		jacobianSolver.JntToJac(q, jacobian);
		// The product of the 6x7 Jacobian with its transpose is 6x6. The root of its determinant
		// is the product of the singular values and falls to zero at a singularity.
		return std::sqrt((jacobian.data * jacobian.data.transpose()).determinant());
	};
	TRAC_IK::TRAC_IK speed(panda.chain, panda.lower, panda.upper, kBudget, kEps, TRAC_IK::Speed);
	TRAC_IK::TRAC_IK manip(panda.chain, panda.lower, panda.upper, 0.1, kEps, TRAC_IK::Manip1);
	double speedSum = 0.0;
	double manipSum = 0.0;
	for (const Problem& problem : problems)
	{
		KDL::JntArray fast;
		KDL::JntArray good;
		ASSERT_GE(speed.CartToJnt(problem.seed, problem.target, fast), 1);
		ASSERT_GE(manip.CartToJnt(problem.seed, problem.target, good), 1);
		speedSum += manipulability(fast);
		manipSum += manipulability(good);
	}
	// Both sums have the same number of terms, so this compares averages. A single target may
	// still favour the fast solver.
	EXPECT_GT(manipSum, speedSum);
}
