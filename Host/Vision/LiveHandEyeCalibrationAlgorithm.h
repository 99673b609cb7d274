#pragma once
// Live hand-eye calibration: the transform between a robot's flange and the tracker (or marker)
// it carries, from pose pairs sampled on two tracking streams.

#include <Vision/HandEyeSolver.h>
#include <Vision/LiveHandEyeAlgorithmBase.h>

#include <optional>

namespace Vantorel
{
	/// Samples pairs as `LiveHandEyeAlgorithmBase` describes and, on `compute`, solves
	/// AX = XB for the hand-eye transform X and the fixed transform Y (`HandEye::calibrate`).
	///
	/// Status after `compute`: 0 with a result; 1 without one, when the samples do not determine
	/// it (too few, not rigid, motions about parallel axes: `message` names the cause); 3 for a
	/// setting out of range. A failed or refused computation clears the earlier result, so a
	/// shown result always belongs to the samples it was computed from.
	class LiveHandEyeCalibrationAlgorithm : public LiveHandEyeAlgorithmBase
	{
	public:
		/// The robot side first: its instrument's pose is base_T_flange.
		LiveHandEyeCalibrationAlgorithm(TrackingStream* robotStream, TrackingStream* trackingStream);
		~LiveHandEyeCalibrationAlgorithm() override;

		void compute() override;

		/// The last computation's result; empty before one and after a failure.
		const std::optional<HandEye::Calibration>& result() const { return m_result; }

	private:
		std::optional<HandEye::Calibration> m_result;
	};
}
