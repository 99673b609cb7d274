#include "Model/BranchKeepingChainSolver.h"

#include "Model/RobotChain.h"
#include "Model/RobotJoint.h"
#include "Model/RobotTree.h"
#include "Model/RobotTreeKDL.h"

#include <Eigen/Cholesky>

#include <kdl/chain.hpp>

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kMetresPerMillimetre = 1e-3;

		Eigen::Vector3d toEigen(const KDL::Vector& v)
		{
			return {v.x(), v.y(), v.z()};
		}

		Eigen::Matrix3d toEigen(const KDL::Rotation& r)
		{
			Eigen::Matrix3d m;
			for (int row = 0; row < 3; ++row)
				for (int column = 0; column < 3; ++column)
					m(row, column) = r(row, column);
			return m;
		}

		Eigen::Vector3d rotationVector(const Eigen::Matrix3d& rotation)
		{
			const Eigen::AngleAxisd angleAxis(rotation);
			return angleAxis.axis() * angleAxis.angle();
		}
	}

	BranchKeepingChainSolver::Workspace::Workspace(Eigen::Index joints)
		: q(Eigen::VectorXd::Zero(joints))
		, step(Eigen::VectorXd::Zero(joints))
		, jacobian(Eigen::Matrix<double, 6, Eigen::Dynamic>::Zero(6, joints))
	{
	}

	std::optional<BranchKeepingChainSolver> BranchKeepingChainSolver::create(const RobotTree& tree, const RobotChain& chain)
	{
		const auto* kdlTree = dynamic_cast<const RobotTreeKDL*>(tree.impl());
		if (!kdlTree)
			return std::nullopt;
		const auto [base, tip] = chain.boundsNames();
		const auto kdlChain = kdlTree->getKDLChain(base, tip);
		const auto joints = chain.joints(true);
		if (!kdlChain || kdlChain->getNrOfJoints() != joints.size())
			return std::nullopt;

		BranchKeepingChainSolver solver;
		for (unsigned int i = 0; i < kdlChain->getNrOfSegments(); ++i)
		{
			const KDL::Segment& kdlSegment = kdlChain->getSegment(i);
			const KDL::Joint& kdlJoint = kdlSegment.getJoint();
			Segment segment;
			switch (kdlJoint.getType())
			{
			case KDL::Joint::RotAxis:
			case KDL::Joint::RotX:
			case KDL::Joint::RotY:
			case KDL::Joint::RotZ:
				segment.joint = Segment::Joint::Revolute;
				break;
			case KDL::Joint::TransAxis:
			case KDL::Joint::TransX:
			case KDL::Joint::TransY:
			case KDL::Joint::TransZ:
				segment.joint = Segment::Joint::Prismatic;
				break;
			default:
				segment.joint = Segment::Joint::Fixed;
				break;
			}
			if (segment.joint != Segment::Joint::Fixed)
			{
				segment.axis = toEigen(kdlJoint.JointAxis()).normalized();
				segment.alongZ = segment.axis == Eigen::Vector3d::UnitZ();
				segment.origin = toEigen(kdlJoint.JointOrigin());
			}
			const KDL::Frame jointToTip = kdlJoint.pose(0.0).Inverse() * kdlSegment.getFrameToTip();
			segment.jointToTipRotation = toEigen(jointToTip.M);
			segment.jointToTipTranslation = toEigen(jointToTip.p);
			solver.m_segments.push_back(segment);
		}
		solver.turnAxesOntoZ();

		const auto count = static_cast<Eigen::Index>(joints.size());
		solver.m_lower.resize(count);
		solver.m_upper.resize(count);
		for (Eigen::Index i = 0; i < count; ++i)
			std::tie(solver.m_lower[i], solver.m_upper[i]) = joints[static_cast<std::size_t>(i)]->limits();

		// The segments are read as plain turns and slides of unit scale; a joint KDL moves
		// otherwise (scaled or offset) is refused rather than solved wrongly.
		Eigen::VectorXd probe = Eigen::VectorXd::LinSpaced(count, 0.3, 0.7);
		KDL::Frame expected = KDL::Frame::Identity();
		unsigned int joint = 0;
		for (unsigned int i = 0; i < kdlChain->getNrOfSegments(); ++i)
		{
			const KDL::Segment& kdlSegment = kdlChain->getSegment(i);
			double value = 0.0;
			if (kdlSegment.getJoint().getType() != KDL::Joint::None)
			{
				value = probe[joint];
				if (solver.m_segments[i].joint == Segment::Joint::Prismatic)
					value *= kMetresPerMillimetre;
				++joint;
			}
			expected = expected * kdlSegment.pose(value);
		}
		const Eigen::Isometry3d probed = solver.tipPose(probe);
		if ((probed.linear() - toEigen(expected.M)).cwiseAbs().maxCoeff() > 1e-9
			|| (probed.translation() / 1000.0 - toEigen(expected.p)).cwiseAbs().maxCoeff() > 1e-9)
			return std::nullopt;
		return solver;
	}

	void BranchKeepingChainSolver::turnAxesOntoZ()
	{
		// Each moving segment is seen from a frame of its own whose z axis is the joint's axis:
		// the rotation that carries z onto the axis is taken out of the segment (its origin, its
		// step to the tip) and folded into the fixed rotation before it. The poses along the
		// chain are the same; every joint then turns by mixing two columns.
		Eigen::Matrix3d* before = nullptr;
		for (Segment& segment : m_segments)
		{
			if (segment.joint != Segment::Joint::Fixed && !segment.alongZ)
			{
				const Eigen::Matrix3d toAxis = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), segment.axis).toRotationMatrix();
				segment.origin = toAxis.transpose() * segment.origin;
				segment.jointToTipTranslation = toAxis.transpose() * segment.jointToTipTranslation;
				segment.jointToTipRotation = toAxis.transpose() * segment.jointToTipRotation;
				if (before)
					*before = *before * toAxis;
				else
					m_base_T_first = toAxis;
				segment.axis = Eigen::Vector3d::UnitZ();
				segment.alongZ = true;
			}
			before = &segment.jointToTipRotation;
		}
	}

	void BranchKeepingChainSolver::kinematics(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Matrix3d& rotation, Eigen::Vector3d& translation,
		Eigen::Matrix<double, 6, Eigen::Dynamic>* jacobian) const
	{
		rotation = m_base_T_first;
		translation.setZero();
		Eigen::Index joint = 0;
		for (const Segment& segment : m_segments)
		{
			if (segment.joint != Segment::Joint::Fixed)
			{
				// Along z, the axis is the frame's third column as it stands.
				const Eigen::Vector3d axis = segment.alongZ ? Eigen::Vector3d(rotation.col(2)) : Eigen::Vector3d(rotation * segment.axis);
				const Eigen::Vector3d origin = translation + rotation * segment.origin;
				if (segment.joint == Segment::Joint::Revolute)
				{
					// A turn about the axis through the origin, the joint frame placed at the origin.
					translation = origin;
					if (segment.alongZ)
					{
						const double c = std::cos(q[joint]);
						const double s = std::sin(q[joint]);
						const Eigen::Vector3d x = rotation.col(0);
						rotation.col(0) = c * x + s * rotation.col(1);
						rotation.col(1) = c * rotation.col(1) - s * x;
					}
					else
						rotation = rotation * Eigen::AngleAxisd(q[joint], segment.axis).toRotationMatrix();
				}
				else
					// A slide along the axis from the origin.
					translation = origin + axis * (q[joint] * kMetresPerMillimetre);
				if (jacobian)
				{
					// The point on the axis waits in the linear rows until the tip is known.
					jacobian->col(joint).head<3>() = origin;
					jacobian->col(joint).tail<3>() = axis;
				}
				++joint;
			}
			translation += rotation * segment.jointToTipTranslation;
			// Column by column: a 3×3 product the compiler keeps inline.
			const Eigen::Matrix3d& tip = segment.jointToTipRotation;
			const Eigen::Matrix3d before = rotation;
			for (int column = 0; column < 3; ++column)
				rotation.col(column) = before.col(0) * tip(0, column) + before.col(1) * tip(1, column) + before.col(2) * tip(2, column);
		}
		if (!jacobian)
			return;
		joint = 0;
		for (const Segment& segment : m_segments)
		{
			if (segment.joint == Segment::Joint::Fixed)
				continue;
			auto column = jacobian->col(joint++);
			const Eigen::Vector3d axis = column.tail<3>();
			if (segment.joint == Segment::Joint::Revolute)
				column.head<3>() = axis.cross(translation - Eigen::Vector3d(column.head<3>()));
			else
			{
				column.head<3>() = axis * kMetresPerMillimetre;
				column.tail<3>().setZero();
			}
		}
	}

	Eigen::Isometry3d BranchKeepingChainSolver::tipPose(const Eigen::Ref<const Eigen::VectorXd>& q) const
	{
		Eigen::Matrix3d rotation;
		Eigen::Vector3d translation;
		kinematics(q, rotation, translation, nullptr);
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		pose.linear() = rotation;
		pose.translation() = translation / kMetresPerMillimetre;
		return pose;
	}

	bool BranchKeepingChainSolver::solve(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed, Workspace& workspace) const
	{
		return run(base_T_tip, seed, m_lower, m_upper, false, kTolerance, workspace);
	}

	bool BranchKeepingChainSolver::solveWithin(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed,
		const Eigen::Ref<const Eigen::VectorXd>& lower, const Eigen::Ref<const Eigen::VectorXd>& upper, Workspace& workspace, double tolerance) const
	{
		return run(base_T_tip, seed, lower, upper, true, tolerance, workspace);
	}

	void BranchKeepingChainSolver::boundsClearOfLimits(const Eigen::Ref<const Eigen::VectorXd>& q, double margin, Eigen::VectorXd& lower,
		Eigen::VectorXd& upper) const
	{
		lower = m_lower.array() + ((q - m_lower).array() / 2.0).max(0.0).min(margin);
		upper = m_upper.array() - ((m_upper - q).array() / 2.0).max(0.0).min(margin);
	}

	namespace
	{
		/// The least-squares step of the Jacobian towards `error`. The damping matters only next
		/// to a singularity, where it keeps the step finite.
		void dampedStep(const Eigen::Matrix<double, 6, Eigen::Dynamic>& jacobian, const Eigen::Matrix<double, 6, 1>& error, Eigen::VectorXd& step)
		{
			// Symmetric: the factor reads the lower triangle only, so only that is filled.
			Eigen::Matrix<double, 6, 6> jjt;
			for (int row = 0; row < 6; ++row)
				for (int column = 0; column <= row; ++column)
					jjt(row, column) = jacobian.row(row).dot(jacobian.row(column));
			jjt.diagonal().array() += 1e-10;
			// Symmetric positive definite by the damping: a Cholesky factor needs no pivoting.
			const Eigen::Matrix<double, 6, 1> weights = Eigen::LLT<Eigen::Matrix<double, 6, 6>, Eigen::Lower>(jjt).solve(error);
			step.noalias() = jacobian.transpose().lazyProduct(weights);
		}
	}

	namespace
	{
		/// Small steps only: the solution sought is next to the seed.
		void limitStep(Eigen::VectorXd& step)
		{
			const double largest = step.cwiseAbs().maxCoeff();
			if (largest > BranchKeepingChainSolver::kMaxStep)
				step *= BranchKeepingChainSolver::kMaxStep / largest;
		}
	}

	bool BranchKeepingChainSolver::run(const Eigen::Isometry3d& base_T_tip, const Eigen::Ref<const Eigen::VectorXd>& seed,
		const Eigen::Ref<const Eigen::VectorXd>& lower, const Eigen::Ref<const Eigen::VectorXd>& upper, bool failOutside, double tolerance,
		Workspace& workspace) const
	{
		Eigen::VectorXd& q = workspace.q;
		Eigen::VectorXd& step = workspace.step;
		auto& jacobian = workspace.jacobian;
		const Eigen::Vector3d targetTranslation = base_T_tip.translation() * kMetresPerMillimetre;
		const Eigen::Matrix3d targetRotation = base_T_tip.linear();
		Eigen::Matrix3d& rotation = workspace.rotation;
		Eigen::Vector3d& translation = workspace.translation;
		// A solve that starts where the last one arrived (the next pose along a path, say)
		// finds the kinematics there in the workspace already.
		const bool known = workspace.atSolution && seed == q;
		workspace.atSolution = false;
		if (!known)
			q = seed;
		for (int iteration = 0; iteration < kMaxIterations; ++iteration)
		{
			if (iteration > 0 || !known)
				kinematics(q, rotation, translation, &jacobian);
			Eigen::Matrix<double, 6, 1> error;
			error.head<3>() = targetTranslation - translation;
			error.tail<3>() = rotationVector(targetRotation * rotation.transpose());
			if (error.head<3>().norm() < tolerance && error.tail<3>().norm() < tolerance)
			{
				workspace.atSolution = true;
				return true;
			}
			dampedStep(jacobian, error, step);
			// Judged by the step taken: next to a singularity the full step may be huge while
			// the capped one stays within the bounds.
			limitStep(step);
			if (failOutside && (((q + step).array() < lower.array()).any() || ((q + step).array() > upper.array()).any()))
				return false;
			// A joint at its limit that the step pushes further takes no part in it.
			bool blocked = false;
			for (Eigen::Index i = 0; i < q.size(); ++i)
				if ((q[i] + step[i] > upper[i] && q[i] >= upper[i] - 1e-12) || (q[i] + step[i] < lower[i] && q[i] <= lower[i] + 1e-12))
				{
					jacobian.col(i).setZero();
					blocked = true;
				}
			if (blocked)
			{
				dampedStep(jacobian, error, step);
				limitStep(step);
			}
			q = (q + step).cwiseMax(lower).cwiseMin(upper);
		}
		return false;
	}
}
