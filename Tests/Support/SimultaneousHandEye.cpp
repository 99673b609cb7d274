/*
 * Estimates the fixed transform X of a hand-eye setup from paired robot and tracker poses. The
 * samples are combined into relative motions, whose equations are summed into one 12 by 12
 * least-squares system for rotation and translation together. The rotation part is then projected
 * to a true rotation, and a second, 3 by 3 system finds the translation that fits it. Each stage
 * returns empty when its system is too close to singular.
 */
#include "Support/SimultaneousHandEye.h"

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <cmath>

namespace Vantorel::Testing
{
	namespace
	{
		using Matrix12d = Eigen::Matrix<double, 12, 12>;
		using Vector12d = Eigen::Matrix<double, 12, 1>;

		Eigen::Isometry3d isometry(const Eigen::Matrix4d& m)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.linear() = m.topLeftCorner<3, 3>();
			pose.translation() = m.topRightCorner<3, 1>();
			return pose;
		}

		Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& m)
		{
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
			Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
			// Without this sign the product could be a reflection. Singular values come in
			// decreasing order, so flipping the last direction changes the matrix least.
			d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
			return svd.matrixU() * d * svd.matrixV().transpose();
		}

		/// The motion pair of samples i and j: A = robot_j^-1 robot_i, B = M_j M_i^-1.
		struct Motion
		{
			Eigen::Isometry3d a;
			Eigen::Isometry3d b;
		};
	}

	std::optional<Eigen::Isometry3d> simultaneousClosedFormHandEye(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, HandEye::Setup setup)
	{
		const std::size_t n = robotPoses.size();
		if (n < 3 || trackerPoses.size() != n)
			return std::nullopt;
		std::vector<Eigen::Isometry3d> robot(n), m(n);
		double squaredLengths = 0.0;
		for (std::size_t i = 0; i < n; ++i)
		{
			robot[i] = isometry(robotPoses[i]);
			const Eigen::Isometry3d tracker = isometry(trackerPoses[i]);
			// With m chosen this way, robot_i * X * m_i is the same transform for every sample.
			// Equating samples i and j gives A X = X B for the motion pairs below.
			m[i] = setup == HandEye::Setup::TrackerOnRobot ? tracker : tracker.inverse();
			squaredLengths += tracker.translation().squaredNorm();
		}
		// Distances of 300 and 400 give about 353.6. The floor prevents a division by zero when
		// every tracker translation is zero.
		const double scale = std::max(std::sqrt(squaredLengths / static_cast<double>(n)), 1e-9);
		std::vector<Motion> motions;
		for (std::size_t i = 0; i < n; ++i)
			for (std::size_t j = i + 1; j < n; ++j)
				motions.push_back({robot[j].inverse() * robot[i], m[j] * m[i].inverse()});

		// Unknowns: vec(R_X) column by column, then t_X.
		Matrix12d normal = Matrix12d::Zero();
		Vector12d rhs = Vector12d::Zero();
		for (const Motion& motion : motions)
		{
			Eigen::Matrix<double, 12, 12> rows = Eigen::Matrix<double, 12, 12>::Zero();
			// Column c of R_A R_X - R_X R_B is R_A x_c - sum_k (R_B)_kc x_k.
			for (int c = 0; c < 3; ++c)
			{
				rows.block<3, 3>(3 * c, 3 * c) += motion.a.linear();
				for (int k = 0; k < 3; ++k)
					rows.block<3, 3>(3 * c, 3 * k) -= motion.b.linear()(k, c) * Eigen::Matrix3d::Identity();
			}
			// (R_A - I) t_X - R_X t_B = -t_A, with R_X t_B = sum_k (t_B)_k x_k.
			for (int k = 0; k < 3; ++k)
				rows.block<3, 3>(9, 3 * k) = -motion.b.translation()(k) / scale * Eigen::Matrix3d::Identity();
			rows.block<3, 3>(9, 9) = (motion.a.linear() - Eigen::Matrix3d::Identity()) / scale;
			Vector12d right = Vector12d::Zero();
			right.tail<3>() = -motion.a.translation() / scale;
			normal.noalias() += rows.transpose() * rows;
			rhs.noalias() += rows.transpose() * right;
		}
		const Eigen::JacobiSVD<Matrix12d> svd(normal, Eigen::ComputeFullU | Eigen::ComputeFullV);
		const Vector12d values = svd.singularValues();
		// These are squares of the stacked equations' singular values, so the limit 1e-14 means a
		// ratio of 1e-7 there. Motions that all turn about one axis fail here, as they leave X
		// free along it. The negated comparison also rejects NaN.
		if (!(values(0) > 0.0) || values(11) < 1e-14 * values(0))
			return std::nullopt;
		const Vector12d solution = svd.solve(rhs);
		Eigen::Matrix3d r;
		for (int k = 0; k < 3; ++k)
			r.col(k) = solution.segment<3>(3 * k);
		// A solution near a rotation has a determinant near 1. One that is zero or negative is
		// rejected here, before the projection could turn it into a plausible rotation.
		if (!r.allFinite() || r.determinant() <= 0.0)
			return std::nullopt;
		Eigen::Isometry3d x = Eigen::Isometry3d::Identity();
		x.linear() = nearestRotation(r);

		// t_X for that rotation: (R_A - I) t_X = R_X t_B - t_A in least squares.
		Eigen::Matrix3d translationNormal = Eigen::Matrix3d::Zero();
		Eigen::Vector3d translationRhs = Eigen::Vector3d::Zero();
		for (const Motion& motion : motions)
		{
			// The first solve's translation belonged to the unprojected matrix, so it is dropped.
			// Every row is a length now, so no scaling is needed.
			const Eigen::Matrix3d c = motion.a.linear() - Eigen::Matrix3d::Identity();
			translationNormal.noalias() += c.transpose() * c;
			translationRhs.noalias() += c.transpose() * (x.linear() * motion.b.translation() - motion.a.translation());
		}
		const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(translationNormal);
		const Eigen::Vector3d eigenvalues = eigen.eigenvalues();
		// Eigenvalues come in increasing order. A single 90° turn about z gives 0, 2, 2: nothing
		// fixes the translation along z, and the division below would be by zero.
		if (!(eigenvalues(2) > 0.0) || eigenvalues(0) < 1e-12 * eigenvalues(2))
			return std::nullopt;
		x.translation() = eigen.eigenvectors() * ((eigen.eigenvectors().transpose() * translationRhs).cwiseQuotient(eigenvalues));
		return x;
	}
}
