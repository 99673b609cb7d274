// Direct kinematics of URDF chains as differentiable functions: a planar arm against its
// closed form, the built-in Panda and UR5e against the robot model's kinematics, finite
// differences through the chart, the test robot's prismatic joint, the node-wise form, and
// refused descriptions, links and sizes.

#include "MotionPlanning/DirectKinematics.h"
#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/PolynomialSE3Operators.h"
#include "MotionPlanning/Optimization/SE3Operators.h"

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "Model/RobotDescriptionChecks.h"
#include "Model/RobotModel.h"

#include "Support/AllocationCounter.h"
#include "MotionPlanning/Optimization/PolynomialAdaptors.h"

#include <Support/CapturingLogSink.h>
#include <Support/HostileDescriptions.h>
#include <Support/TinyRobot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace Vantorel::Robotics;
using namespace Vantorel::Robotics::MotionPlanning;
using namespace Vantorel::Robotics::MotionPlanning::Optimization;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	using DenseJacobian = AbstractFunctionBase::DenseJacobian;
	using SparseJacobian = AbstractFunctionBase::SparseJacobian;
	using DenseJacobianRef = AbstractFunctionBase::DenseJacobianRef;
	using SparseJacobianRef = AbstractFunctionBase::SparseJacobianRef;

	// The category under which refusals are expected in the captured log.
	const char* const Category = "Robotics.MotionPlanning.DirectKinematics";

	/// Two revolute joints about z: at (0, 0, 0.1) and 0.5 m further along x; the tip 0.3 m on.
	const char* const PlanarArm = R"(<?xml version="1.0"?>
<robot name="planar">
  <link name="base_link"/>
  <link name="link_1"/>
  <link name="link_2"/>
  <link name="tip"/>
  <joint name="joint_1" type="revolute">
    <parent link="base_link"/><child link="link_1"/>
    <origin xyz="0 0 0.1"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <joint name="joint_2" type="revolute">
    <parent link="link_1"/><child link="link_2"/>
    <origin xyz="0.5 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <joint name="tip_joint" type="fixed">
    <parent link="link_2"/><child link="tip"/>
    <origin xyz="0.3 0 0"/>
  </joint>
</robot>)";

	/// The closed form of the planar arm: pose and geometric Jacobian.
	void planarArm(double q1, double q2, Eigen::Isometry3d& T, Eigen::Matrix<double, 6, 2>& J)
	{
		// Both joints turn about the same fixed z axis, so the angles simply add up: the tip is
		// rotated by q1 + q2.
		const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
		const Eigen::Vector3d p1(0.0, 0.0, 0.1);
		const Eigen::Vector3d p2 = p1 + 0.5 * Eigen::Vector3d(std::cos(q1), std::sin(q1), 0.0);
		const Eigen::Vector3d tip = p2 + 0.3 * Eigen::Vector3d(std::cos(q1 + q2), std::sin(q1 + q2), 0.0);
		T = Eigen::Isometry3d::Identity();
		T.linear() = Eigen::AngleAxisd(q1 + q2, z).toRotationMatrix();
		T.translation() = tip;
		// A revolute joint at p moves the tip with the velocity z × (tip - p) and turns it about
		// z. Linear rows come first, angular rows below. At q = 0 the tip is at x = 0.8 and the
		// joints at 0 and 0.5, so the y entries are 0.8 and 0.3.
		J.col(0) << z.cross(tip - p1), z;
		J.col(1) << z.cross(tip - p2), z;
	}

	std::string readText(const std::string& location)
	{
		// EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
		// returns a value. A file that cannot be read marks the test as failed, and the caller
		// goes on with an empty text.
		const auto bytes = IO::readFile(location);
		EXPECT_TRUE(bytes) << location;
		return bytes ? bytes->toString() : std::string();
	}

	// Each root serves both readText and RobotModel::loadFromFiles, so the two sides of a
	// comparison start from the same description.
	const std::string PandaRoot = "robres://Robots/franka/franka_description";
	const std::string URRoot = "robres://Robots/universal_robot/ur_description";

	double uniform()
	{
		// The result lies in [0, 1], both ends included. The tests seed std::rand first, so a
		// failing configuration comes up again on the next run.
		return std::rand() / static_cast<double>(RAND_MAX);
	}

	/// A configuration drawn uniformly between the model's joint limits.
	Eigen::VectorXd randomInLimits(const RobotModel& model)
	{
		// The limits are read from the model's own limit states. Each joint is drawn
		// independently: with the limits -1 and 3, a draw of 0.25 gives -1 + 0.25 * 4 = 0.
		const Eigen::VectorXd lower = model.validJointState(RobotModel::LowerLimits).position.measured;
		const Eigen::VectorXd upper = model.validJointState(RobotModel::UpperLimits).position.measured;
		Eigen::VectorXd q(lower.size());
		for (Eigen::Index i = 0; i < q.size(); ++i)
			q[i] = lower[i] + uniform() * (upper[i] - lower[i]);
		return q;
	}
}

