#pragma once
// Relative-motion filters: how far a pose moved since a reference, scaled axis by axis, applied
// to another pose.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace Vantorel::Robotics
{
	/// A filter that measures the motion from a reference pose to a current pose and applies it.
	template <typename T>
	class TransformFilterBase
	{
	public:
		TransformFilterBase() = default;
		TransformFilterBase(const TransformFilterBase&) = default;
		TransformFilterBase(TransformFilterBase&&) = default;
		TransformFilterBase& operator=(const TransformFilterBase&) = default;
		TransformFilterBase& operator=(TransformFilterBase&&) = default;
		virtual ~TransformFilterBase() = default;

		/// The scaled relative motion; empty unless both poses are set.
		virtual std::optional<T> compute() = 0;
		/// `compute` applied to `pose`; empty when `compute` is.
		virtual std::optional<T> computeAndApply(const T& pose) = 0;
		virtual bool setReference(const T& pose) = 0;
		virtual bool setCurrent(const T& pose) = 0;
		virtual std::optional<T> current() const = 0;
		virtual std::optional<T> reference() const = 0;
		/// Forgets both poses; the scaling stays.
		virtual void reset() = 0;
	};

	/// The poses and the per-axis scaling of the Cartesian filters. Rotation factors apply to
	/// the Euler angles of `Vantorel::Pose::matToEuler` (rx, ry, rz), translation factors to x, y
	/// and z. Unit factors leave the motion untouched (no Euler conversion at all).
	///
	/// Threads: one thread at a time per filter; no locks.
	class CartesianTransformFilter : public TransformFilterBase<Eigen::Isometry3d>
	{
	public:
		bool setReference(const Eigen::Isometry3d& pose) override;
		bool setCurrent(const Eigen::Isometry3d& pose) override;
		std::optional<Eigen::Isometry3d> current() const override;
		std::optional<Eigen::Isometry3d> reference() const override;
		void reset() override;
		/// Translation factors first, rotation factors second.
		virtual void setScaling(const Eigen::Vector3d& translationScaling, const Eigen::Vector3d& rotationScaling);

	protected:
		Eigen::Matrix3d getScaledRotation(const Eigen::Matrix3d& rotation) const;
		Eigen::Vector3d getScaledTranslation(const Eigen::Vector3d& translation) const;

		Eigen::Vector3d m_rotationScaling = Eigen::Vector3d::Ones();
		Eigen::Vector3d m_translationScaling = Eigen::Vector3d::Ones();
		std::optional<Eigen::Isometry3d> m_reference;
		std::optional<Eigen::Isometry3d> m_current;
	};

	/// The motion in the reference pose's own frame (reference⁻¹ · current), applied in the
	/// frame of the pose it is applied to (P · motion).
	class TCPTransformFilter : public CartesianTransformFilter
	{
	public:
		std::optional<Eigen::Isometry3d> compute() override;
		std::optional<Eigen::Isometry3d> computeAndApply(const Eigen::Isometry3d& pose) override;
	};

	/// The motion in the world frame: rotation R_cur · R_ref⁻¹ (a general 3 × 3 inverse), translation
	/// t_cur − t_ref; applied as motion · P.
	class WorldTransformFilter : public CartesianTransformFilter
	{
	public:
		std::optional<Eigen::Isometry3d> compute() override;
		std::optional<Eigen::Isometry3d> computeAndApply(const Eigen::Isometry3d& pose) override;
	};

	/// As the world filter with the rotation dropped: P shifted by the scaled t_cur − t_ref.
	class TranslationTransformFilter : public WorldTransformFilter
	{
	public:
		std::optional<Eigen::Isometry3d> compute() override;
	};
}
