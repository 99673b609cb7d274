#include "Model/BranchKeepingChainSolver.h"

#include "Model/RobotChain.h"
#include "Model/RobotJoint.h"
#include "Model/RobotTree.h"
#include "Model/RobotTreeKDL.h"
#include "Model/RotationVector.h"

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
				segment.origin = toEigen(kdlJoint.JointOrigin());
			}
			const KDL::Frame jointToTip = kdlJoint.pose(0.0).Inverse() * kdlSegment.getFrameToTip();
			segment.jointToTipRotation = toEigen(jointToTip.M);
			segment.jointToTipTranslation = toEigen(jointToTip.p);
			solver.m_segments.push_back(segment);
		}
		solver.turnAxesOntoZ();
		solver.foldFixedSteps();
		solver.findSwappedAxes();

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
			const KDL::Joint::JointType type = kdlSegment.getJoint().getType();
			double value = 0.0;
			if (type != KDL::Joint::None)
			{
				// By KDL's own joint: the solver's segments were folded to one per joint.
				value = probe[joint];
				if (type == KDL::Joint::TransAxis || type == KDL::Joint::TransX || type == KDL::Joint::TransY || type == KDL::Joint::TransZ)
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
			if (segment.joint != Segment::Joint::Fixed && segment.axis != Eigen::Vector3d::UnitZ())
			{
				const Eigen::Matrix3d toAxis = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), segment.axis).toRotationMatrix();
				segment.origin = toAxis.transpose() * segment.origin;
				segment.jointToTipTranslation = toAxis.transpose() * segment.jointToTipTranslation;
				segment.jointToTipRotation = toAxis.transpose() * segment.jointToTipRotation;
				if (before)
					*before = *before * toAxis;
				else
					m_baseRotation = toAxis;
				segment.axis = Eigen::Vector3d::UnitZ();
			}
			before = &segment.jointToTipRotation;
		}
	}

	void BranchKeepingChainSolver::foldFixedSteps()
	{
		// A joint's origin, and a segment without a joint, are fixed steps like the one before
		// them: composed with it here, a pass over the chain costs one turn (or slide) and one
		// fixed step per joint.
		std::vector<Segment> moving;
		moving.reserve(m_segments.size());
		for (const Segment& segment : m_segments)
		{
			Eigen::Matrix3d& rotation = moving.empty() ? m_baseRotation : moving.back().jointToTipRotation;
			Eigen::Vector3d& translation = moving.empty() ? m_baseTranslation : moving.back().jointToTipTranslation;
			if (segment.joint == Segment::Joint::Fixed)
			{
				translation += rotation * segment.jointToTipTranslation;
				rotation = rotation * segment.jointToTipRotation;
				continue;
			}
			translation += rotation * segment.origin;
			moving.push_back(segment);
			moving.back().origin.setZero();
		}
		m_segments = std::move(moving);
	}

	void BranchKeepingChainSolver::findSwappedAxes()
	{
		// Entries within this of 0 or ±1 are those: a quarter turn written as an angle (π/2 in a
		// description) leaves a cosine of 6e-17, a turn of that size and no more.
		constexpr double kRounding = 1e-14;
		for (Segment& segment : m_segments)
		{
			Eigen::Matrix3d& rotation = segment.jointToTipRotation;
			int swapped[3] = {-1, -1, -1};
			double sign[3] = {1.0, 1.0, 1.0};
			bool onlySwaps = true;
			for (int column = 0; column < 3 && onlySwaps; ++column)
				for (int row = 0; row < 3; ++row)
				{
					const double entry = rotation(row, column);
					if (std::abs(entry) <= kRounding)
						continue;
					if (std::abs(std::abs(entry) - 1.0) > kRounding || swapped[column] >= 0)
					{
						onlySwaps = false;
						break;
					}
					swapped[column] = row;
					sign[column] = entry > 0.0 ? 1.0 : -1.0;
				}
			if (!onlySwaps || swapped[0] < 0 || swapped[1] < 0 || swapped[2] < 0 || swapped[0] == swapped[1] || swapped[1] == swapped[2]
				|| swapped[0] == swapped[2])
				continue;
			rotation.setZero();
			for (int column = 0; column < 3; ++column)
			{
				rotation(swapped[column], column) = sign[column];
				segment.swappedColumn[column] = swapped[column];
				segment.swappedSign[column] = sign[column];
			}
		}
	}

	namespace
	{
		/// `translation += rotation * step`, entry by entry: Eigen's size-3 packets cost more
		/// than they save here.
		inline void addRotated(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& step, Eigen::Vector3d& translation)
		{
			#pragma GCC unroll 3
			for (int row = 0; row < 3; ++row)
				translation[row] += rotation(row, 0) * step[0] + rotation(row, 1) * step[1] + rotation(row, 2) * step[2];
		}

		/// `rotation = rotation * step`.
		inline void rotateBy(Eigen::Matrix3d& rotation, const Eigen::Matrix3d& step)
		{
			const Eigen::Matrix3d before = rotation;
			#pragma GCC unroll 3
			for (int column = 0; column < 3; ++column)
				#pragma GCC unroll 3
				for (int row = 0; row < 3; ++row)
					rotation(row, column) = before(row, 0) * step(0, column) + before(row, 1) * step(1, column) + before(row, 2) * step(2, column);
		}
	}

	void BranchKeepingChainSolver::kinematics(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Matrix3d& rotation, Eigen::Vector3d& translation,
		Eigen::Matrix<double, 6, Eigen::Dynamic>* jacobian) const
	{
		rotation = m_baseRotation;
		translation = m_baseTranslation;
		double* column = jacobian ? jacobian->data() : nullptr;
		const double* value = q.data();
		for (const Segment& segment : m_segments)
		{
			// The joint sits at the frame's origin, its axis the frame's z axis, which a turn
			// about it leaves as it is.
			if (column)
			{
				// The point on the axis waits in the linear rows until the tip is known.
				#pragma GCC unroll 3
				for (int row = 0; row < 3; ++row)
				{
					column[row] = translation[row];
					column[3 + row] = rotation(row, 2);
				}
				column += 6;
			}
			const double v = *value++;
			if (segment.joint == Segment::Joint::Revolute)
			{
				const double c = std::cos(v);
				const double s = std::sin(v);
				#pragma GCC unroll 3
				for (int row = 0; row < 3; ++row)
				{
					const double x = rotation(row, 0);
					const double y = rotation(row, 1);
					rotation(row, 0) = c * x + s * y;
					rotation(row, 1) = c * y - s * x;
				}
			}
			else
			{
				const double slide = v * kMetresPerMillimetre;
				#pragma GCC unroll 3
				for (int row = 0; row < 3; ++row)
					translation[row] += rotation(row, 2) * slide;
			}
			addRotated(rotation, segment.jointToTipTranslation, translation);
			if (segment.swappedColumn[0] >= 0)
			{
				const Eigen::Matrix3d before = rotation;
				for (int column = 0; column < 3; ++column)
					rotation.col(column) = before.col(segment.swappedColumn[column]) * segment.swappedSign[column];
			}
			else
				rotateBy(rotation, segment.jointToTipRotation);
		}
		if (!jacobian)
			return;
		column = jacobian->data();
		for (const Segment& segment : m_segments)
		{
			const double ax = column[3];
			const double ay = column[4];
			const double az = column[5];
			if (segment.joint == Segment::Joint::Revolute)
			{
				// The tip's velocity of a unit turn: the axis across the lever from the axis.
				const double dx = translation[0] - column[0];
				const double dy = translation[1] - column[1];
				const double dz = translation[2] - column[2];
				column[0] = ay * dz - az * dy;
				column[1] = az * dx - ax * dz;
				column[2] = ax * dy - ay * dx;
			}
			else
			{
				column[0] = ax * kMetresPerMillimetre;
				column[1] = ay * kMetresPerMillimetre;
				column[2] = az * kMetresPerMillimetre;
				column[3] = column[4] = column[5] = 0.0;
			}
			column += 6;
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
		/// Added to the diagonal of JJᵀ: it matters only next to a singularity, where it keeps
		/// the step finite.
		constexpr double kDamping = 1e-10;

		/// The least-squares step of the Jacobian towards `error`: Jᵀ (JJᵀ + damping)⁻¹ error.
		/// False when JJᵀ has no Cholesky factor, which only a Jacobian or error that is not
		/// finite gives.
		bool dampedStep(const Eigen::Matrix<double, 6, Eigen::Dynamic>& jacobian, const Eigen::Matrix<double, 6, 1>& error, Eigen::VectorXd& step)
		{
			// Symmetric: only the lower triangle is made, as a sum over the columns, each one a
			// plain 6-vector.
			double a[6][6];
			#pragma GCC unroll 6
			for (int row = 0; row < 6; ++row)
				#pragma GCC unroll 6
				for (int column = 0; column <= row; ++column)
					a[row][column] = 0.0;
			const Eigen::Index joints = jacobian.cols();
			const double* j = jacobian.data();
			for (Eigen::Index joint = 0; joint < joints; ++joint, j += 6)
				#pragma GCC unroll 6
				for (int row = 0; row < 6; ++row)
					#pragma GCC unroll 6
					for (int column = 0; column <= row; ++column)
						a[row][column] += j[row] * j[column];
			#pragma GCC unroll 6
			for (int k = 0; k < 6; ++k)
				a[k][k] += kDamping;
			// Positive definite by the damping: a Cholesky factor needs no pivoting. L replaces
			// the lower triangle; the reciprocals of its diagonal are kept apart.
			double inverseDiagonal[6];
			#pragma GCC unroll 6
			for (int k = 0; k < 6; ++k)
			{
				double pivot = a[k][k];
				#pragma GCC unroll 6
				for (int m = 0; m < k; ++m)
					pivot -= a[k][m] * a[k][m];
				if (!(pivot > 0.0))
					return false;
				inverseDiagonal[k] = 1.0 / std::sqrt(pivot);
				#pragma GCC unroll 6
				for (int row = k + 1; row < 6; ++row)
				{
					double entry = a[row][k];
					#pragma GCC unroll 6
					for (int m = 0; m < k; ++m)
						entry -= a[row][m] * a[k][m];
					a[row][k] = entry * inverseDiagonal[k];
				}
			}
			// L y = error, then Lᵀ w = y.
			double w[6];
			#pragma GCC unroll 6
			for (int k = 0; k < 6; ++k)
			{
				double entry = error[k];
				#pragma GCC unroll 6
				for (int m = 0; m < k; ++m)
					entry -= a[k][m] * w[m];
				w[k] = entry * inverseDiagonal[k];
			}
			#pragma GCC unroll 6
			for (int k = 5; k >= 0; --k)
			{
				double entry = w[k];
				#pragma GCC unroll 6
				for (int m = k + 1; m < 6; ++m)
					entry -= a[m][k] * w[m];
				w[k] = entry * inverseDiagonal[k];
			}
			j = jacobian.data();
			for (Eigen::Index joint = 0; joint < joints; ++joint, j += 6)
				step[joint] = j[0] * w[0] + j[1] * w[1] + j[2] * w[2] + j[3] * w[3] + j[4] * w[4] + j[5] * w[5];
			return true;
		}

		/// Small steps only: the solution sought is next to the seed.
		void limitStep(Eigen::VectorXd& step)
		{
			double largest = 0.0;
			for (Eigen::Index i = 0; i < step.size(); ++i)
				largest = std::max(largest, std::abs(step[i]));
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
		const Eigen::Index joints = q.size();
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
			if (!dampedStep(jacobian, error, step))
				return false;
			// Judged by the step taken: next to a singularity the full step may be huge while
			// the capped one stays within the bounds.
			limitStep(step);
			if (failOutside)
				for (Eigen::Index i = 0; i < joints; ++i)
					if (q[i] + step[i] < lower[i] || q[i] + step[i] > upper[i])
						return false;
			// A joint at its limit that the step pushes further takes no part in it.
			bool blocked = false;
			for (Eigen::Index i = 0; i < joints; ++i)
				if ((q[i] + step[i] > upper[i] && q[i] >= upper[i] - 1e-12) || (q[i] + step[i] < lower[i] && q[i] <= lower[i] + 1e-12))
				{
					jacobian.col(i).setZero();
					blocked = true;
				}
			if (blocked)
			{
				if (!dampedStep(jacobian, error, step))
					return false;
				limitStep(step);
			}
			for (Eigen::Index i = 0; i < joints; ++i)
				q[i] = std::min(std::max(q[i] + step[i], lower[i]), upper[i]);
		}
		return false;
	}
}
