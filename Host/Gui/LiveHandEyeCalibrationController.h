#pragma once
// The panel of the live hand-eye calibration.

#include <Gui/LiveHandEyeControllerBase.h>

namespace Vantorel
{
	class LiveHandEyeCalibrationAlgorithm;

	/// `LiveHandEyeControllerBase` with "Calibrate": the matrix shows the hand-eye transform
	/// and the residuals line the samples' prediction errors (mean and max, mm and degrees).
	class LiveHandEyeCalibrationController : public LiveHandEyeControllerBase
	{
		Q_OBJECT

	public:
		explicit LiveHandEyeCalibrationController(LiveHandEyeCalibrationAlgorithm* algorithm);
		~LiveHandEyeCalibrationController() override;

	protected:
		void refreshResult() override;

	private:
		LiveHandEyeCalibrationAlgorithm* m_calibration;
	};
}
