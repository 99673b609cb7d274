#pragma once
// The panel of the live hand-eye evaluation.

#include <Gui/LiveHandEyeControllerBase.h>

namespace Vantorel
{
	class LiveHandEyeEvaluationAlgorithm;

	/// `LiveHandEyeControllerBase` with "Evaluate": the transform to evaluate is the setting
	/// "handEyeTransform" among the settings; the matrix shows the fixed transform estimated for
	/// it and the residuals line the samples' prediction errors (mean and max, mm and degrees).
	class LiveHandEyeEvaluationController : public LiveHandEyeControllerBase
	{
		Q_OBJECT

	public:
		explicit LiveHandEyeEvaluationController(LiveHandEyeEvaluationAlgorithm* algorithm);
		~LiveHandEyeEvaluationController() override;

	protected:
		void refreshResult() override;

	private:
		LiveHandEyeEvaluationAlgorithm* m_evaluation;
	};
}
