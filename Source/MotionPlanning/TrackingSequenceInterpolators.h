#pragma once
// Dense pose sequences from sparse ones: the poses of a tracking sequence, read unchanged
// (millimetres), are joined by a trajectory of SE3Splines.h and sampled at equal steps of its
// parameter, which runs over 2 per pair of consecutive poses. Rotations are interpolated in
// rotation-vector coordinates, each pose's vector taken whole turns away where that makes the
// straight paths between consecutive vectors turn the least, so that consecutive orientations
// are joined the short way round at any angle (SE3::turnContinuousC2BSpline).

#include <Lib/TrackingSequence.h>

#include <memory>

namespace Vantorel
{
	/// The C2 spline through the poses, at rest at both ends, sampled from 0 in steps of
	/// `step` (the last sample at the end): 2(n - 1)/step + 1 poses without time stamps for a
	/// step that divides 2. A sequence without samples for a step of at most 1e-10. Empty,
	/// after a message, for fewer than two poses or a trajectory that cannot be built (poses
	/// with non-finite entries, or all at one place). The input is not changed.
	std::unique_ptr<TrackingSequence> trackingSequenceInterpolator(const TrackingSequence& sequence, double step);

	/// The optimal interpolations in chart coordinates (minimum velocity; minimum velocity and
	/// jerk weighted by k). Not available: empty for every sequence of two or more poses.
	std::unique_ptr<TrackingSequence> trackingSequenceInterpolatorWithMinVelInChart(const TrackingSequence& sequence, double step);
	std::unique_ptr<TrackingSequence> trackingSequenceInterpolatorWithMinVelJerkInChart(const TrackingSequence& sequence, double k, double step);
}
