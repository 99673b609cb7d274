/*
 * Solves the hand-eye calibration from the recorded pairs: compute passes both pose lists and the
 * settings to the solver, then stores the outcome and reports its residuals.
 */
#include "Vision/LiveHandEyeCalibrationAlgorithm.h"

#include <sstream>

namespace Vantorel
{
	LiveHandEyeCalibrationAlgorithm::LiveHandEyeCalibrationAlgorithm(TrackingStream* robotStream, TrackingStream* trackingStream)
		: LiveHandEyeAlgorithmBase(robotStream, trackingStream, "LiveHandEyeCalibrationAlgorithm")
	{
	}

	LiveHandEyeCalibrationAlgorithm::~LiveHandEyeCalibrationAlgorithm() = default;

	void LiveHandEyeCalibrationAlgorithm::compute()
	{
		// Cleared before the settings check, so that both early returns below leave the result
		// empty.
		m_result.reset();
		if (!checkSettings())
			return;
		auto solved = HandEye::calibrate(poses(robotSamples()), poses(trackingSamples()), setupValue(), solverValue());
		if (!solved)
		{
			setStatus(StatusFailure);
			report(4, "Hand-eye calibration failed: " + solved.error());
			return;
		}
		m_result = *solved;
		const auto& residuals = m_result->residuals;
		std::ostringstream text;
		text << "Hand-eye calibration from " << sampleCount() << " samples: residuals mean " << residuals.meanMm << " mm (max "
			 << residuals.maxMm << " mm), mean " << residuals.meanDeg << " deg (max " << residuals.maxDeg << " deg)";
		report(1, text.str());
		// By now the result and the message are both in place.
		setStatus(StatusSuccess);
	}
}
