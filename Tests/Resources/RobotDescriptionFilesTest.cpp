/*
 * Checks the built-in Panda and UR descriptions at the level of the URDF text, without the
 * plug-in's own robot models. The text is parsed by urdf_parser for names, limits, masses and
 * shapes, and ChainPose turns the same model into a KDL chain for forward kinematics. The
 * resulting poses are compared with fixed figures, with a second description of the same arm, or
 * with a Denavit-Hartenberg chain computed in the test. Joint angles for the broader comparisons
 * come from a seeded generator, so a failure can be repeated. The last test ties the visuals to
 * the list of built-in meshes in both directions.
 */
#include "Resources/RobotFilesFixture.h"

#include <gtest/gtest.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/tree.hpp>
#include <kdl_parser/kdl_parser.hpp>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <set>

namespace Vantorel::Robotics::Test
{
	namespace
	{
		constexpr double kPi = 3.141592653589793;
		const std::string kPandaArm = "franka/franka_description/urdf/panda_arm";
		const std::string kPandaHand = "franka/franka_description/urdf/panda_arm_hand";
		const std::vector<std::string> kUrModels = {"ur5", "ur5e", "ur10", "ur10e"};

		std::string urBase(const std::string& model)
		{
			return "universal_robot/ur_description/urdf/" + model + "/" + model;
		}

		// An empty text gives a null model without reaching the parser, so callers can assert on
		// the pointer for both a failed read and a failed parse.
		urdf::ModelInterfaceSharedPtr loadUrdf(const std::string& base)
		{
			const std::string text = readRobotFile(base + ".urdf");
			return text.empty() ? nullptr : urdf::parseURDF(text);
		}

		/// Forward kinematics of one chain of a description, joint angles in radians.
		class ChainPose
		{
		public:
			// The steps are chained with &&, so the first failure stops the rest and leaves ok()
			// false. The chain holds copies of the tree's segments, which is why the model and the
			// tree may be local. Check ok() before using at().
			ChainPose(const std::string& base, const std::string& root, const std::string& tip)
			{
				const auto model = loadUrdf(base);
				KDL::Tree tree;
				m_ok = model && kdl_parser::treeFromUrdfModel(*model, tree) && tree.getChain(root, tip, m_chain);
			}

			bool ok() const
			{
				return m_ok;
			}

			unsigned int joints() const
			{
				return m_chain.getNrOfJoints();
			}

			// Values are given from root to tip, for movable joints only; fixed joints take no
			// entry. The vector must not be longer than joints(), as the loop writes one element
			// for each value. A prismatic joint takes metres.
			KDL::Frame at(const std::vector<double>& q) const
			{
				KDL::JntArray joints(m_chain.getNrOfJoints());
				for (std::size_t i = 0; i < q.size(); ++i)
				{
					joints(static_cast<unsigned int>(i)) = q[i];
				}
				KDL::Frame frame;
				KDL::ChainFkSolverPos_recursive(m_chain).JntToCart(joints, frame);
				return frame;
			}

		private:
			KDL::Chain m_chain;
			bool m_ok = false;
		};

		void expectPosition(const KDL::Frame& frame, const KDL::Vector& expected, double tolerance)
		{
			EXPECT_NEAR(frame.p.x(), expected.x(), tolerance);
			EXPECT_NEAR(frame.p.y(), expected.y(), tolerance);
			EXPECT_NEAR(frame.p.z(), expected.z(), tolerance);
		}

		// Compares the nine matrix entries instead of angles, so there is no wrap-around at pi and
		// no ambiguity of axes. The one tolerance serves for metres in the position and for the
		// unitless rotation entries.
		void expectFrame(const KDL::Frame& actual, const KDL::Frame& expected, double tolerance)
		{
			expectPosition(actual, expected.p, tolerance);
			for (int r = 0; r < 3; ++r)
			{
				for (int c = 0; c < 3; ++c)
				{
					EXPECT_NEAR(actual.M(r, c), expected.M(r, c), tolerance) << "rotation entry " << r << "," << c;
				}
			}
		}

		// A set makes the comparison independent of the order of links in the file.
		std::set<std::string> linkNames(const urdf::ModelInterface& model)
		{
			std::set<std::string> names;
			for (const auto& [name, link] : model.links_)
			{
				names.insert(name);
			}
			return names;
		}

