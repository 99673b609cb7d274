#pragma once
// The intrinsic calibration of the camera that took the images of an image set.

#include <Core/Parameter.h>
#include <Lib/DataComponent.h>

#include <Eigen/Core>

#include <string>

namespace Vantorel
{
	/// A pinhole camera with lens distortion, attached to an image set.
	///
	/// `cameraMatrix` is K = [fx s cx; 0 fy cy; 0 0 1] in pixels, mapping normalised image
	/// coordinates (x/z, y/z in the camera frame: x right, y down, z forward) to pixel
	/// coordinates (column, row; the centre of the top-left pixel is 0, 0). `distortion` holds
	/// the coefficients k1, k2, p1, p2, k3 of the radial and tangential model
	///   x' = x (1 + k1 r² + k2 r⁴ + k3 r⁶) + 2 p1 x y + p2 (r² + 2 x²)
	///   y' = y (1 + k1 r² + k2 r⁴ + k3 r⁶) + p1 (r² + 2 y²) + 2 p2 x y,   r² = x² + y²,
	/// applied to normalised coordinates before K. A zero camera matrix (the default) means
	/// "not calibrated".
	class CameraCalibrationDataComponent : public DataComponent<CameraCalibrationDataComponent>
	{
	public:
		using Distortion = Eigen::Matrix<double, 5, 1>;

		CameraCalibrationDataComponent() = default;
		CameraCalibrationDataComponent(const Eigen::Matrix3d& cameraMatrix, const Distortion& distortion);
		CameraCalibrationDataComponent(const CameraCalibrationDataComponent& other) = default;
		CameraCalibrationDataComponent& operator=(const CameraCalibrationDataComponent& other) = default;

		std::string id() const override { return "CameraCalibrationDataComponent"; }

		Parameter<Eigen::Matrix3d> cameraMatrix{"cameraMatrix", Eigen::Matrix3d::Zero(), this};
		Parameter<Distortion> distortion{"distortion", Distortion::Zero(), this};

		bool operator==(const CameraCalibrationDataComponent& other) const;
	};
}
