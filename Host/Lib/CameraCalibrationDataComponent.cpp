/*
 * Holds a camera matrix and distortion, and compares them for the equality test of the component
 * base.
 */
#include "Lib/CameraCalibrationDataComponent.h"

namespace Vantorel
{
	CameraCalibrationDataComponent::CameraCalibrationDataComponent(const Eigen::Matrix3d& matrix, const Distortion& coefficients)
	{
		cameraMatrix = matrix;
		distortion = coefficients;
	}

	bool CameraCalibrationDataComponent::operator==(const CameraCalibrationDataComponent& other) const
	{
		// The comparison is exact, so a NaN coefficient makes a component unequal even to itself.
		return cameraMatrix.value() == other.cameraMatrix.value() && distortion.value() == other.distortion.value();
	}
}
