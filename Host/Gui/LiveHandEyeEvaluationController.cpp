/*
 * Fills the evaluation panel's result area: `onCompute` in the base calls `refreshResult`, which
 * passes the estimated fixed transform and a line of prediction errors to `showResult`.
 */
#include "Gui/LiveHandEyeEvaluationController.h"

#include <Vision/LiveHandEyeEvaluationAlgorithm.h>

#include <sstream>

namespace Vantorel
{
	LiveHandEyeEvaluationController::LiveHandEyeEvaluationController(LiveHandEyeEvaluationAlgorithm* algorithm)
		: LiveHandEyeControllerBase(algorithm, tr("Evaluate"))
		, m_evaluation(algorithm)
	{
	}

	LiveHandEyeEvaluationController::~LiveHandEyeEvaluationController() = default;

	void LiveHandEyeEvaluationController::refreshResult()
	{
		const auto& result = m_evaluation ? m_evaluation->result() : std::nullopt;
		if (!result)
		{
			showResult(nullptr, std::string());
			return;
		}
		// A local copy gives `showResult` an address to read from; it keeps only the cell texts,
		// not the pointer.
		const Eigen::Matrix4d matrix = result->fixed.matrix();
		const auto& s = result->summary;
		std::ostringstream text;
		text << "Prediction error: mean " << s.meanMm << " mm, max " << s.maxMm << " mm; mean " << s.meanDeg << " deg, max " << s.maxDeg
			 << " deg";
		showResult(&matrix, text.str());
	}
}
