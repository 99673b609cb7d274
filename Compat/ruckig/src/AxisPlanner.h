#pragma once

#include "VelocityChange.h"

#include <ruckig/planner.hpp>
#include <ruckig/profile.hpp>

namespace ruckig::detail
{
	/// One member of the profile family the planner works with: the fastest change from the
	/// start to velocity `vc` at zero acceleration, a cruise at `vc` for `cruise` seconds,
	/// and the fastest change from there to the target velocity and acceleration. With
	/// |vc| within the velocity limit every member respects all limits (from a start within
	/// them), and for a fixed duration the distance covered grows with vc.
	struct CruisePlan
	{
		double vc = 0.0;
		double cruise = 0.0;
	};

	/// A motion of a prescribed duration: one family member, or a convex combination of two
	/// members of that same duration. The combination of two admissible motions with equal
	/// start, duration and end velocity and acceleration is admissible too (the limits are
	/// convex), and covers every distance between theirs.
	struct FixedPlan
	{
		CruisePlan first;
		CruisePlan second;
		double weight = 1.0; ///< share of `first`
		bool blended = false;
	};

	/// Plans one axis of a position-controlled motion: its fastest motion, and motions of a
	/// prescribed (longer) duration for synchronisation. Expects a validated request.
	class AxisPlanner
	{
	public:
		explicit AxisPlanner(const AxisRequest& request);

		/// The fastest family member reaching the target, with its duration.
		bool minimumDuration(CruisePlan& plan, double& duration) const;

		/// Whether the target can be reached in exactly `duration`; writes the plan if asked.
		bool planForDuration(double duration, FixedPlan* plan) const;

		/// A duration above `duration` at which planForDuration succeeds, as small as the
		/// search resolves (the feasible durations of an axis may have gaps).
		double nextFeasibleDuration(double duration) const;

		/// Whether the axis is at rest at its target (nothing to plan).
		bool isIdle() const;

		bool build(const CruisePlan& plan, Profile& profile) const;
		bool build(const FixedPlan& plan, Profile& profile) const;

	private:
		struct Member
		{
			VelocityChange head;
			VelocityChange tail; // planned backwards from the target; runs reversed
			double time = 0.0;
		};

		void member(double vc, Member& m) const;
		double memberTime(double vc) const;
		double memberDistance(const Member& m) const;
		double clampVelocity(double v) const;
		double humpPeak() const;

		AxisRequest m_r;
		double m_distance;
		double m_headRamp;
		double m_tailRamp;
	};
}
