#pragma once
// Live hand-eye evaluation: how well a given hand-eye transform predicts what the tracker sees,
// on pose pairs sampled on two tracking streams.

#include <Core/Parameter.h>
#include <Vision/HandEyeSolver.h>
#include <Vision/LiveHandEyeAlgorithmBase.h>

#include <Eigen/Core>

#include <optional>

namespace Vantorel
{
	/// Samples pairs as `LiveHandEyeAlgorithmBase` describes and, on `compute`, takes the
	/// hand-eye transform of the setting "handEyeTransform" (a rigid 4 x 4 matrix, millimetres),
	/// estimates the fixed transform that fits the samples best and reports each sample's
	/// prediction error (`HandEye::evaluate`).
	///
	/// Status after `compute`: 0 with a result; 1 without one (fewer than two samples, a sample
	/// or the transform not rigid: `message` says which); 3 for a setting out of range. A failed
	/// or refused computation clears the earlier result.
	class LiveHandEyeEvaluationAlgorithm : public LiveHandEyeAlgorithmBase
	{
	public:
		/// The robot side first: its instrument's pose is base_T_flange.
		LiveHandEyeEvaluationAlgorithm(TrackingStream* robotStream, TrackingStream* trackingStream);
		~LiveHandEyeEvaluationAlgorithm() override;

		/// X, the transform to evaluate: flange_T_tracker or flange_T_marker by "setup".
		Parameter<Eigen::Matrix4d> handEyeTransform{"handEyeTransform", Eigen::Matrix4d::Identity(), this};

		void compute() override;

		/// The last computation's result; empty before one and after a failure.
		const std::optional<HandEye::Evaluation>& result() const { return m_result; }

	private:
		std::optional<HandEye::Evaluation> m_result;
	};
}
