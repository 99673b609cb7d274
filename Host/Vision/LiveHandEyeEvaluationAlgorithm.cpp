/*
 * Measures how well a given hand-eye transform fits the recorded pairs: compute hands the poses,
 * the transform and the settings to the evaluator and keeps the errors it returns.
 */
#include "Vision/LiveHandEyeEvaluationAlgorithm.h"

#include <sstream>

namespace Vantorel
{
	LiveHandEyeEvaluationAlgorithm::LiveHandEyeEvaluationAlgorithm(TrackingStream* robotStream, TrackingStream* trackingStream)
		: LiveHandEyeAlgorithmBase(robotStream, trackingStream, "LiveHandEyeEvaluationAlgorithm")
	{
		handEyeTransform.setLabel("Hand-eye Transform");
	}

	LiveHandEyeEvaluationAlgorithm::~LiveHandEyeEvaluationAlgorithm() = default;

	void LiveHandEyeEvaluationAlgorithm::compute()
	{
		// Comes first so that a refused setting also drops the earlier result.
		m_result.reset();
		if (!checkSettings())
			return;
		auto evaluated =
			HandEye::evaluate(poses(robotSamples()), poses(trackingSamples()), handEyeTransform.value(), setupValue(), solverValue());
		if (!evaluated)
		{
			setStatus(StatusFailure);
			report(4, "Hand-eye evaluation failed: " + evaluated.error());
			return;
		}
		// Moved because the result carries two vectors with one error per sample; evaluated is not
		// read again.
		m_result = std::move(*evaluated);
		const auto& summary = m_result->summary;
		std::ostringstream text;
		text << "Hand-eye evaluation on " << sampleCount() << " samples: prediction error mean " << summary.meanMm << " mm (max "
			 << summary.maxMm << " mm), mean " << summary.meanDeg << " deg (max " << summary.maxDeg << " deg)";
		report(1, text.str());
		setStatus(StatusSuccess);
	}
}
