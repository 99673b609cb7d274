/*
 * Measures how far a pose has moved from a reference and carries that motion, scaled per axis,
 * over to another pose. The base class keeps the two poses and the factors; the derived filters
 * differ in the frame they measure in and the side they multiply on. Both poses must be set before
 * compute gives a result, and setting a new current pose leaves the reference in place.
 */
#include "IO/TransformFilters.h"

#include <Core/Pose.h>

namespace Vantorel::Robotics
{
	namespace
	{
		Eigen::Isometry3d pose(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation)
		{
			Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
			result.linear() = rotation;
			result.translation() = translation;
			return result;
		}
	}

	bool CartesianTransformFilter::setReference(const Eigen::Isometry3d& pose)
	{
		m_reference = pose;
		return true;
	}

	bool CartesianTransformFilter::setCurrent(const Eigen::Isometry3d& pose)
	{
		m_current = pose;
		return true;
	}

	std::optional<Eigen::Isometry3d> CartesianTransformFilter::current() const
	{
		return m_current;
	}

	std::optional<Eigen::Isometry3d> CartesianTransformFilter::reference() const
	{
		return m_reference;
	}

	void CartesianTransformFilter::reset()
	{
		m_reference.reset();
		m_current.reset();
	}

	void CartesianTransformFilter::setScaling(const Eigen::Vector3d& translationScaling, const Eigen::Vector3d& rotationScaling)
	{
		m_translationScaling = translationScaling;
		m_rotationScaling = rotationScaling;
	}

	Eigen::Matrix3d CartesianTransformFilter::getScaledRotation(const Eigen::Matrix3d& rotation) const
	{
		if ((m_rotationScaling.array() == 1.0).all())
			return rotation;
		// Scales the three Euler angles separately: a turn of 30° about z with a z factor of 0.5
		// becomes 15°. For turns about several axes this differs from scaling one overall angle.
		const Eigen::Vector3d angles = Vantorel::Pose::matToEuler(rotation).cwiseProduct(m_rotationScaling);
		return Vantorel::Pose::eulerToMat(angles);
	}

	Eigen::Vector3d CartesianTransformFilter::getScaledTranslation(const Eigen::Vector3d& translation) const
	{
		if ((m_translationScaling.array() == 1.0).all())
			return translation;
		return translation.cwiseProduct(m_translationScaling);
	}

	std::optional<Eigen::Isometry3d> TCPTransformFilter::compute()
	{
		if (!m_reference || !m_current)
			return std::nullopt;
		// The transpose stands in for the inverse, which holds for a pure rotation without scale
		// or shear.
		const Eigen::Matrix3d referenceInverse = m_reference->linear().transpose();
		const Eigen::Matrix3d rotation = referenceInverse * m_current->linear();
		// Equals the displacement seen from the reference's axes: with a reference turned 90°
		// about z, a world shift of (0, 10, 0) reads as (10, 0, 0). Scaling therefore acts along
		// those axes.
		const Eigen::Vector3d translation = referenceInverse * m_current->translation() - referenceInverse * m_reference->translation();
		return pose(getScaledRotation(rotation), getScaledTranslation(translation));
	}

	std::optional<Eigen::Isometry3d> TCPTransformFilter::computeAndApply(const Eigen::Isometry3d& pose)
	{
		const auto motion = compute();
		if (!motion)
			return std::nullopt;
		return pose * *motion;
	}

	std::optional<Eigen::Isometry3d> WorldTransformFilter::compute()
	{
		if (!m_reference || !m_current)
			return std::nullopt;
		const Eigen::Matrix3d rotation = m_current->linear() * m_reference->linear().inverse();
		const Eigen::Vector3d translation = m_current->translation() - m_reference->translation();
		return pose(getScaledRotation(rotation), getScaledTranslation(translation));
	}

	std::optional<Eigen::Isometry3d> WorldTransformFilter::computeAndApply(const Eigen::Isometry3d& pose)
	{
		const auto motion = compute();
		if (!motion)
			return std::nullopt;
		// Multiplying from the left also swings the position about the world origin: a 90° turn
		// about z takes a pose at (100, 0, 0) to (0, 100, 0).
		return *motion * pose;
	}

	std::optional<Eigen::Isometry3d> TranslationTransformFilter::compute()
	{
		if (!m_reference || !m_current)
			return std::nullopt;
		// The inherited computeAndApply reaches this override through the virtual call; the
		// identity rotation then leaves the pose's orientation as it was.
		return pose(Eigen::Matrix3d::Identity(), getScaledTranslation(m_current->translation() - m_reference->translation()));
	}
}
