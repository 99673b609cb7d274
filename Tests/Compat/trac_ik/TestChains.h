#pragma once
// KDL chains of the Panda arm and the UR5e, built in code from their public joint origins and
// limits, plus small chains that exercise other joint types.

#include <kdl/chain.hpp>
#include <kdl/jntarray.hpp>

#include <random>
#include <string>

namespace Vantorel::Testing
{
	struct LimitedChain
	{
		std::string name;
		KDL::Chain chain;
		KDL::JntArray lower;
		KDL::JntArray upper;

		KDL::JntArray midpoints() const;
		/// A uniformly random configuration within the limits.
		KDL::JntArray randomJoints(std::mt19937_64& random) const;
		/// The tip pose at `q`, from KDL's own forward kinematics.
		KDL::Frame tipPose(const KDL::JntArray& q) const;
		bool withinLimits(const KDL::JntArray& q) const;
	};

	/// panda_link0 to panda_link8: seven revolute joints and the fixed flange joint.
	LimitedChain pandaArmChain();

	/// base_link to tool0 of the UR5e: six revolute joints, limits of +-2 pi (elbow +-pi).
	LimitedChain ur5eChain();

	/// A three-joint arm: a revolute joint about z, a prismatic joint along x and a revolute
	/// joint about y, with a tool offset. Reaches positions only in a limited way.
	LimitedChain mixedChain();

	/// The largest difference between two poses: position components in metres, rotation
	/// matrix entries.
	double poseDifference(const KDL::Frame& a, const KDL::Frame& b);
}
