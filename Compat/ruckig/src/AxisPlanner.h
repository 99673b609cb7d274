#pragma once

#include "VelocityChange.h"

#include <ruckig/planner.hpp>
#include <ruckig/profile.hpp>

#include <limits>

namespace ruckig::detail
{
	/// One member of the profile families the planner works with.
	///
	/// Cruise: the fastest change from the start to velocity `vc` at zero acceleration, a
	/// cruise at `vc` for `cruise` seconds, and the fastest change from there to the target
	/// state. With |vc| within the velocity limit every member respects all limits (from a
	/// start within them), and for a fixed duration the distance grows with vc.
	///
	/// HeadDip and TailDip cover motions whose velocity runs monotonically from start to
	/// target while the acceleration keeps its sign (mirrored by `sign`): the acceleration
	/// dips to `dip` and rises again instead of pausing at zero. HeadDip starts with the dip
	/// (a single ramp down from the start acceleration, then rise and fall to the target);
	/// TailDip ends with it (rise and fall to the dip, then a single ramp up to the target
	/// acceleration).
	struct MemberPlan
	{
		enum class Shape
		{
			Cruise,
			HeadDip,
			TailDip,
		};
		Shape shape = Shape::Cruise;
		double vc = 0.0;
		double cruise = 0.0;
		double dip = 0.0;
		double sign = 1.0;
	};

	/// A motion of a prescribed duration: one member, or a convex combination of two
	/// members of that same duration. The combination of two admissible motions with equal
	/// start, duration and end velocity and acceleration is admissible too (the limits are
	/// convex), and covers every distance between theirs.
	struct FixedPlan
	{
		MemberPlan first;
		MemberPlan second;
		double weight = 1.0; ///< share of `first`
		bool blended = false;
	};

	/// The fastest return of a start beyond the limits to a state within them. A start whose
	/// velocity is beyond its limit, or will be (|v + a|a|/2j| > vMax), brakes at full jerk
	/// and acceleration and eases off at full jerk so that it arrives at the velocity limit
	/// with a braking that can still be released without passing the opposite limit (at
	/// most 2 sqrt(j vMax)); the motion planned from there stays within. A start with only
	/// the acceleration beyond its limit ramps it back at full jerk.
	struct Brake
	{
		std::array<double, 3> durations{};
		std::array<double, 3> jerks{};
		double duration = 0.0;
	};

	/// The brake for a start beyond the limits (none for a start within them), and the
	/// request from the braked state on.
	AxisRequest brakeToLimits(const AxisRequest& request, Brake& brake);

	/// Plans one axis of a position-controlled motion: its fastest motion, and motions of a
	/// prescribed (longer) duration for synchronisation. Expects a validated request. A start
	/// beyond the limits is first braked (see `Brake`); durations include the brake.
	class AxisPlanner
	{
	public:
		explicit AxisPlanner(const AxisRequest& request);

		/// The fastest member reaching the target, with its duration.
		bool minimumDuration(MemberPlan& plan, double& duration) const;

		/// Whether the target can be reached in exactly `duration`; writes the plan if asked.
		bool planForDuration(double duration, FixedPlan* plan) const;
		/// The first, quick part of planForDuration: a stretched cruise found by Newton's
		/// method. False says nothing about feasibility.
		bool planQuickly(double duration, FixedPlan* plan) const;

		/// The shortest duration above `duration` at which planForDuration succeeds (the
		/// feasible durations of an axis may have gaps), with its plan if asked.
		double nextFeasibleDuration(double duration, FixedPlan* plan = nullptr) const;

		/// Whether the axis is at rest at its target (nothing to plan).
		bool isIdle() const;

		bool build(const MemberPlan& plan, Profile& profile) const;
		bool build(const FixedPlan& plan, Profile& profile) const;

	private:
		struct Cruise
		{
			VelocityChange head;
			VelocityChange tail; // planned backwards from the target; runs reversed
			double time = 0.0;
		};

		struct Dip
		{
			double ramp = 0.0;   // duration of the single ramp (jerk -+j after orientation)
			VelocityChange rest; // the rise and fall on the other side of the dip
			double time = 0.0;
			double distance = 0.0; // in the axis's own direction
		};

		struct Segments;

		// Members that reach the target exactly, with their durations (from the braked
		// state): where the feasible durations of the axis begin and where gaps in them end.
		struct Root
		{
			MemberPlan plan;
			double time = 0.0;
		};
		struct RootList
		{
			std::array<Root, 32> roots{};
			std::size_t count = 0;
		};
		void findRoots(RootList& list, bool fastestOnly) const;
		// A search by doubling and bisection, where the roots do not show the end of a gap.
		double searchFeasibleDuration(double duration) const;
		bool stretchedCruise(double duration, FixedPlan* plan) const;
		double cruiseGuess(double duration) const;

		void cruiseMember(double vc, Cruise& m) const;
		double cruiseTime(double vc) const;
		double cruiseTimeSlope(const Cruise& m) const;
		double cruiseEdge(double l, double r, double fl, double fr, double duration, double tolerance) const;
		double cruiseDistance(const Cruise& m) const;
		bool dipMember(MemberPlan::Shape shape, double sign, double dip, Dip& m) const;
		double dipTop(MemberPlan::Shape shape, double sign) const;
		bool memberSegments(const MemberPlan& plan, Segments& segments) const;
		void startProfile(Profile& profile) const;
		double clampVelocity(double v) const;
		double humpPeak() const;

		double m_p0;
		double m_v0;
		double m_a0;
		Brake m_brake;
		AxisRequest m_r; // from the braked state on
		double m_distance;
		double m_headRamp;
		double m_tailRamp;
		bool m_startWithinLimits;
		// The member the last planned stretched cruise was made of, so that building it
		// does not compute it again.
		mutable double m_lastCruiseVelocity = std::numeric_limits<double>::quiet_NaN();
		mutable Cruise m_lastCruise;
	};
}
