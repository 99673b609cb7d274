#pragma once
// "Robotics;TrackingSequence Interpolator": one tracking sequence in, a densely sampled one
// out (TrackingSequenceInterpolators.h, step 0.01, so 200 poses per pair of input poses plus
// one). Only the method BSpline produces a sequence; MinVelNorm (the default) and MinVelJerk
// produce none and the compute fails.

#include <Core/Parameter.h>
#include <Lib/Algorithm.h>
#include <Lib/TrackingSequence.h>

#include <memory>

namespace Vantorel::Robotics::MotionPlanning
{
	/// Status after compute: 0 when the output sequence was made, 1 (with a message) when the
	/// input has fewer than two poses (the previous output stays) or no sequence came out.
	/// Threads: the host's algorithm thread.
	class SE3Interpolator : public Vantorel::Algorithm
	{
	public:
		enum InterpolationMethod : int
		{
			BSpline = 0,
			MinVelNorm = 1,
			MinVelJerk = 2
		};

		/// Works on a copy of the sequence.
		explicit SE3Interpolator(const Vantorel::TrackingSequence& input);
		~SE3Interpolator() override;

		/// Fits exactly one tracking sequence; with `algorithm` given, creates the
		/// interpolator on it there (the caller owns it).
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		void compute() override;
		/// A list with the output of the last compute (empty when there was none); the
		/// algorithm holds a new empty sequence afterwards.
		Vantorel::OwningDataList takeOutput() override;

	private:
		std::unique_ptr<Vantorel::TrackingSequence> m_input;
		std::unique_ptr<Vantorel::TrackingSequence> m_output;

	public:
		/// The weight of the velocity-and-jerk method.
		Vantorel::Parameter<double> k{"k", 1.0, this};
		Vantorel::Parameter<InterpolationMethod> interpolationMethod{"interpolationMethod", MinVelNorm, this};
	};
}