		// A linear congruential generator, so a seed gives the same angles on every run. Unsigned
		// overflow wraps by definition, and the shift drops the low bits, which repeat quickly in
		// such generators. The remainder 0 to 20000 maps to -pi to pi: seed 1 becomes 1103527590,
		// shifted 4310654, remainder 10439, which gives 0.0439 * pi, about 0.138 rad. Joint limits
		// are not respected, which is fine for pure kinematics.
		std::vector<double> randomAngles(unsigned int count, unsigned int seed)
		{
			std::vector<double> q;
			for (unsigned int i = 0; i < count; ++i)
			{
				seed = seed * 1103515245u + 12345u;
				q.push_back(((seed >> 8) % 20001) / 10000.0 * kPi - kPi);
			}
			return q;
		}

		// One row of expected URDF values, in the units of that format: radians or metres for the
		// limits, and the matching units for effort and velocity.
		struct JointFigures
		{
			std::string name;
			int type;
			double lower, upper, effort, velocity;
		};
	}

	// ---------------------------------------------------------------- Panda

	TEST(PandaDescription, ArmHasTheLinksAndJointsOfThePanda)
	{
		const auto model = loadUrdf(kPandaArm);
		ASSERT_TRUE(model);
		EXPECT_EQ(model->getName(), "panda");
		EXPECT_EQ(model->getRoot()->name, "panda_link0");
		std::set<std::string> expected;
		for (int i = 0; i <= 8; ++i)
		{
			expected.insert("panda_link" + std::to_string(i));
		}
		EXPECT_EQ(linkNames(*model), expected);
		// Nine links in a tree need eight joints: seven that move and the fixed one to the flange.
		EXPECT_EQ(model->joints_.size(), 8u);
		const auto flangeJoint = model->getJoint("panda_joint8");
		ASSERT_TRUE(flangeJoint);
		EXPECT_EQ(flangeJoint->type, urdf::Joint::FIXED);
		EXPECT_EQ(flangeJoint->parent_link_name, "panda_link7");
		EXPECT_EQ(flangeJoint->child_link_name, "panda_link8");
	}

	// Joint 4's range is entirely negative and joint 6's almost entirely positive.
	TEST(PandaDescription, JointLimitsFollowTheRobotsFigures)
	{
		const std::vector<JointFigures> table = {
			{"panda_joint1", urdf::Joint::REVOLUTE, -2.8973, 2.8973, 87, 2.175},
			{"panda_joint2", urdf::Joint::REVOLUTE, -1.7628, 1.7628, 87, 2.175},
			{"panda_joint3", urdf::Joint::REVOLUTE, -2.8973, 2.8973, 87, 2.175},
			{"panda_joint4", urdf::Joint::REVOLUTE, -3.0718, -0.0698, 87, 2.175},
			{"panda_joint5", urdf::Joint::REVOLUTE, -2.8973, 2.8973, 12, 2.61},
			{"panda_joint6", urdf::Joint::REVOLUTE, -0.0175, 3.7525, 12, 2.61},
			{"panda_joint7", urdf::Joint::REVOLUTE, -2.8973, 2.8973, 12, 2.61},
			{"panda_finger_joint1", urdf::Joint::PRISMATIC, 0.0, 0.04, 20, 0.2},
			{"panda_finger_joint2", urdf::Joint::PRISMATIC, 0.0, 0.04, 20, 0.2},
		};
		const auto arm = loadUrdf(kPandaArm);
		const auto hand = loadUrdf(kPandaHand);
		ASSERT_TRUE(arm && hand);
		for (const auto& row : table)
		{
			SCOPED_TRACE(row.name);
			// Both descriptions are held against the same table, so the arm's limits cannot drift
			// apart between the two files.
			for (const auto& model : {arm, hand})
			{
				const auto joint = model->getJoint(row.name);
				// The arm description has no fingers, so a missing prismatic joint is skipped
				// there. A missing revolute joint, or a finger missing from the hand description,
				// still fails at the assertion below.
				if (!joint && model == arm && row.type == urdf::Joint::PRISMATIC)
				{
					continue;
				}
				ASSERT_TRUE(joint);
				EXPECT_EQ(joint->type, row.type);
				ASSERT_TRUE(joint->limits);
				EXPECT_DOUBLE_EQ(joint->limits->lower, row.lower);
				EXPECT_DOUBLE_EQ(joint->limits->upper, row.upper);
				EXPECT_DOUBLE_EQ(joint->limits->effort, row.effort);
				EXPECT_DOUBLE_EQ(joint->limits->velocity, row.velocity);
				// The soft limits must equal the hard ones for the arm joints; for the fingers no
				// safety entry is demanded.
				if (row.type == urdf::Joint::REVOLUTE)
				{
					ASSERT_TRUE(joint->safety);
					EXPECT_DOUBLE_EQ(joint->safety->soft_lower_limit, row.lower);
					EXPECT_DOUBLE_EQ(joint->safety->soft_upper_limit, row.upper);
				}
			}
		}
	}