TEST(DirectKinematics, PlanarArmMatchesTheClosedForm)
{
	const DirectKinematics f(PlanarArm, "base_link", "tip");
	// The arm has three joints, but the fixed one at the tip adds no coordinate. The codomain
	// counts the six directions in which a pose can change, not the entries of its matrix.
	EXPECT_EQ(f.domainDimension(), 2);
	EXPECT_EQ(f.codomainDimension(), 6);
	// The buffer for results must start as a valid pose, not as uninitialised numbers.
	EXPECT_TRUE(anyCast<Eigen::Isometry3d>(f.codomainBuffer())->get().isApprox(Eigen::Isometry3d::Identity()));

	std::srand(131);
	for (int trial = 0; trial < 20; ++trial)
	{
		// Maps [0, 1] to [-3, 3], the joint limits written in the description.
		const Eigen::Vector2d q(6.0 * uniform() - 3.0, 6.0 * uniform() - 3.0);
		Eigen::Isometry3d expected;
		Eigen::Matrix<double, 6, 2> expectedJ;
		planarArm(q[0], q[1], expected, expectedJ);
		Eigen::Isometry3d T;
		// The caller provides the Jacobian in its final size, six rows and a column per joint. The
		// refusal test below shows that a wrong width is rejected, not corrected.
		DenseJacobian J(6, 2);
		ASSERT_TRUE(f.valueAndDifferential(q, T, DenseJacobianRef(J)));
		EXPECT_LT((T.matrix() - expected.matrix()).cwiseAbs().maxCoeff(), 1e-12);
		EXPECT_LT((J - expectedJ).cwiseAbs().maxCoeff(), 1e-12);
		Eigen::Isometry3d valueOnly;
		ASSERT_TRUE(f.value(q, valueOnly));
		// Exact equality: asking for the pose alone must give the very numbers of the combined
		// call.
		EXPECT_EQ(valueOnly.matrix(), T.matrix());
	}

	// A copy has solvers of its own and computes the same.
	const DirectKinematics copy(f);
	Eigen::Isometry3d a, b;
	ASSERT_TRUE(f.value(Eigen::Vector2d(0.3, -0.4), a));
	ASSERT_TRUE(copy.value(Eigen::Vector2d(0.3, -0.4), b));
	EXPECT_EQ(a.matrix(), b.matrix());
	EXPECT_EQ(copy.domainDimension(), 2);
}

