#pragma once
// The settings of a hand-eye calibration pattern: its shape, its sizes and steps, the capture
// mode and the waits, and which of them cannot describe a pattern.

#include <Core/Configurable.h>
#include <Core/Parameter.h>

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>

namespace Vantorel::Robotics
{
	/// The settings of `HandEyeCalibrationPatternGenerator` (its `CalibrationParameters`); the
	/// keys are the member names.
	///
	/// Units and frames: lengths in millimetres and angles in degrees, in the frame of the start
	/// pose `calibrationStartingPose` (a 4×4 rigid transform); waits in milliseconds.
	///
	/// Threads: none of its own; a pattern reads the settings while it runs, so they are set only
	/// while none runs.
	struct HandEyePatternSettings : public Vantorel::Configurable
	{
		/// The shape of the pattern.
		enum class TranslationPattern : int
		{
			/// A box of translations around the start, each followed by rotations or pivots.
			Grid = 0,
			/// 26 steps towards the neighbours of a cube, returning to the start.
			Star = 1,
			/// A fixed zigzag of 11 points along the start pose's −y axis.
			Counterbore = 2
		};

		/// Whether, and with how many cameras, each pose is captured.
		enum class DataCaptureMode : int
		{
			/// Move only; no capture counts as a sample.
			None = 0,
			/// One camera.
			Mono = 1,
			/// Two cameras.
			Stereo = 2
		};

		HandEyePatternSettings();
		HandEyePatternSettings(const HandEyePatternSettings& other) = default;

		/// Why the settings cannot make a pattern, as "<key> (<why>)": an unknown pattern or capture
		/// mode, a length, step or offset that is not finite, a start pose that is not rigid, a grid
		/// of more points than `HandEyePatternGeometry::kMaxGridPoints`. Empty when they can.
		std::optional<std::string> invalidSetting() const;

		Vantorel::Parameter<TranslationPattern> translationPattern{"translationPattern", TranslationPattern::Grid, this};
		/// Extent of the grid along x, y and z of the pose frame, mm.
		Vantorel::Parameter<Eigen::Vector3d> gridSizeMm{"gridSizeMm", Eigen::Vector3d(5, 5, 5), this};
		/// Grid positions along x, y and z.
		Vantorel::Parameter<Eigen::Vector3i> gridSamples{"gridSamples", Eigen::Vector3i(5, 5, 5), this};
		/// Only x is read: the star's step length, mm.
		Vantorel::Parameter<Eigen::Vector3d> translationStep{"translationStep", Eigen::Vector3d(5, 5, 5), this};
		/// The pivot point in the frame of the visited pose, mm.
		Vantorel::Parameter<Eigen::Vector3d> endEffectorOffset{"endEffectorOffset", Eigen::Vector3d(0, 0, 40.9), this};
		Vantorel::Parameter<DataCaptureMode> dataCaptureMode{"dataCaptureMode", DataCaptureMode::Stereo, this};
		/// Capture attempts at one pose.
		Vantorel::Parameter<int> retryMarkerAttempts{"retryMarkerAttempts", 5, this};
		/// Whether rotations follow each translation of the grid and star patterns.
		Vantorel::Parameter<bool> rotationEnabled{"rotationEnabled", true, this};
		/// Grid pattern: pivot about the pivot point instead of rotating about the pose's axes.
		Vantorel::Parameter<bool> pivotEnabled{"pivotEnabled", true, this};
		/// First rotation about x, y and z, degrees; a component below 1e-6 rad skips its axis.
		Vantorel::Parameter<Eigen::Vector3d> rotationStepDeg{"rotationStepDeg", Eigen::Vector3d(5, 5, 5), this};
		/// Second rotation about x, y and z, degrees, with its sign; near 0 skips it.
		Vantorel::Parameter<Eigen::Vector3d> negativeRotationStepDeg{"negativeRotationStepDeg", Eigen::Vector3d(0, 0, 0), this};
		/// The pose every pattern is built around.
		Vantorel::Parameter<Eigen::Matrix4d> calibrationStartingPose{"calibrationStartingPose", Eigen::Matrix4d::Identity(), this};
		/// Wait between reaching a pose and capturing, ms; 0 or less does not wait.
		Vantorel::Parameter<std::int32_t> waitBeforeCaptureMs{"waitBeforeCaptureMs", 3000, this};
	};
}