	TEST(PandaDescription, HandAddsTcpAndFingersWithTheSecondMimickingTheFirst)
	{
		const auto model = loadUrdf(kPandaHand);
		ASSERT_TRUE(model);
		EXPECT_EQ(model->getName(), "panda");
		// The expected set starts from the arm's own links, so the hand description must contain
		// the whole arm and exactly four links more.
		auto expected = linkNames(*loadUrdf(kPandaArm));
		expected.insert({"panda_hand", "panda_hand_tcp", "panda_leftfinger", "panda_rightfinger"});
		EXPECT_EQ(linkNames(*model), expected);
		// A root link has no parent joint, so the pointer is checked before its parent link is
		// read.
		ASSERT_TRUE(model->getLink("panda_hand")->parent_joint);
		EXPECT_EQ(model->getLink("panda_hand")->parent_joint->parent_link_name, "panda_link8");
		EXPECT_EQ(model->getLink("panda_hand_tcp")->parent_joint->parent_link_name, "panda_hand");
		const auto first = model->getJoint("panda_finger_joint1");
		const auto second = model->getJoint("panda_finger_joint2");
		ASSERT_TRUE(first && second);
		EXPECT_FALSE(first->mimic);
		ASSERT_TRUE(second->mimic);
		EXPECT_EQ(second->mimic->joint_name, "panda_finger_joint1");
		EXPECT_DOUBLE_EQ(second->mimic->multiplier, 1.0);
		EXPECT_DOUBLE_EQ(second->mimic->offset, 0.0);
		// The fingers open away from each other.
		EXPECT_DOUBLE_EQ(first->axis.y, 1.0);
		// With a multiplier of 1 both fingers receive the same joint value; the opposite axes are
		// what makes them move apart.
		EXPECT_DOUBLE_EQ(second->axis.y, -1.0);
	}

	// Gravity and Coriolis terms need mass on every moving link; the fixed base needs none.
	TEST(PandaDescription, MovingLinksCarryInertia)
	{
		const auto model = loadUrdf(kPandaHand);
		ASSERT_TRUE(model);
		for (const char* name : {"panda_link1", "panda_link2", "panda_link3", "panda_link4", "panda_link5", "panda_link6",
				 "panda_link7", "panda_hand", "panda_leftfinger", "panda_rightfinger"})
		{
			const auto link = model->getLink(name);
			ASSERT_TRUE(link && link->inertial) << name;
			EXPECT_GT(link->inertial->mass, 0.0) << name;
			EXPECT_GT(link->inertial->ixx, 0.0) << name;
		}
		EXPECT_DOUBLE_EQ(model->getLink("panda_link7")->inertial->mass, 0.35973);
		EXPECT_FALSE(model->getLink("panda_link0")->inertial);
	}

	TEST(PandaDescription, CollisionIsMadeOfCylindersAndSpheres)
	{
		const auto model = loadUrdf(kPandaHand);
		ASSERT_TRUE(model);
		int shapes = 0;
		for (const auto& [name, link] : model->links_)
		{
			for (const auto& collision : link->collision_array)
			{
				ASSERT_TRUE(collision->geometry) << name;
				// Meshes and boxes are rejected, so code that reads the collision shapes of this
				// description meets just two kinds.
				const int type = collision->geometry->type;
				EXPECT_TRUE(type == urdf::Geometry::CYLINDER || type == urdf::Geometry::SPHERE) << name;
				++shapes;
			}
		}
		// The exact count catches a shape that is lost or duplicated, which the type check alone
		// would let through.
		EXPECT_EQ(shapes, 36);
		EXPECT_TRUE(model->getLink("panda_leftfinger")->collision_array.empty());
	}

