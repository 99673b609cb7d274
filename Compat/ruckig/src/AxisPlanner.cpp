#include "AxisPlanner.h"

#include "RootFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ruckig::detail
{
	namespace
	{
		constexpr double epsilon = std::numeric_limits<double>::epsilon();
		constexpr double infinity = std::numeric_limits<double>::infinity();

		// Segments of a family member in running order.
		struct SegmentList
		{
			std::array<double, 7> durations{};
			std::array<double, 7> jerks{};
			int count = 0;

			void add(double duration, double jerk)
			{
				if (duration > 0.0)
				{
					durations[count] = duration;
					jerks[count] = jerk;
					++count;
				}
			}
		};
	}

	AxisPlanner::AxisPlanner(const AxisRequest& request)
		: m_r(request)
		, m_distance(request.pf - request.p0)
		, m_headRamp(rampVelocity(request.v0, request.a0, request.jMax))
		, m_tailRamp(rampVelocity(request.vf, -request.af, request.jMax))
	{
	}

	bool AxisPlanner::isIdle() const
	{
		return m_distance == 0.0 && m_r.v0 == 0.0 && m_r.a0 == 0.0 && m_r.vf == 0.0 && m_r.af == 0.0;
	}

	void AxisPlanner::member(double vc, Member& m) const
	{
		// The approach to the target is planned backwards in time: running the motion
		// backwards and mirroring the position turns (vf, af) into a start (vf, -af) whose
		// fastest change to (vc, 0) covers the same distance in the same time.
		computeVelocityChangeToRest(m_r.v0, m_r.a0, vc, m_r.aMax, m_r.jMax, m.head);
		computeVelocityChangeToRest(m_r.vf, -m_r.af, vc, m_r.aMax, m_r.jMax, m.tail);
		m.time = m.head.duration + m.tail.duration;
	}

	double AxisPlanner::memberTime(double vc) const
	{
		Member m;
		member(vc, m);
		return m.time;
	}

	double AxisPlanner::memberDistance(const Member& m) const
	{
		return m.head.distance(m_r.v0, m_r.a0) + m.tail.distance(m_r.vf, -m_r.af);
	}

	double AxisPlanner::clampVelocity(double v) const
	{
		return std::min(std::max(v, -m_r.vMax), m_r.vMax);
	}

	double AxisPlanner::humpPeak() const
	{
		// Between the two ramp velocities one change speeds up while the other slows down;
		// their summed time peaks where both reach the same peak acceleration.
		const double sign = m_headRamp < m_tailRamp ? 1.0 : -1.0;
		return 0.5 * (m_r.v0 + m_r.vf) + sign * (m_r.af * m_r.af - m_r.a0 * m_r.a0) / (4.0 * m_r.jMax);
	}

	bool AxisPlanner::minimumDuration(CruisePlan& plan, double& duration) const
	{
		const double vMax = m_r.vMax;
		const double aMax = m_r.aMax;
		const double jMax = m_r.jMax;

		// Distance is smooth between these velocities; sampling them (and the midpoints)
		// finds the sign changes of distance - target that matter.
		std::array<double, 16> marks{};
		std::size_t count = 0;
		auto mark = [&](double v) {
			if (v >= -vMax && v <= vMax)
			{
				marks[count++] = v;
			}
		};
		mark(-vMax);
		mark(vMax);
		mark(m_headRamp);
		mark(m_tailRamp);
		mark(humpPeak());
		mark(0.0);
		mark(m_r.v0);
		mark(m_r.vf);
		const double headSpan = (aMax * aMax - 0.5 * m_r.a0 * m_r.a0) / jMax;
		const double tailSpan = (aMax * aMax - 0.5 * m_r.af * m_r.af) / jMax;
		mark(m_r.v0 + headSpan);
		mark(m_r.v0 - headSpan);
		mark(m_r.vf + tailSpan);
		mark(m_r.vf - tailSpan);
		std::sort(marks.begin(), marks.begin() + count);
		count = static_cast<std::size_t>(std::unique(marks.begin(), marks.begin() + count) - marks.begin());

		double bestTime = infinity;
		auto consider = [&](double vc, double cruise, double time) {
			if (time < bestTime)
			{
				bestTime = time;
				plan = {vc, cruise};
			}
		};
		auto excess = [&](double vc) {
			Member m;
			member(vc, m);
			return memberDistance(m) - m_distance;
		};

		Member m;
		double previousV = 0.0;
		double previousF = 0.0;
		for (std::size_t k = 0; k < 2 * count - 1; ++k)
		{
			const double v = (k % 2 == 0) ? marks[k / 2] : 0.5 * (marks[k / 2] + marks[k / 2 + 1]);
			member(v, m);
			const double f = memberDistance(m) - m_distance;
			if (f == 0.0)
			{
				consider(v, 0.0, m.time);
			}
			else if (k > 0 && previousF != 0.0 && (f < 0.0) != (previousF < 0.0))
			{
				const double root = narrowBracket(excess, {previousV, v, previousF, f}).best();
				consider(root, 0.0, memberTime(root));
			}
			previousV = v;
			previousF = f;
		}

		// Cruising at the velocity limit for as long as the remaining distance needs.
		member(vMax, m);
		const double upperDistance = memberDistance(m);
		if (upperDistance <= m_distance)
		{
			const double cruise = (m_distance - upperDistance) / vMax;
			consider(vMax, cruise, m.time + cruise);
		}
		member(-vMax, m);
		const double lowerDistance = memberDistance(m);
		if (lowerDistance >= m_distance)
		{
			const double cruise = (lowerDistance - m_distance) / vMax;
			consider(-vMax, cruise, m.time + cruise);
		}
		duration = bestTime;
		return bestTime < infinity;
	}

	bool AxisPlanner::planForDuration(double duration, FixedPlan* plan) const
	{
		const double vMax = m_r.vMax;
		const double lo = -vMax;
		const double hi = vMax;
		const double m1 = clampVelocity(std::min(m_headRamp, m_tailRamp));
		const double m2 = clampVelocity(std::max(m_headRamp, m_tailRamp));
		// The member time falls up to m1, rises from m2 on and is concave in between.
		const double t1 = memberTime(m1);
		const double t2 = m2 > m1 ? memberTime(m2) : t1;
		if (t1 > duration && t2 > duration)
		{
			return false;
		}
		auto overTime = [&](double vc) { return memberTime(vc) - duration; };
		auto leftEdge = [&]() {
			const double t = memberTime(lo);
			return t <= duration ? lo : narrowBracket(overTime, {lo, m1, t - duration, t1 - duration}).hi;
		};
		auto rightEdge = [&]() {
			const double t = memberTime(hi);
			return t <= duration ? hi : narrowBracket(overTime, {m2, hi, t2 - duration, t - duration}).lo;
		};

		struct Piece
		{
			double l;
			double r;
		};
		std::array<Piece, 2> pieces{};
		std::size_t pieceCount = 0;
		if (m2 > m1)
		{
			const double xm = std::min(std::max(humpPeak(), m1), m2);
			const double tm = memberTime(xm);
			if (tm <= duration && t1 <= duration && t2 <= duration)
			{
				pieces[pieceCount++] = {leftEdge(), rightEdge()};
			}
			else if (tm > duration)
			{
				if (t1 <= duration)
				{
					const Bracket b = narrowBracket(overTime, {m1, xm, t1 - duration, tm - duration});
					pieces[pieceCount++] = {leftEdge(), b.lo};
				}
				if (t2 <= duration)
				{
					const Bracket b = narrowBracket(overTime, {xm, m2, tm - duration, t2 - duration});
					pieces[pieceCount++] = {b.hi, rightEdge()};
				}
			}
			else
			{
				// The time peak lies elsewhere than expected: keep to what is certain.
				if (t1 <= duration)
				{
					pieces[pieceCount++] = {leftEdge(), m1};
				}
				if (t2 <= duration)
				{
					pieces[pieceCount++] = {m2, rightEdge()};
				}
			}
		}
		else
		{
			pieces[pieceCount++] = {leftEdge(), rightEdge()};
		}

		// Distance of the member with velocity vc stretched to the duration by cruising.
		auto reach = [&](double vc) {
			Member m;
			member(vc, m);
			return memberDistance(m) + vc * std::max(duration - m.time, 0.0);
		};
		auto planAt = [&](double vc) { return CruisePlan{vc, std::max(duration - memberTime(vc), 0.0)}; };
		const double slack = 8.0 * epsilon * (std::abs(m_distance) + vMax * duration);

		struct End
		{
			double vc;
			double reach;
		};
		std::array<End, 4> ends{};
		std::size_t endCount = 0;
		for (std::size_t k = 0; k < pieceCount; ++k)
		{
			const Piece& piece = pieces[k];
			const double gl = reach(piece.l);
			const double gr = piece.r > piece.l ? reach(piece.r) : gl;
			ends[endCount++] = {piece.l, gl};
			ends[endCount++] = {piece.r, gr};
			if (m_distance >= gl - slack && m_distance <= gr + slack)
			{
				if (plan != nullptr)
				{
					double vc = piece.l;
					if (m_distance >= gr)
					{
						vc = piece.r;
					}
					else if (m_distance > gl)
					{
						auto miss = [&](double v) { return reach(v) - m_distance; };
						vc = narrowBracket(miss, {piece.l, piece.r, gl - m_distance, gr - m_distance}).best();
					}
					plan->first = planAt(vc);
					plan->blended = false;
					plan->weight = 1.0;
				}
				return true;
			}
		}

		// Between the pieces: combine the nearest members on either side.
		const End* below = nullptr;
		const End* above = nullptr;
		for (std::size_t k = 0; k < endCount; ++k)
		{
			const End& e = ends[k];
			if (e.reach < m_distance && (below == nullptr || e.reach > below->reach))
			{
				below = &e;
			}
			if (e.reach > m_distance && (above == nullptr || e.reach < above->reach))
			{
				above = &e;
			}
		}
		if (below == nullptr || above == nullptr)
		{
			return false;
		}
		if (plan != nullptr)
		{
			plan->first = planAt(above->vc);
			plan->second = planAt(below->vc);
			plan->weight = (m_distance - below->reach) / (above->reach - below->reach);
			plan->blended = true;
		}
		return true;
	}

	double AxisPlanner::nextFeasibleDuration(double duration) const
	{
		double infeasible = duration;
		double step = 1e-3 * std::max(duration, 1e-3);
		double feasible = infinity;
		for (int k = 0; k < 100; ++k)
		{
			const double candidate = infeasible + step;
			if (planForDuration(candidate, nullptr))
			{
				feasible = candidate;
				break;
			}
			infeasible = candidate;
			step *= 2.0;
		}
		if (feasible == infinity)
		{
			return infinity;
		}
		for (int k = 0; k < 80 && feasible - infeasible > 1e-14 * feasible; ++k)
		{
			const double middle = 0.5 * (infeasible + feasible);
			if (planForDuration(middle, nullptr))
			{
				feasible = middle;
			}
			else
			{
				infeasible = middle;
			}
		}
		return feasible;
	}

	namespace
	{
		SegmentList segmentsOf(const VelocityChange& head, double cruise, const VelocityChange& tail)
		{
			SegmentList list;
			for (int k = 0; k < 3; ++k)
			{
				list.add(head.durations[k], head.jerks[k]);
			}
			list.add(cruise, 0.0);
			// The approach was planned backwards: its segments run in reverse order with the
			// same jerks.
			for (int k = 2; k >= 0; --k)
			{
				list.add(tail.durations[k], tail.jerks[k]);
			}
			return list;
		}
	}

	bool AxisPlanner::build(const CruisePlan& plan, Profile& profile) const
	{
		Member m;
		member(plan.vc, m);
		const SegmentList list = segmentsOf(m.head, plan.cruise, m.tail);
		profile.reset(m_r.p0, m_r.v0, m_r.a0);
		for (int k = 0; k < list.count; ++k)
		{
			if (!profile.append(list.durations[k], list.jerks[k]))
			{
				return false;
			}
		}
		profile.finish(m_r.pf, m_r.vf, m_r.af);
		return true;
	}

	bool AxisPlanner::build(const FixedPlan& plan, Profile& profile) const
	{
		if (!plan.blended)
		{
			return build(plan.first, profile);
		}
		Member m;
		member(plan.first.vc, m);
		const SegmentList a = segmentsOf(m.head, plan.first.cruise, m.tail);
		member(plan.second.vc, m);
		const SegmentList b = segmentsOf(m.head, plan.second.cruise, m.tail);
		const double w = plan.weight;

		profile.reset(m_r.p0, m_r.v0, m_r.a0);
		int i = 0;
		int k = 0;
		double leftA = a.count > 0 ? a.durations[0] : 0.0;
		double leftB = b.count > 0 ? b.durations[0] : 0.0;
		while (i < a.count || k < b.count)
		{
			// A list that has ended holds its final acceleration (zero jerk).
			const double jerkA = i < a.count ? a.jerks[i] : 0.0;
			const double jerkB = k < b.count ? b.jerks[k] : 0.0;
			double step;
			if (i < a.count && (k >= b.count || leftA <= leftB))
			{
				step = leftA;
			}
			else
			{
				step = leftB;
			}
			if (!profile.append(step, w * jerkA + (1.0 - w) * jerkB))
			{
				return false;
			}
			if (i < a.count)
			{
				leftA -= step;
				if (leftA <= 0.0 && ++i < a.count)
				{
					leftA = a.durations[i];
				}
			}
			if (k < b.count)
			{
				leftB -= step;
				if (leftB <= 0.0 && ++k < b.count)
				{
					leftB = b.durations[k];
				}
			}
		}
		profile.finish(m_r.pf, m_r.vf, m_r.af);
		return true;
	}
}
