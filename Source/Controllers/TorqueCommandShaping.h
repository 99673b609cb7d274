#pragma once
// The numerical pieces with which the Cartesian impedance law shapes its command: a damped
// pseudo-inverse for the null-space projection and a bound on how far a commanded joint torque
// may move away from the robot's desired torque in one control cycle.

#include <Eigen/Core>
#include <Eigen/SVD>

namespace Vantorel::Robotics
{
	/// Damping λ of the pseudo-inverse when damped: singular values well above it are inverted
	/// almost exactly, singular values near zero contribute almost nothing instead of a huge gain.
	constexpr double PSEUDO_INVERSE_DAMPING = 0.2;

	/// The largest change, in the unit of the joint torques (N·m for revolute joints), that a
	/// commanded torque may make against its reference in one control cycle.
	constexpr double MAX_TORQUE_CHANGE_PER_CYCLE = 1.0;

	/// Writes the pseudo-inverse of `m` (columns × rows of `m`) into `result`:
	/// V·S⁺·Uᵀ of the singular value decomposition m = U·Σ·Vᵀ, where each singular value σ
	/// becomes σ / (σ² + λ²), λ = `PSEUDO_INVERSE_DAMPING` when `damped`, else 0. Undamped, a
	/// zero singular value contributes nothing (the Moore–Penrose pseudo-inverse).
	/// Allocates its decomposition on every call; a control loop uses `DampedPseudoInverse`.
	void dampedPseudoInverse(const Eigen::MatrixXd& m, Eigen::MatrixXd& result, bool damped);

	/// The same computation with its decomposition and scratch kept between calls, so that a
	/// control cycle allocates nothing once the shapes are set (`resize`, or the first call).
	/// One object per thread.
	class DampedPseudoInverse
	{
	public:
		DampedPseudoInverse() = default;
		DampedPseudoInverse(Eigen::Index rows, Eigen::Index cols);

		/// Prepares for matrices of rows × cols; a no-op when the shape is already set.
		void resize(Eigen::Index rows, Eigen::Index cols);
		/// See `dampedPseudoInverse`. `result` keeps its storage when it already has the shape
		/// cols × rows of `m`.
		void compute(const Eigen::MatrixXd& m, Eigen::MatrixXd& result, bool damped);

	private:
		Eigen::JacobiSVD<Eigen::MatrixXd> m_svd;
		/// σ / (σ² + λ²) of each singular value.
		Eigen::VectorXd m_inverseSingularValues;
		/// V's first columns, each scaled by its inverted singular value.
		Eigen::MatrixXd m_scaledV;
		Eigen::Index m_rows = -1;
		Eigen::Index m_cols = -1;
	};

	/// `computed` with each entry moved to within `MAX_TORQUE_CHANGE_PER_CYCLE` of the same entry
	/// of `reference`: reference(i) + clamp(computed(i) − reference(i), −1, 1). One entry per
	/// entry of `computed`; a NaN difference stays NaN. Throws `std::invalid_argument` when
	/// `reference` has fewer entries than `computed`.
	Eigen::VectorXd limitTorqueChange(const Eigen::VectorXd& computed, const Eigen::VectorXd& reference);
}