TEST(DirectKinematics, BuiltInArmsAgreeWithTheRobotModel)
{
	struct Case
	{
		std::string root;
		std::string urdf;
		std::string srdf;
		std::string group;
		std::string base;
		std::string tip;
		int joints;
	};
	// The last column is the number of moving joints between base and tip. It is checked against
	// the domain first and then sizes the Jacobian.
	const std::vector<Case> cases = {
		{PandaRoot, "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", "panda_link0", "panda_link8", 7},
		{URRoot, "urdf/ur5e/ur5e.urdf", "urdf/ur5e/ur5e.srdf", "ur_manipulator", "base_link", "tool0", 6},
	};
	std::srand(132);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.urdf);
		const DirectKinematics f(readText(c.root + "/" + c.urdf), c.base, c.tip);
		ASSERT_EQ(f.domainDimension(), c.joints);
		// The tip is passed for both the second and the third link, so that the model's flange
		// pose belongs to the link at which f ends.
		const auto model = RobotModel::loadFromFiles(c.root, c.urdf, c.srdf, c.group, {c.base, c.tip, c.tip});
		ASSERT_NE(model, nullptr);
		for (int trial = 0; trial < 100; ++trial)
		{
			const Eigen::VectorXd q = randomInLimits(*model);
			Eigen::Isometry3d T;
			DenseJacobian J(6, c.joints);
			ASSERT_TRUE(f.valueAndDifferential(q, T, DenseJacobianRef(J)));
			const auto state = model->forwardKinematics(q);
			// Two things may be absent, the state and the flange pose within it. Both are checked
			// before the pose is dereferenced.
			ASSERT_TRUE(state && state->base_T_flange);
			// The model gives translations in millimetres and f in metres, hence the factor 1000.
			// The tolerance of 1e-6 mm is therefore 1e-9 m.
			EXPECT_LT((1000.0 * T.translation() - state->base_T_flange->translation()).cwiseAbs().maxCoeff(), 1e-6);
			EXPECT_LT((T.linear() - state->base_T_flange->linear()).cwiseAbs().maxCoeff(), 1e-12);
			const auto modelJ = model->computeJacobian(q);
			ASSERT_TRUE(modelJ);
			// No factor here: unlike the flange translation, the model's Jacobian is in metres, as
			// is that of f.
			EXPECT_LT((J - *modelJ).cwiseAbs().maxCoeff(), 1e-12);
		}
	}
}

TEST(DirectKinematics, PandaZeroPoseAndHandDescription)
{
	const DirectKinematics arm(readText(PandaRoot + "/urdf/panda_arm.urdf"), "panda_link0", "panda_link8");
	Eigen::Isometry3d T;
	ASSERT_TRUE(arm.value(Eigen::VectorXd::Zero(7), T));
	EXPECT_LT((T.translation() - Eigen::Vector3d(0.088, 0.0, 0.926)).cwiseAbs().maxCoeff(), 1e-9);
	// diag(1, -1, -1) is a half turn about x: in the zero pose the z axis of the last link points
	// straight down.
	EXPECT_LT((T.linear() - Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal().toDenseMatrix()).cwiseAbs().maxCoeff(), 1e-9);

	// The fingers are off the chain: the description with the hand gives the arm's function.
	const DirectKinematics withHand(readText(PandaRoot + "/urdf/panda_arm_hand.urdf"), "panda_link0", "panda_link8");
	EXPECT_EQ(withHand.domainDimension(), 7);
	// No entry is zero, so every joint is away from its zero position when the two descriptions
	// are compared.
	const Eigen::VectorXd q = (Eigen::VectorXd(7) << 0.1, -0.5, 0.3, -2.0, 0.2, 1.5, 0.7).finished();
	Eigen::Isometry3d a, b;
	DenseJacobian Ja(6, 7), Jb(6, 7);
	ASSERT_TRUE(arm.valueAndDifferential(q, a, DenseJacobianRef(Ja)));
	ASSERT_TRUE(withHand.valueAndDifferential(q, b, DenseJacobianRef(Jb)));
	EXPECT_TRUE(a.isApprox(b, 1e-14));
	EXPECT_TRUE(Ja.isApprox(Jb, 1e-14));
}