	TEST(PandaKinematics, FlangeAtZeroAndAtTheNamedStates)
	{
		const ChainPose flange(kPandaArm, "panda_link0", "panda_link8");
		ASSERT_TRUE(flange.ok());
		ASSERT_EQ(flange.joints(), 7u);
		// The rotation is a half turn about x, so the flange's z axis points down. Joint 4 at 0
		// lies above its upper limit of -0.0698: the pose is a reference for the geometry, not one
		// the robot may take.
		expectFrame(flange.at({0, 0, 0, 0, 0, 0, 0}),
			KDL::Frame(KDL::Rotation(1, 0, 0, 0, -1, 0, 0, 0, -1), KDL::Vector(0.088, 0, 0.926)), 1e-12);
		// The tolerances of this and the next check follow the digits written down: five decimals
		// here, six below.
		expectPosition(flange.at({0, -kPi / 4, 0, -3 * kPi / 4, 0, kPi / 2, kPi / 4}), KDL::Vector(0.30689, 0, 0.59028), 1e-5);
		expectPosition(flange.at({0, 0, 0, -0.1, 0, kPi / 2, kPi / 4}), KDL::Vector(0.153999, 0, 1.116196), 1e-6);
	}

	// The arm appears in both files, so this catches an offset or axis changed in one of them.
	// Five seeded poses move the seven joints together, where the zero pose would hide a wrong
	// axis.
	TEST(PandaKinematics, HandDescriptionKeepsTheArmsFlange)
	{
		const ChainPose arm(kPandaArm, "panda_link0", "panda_link8");
		const ChainPose hand(kPandaHand, "panda_link0", "panda_link8");
		ASSERT_TRUE(arm.ok() && hand.ok());
		for (unsigned int seed = 1; seed <= 5; ++seed)
		{
			const auto q = randomAngles(7, seed);
			expectFrame(hand.at(q), arm.at(q), 1e-12);
		}
	}

	// The TCP lies 0.1034 m along the flange's z axis, the hand turned by -pi/4 about it.
	TEST(PandaKinematics, HandTcpFollowsTheFlange)
	{
		const ChainPose flange(kPandaHand, "panda_link0", "panda_link8");
		const ChainPose tcp(kPandaHand, "panda_link0", "panda_hand_tcp");
		ASSERT_TRUE(flange.ok() && tcp.ok());
		// The hand and its TCP hang on fixed joints, so the arm's seven values are enough for this
		// chain too.
		ASSERT_EQ(tcp.joints(), 7u);
		const KDL::Frame flange_T_tcp(KDL::Rotation::RotZ(-kPi / 4), KDL::Vector(0, 0, 0.1034));
		for (unsigned int seed = 1; seed <= 5; ++seed)
		{
			const auto q = randomAngles(7, seed);
			expectFrame(tcp.at(q), flange.at(q) * flange_T_tcp, 1e-12);
		}
		// The TCP ends 0.1034 m below the flange: 0.59028 - 0.1034 = 0.48688. The hand's turn of
		// -pi/4 cancels joint 7's pi/4, which leaves the plain half turn about x.
		const KDL::Frame ready = tcp.at({0, -kPi / 4, 0, -3 * kPi / 4, 0, kPi / 2, kPi / 4});
		expectFrame(ready, KDL::Frame(KDL::Rotation(1, 0, 0, 0, -1, 0, 0, 0, -1), KDL::Vector(0.306891, 0, 0.486882)), 1e-6);
	}

	TEST(PandaKinematics, FingersSlideSymmetricallyFromTheHandsCentre)
	{
		const ChainPose left(kPandaHand, "panda_hand", "panda_leftfinger");
		const ChainPose right(kPandaHand, "panda_hand", "panda_rightfinger");
		ASSERT_TRUE(left.ok() && right.ok());
		// The chain from hand to finger has a single prismatic joint, so the value is 0.04 m, its
		// upper limit. It shows up in y with opposite signs, while z keeps the fixed offset.
		expectPosition(left.at({0.04}), KDL::Vector(0, 0.04, 0.0584), 1e-12);
		expectPosition(right.at({0.04}), KDL::Vector(0, -0.04, 0.0584), 1e-12);
	}

	// ---------------------------------------------------------------- UR

	class URDescription : public ::testing::TestWithParam<std::string>
	{
	};

