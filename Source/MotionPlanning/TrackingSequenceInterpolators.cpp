/*
 * Resamples a tracking sequence along a smooth trajectory. The public functions differ only in the
 * trajectory builder they hand to sampled, which collects the pose matrices, calls the builder and
 * evaluates the curve at equal parameter steps. A null result means failure, and no partly filled
 * sequence is returned.
 */
#include "MotionPlanning/TrackingSequenceInterpolators.h"

#include "MotionPlanning/SE3Splines.h"

#include <Core/Log.h>

#include <functional>

namespace Vantorel
{
	namespace
	{
		namespace SE3 = Robotics::MotionPlanning::SE3;
		using PoseTrajectory = Robotics::MotionPlanning::MPolynomial<Eigen::Isometry3d>;
		using Trajectory = std::function<std::optional<PoseTrajectory>(SE3::Poses)>;

		std::unique_ptr<TrackingSequence> sampled(const TrackingSequence& sequence, double step, const Trajectory& trajectory)
		{
			if (sequence.size() < 2)
			{
				VANTOREL_LOG(4, "Robotics.MotionPlanning.Polynomial.TrackingSequenceInterpolator",
					"Cannot interpolate just one waypoints. We need at least two waypoints.");
				return nullptr;
			}
			SE3::Poses poses;
			poses.reserve(sequence.size());
			for (const TrackingTuple& tuple : sequence)
				poses.emplace_back(tuple.matrix());

			const std::optional<PoseTrajectory> curve = trajectory(poses);
			if (!curve)
				return nullptr;
			auto result = std::make_unique<TrackingSequence>(std::string());
			// The interval counts distinct neighbours, as the fit drops consecutive repeats. Three
			// distinct poses run over [0, 4] and give 401 samples at step 0.01; if two neighbours
			// coincide, it is [0, 2] and 201.
			for (double t : curve->intervalPartition().interval().linSpaceStep(step))
			{
				const std::optional<Eigen::Isometry3d> pose = curve->value(t);
				// One failed evaluation discards the samples made so far, since a gap would go
				// unnoticed in a sequence without time stamps.
				if (!pose)
					return nullptr;
				result->add(pose->matrix());
			}
			return result;
		}
	}

	std::unique_ptr<TrackingSequence> trackingSequenceInterpolator(const TrackingSequence& sequence, double step)
	{
		return sampled(sequence, step, [](SE3::Poses poses) { return SE3::turnContinuousC2BSpline(std::move(poses)); });
	}

	std::unique_ptr<TrackingSequence> trackingSequenceInterpolatorWithMinVelInChart(const TrackingSequence& sequence, double step)
	{
		// The spelled-out return type converts the PolynomialSE3 result to the common trajectory
		// type.
		return sampled(sequence, step, [](SE3::Poses poses) -> std::optional<PoseTrajectory> { return SE3::optimalC2MinVelOnChart(std::move(poses)); });
	}

	std::unique_ptr<TrackingSequence> trackingSequenceInterpolatorWithMinVelJerkInChart(const TrackingSequence& sequence, double k, double step)
	{
		return sampled(sequence, step,
			[k](SE3::Poses poses) -> std::optional<PoseTrajectory> { return SE3::optimalC4MinVelJerkOnChart(std::move(poses), k); });
	}
}