TEST(DirectKinematics, ChartOfThePandaPassesTheFiniteDifferenceCheck)
{
	const auto model = RobotModel::loadFromFiles(PandaRoot, "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
	ASSERT_NE(model, nullptr);
	// Functions run in the order in which they are added: joint values become a pose, and the
	// chart turns the pose into six numbers. The finite differences can then be taken between
	// plain vectors, which poses do not allow directly.
	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> composition;
	composition.push_back(std::make_unique<DirectKinematics>(readText(PandaRoot + "/urdf/panda_arm.urdf"), "panda_link0", "panda_link8"));
	composition.push_back(std::make_unique<SE3Operators::Chart>());
	ASSERT_EQ(composition.domainDimension(), 7);
	ASSERT_EQ(composition.codomainDimension(), 6);
	std::srand(133);
	// Counts only the configurations that were really checked. Those skipped near a half turn are
	// drawn again, so the test ends after 100 checks and not after 100 draws.
	int checked = 0;
	while (checked < 100)
	{
		const Eigen::VectorXd q = randomInLimits(*model);
		const auto state = model->forwardKinematics(q);
		ASSERT_TRUE(state && state->base_T_flange);
		// Near a half turn the chart is ill-conditioned.
		if (Eigen::AngleAxisd(state->base_T_flange->linear()).angle() >= 3.0)
			continue;
		EXPECT_TRUE(composition.finiteDifferenceDifferentialCheck(q, 1e-3, 1e-6, true)) << q.transpose();
		++checked;
	}
}

TEST(DirectKinematics, TinyRobotPrismaticJointMovesTheToolInMetres)
{
	const DirectKinematics f(Vantorel::Testing::TinyRobot::urdf(), "base_link", "tool");
	ASSERT_EQ(f.domainDimension(), 3);
	// The third coordinate belongs to the prismatic joint and is a length; the first two are
	// angles.
	const Eigen::Vector3d q(0.2, -0.4, 0.05);
	Eigen::Isometry3d a, b;
	ASSERT_TRUE(f.value(q, a));
	ASSERT_TRUE(f.value(Eigen::Vector3d(q + Eigen::Vector3d(0.0, 0.0, 0.1)), b));
	// Moving that joint by 0.1 must shift the tool by 0.1 in whatever direction the first two
	// joints have turned the slide. With millimetres inside f the distance would come out as 100.
	EXPECT_NEAR((b.translation() - a.translation()).norm(), 0.1, 1e-12);
	// A sliding joint leaves the orientation as it was.
	EXPECT_TRUE(a.linear().isApprox(b.linear(), 1e-14));
}

TEST(DirectKinematics, RefusedDescriptionsLinksAndSizes)
{
	{
		// Each block has a sink of its own, so the message counts of one case do not run into the
		// next.
		CapturingLogSink sink;
		// A missing link does not make the constructor throw. It logs one message and leaves an
		// object whose evaluations return false.
		const DirectKinematics f(readText(PandaRoot + "/urdf/panda_arm.urdf"), "panda_link0", "nowhere");
		ASSERT_EQ(sink.messages().size(), 1u);
		EXPECT_EQ(sink.messages()[0].message, "Could not get the chain panda_link0->nowhere");
		EXPECT_EQ(sink.messages()[0].level, 4);
		EXPECT_EQ(sink.messages()[0].category, Category);
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		DenseJacobian J(6, 0);
		// An empty input would fit a chain without joints, and the seven values below would fit
		// the real arm. Neither may be accepted, so the refusal does not depend on the input's
		// size.
		EXPECT_FALSE(f.value(Eigen::VectorXd(), T));
		EXPECT_FALSE(f.valueAndDifferential(Eigen::VectorXd(), T, DenseJacobianRef(J)));
		EXPECT_FALSE(f.value(Eigen::VectorXd::Zero(7), T));
	}
	{
		CapturingLogSink sink;
		const DirectKinematics f("<robot", "a", "b");
		EXPECT_EQ(sink.count("Cannot load urdf"), 1);
		// The dimension tells a caller that nothing was loaded, since the constructor reports
		// failure only through the log.
		EXPECT_EQ(f.domainDimension(), 0);
		Eigen::Isometry3d T;
		EXPECT_FALSE(f.value(Eigen::VectorXd(), T));
		// Copying an object without a chain must work, and the copy refuses in the same way.
		EXPECT_FALSE(DirectKinematics(f).value(Eigen::VectorXd(), T));
	}

	const DirectKinematics f(PlanarArm, "base_link", "tip");
	Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
	// A recognisable translation, so that any write to the pose during a refused call would show
	// up in the comparison below.
	T.translation() = Eigen::Vector3d(7.0, 7.0, 7.0);
	const Eigen::Isometry3d before = T;
	DenseJacobian J(6, 2);
	{
		CapturingLogSink sink;
		EXPECT_FALSE(f.value(Eigen::Vector3d(0.1, 0.2, 0.3), T));
		EXPECT_FALSE(f.valueAndDifferential(Eigen::Vector3d(0.1, 0.2, 0.3), T, DenseJacobianRef(J)));
		// One message for each of the two calls: the plain value and the combined form both report
		// the mismatch.
		EXPECT_EQ(sink.count("Failed to compute direct DirectKinematics with error -4 (The size of the input does not match the internal state)"), 2);
		EXPECT_EQ(sink.messages()[0].category, Category);
		EXPECT_EQ(T.matrix(), before.matrix());
	}
	// Here the input fits and only the Jacobian has a column too many. The fill value 4 shows that
	// the refused call leaves it untouched.
	DenseJacobian wide = DenseJacobian::Constant(6, 3, 4.0);
	EXPECT_FALSE(f.valueAndDifferential(Eigen::Vector2d(0.1, 0.2), T, DenseJacobianRef(wide)));
	EXPECT_EQ(wide, DenseJacobian::Constant(6, 3, 4.0));
}

TEST(DirectKinematics, NodeWiseOnThePlanarArm)
{
	// Two intervals of three nodes make 6 nodes. With 2 joints each that is 12 inputs, and with 6
	// pose directions each 36 outputs.
	const PolynomialDirectKinematics lift(PlanarArm, "base_link", "tip", 2, 3);
	EXPECT_EQ(lift.domainDimension(), 12);
	EXPECT_EQ(lift.codomainDimension(), 36);
	std::srand(134);
	const Polynomial q = Polynomial::random(2, 3, 2);
	SE3::PolynomialSE3 poses(2, 3);
	// The sparse Jacobian is created with its pattern in place before the evaluation fills in the
	// numbers.
	SparseJacobian J = lift.differentialSparsityStructure();
	ASSERT_TRUE(lift.valueAndDifferential(q, poses, SparseJacobianRef(J)));
	const DirectKinematics f(PlanarArm, "base_link", "tip");
	for (std::size_t k = 0; k < 6; ++k)
	{
		Eigen::Isometry3d expected;
		Eigen::Matrix<double, 6, 2> expectedJ;
		const Eigen::VectorXd node = *q.point(k);
		planarArm(node[0], node[1], expected, expectedJ);
		EXPECT_LT((poses.point(k)->get().matrix() - expected.matrix()).cwiseAbs().maxCoeff(), 1e-12);
		// The pose at node k depends on the joint values at that node, so its derivative is a 6 by
		// 2 block on the diagonal. For k = 4 the block begins at row 24 and column 8.
		const Eigen::MatrixXd block = Eigen::MatrixXd(J).block(6 * static_cast<Eigen::Index>(k), 2 * static_cast<Eigen::Index>(k), 6, 2);
		EXPECT_LT((block - expectedJ).cwiseAbs().maxCoeff(), 1e-12);
	}

	// The outer adaptors turn a flat vector into a polynomial and the charted poses back into a
	// flat vector of 36 numbers, so that the finite difference check sees a function between
	// vectors.
	AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd> chain;
	chain.push_back(std::make_unique<Testing::VectorToPolynomial>(2, 3, 2));
	chain.push_back(std::make_unique<PolynomialDirectKinematics>(PlanarArm, "base_link", "tip", 2, 3));
	chain.push_back(std::make_unique<SE3Operators::PolynomialChart>(2, 3));
	chain.push_back(std::make_unique<Testing::PolynomialToVector<Polynomial>>(36));
	for (int trial = 0; trial < 20; ++trial)
	{
		// Joint angles whose sum stays below 3 keep the tip rotation away from a half turn.
		const Eigen::VectorXd x = 1.4 * Polynomial::random(2, 3, 2).vectorXd();
		EXPECT_TRUE(chain.finiteDifferenceDifferentialCheck(x, 1e-3, 1e-6, true));
	}
}

TEST(DirectKinematics, EvaluationsAllocateNothing)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	const DirectKinematics f(readText(PandaRoot + "/urdf/panda_arm.urdf"), "panda_link0", "panda_link8");
	const PolynomialDirectKinematics lift(readText(PandaRoot + "/urdf/panda_arm.urdf"), "panda_link0", "panda_link8", 3, 4);
	const Eigen::VectorXd q = (Eigen::VectorXd(7) << 0.1, -0.5, 0.3, -2.0, 0.2, 1.5, 0.7).finished();
	// All 12 nodes get the same configuration; the values do not matter here, only that every node
	// is evaluated.
	Polynomial trajectory(3, 4, 7);
	for (auto node = trajectory.begin(); node != trajectory.end(); ++node)
		*node = q;
	SE3::PolynomialSE3 poses(3, 4);
	SparseJacobian J = lift.differentialSparsityStructure();
	Eigen::Isometry3d T;
	DenseJacobian J6(6, 7);

	// Counting begins only now, after the inputs, outputs and sparsity pattern have been created,
	// as their own allocations would be counted too.
	AllocationCounter counter;
	// These are the first evaluations of both objects, so working memory set up on first use would
	// be noticed as well.
	EXPECT_TRUE(f.value(q, T));
	EXPECT_TRUE(f.valueAndDifferential(q, T, DenseJacobianRef(J6)));
	EXPECT_TRUE(lift.value(trajectory, poses));
	EXPECT_TRUE(lift.valueAndDifferential(trajectory, poses, SparseJacobianRef(J)));
	EXPECT_EQ(counter.count(), 0u);
}