	// Twelve joints connect the thirteen links: six revolute and six fixed.
	TEST_P(URDescription, HasThirteenLinksAndSixRevoluteJoints)
	{
		const auto model = loadUrdf(urBase(GetParam()));
		ASSERT_TRUE(model);
		EXPECT_EQ(model->getName(), "ur");
		EXPECT_EQ(model->getRoot()->name, "world");
		const std::set<std::string> links = {"world", "base_link", "base_link_inertia", "shoulder_link", "upper_arm_link",
			"forearm_link", "wrist_1_link", "wrist_2_link", "wrist_3_link", "ft_frame", "base", "flange", "tool0"};
		EXPECT_EQ(linkNames(*model), links);
		std::set<std::string> revolute;
		int fixed = 0;
		for (const auto& [name, joint] : model->joints_)
		{
			if (joint->type == urdf::Joint::REVOLUTE)
			{
				revolute.insert(name);
				EXPECT_DOUBLE_EQ(joint->axis.z, 1.0) << name;
				ASSERT_TRUE(joint->limits) << name;
				// The elbow may turn half a revolution each way, the other five joints a full one;
				// the lower limit must mirror the upper.
				EXPECT_DOUBLE_EQ(joint->limits->upper, name == "elbow_joint" ? kPi : 2 * kPi) << name;
				EXPECT_DOUBLE_EQ(joint->limits->lower, -joint->limits->upper) << name;
			}
			fixed += joint->type == urdf::Joint::FIXED;
		}
		EXPECT_EQ(revolute, (std::set<std::string>{"shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
								"wrist_2_joint", "wrist_3_joint"}));
		EXPECT_EQ(fixed, 6);
		int inertial = 0;
		for (const auto& [name, link] : model->links_)
		{
			// Adds 1 for a link that has an inertial entry with positive mass; a link without one
			// adds 0 and its null pointer is not followed.
			inertial += link->inertial && link->inertial->mass > 0.0;
		}
		EXPECT_EQ(inertial, 7);
	}

	// Speeds from the user manuals: 180 deg/s everywhere on the UR5s, 120 deg/s for the two
	// base joints of the UR10s.
	TEST_P(URDescription, JointSpeedsMatchTheModel)
	{
		const auto model = loadUrdf(urBase(GetParam()));
		ASSERT_TRUE(model);
		// A prefix test: searching backwards from position 0 can match at the start only, so both
		// ur10 and ur10e are caught.
		const bool ur10 = GetParam().rfind("ur10", 0) == 0;
		// URDF speeds are in rad/s, so 120 deg/s is 2 * pi / 3 and 180 deg/s is pi.
		for (const char* name : {"shoulder_pan_joint", "shoulder_lift_joint"})
		{
			EXPECT_DOUBLE_EQ(model->getJoint(name)->limits->velocity, ur10 ? 2 * kPi / 3 : kPi) << name;
		}
		EXPECT_DOUBLE_EQ(model->getJoint("elbow_joint")->limits->velocity, kPi);
		EXPECT_DOUBLE_EQ(model->getJoint("wrist_3_joint")->limits->velocity, kPi);
	}

	INSTANTIATE_TEST_SUITE_P(AllModels, URDescription, ::testing::ValuesIn(kUrModels));

	// Link lengths and offsets in metres, named after the rows of the DH table they belong to. The
	// a values are negative, and the figures not listed are zero.
	struct DhFigures
	{
		std::string model;
		double d1, a2, a3, d4, d5, d6;
	};

	// Labels a case with its model name in GoogleTest's messages instead of the raw bytes.
	void PrintTo(const DhFigures& figures, std::ostream* os)
	{
		*os << figures.model;
	}

	class URKinematics : public ::testing::TestWithParam<DhFigures>
	{
	protected:
		// Standard DH with alpha = (pi/2, 0, 0, pi/2, -pi/2, 0); base_link is turned by pi
		// about z against the DH base.
		KDL::Frame dh(const std::vector<double>& q) const
		{
			// Takes six angles, one for each row of the table. The lengths sit at the second and
			// third joint, the offsets at the first and the last three.
			const DhFigures& f = GetParam();
			const double a[6] = {0, f.a2, f.a3, 0, 0, 0};
			const double d[6] = {f.d1, 0, 0, f.d4, f.d5, f.d6};
			const double alpha[6] = {kPi / 2, 0, 0, kPi / 2, -kPi / 2, 0};
			KDL::Frame frame(KDL::Rotation::RotZ(kPi));
			for (int i = 0; i < 6; ++i)
			{
				// Each joint's transform is multiplied on the right, so it applies in the frame
				// reached so far; the other order would give a different pose.
				frame = frame * KDL::Frame::DH(a[i], alpha[i], d[i], q[i]);
			}
			return frame;
		}
	};

