/*
 * Gives the pattern settings their display attributes and tests whether they can describe a
 * pattern. The test runs in a fixed order and stops at the first problem, so a caller learns of
 * one setting at a time. The order matters in one place: the pattern is known to be valid before
 * it decides whether the grid limit applies.
 */
#include "Calibration/HandEyePatternSettings.h"

#include "Calibration/HandEyePatternGeometry.h"

#include <Core/Properties.h>
#include <Core/RigidTransform.h>

#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		/// Why a 4×4 matrix is not a rigid transform; empty when it is.
		std::optional<std::string> notRigid(const Eigen::Matrix4d& m)
		{
			// The full test decides; the ones below only find the reason. Once non-finite entries
			// and a bad rotation are ruled out, the last row is what remains.
			if (Vantorel::Math::isRigidTransform(m))
				return std::nullopt;
			if (!m.allFinite())
				return std::string("is not finite");
			if (!Vantorel::Math::isRotation(m.topLeftCorner<3, 3>()))
				return std::string("is not a rotation and translation");
			return std::string("has a last row other than (0, 0, 0, 1)");
		}
	}

	HandEyePatternSettings::HandEyePatternSettings()
	{
		translationPattern.setLabel("Translation Pattern");
		// The names follow the enumerators' values 0, 1, 2; keep both orders in step, here and for
		// the capture mode.
		translationPattern.setAttribute("values", "Grid,Star,Counterbore");
		dataCaptureMode.setLabel("CaptureMode");
		dataCaptureMode.setAttribute("values", "None,Mono,Stereo");
		translationStep.setLabel("Translation Step");
		rotationStepDeg.setLabel("Positive Rotation Step (Deg)");
		negativeRotationStepDeg.setLabel("Negative Rotation Step (Deg)");
		gridSizeMm.setLabel("Grid Size (Mm)");
		gridSamples.setLabel("Grid Samples");
		calibrationStartingPose.setLabel("Start Pose");
		waitBeforeCaptureMs.setLabel("Wait Before Capture (ms)");
		rotationEnabled.setLabel("Rotation Enabled");
		pivotEnabled.setLabel("Enable Pivot");
		endEffectorOffset.setLabel("EndEffectorOffset");
		retryMarkerAttempts.setLabel("MarkerCaptureAttempts");
		translationPattern.setType(Vantorel::PropertiesDetail::Enumeration);
		dataCaptureMode.setType(Vantorel::PropertiesDetail::Enumeration);
		// The step is read by the star pattern only; hidden while the grid is chosen, which is
		// always so at this point. Nothing shows it again later.
		if (translationPattern.value() == TranslationPattern::Grid)
			translationStep.setAttribute("hidden", "true");
	}

	std::optional<std::string> HandEyePatternSettings::invalidSetting() const
	{
		// An enum with underlying type int can hold any int, so a value such as 7 is possible and
		// is refused here.
		const auto pattern = translationPattern.value();
		if (pattern != TranslationPattern::Grid && pattern != TranslationPattern::Star && pattern != TranslationPattern::Counterbore)
			return std::string("translationPattern (unknown pattern)");
		const auto mode = dataCaptureMode.value();
		if (mode != DataCaptureMode::None && mode != DataCaptureMode::Mono && mode != DataCaptureMode::Stereo)
			return std::string("dataCaptureMode (unknown capture mode)");
		// Each parameter is paired with its key so that one loop can test all five and still name
		// the culprit, as in "gridSizeMm (not finite)".
		const std::pair<const Vantorel::Parameter<Eigen::Vector3d>*, const char*> vectors[] = {{&gridSizeMm, "gridSizeMm"},
			{&translationStep, "translationStep"}, {&endEffectorOffset, "endEffectorOffset"}, {&rotationStepDeg, "rotationStepDeg"},
			{&negativeRotationStepDeg, "negativeRotationStepDeg"}};
		for (const auto& [parameter, key] : vectors)
			if (!parameter->value().allFinite())
				return std::string(key) + " (not finite)";
		if (const auto why = notRigid(calibrationStartingPose.value()))
			return "calibrationStartingPose (" + *why + ")";
		if (pattern == TranslationPattern::Grid)
		{
			// Other patterns ignore the counts. 100×100×10 is exactly 100000 points and passes;
			// 100×100×11 is refused. A count of 0 or less is not reported here: `translationGrid`
			// answers it with an empty grid.
			const Eigen::Vector3i n = gridSamples.value();
			if (n.minCoeff() > 0 && HandEyePatternGeometry::exceedsGridLimit(n))
				return "gridSamples (more than " + std::to_string(HandEyePatternGeometry::kMaxGridPoints) + " points)";
		}
		return std::nullopt;
	}
}