TEST(DirectKinematics, DescriptionsTheCheckedReaderRefusesAreRefusedHereToo)
{
	// Deep nesting overflowed the parser's stack; a long chain overflows the tree conversion's.
	std::string deep = "<robot name=\"deep\"><link name=\"a\"/><link name=\"b\"/>";
	// The elements are never closed, yet the expected reason is the depth and not the missing end
	// tags. The nesting must therefore be noticed before the incomplete text is reported.
	for (int i = 0; i < 200000; ++i)
		deep += "<n>";
	struct Case
	{
		// Used for the trace, since the descriptions themselves are far too long to print.
		const char* name;
		std::string urdf;
		const char* reason;
	};
	// Each text breaks one limit: 200000 levels against 100, 15000 links against 1000, and a
	// padding that already fills the permitted size before the tags are added.
	const std::vector<Case> cases{
		{"deep", deep, "The URDF nests XML elements deeper than 100 levels"},
		{"long chain", Vantorel::Testing::HostileDescriptions::chainOfLinks(15000), "more than 1000 links"},
		{"too large", "<robot name=\"big\"><link name=\"a\"/>" + std::string(DescriptionChecks::kMaxDescriptionBytes, ' ') + "</robot>",
			"a robot description may have"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink sink;
		const DirectKinematics f(c.urdf, "a", "b");
		// Exactly two messages in a fixed order: the general failure first, then the specific
		// reason, of which only a part is compared.
		ASSERT_EQ(sink.messages().size(), 2u);
		EXPECT_EQ(sink.messages()[0].message, "Cannot load urdf");
		EXPECT_NE(sink.messages()[1].message.find(c.reason), std::string::npos) << sink.messages()[1].message;
		// The outcome is the same as for a text that does not parse: no joints, and every
		// evaluation refused.
		EXPECT_EQ(f.domainDimension(), 0);
		Eigen::Isometry3d T;
		EXPECT_FALSE(f.value(Eigen::VectorXd(), T));
	}
}