	TEST_P(URKinematics, Tool0AtZeroMatchesTheDhFigures)
	{
		const DhFigures& f = GetParam();
		const ChainPose tool(urBase(f.model), "base_link", "tool0");
		ASSERT_TRUE(tool.ok());
		ASSERT_EQ(tool.joints(), 6u);
		const KDL::Frame zero = tool.at({0, 0, 0, 0, 0, 0});
		// At zero the chain collapses to sums. For the ur5: x = 0.425 + 0.39225 = 0.81725, y =
		// 0.10915 + 0.0823 = 0.19145 and z = 0.089159 - 0.09465 = -0.005491, slightly below the
		// base. Comparing with this as well as with dh() also guards dh() itself.
		expectPosition(zero, KDL::Vector(-(f.a2 + f.a3), f.d4 + f.d6, f.d1 - f.d5), 1e-9);
		expectFrame(zero, dh({0, 0, 0, 0, 0, 0}), 1e-9);
	}

	// The zero pose cannot reveal a joint that turns the wrong way; these seeded poses can,
	// because a sign error moves the tool.
	TEST_P(URKinematics, Tool0MatchesTheDhChainAtAnyPose)
	{
		const ChainPose tool(urBase(GetParam().model), "base_link", "tool0");
		ASSERT_TRUE(tool.ok());
		for (unsigned int seed = 1; seed <= 5; ++seed)
		{
			const auto q = randomAngles(6, seed);
			expectFrame(tool.at(q), dh(q), 1e-8);
		}
	}

	// The last argument names the cases after their model. GoogleTest requires such names to be
	// unique and made of letters, digits or underscores, which a new model name must respect.
	INSTANTIATE_TEST_SUITE_P(AllModels, URKinematics,
		::testing::Values(DhFigures{"ur5", 0.089159, -0.425, -0.39225, 0.10915, 0.09465, 0.0823},
			DhFigures{"ur5e", 0.1625, -0.425, -0.3922, 0.1333, 0.0997, 0.0996},
			DhFigures{"ur10", 0.1273, -0.612, -0.5723, 0.163941, 0.1157, 0.0922},
			DhFigures{"ur10e", 0.1807, -0.6127, -0.57155, 0.17415, 0.11985, 0.11655}),
		[](const ::testing::TestParamInfo<DhFigures>& info) { return info.param.model; });

	// ---------------------------------------------------------------- visuals

	TEST(RobotDescriptions, EveryVisualNamesABuiltInMeshAndEveryMeshIsNamed)
	{
		// Collects the mesh entries the six descriptions refer to. A mesh shared by several links
		// or models is stored once.
		std::set<std::string> named;
		std::vector<std::string> bases = {kPandaArm, kPandaHand};
		for (const auto& model : kUrModels)
		{
			bases.push_back(urBase(model));
		}
		const std::string scheme = "robres://Robots/";
		for (const auto& base : bases)
		{
			const auto model = loadUrdf(base);
			ASSERT_TRUE(model) << base;
			for (const auto& [name, link] : model->links_)
			{
				for (const auto& visual : link->visual_array)
				{
					// The cast gives null for a box, cylinder or sphere, so a visual that is not a
					// mesh fails here.
					const auto mesh = std::dynamic_pointer_cast<urdf::Mesh>(visual->geometry);
					ASSERT_TRUE(mesh) << base << " " << name;
					ASSERT_EQ(mesh->filename.rfind(scheme, 0), 0u) << mesh->filename;
					const std::string entry = mesh->filename.substr(scheme.size());
					// The scheme is cut off and the rest is read as an entry; an empty result
					// counts as a missing mesh.
					EXPECT_FALSE(readRobotFile(entry).empty()) << entry;
					named.insert(entry);
				}
			}
		}
		// Equality works both ways: a mesh that no description uses fails as well as a used one
		// that is not listed. The two iterators must belong to one container, so
		// robotMeshEntries() has to return a reference to a lasting list, not a new copy per call.
		EXPECT_EQ(named, std::set<std::string>(robotMeshEntries().begin(), robotMeshEntries().end()));
	}
}
