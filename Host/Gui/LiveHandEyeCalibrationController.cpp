/*
 * Fills the calibration panel's result area: `onCompute` in the base calls `refreshResult`, which
 * turns the hand-eye transform and its residuals into a matrix and one line of text for
 * `showResult`.
 */
#include "Gui/LiveHandEyeCalibrationController.h"

#include <Vision/LiveHandEyeCalibrationAlgorithm.h>

#include <sstream>

namespace Vantorel
{
	LiveHandEyeCalibrationController::LiveHandEyeCalibrationController(LiveHandEyeCalibrationAlgorithm* algorithm)
		: LiveHandEyeControllerBase(algorithm, tr("Calibrate"))
		, m_calibration(algorithm)
	{
	}

	LiveHandEyeCalibrationController::~LiveHandEyeCalibrationController() = default;

	void LiveHandEyeCalibrationController::refreshResult()
	{
		const auto& result = m_calibration ? m_calibration->result() : std::nullopt;
		if (!result)
		{
			// No result, or no algorithm, clears whatever an earlier computation left on display.
			showResult(nullptr, std::string());
			return;
		}
		const Eigen::Matrix4d matrix = result->handEye.matrix();
		const auto& r = result->residuals;
		std::ostringstream text;
		text << "Residuals: mean " << r.meanMm << " mm, max " << r.maxMm << " mm; mean " << r.meanDeg << " deg, max " << r.maxDeg << " deg";
		showResult(&matrix, text.str());
	}
}
