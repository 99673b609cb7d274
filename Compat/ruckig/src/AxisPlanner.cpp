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
		// Dip members sampled per family when looking for the fastest motion.
		constexpr int dipSamples = 8;

		using Shape = MemberPlan::Shape;

		double rampDistance(double t, double v, double a, double j)
		{
			return t * (v + t * (0.5 * a + t * j / 6.0));
		}
	}

	// Segments of a member in running order.
	struct AxisPlanner::Segments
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

		void add(const VelocityChange& change, double sign)
		{
			for (int k = 0; k < 3; ++k)
			{
				add(change.durations[k], sign * change.jerks[k]);
			}
		}
	};

	AxisPlanner::AxisPlanner(const AxisRequest& request)
		: m_r(request)
		, m_distance(request.pf - request.p0)
		, m_headRamp(rampVelocity(request.v0, request.a0, request.jMax))
		, m_tailRamp(rampVelocity(request.vf, -request.af, request.jMax))
		, m_startWithinLimits(std::abs(request.v0) <= request.vMax && std::abs(request.a0) <= request.aMax &&
							  std::abs(m_headRamp) <= request.vMax)
	{
	}

	bool AxisPlanner::isIdle() const
	{
		return m_distance == 0.0 && m_r.v0 == 0.0 && m_r.a0 == 0.0 && m_r.vf == 0.0 && m_r.af == 0.0;
	}

	void AxisPlanner::cruiseMember(double vc, Cruise& m) const
	{
		// The approach to the target is planned backwards in time: running the motion
		// backwards and mirroring the position turns (vf, af) into a start (vf, -af) whose
		// fastest change to (vc, 0) covers the same distance in the same time.
		computeVelocityChangeToRest(m_r.v0, m_r.a0, vc, m_r.aMax, m_r.jMax, m.head);
		computeVelocityChangeToRest(m_r.vf, -m_r.af, vc, m_r.aMax, m_r.jMax, m.tail);
		m.time = m.head.duration + m.tail.duration;
	}

	double AxisPlanner::cruiseTime(double vc) const
	{
		Cruise m;
		cruiseMember(vc, m);
		return m.time;
	}

	double AxisPlanner::cruiseDistance(const Cruise& m) const
	{
		return m.head.distance(m_r.v0, m_r.a0) + m.tail.distance(m_r.vf, -m_r.af);
	}

	double AxisPlanner::dipTop(Shape shape, double sign) const
	{
		// Dips exist where the acceleration at that end points along the motion; a start
		// beyond the limits is left to the cruise family, which recovers from it.
		if (shape == Shape::HeadDip)
		{
			return m_startWithinLimits ? std::max(sign * m_r.a0, 0.0) : 0.0;
		}
		return std::max(sign * m_r.af, 0.0);
	}

	bool AxisPlanner::dipMember(Shape shape, double sign, double dip, Dip& m) const
	{
		const double j = m_r.jMax;
		const double v0 = sign * m_r.v0;
		const double a0 = sign * m_r.a0;
		const double vf = sign * m_r.vf;
		const double af = sign * m_r.af;
		double distance = 0.0;
		if (shape == Shape::HeadDip)
		{
			m.ramp = std::max(a0 - dip, 0.0) / j;
			const double v3 = v0 + (a0 * a0 - dip * dip) / (2.0 * j);
			if (!computeRiseThenFall(v3, dip, vf, af, m_r.aMax, j, m.rest))
			{
				return false;
			}
			distance = rampDistance(m.ramp, v0, a0, -j) + m.rest.distance(v3, dip);
		}
		else
		{
			m.ramp = std::max(af - dip, 0.0) / j;
			const double v3 = vf - (af * af - dip * dip) / (2.0 * j);
			if (!computeRiseThenFall(v0, a0, v3, dip, m_r.aMax, j, m.rest))
			{
				return false;
			}
			distance = m.rest.distance(v0, a0) + rampDistance(m.ramp, v3, dip, j);
		}
		m.time = m.ramp + m.rest.duration;
		m.distance = sign * distance;
		return true;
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

	bool AxisPlanner::minimumDuration(MemberPlan& plan, double& duration) const
	{
		const double vMax = m_r.vMax;
		const double aMax = m_r.aMax;
		const double jMax = m_r.jMax;

		double bestTime = infinity;
		auto consider = [&](const MemberPlan& candidate, double time) {
			if (time < bestTime)
			{
				bestTime = time;
				plan = candidate;
			}
		};

		// Cruise family. Distance is smooth between these velocities; sampling them (and the
		// midpoints) finds the sign changes of distance - target that matter.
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

		auto cruiseMiss = [&](double vc) {
			Cruise m;
			cruiseMember(vc, m);
			return cruiseDistance(m) - m_distance;
		};
		Cruise m;
		double previousV = 0.0;
		double previousF = 0.0;
		for (std::size_t k = 0; k + 1 < 2 * count; ++k)
		{
			const double v = (k % 2 == 0) ? marks[k / 2] : 0.5 * (marks[k / 2] + marks[k / 2 + 1]);
			cruiseMember(v, m);
			const double f = cruiseDistance(m) - m_distance;
			if (f == 0.0)
			{
				consider({Shape::Cruise, v, 0.0}, m.time);
			}
			else if (k > 0 && previousF != 0.0 && (f < 0.0) != (previousF < 0.0))
			{
				const double root = narrowBracket(cruiseMiss, {previousV, v, previousF, f}).best();
				consider({Shape::Cruise, root, 0.0}, cruiseTime(root));
			}
			previousV = v;
			previousF = f;
		}

		// Cruising at the velocity limit for as long as the remaining distance needs.
		cruiseMember(vMax, m);
		const double upperDistance = cruiseDistance(m);
		if (upperDistance <= m_distance)
		{
			const double cruise = (m_distance - upperDistance) / vMax;
			consider({Shape::Cruise, vMax, cruise}, m.time + cruise);
		}
		cruiseMember(-vMax, m);
		const double lowerDistance = cruiseDistance(m);
		if (lowerDistance >= m_distance)
		{
			const double cruise = (lowerDistance - m_distance) / vMax;
			consider({Shape::Cruise, -vMax, cruise}, m.time + cruise);
		}

		// Dip families.
		for (const Shape shape : {Shape::HeadDip, Shape::TailDip})
		{
			for (const double sign : {1.0, -1.0})
			{
				const double top = dipTop(shape, sign);
				if (!(top > 0.0))
				{
					continue;
				}
				auto dipMiss = [&](double dip) {
					Dip d;
					return dipMember(shape, sign, dip, d) ? d.distance - m_distance : infinity;
				};
				Dip d;
				bool previousValid = false;
				double previousDip = 0.0;
				double previousMiss = 0.0;
				for (int k = 0; k <= dipSamples; ++k)
				{
					const double dip = top * k / dipSamples;
					const bool valid = dipMember(shape, sign, dip, d);
					const double miss = d.distance - m_distance;
					if (valid && miss == 0.0)
					{
						consider({shape, 0.0, 0.0, dip, sign}, d.time);
					}
					else if (valid && previousValid && previousMiss != 0.0 && (miss < 0.0) != (previousMiss < 0.0))
					{
						const double root = narrowBracket(dipMiss, {previousDip, dip, previousMiss, miss}).best();
						Dip r;
						if (dipMember(shape, sign, root, r))
						{
							consider({shape, 0.0, 0.0, root, sign}, r.time);
						}
					}
					previousValid = valid;
					previousDip = dip;
					previousMiss = miss;
				}
			}
		}
		duration = bestTime;
		return bestTime < infinity;
	}

	bool AxisPlanner::planForDuration(double duration, FixedPlan* plan) const
	{
		struct End
		{
			MemberPlan member;
			double reach;
		};
		std::array<End, 12> ends{};
		std::size_t endCount = 0;

		// Cruise family: the velocities whose member fits into the duration form up to two
		// intervals; stretched by cruising, the distance grows with vc on each.
		const double vMax = m_r.vMax;
		const double lo = -vMax;
		const double hi = vMax;
		const double m1 = clampVelocity(std::min(m_headRamp, m_tailRamp));
		const double m2 = clampVelocity(std::max(m_headRamp, m_tailRamp));
		// The member time falls up to m1, rises from m2 on and is concave in between.
		const double t1 = cruiseTime(m1);
		const double t2 = m2 > m1 ? cruiseTime(m2) : t1;
		auto overTime = [&](double vc) { return cruiseTime(vc) - duration; };
		auto reach = [&](double vc) {
			Cruise m;
			cruiseMember(vc, m);
			return cruiseDistance(m) + vc * std::max(duration - m.time, 0.0);
		};
		auto planAt = [&](double vc) {
			return MemberPlan{Shape::Cruise, vc, std::max(duration - cruiseTime(vc), 0.0)};
		};
		const double slack = 8.0 * epsilon * (std::abs(m_distance) + vMax * duration);

		if (t1 <= duration || t2 <= duration)
		{
			auto leftEdge = [&]() {
				const double t = cruiseTime(lo);
				return t <= duration ? lo : narrowBracket(overTime, {lo, m1, t - duration, t1 - duration}).hi;
			};
			auto rightEdge = [&]() {
				const double t = cruiseTime(hi);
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
				const double tm = cruiseTime(xm);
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

			for (std::size_t k = 0; k < pieceCount; ++k)
			{
				const Piece& piece = pieces[k];
				const double gl = reach(piece.l);
				const double gr = piece.r > piece.l ? reach(piece.r) : gl;
				ends[endCount++] = {planAt(piece.l), gl};
				ends[endCount++] = {planAt(piece.r), gr};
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
		}

		// Dip families: the member of exactly this duration, where there is one.
		for (const Shape shape : {Shape::HeadDip, Shape::TailDip})
		{
			for (const double sign : {1.0, -1.0})
			{
				const double top = dipTop(shape, sign);
				if (!(top > 0.0))
				{
					continue;
				}
				Dip shallow;
				Dip deep;
				if (!dipMember(shape, sign, top, shallow) || !dipMember(shape, sign, 0.0, deep))
				{
					continue;
				}
				const double fShallow = shallow.time - duration;
				const double fDeep = deep.time - duration;
				if ((fShallow < 0.0) == (fDeep < 0.0) && fShallow != 0.0 && fDeep != 0.0)
				{
					continue;
				}
				auto dipOverTime = [&](double dip) {
					Dip d;
					return dipMember(shape, sign, dip, d) ? d.time - duration : infinity;
				};
				const Bracket b = narrowBracket(dipOverTime, {0.0, top, fDeep, fShallow});
				// The side that is not longer than the duration; the rest is rounding.
				const double dip = b.fLo <= 0.0 ? b.lo : b.hi;
				Dip d;
				if (dipMember(shape, sign, dip, d) && d.time <= duration * (1.0 + 1e-12))
				{
					ends[endCount++] = {{shape, 0.0, 0.0, dip, sign}, d.distance};
				}
			}
		}

		// Elsewhere: combine the nearest members on either side.
		const End* below = nullptr;
		const End* above = nullptr;
		for (std::size_t k = 0; k < endCount; ++k)
		{
			const End& e = ends[k];
			if (std::abs(e.reach - m_distance) <= slack)
			{
				if (plan != nullptr)
				{
					plan->first = e.member;
					plan->blended = false;
					plan->weight = 1.0;
				}
				return true;
			}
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
			plan->first = above->member;
			plan->second = below->member;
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

	bool AxisPlanner::memberSegments(const MemberPlan& plan, Segments& segments) const
	{
		segments = Segments{};
		if (plan.shape == Shape::Cruise)
		{
			Cruise m;
			cruiseMember(plan.vc, m);
			segments.add(m.head, 1.0);
			segments.add(plan.cruise, 0.0);
			// The approach was planned backwards: its segments run in reverse order with the
			// same jerks.
			for (int k = 2; k >= 0; --k)
			{
				segments.add(m.tail.durations[k], m.tail.jerks[k]);
			}
			return true;
		}
		Dip d;
		if (!dipMember(plan.shape, plan.sign, plan.dip, d))
		{
			return false;
		}
		if (plan.shape == Shape::HeadDip)
		{
			segments.add(d.ramp, -plan.sign * m_r.jMax);
			segments.add(d.rest, plan.sign);
		}
		else
		{
			segments.add(d.rest, plan.sign);
			segments.add(d.ramp, plan.sign * m_r.jMax);
		}
		return true;
	}

	bool AxisPlanner::build(const MemberPlan& plan, Profile& profile) const
	{
		Segments list;
		if (!memberSegments(plan, list))
		{
			return false;
		}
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
		Segments a;
		Segments b;
		if (!memberSegments(plan.first, a) || !memberSegments(plan.second, b))
		{
			return false;
		}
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
			const bool takeA = i < a.count && (k >= b.count || leftA <= leftB);
			const double step = takeA ? leftA : leftB;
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
