/*
 * Composes segment poses from base to tip, and on request gathers one Jacobian column per movable
 * joint along the way. Both methods make the same walk; the Jacobian variant needs a second pass,
 * because the tip position is known only at the end. m_columnPoints carries each column's
 * reference point between the two passes.
 */
#include "ChainKinematics.h"

namespace TRAC_IK::Internal
{
	ChainKinematics::ChainKinematics(const KDL::Chain& chain) :
		m_chain(chain), m_joints(static_cast<int>(chain.getNrOfJoints())), m_columnPoints(chain.getNrOfJoints())
	{
	}

	KDL::Frame ChainKinematics::pose(const Eigen::Ref<const Eigen::VectorXd>& q)
	{
		KDL::Frame frame = KDL::Frame::Identity();
		int joint = 0;
		for (const KDL::Segment& segment : m_chain.segments)
		{
			// A fixed segment still moves the frame but takes no entry of `q`, so `joint` counts
			// movable joints, not segments.
			if (segment.getJoint().getType() == KDL::Joint::None)
				frame = frame * segment.pose(0.0);
			else
				frame = frame * segment.pose(q[joint++]);
		}
		return frame;
	}

	KDL::Frame ChainKinematics::poseAndJacobian(const Eigen::Ref<const Eigen::VectorXd>& q, Jacobian& jacobian)
	{
		KDL::Frame frame = KDL::Frame::Identity();
		int joint = 0;
		for (const KDL::Segment& segment : m_chain.segments)
		{
			if (segment.getJoint().getType() == KDL::Joint::None)
			{
				frame = frame * segment.pose(0.0);
				continue;
			}
			// The segment's unit twist refers to the segment's tip; it is moved to the chain's
			// tip once that is known.
			const KDL::Twist twist = frame.M * segment.twist(q[joint], 1.0);
			// The twist needed the rotation before this segment, while the column point is the
			// position after it, so this update must stay between the two.
			frame = frame * segment.pose(q[joint]);
			m_columnPoints[joint] = frame.p;
			jacobian.col(joint) << twist.vel.x(), twist.vel.y(), twist.vel.z(), twist.rot.x(), twist.rot.y(), twist.rot.z();
			++joint;
		}
		// Moving the reference point adds rotation x (tip - point) to the linear rows. A unit turn
		// about Z with the tip 2 m away along X gains 2 along Y; a sliding joint has no rotation
		// and gains nothing.
		for (int j = 0; j < m_joints; ++j)
		{
			const KDL::Vector rotation(jacobian(3, j), jacobian(4, j), jacobian(5, j));
			const KDL::Vector shift = rotation * (frame.p - m_columnPoints[j]);
			jacobian(0, j) += shift.x();
			jacobian(1, j) += shift.y();
			jacobian(2, j) += shift.z();
		}
		return frame;
	}
}
