/*
 * Builds the robot arms the solver tests run on and the small helpers that judge a solution. The
 * arms with revolute joints go through one table-driven builder, while the mixed arm is put
 * together by hand because it has a sliding joint. A chain and its two limit arrays belong
 * together: the limits have one entry per moving joint, in chain order, and fixed joints take no
 * entry. The helpers rely on that order, and so must code that shortens a chain.
 */
#include "TestChains.h"

#include <kdl/chainfksolverpos_recursive.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vantorel::Testing
{
	namespace
	{
		constexpr double kPi = 3.141592653589793;

		struct JointSpec
		{
			const char* name;
			double xyz[3];
			double rpy[3];
			bool movable;
			// Not read for a fixed joint, so those rows carry zeros here.
			double lower;
			double upper;
		};

		// URDF joint origin: the child frame sits at Trans(xyz) * RPY; a revolute joint turns
		// about the child's z axis, as a URDF reader builds it for KDL.
		LimitedChain build(const std::string& name, const std::vector<JointSpec>& joints)
		{
			LimitedChain result;
			result.name = name;
			std::vector<double> lower;
			std::vector<double> upper;
			for (const JointSpec& entry : joints)
			{
				const KDL::Frame origin(KDL::Rotation::RPY(entry.rpy[0], entry.rpy[1], entry.rpy[2]), KDL::Vector(entry.xyz[0], entry.xyz[1], entry.xyz[2]));
				// KDL wants the axis in the parent's frame, so the child's z axis is turned by the
				// origin's rotation. With a roll of -pi/2, as on panda_joint2, z becomes the
				// parent's +y.
				const KDL::Joint joint = entry.movable ? KDL::Joint(entry.name, origin.p, origin.M * KDL::Vector(0, 0, 1), KDL::Joint::RotAxis)
													  : KDL::Joint(entry.name, KDL::Joint::None);
				result.chain.addSegment(KDL::Segment(std::string(entry.name) + "_link", joint, origin));
				if (entry.movable)
				{
					lower.push_back(entry.lower);
					upper.push_back(entry.upper);
				}
			}
			// Sized from the collected limits rather than from the table, since fixed joints were
			// skipped: the eight Panda rows give seven limits.
			result.lower.resize(static_cast<unsigned int>(lower.size()));
			result.upper.resize(static_cast<unsigned int>(upper.size()));
			for (std::size_t i = 0; i < lower.size(); ++i)
			{
				result.lower(static_cast<unsigned int>(i)) = lower[i];
				result.upper(static_cast<unsigned int>(i)) = upper[i];
			}
			return result;
		}
	}

	KDL::JntArray LimitedChain::midpoints() const
	{
		KDL::JntArray result(lower.rows());
		// Joint 4 of the Panda gets 0.5 * (-3.0718 - 0.0698) = -1.5708. Equal limits give that
		// same value back.
		result.data = 0.5 * (lower.data + upper.data);
		return result;
	}

	KDL::JntArray LimitedChain::randomJoints(std::mt19937_64& random) const
	{
		KDL::JntArray result(lower.rows());
		// One draw per joint in chain order, so the result depends on how far the caller's
		// generator has advanced. The distribution needs lower(i) <= upper(i).
		for (unsigned int i = 0; i < lower.rows(); ++i)
			result(i) = std::uniform_real_distribution<double>(lower(i), upper(i))(random);
		return result;
	}

	KDL::Frame LimitedChain::tipPose(const KDL::JntArray& q) const
	{
		// Built anew on each call, so nothing is kept between calls. The array needs one entry per
		// moving joint.
		KDL::ChainFkSolverPos_recursive solver(chain);
		KDL::Frame frame;
		solver.JntToCart(q, frame);
		return frame;
	}

	bool LimitedChain::withinLimits(const KDL::JntArray& q) const
	{
		for (unsigned int i = 0; i < lower.rows(); ++i)
		{
			// Equal limits mark a continuous joint, which has no range to leave. The others are
			// compared exactly, with both ends allowed and no tolerance.
			if (lower(i) == upper(i))
				continue;
			if (q(i) < lower(i) || q(i) > upper(i))
				return false;
		}
		return true;
	}

	LimitedChain pandaArmChain()
	{
		const double h = kPi / 2;
		return build("Panda",
			{
				{"panda_joint1", {0, 0, 0.333}, {0, 0, 0}, true, -2.8973, 2.8973},
				{"panda_joint2", {0, 0, 0}, {-h, 0, 0}, true, -1.7628, 1.7628},
				{"panda_joint3", {0, -0.316, 0}, {h, 0, 0}, true, -2.8973, 2.8973},
				{"panda_joint4", {0.0825, 0, 0}, {h, 0, 0}, true, -3.0718, -0.0698},
				{"panda_joint5", {-0.0825, 0.384, 0}, {-h, 0, 0}, true, -2.8973, 2.8973},
				{"panda_joint6", {0, 0, 0}, {h, 0, 0}, true, -0.0175, 3.7525},
				{"panda_joint7", {0.088, 0, 0}, {h, 0, 0}, true, -2.8973, 2.8973},
				{"panda_joint8", {0, 0, 0.107}, {0, 0, 0}, false, 0, 0},
			});
	}

	LimitedChain ur5eChain()
	{
		const double turn = 2 * kPi;
		// The last two fixed rotations cancel out, so the tip has the pose of wrist_3.
		return build("UR5e",
			{
				{"base_link-base_link_inertia", {0, 0, 0}, {0, 0, kPi}, false, 0, 0},
				{"shoulder_pan_joint", {0, 0, 0.1625}, {0, 0, 0}, true, -turn, turn},
				{"shoulder_lift_joint", {0, 0, 0}, {1.570796327, 0, 0}, true, -turn, turn},
				{"elbow_joint", {-0.425, 0, 0}, {0, 0, 0}, true, -kPi, kPi},
				{"wrist_1_joint", {-0.3922, 0, 0.1333}, {0, 0, 0}, true, -turn, turn},
				{"wrist_2_joint", {0, -0.0997, -2.044881182297852e-11}, {1.570796327, 0, 0}, true, -turn, turn},
				{"wrist_3_joint", {0, 0.0996, -2.042830148012698e-11}, {1.570796326589793, kPi, kPi}, true, -turn, turn},
				{"wrist_3-flange", {0, 0, 0}, {0, -kPi / 2, -kPi / 2}, false, 0, 0},
				{"flange-tool0", {0, 0, 0}, {kPi / 2, 0, kPi / 2}, false, 0, 0},
			});
	}

	LimitedChain mixedChain()
	{
		LimitedChain result;
		result.name = "Mixed";
		// A KDL segment moves its joint first and then applies its offset. With the joints at zero
		// the tip is at x = 0.1 and z = 0.2 + 0.15 = 0.35.
		result.chain.addSegment(KDL::Segment("base", KDL::Joint("turn", KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0, 0, 0.2))));
		result.chain.addSegment(KDL::Segment("slide", KDL::Joint("slide", KDL::Joint::TransX), KDL::Frame(KDL::Vector(0.1, 0, 0))));
		result.chain.addSegment(KDL::Segment("tool", KDL::Joint("tilt", KDL::Joint::RotY), KDL::Frame(KDL::Vector(0, 0, 0.15))));
		result.lower.resize(3);
		result.upper.resize(3);
		result.lower(0) = -2.0;
		result.upper(0) = 2.0;
		result.lower(1) = 0.0;
		result.upper(1) = 0.3;
		result.lower(2) = -1.0;
		result.upper(2) = 1.2;
		return result;
	}

	double poseDifference(const KDL::Frame& a, const KDL::Frame& b)
	{
		// Metres and matrix entries share one maximum. A small turn by an angle changes an entry
		// by at most about that angle in radians, so a bound of 1e-5 means 0.01 mm and roughly
		// 1e-5 rad.
		double largest = 0.0;
		for (int i = 0; i < 3; ++i)
			largest = std::max(largest, std::abs(a.p[i] - b.p[i]));
		for (int i = 0; i < 9; ++i)
			largest = std::max(largest, std::abs(a.M.data[i] - b.M.data[i]));
		return largest;
	}
}
