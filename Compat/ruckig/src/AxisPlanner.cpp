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
		using Shape = MemberPlan::Shape;

		double rampDistance(double t, double v, double a, double j)
		{
			return t * (v + t * (0.5 * a + t * j / 6.0));
		}

		// Golden-section search on [0, top] for a point where side * f > 0, given at most one
		// extremum of f inside and the values at both ends. Writes the point and its value;
		// false when the extremum does not reach that side. Once the bracket is narrow, the
		// parabola through the best point and its neighbours tells how much higher the
		// extremum can lie, and the search stops when even three times that stays short.
		template <typename Function>
		bool findOtherSide(Function&& f, double side, double top, double fLo, double fHi, double& x, double& fx)
		{
			constexpr double ratio = 0.6180339887498949;
			double lo = 0.0;
			double hi = top;
			fLo *= side;
			fHi *= side;
			// An extremum towards that side inside shows in the slopes at both ends.
			const double h = 1e-7 * top;
			if (!(side * f(h) > fLo) || !(side * f(top - h) > fHi))
			{
				return false;
			}
			double x1 = hi - ratio * (hi - lo);
			double x2 = lo + ratio * (hi - lo);
			double f1 = side * f(x1);
			double f2 = side * f(x2);
			for (int k = 0; k < 80; ++k)
			{
				if (f1 >= 0.0 || f2 >= 0.0)
				{
					// The point nearer the shallow end keeps the bracket free of the other root.
					x = f2 >= 0.0 ? x2 : x1;
					fx = side * (f2 >= 0.0 ? f2 : f1);
					return true;
				}
				if (!(hi - lo > 1e-12 * top))
				{
					break;
				}
				// The best point with its neighbours.
				const bool left = f1 > f2;
				const double a = left ? lo : x1;
				const double b = left ? x1 : x2;
				const double c = left ? x2 : hi;
				const double fa = left ? fLo : f1;
				const double fb = left ? f1 : f2;
				const double fc = left ? f2 : fHi;
				if (std::isfinite(fa) && std::isfinite(fc))
				{
					const double da = a - b;
					const double dc = c - b;
					const double det = da * dc * (da - dc);
					const double curvature = ((fa - fb) * dc - (fc - fb) * da) / det;
					const double slope = ((fc - fb) * da * da - (fa - fb) * dc * dc) / det;
					if (curvature < 0.0 && fb - 3.0 * slope * slope / (4.0 * curvature) < 0.0)
					{
						return false;
					}
				}
				if (left)
				{
					hi = x2;
					fHi = f2;
					x2 = x1;
					f2 = f1;
					x1 = hi - ratio * (hi - lo);
					f1 = side * f(x1);
				}
				else
				{
					lo = x1;
					fLo = f1;
					x1 = x2;
					f1 = f2;
					x2 = lo + ratio * (hi - lo);
					f2 = side * f(x2);
				}
			}
			return false;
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

	AxisRequest brakeToLimits(const AxisRequest& request, Brake& brake)
	{
		brake = Brake{};
		const double vMax = request.vMax;
		const double aMax = request.aMax;
		const double j = request.jMax;
		const double ramp = rampVelocity(request.v0, request.a0, j);
		const bool rampBeyond = std::abs(ramp) > vMax;
		const bool velocityBeyond = rampBeyond || std::abs(request.v0) > vMax;
		if (!velocityBeyond && std::abs(request.a0) <= aMax)
		{
			return request;
		}
		// Worked out for an excess in the positive direction, mirrored by s.
		double s = request.a0 > 0.0 ? 1.0 : -1.0;
		if (velocityBeyond)
		{
			s = rampBeyond ? (ramp > 0.0 ? 1.0 : -1.0) : (request.v0 > 0.0 ? 1.0 : -1.0);
		}
		const double v = s * request.v0;
		const double a = s * request.a0;
		double vEnd = 0.0;
		double aEnd = 0.0;
		std::size_t count = 0;
		auto add = [&](double duration, double jerk) {
			if (duration > 0.0)
			{
				brake.durations[count] = duration;
				brake.jerks[count] = s * jerk;
				++count;
				brake.duration += duration;
			}
		};
		if (!velocityBeyond)
		{
			// Only the acceleration is beyond: ramp it back; the ramp velocity stays put.
			add((a - aMax) / j, -j);
			aEnd = aMax;
			vEnd = v + (a * a - aMax * aMax) / (2.0 * j);
		}
		else
		{
			// Back within means |v| <= vMax and a release of the braking at full jerk that does
			// not carry the velocity past -vMax: v - a²/2j >= -vMax. Both hold only for braking
			// up to B = 2 sqrt(j vMax) at v = vMax, so the fastest return brakes at full jerk
			// (held at -aMax if need be) and eases off to -B just as the velocity reaches the
			// limit, unless it gets there before the braking passes -B.
			const double b = std::min(aMax, 2.0 * std::sqrt(j * vMax));
			double vNow = v;
			double aNow = a;
			const bool easedFirst = aNow < -aMax;
			if (easedFirst)
			{
				// Braking beyond its limit: eased back to it first (v - a²/2j stays put).
				add((-aMax - aNow) / j, j);
				vNow += (aMax * aMax - aNow * aNow) / (2.0 * j);
				aNow = -aMax;
			}
			const double crossingSquare = aNow * aNow + 2.0 * j * (vNow - vMax);
			vEnd = vMax;
			if (easedFirst && vNow <= vMax)
			{
				// That brought the velocity back too; only the braking beyond -B is eased.
				add((aMax - b) / j, j);
				vEnd = vNow + (b * b - aMax * aMax) / (2.0 * j);
				aEnd = -b;
			}
			else if (aNow > -b && crossingSquare <= b * b)
			{
				// Jerk down until v + a t - j t²/2 falls back to vMax (its later root).
				const double root = std::sqrt(std::max(crossingSquare, 0.0));
				add((aNow + root) / j, -j);
				aEnd = -root;
			}
			else
			{
				// Jerk down to the deepest braking d, then up to -B: the velocity shed is
				// (d² - a²)/2j + (d² - B²)/2j = v - vMax, so d² = (a² + 2j(v - vMax) + B²)/2.
				// Where d would pass -aMax, the braking is held there instead.
				const double dSquare = std::max(0.5 * (crossingSquare + b * b), aNow < 0.0 ? aNow * aNow : 0.0);
				if (dSquare <= aMax * aMax)
				{
					const double deepest = -std::sqrt(dSquare);
					add((aNow - deepest) / j, -j);
					add((-b - deepest) / j, j);
				}
				else
				{
					add((aNow + aMax) / j, -j);
					add((dSquare - aMax * aMax) / (j * aMax), 0.0);
					add((aMax - b) / j, j);
				}
				aEnd = -b;
			}
		}
		AxisRequest braked = request;
		double p = request.p0;
		double vNow = request.v0;
		double aNow = request.a0;
		for (std::size_t k = 0; k < count; ++k)
		{
			const double t = brake.durations[k];
			const double jerk = brake.jerks[k];
			p += rampDistance(t, vNow, aNow, jerk);
			vNow += t * (aNow + 0.5 * t * jerk);
			aNow += t * jerk;
		}
		braked.p0 = p;
		braked.v0 = s * vEnd;
		braked.a0 = s * aEnd;
		return braked;
	}

	AxisPlanner::AxisPlanner(const AxisRequest& request)
		: m_p0(request.p0)
		, m_v0(request.v0)
		, m_a0(request.a0)
		, m_r(brakeToLimits(request, m_brake))
		, m_distance(m_r.pf - m_r.p0)
		, m_headRamp(rampVelocity(m_r.v0, m_r.a0, m_r.jMax))
		, m_tailRamp(rampVelocity(m_r.vf, -m_r.af, m_r.jMax))
		, m_startWithinLimits(std::abs(m_r.a0) <= m_r.aMax * (1.0 + 1e-12) &&
							  std::abs(m_headRamp) <= m_r.vMax * (1.0 + 1e-12))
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

	double AxisPlanner::cruiseTimeSlope(const Cruise& m) const
	{
		// d(time)/d(target velocity) of a fastest change is 1 / its peak acceleration,
		// signed by the direction it runs; the peak is what its last ramp takes down.
		auto slope = [&](const VelocityChange& c) {
			const double peak = m_r.jMax * c.durations[2];
			return c.jerks[2] < 0.0 ? 1.0 / peak : -1.0 / peak;
		};
		return slope(m.head) + slope(m.tail);
	}

	double AxisPlanner::cruiseEdge(double l, double r, double fl, double fr, double duration, double tolerance) const
	{
		// The member time is monotone and concave on [l, r], so a tangent lies above it: a
		// Newton step from anywhere lands where the member fits into the duration, and from
		// there closes in on the edge. Bisection steps in where a step leaves the interval.
		double fitX = fl <= 0.0 ? l : r;
		double fitF = fl <= 0.0 ? fl : fr;
		double overX = fl <= 0.0 ? r : l;
		double x = overX;
		Cruise m;
		cruiseMember(x, m);
		for (int k = 0; k < 40 && -fitF > tolerance; ++k)
		{
			const double slope = cruiseTimeSlope(m);
			double next = x - (m.time - duration) / slope;
			const double low = std::min(fitX, overX);
			const double high = std::max(fitX, overX);
			if (!(next > low && next < high))
			{
				next = 0.5 * (fitX + overX);
			}
			if (next == fitX || next == overX)
			{
				break;
			}
			x = next;
			cruiseMember(x, m);
			const double f = m.time - duration;
			if (f <= 0.0)
			{
				fitX = x;
				fitF = f;
			}
			else
			{
				overX = x;
			}
		}
		return fitX;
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
		RootList list;
		findRoots(list, true);
		if (list.count == 0)
		{
			return false;
		}
		plan = list.roots[0].plan;
		duration = list.roots[0].time + m_brake.duration;
		return true;
	}

	void AxisPlanner::findRoots(RootList& list, bool fastestOnly) const
	{
		const double vMax = m_r.vMax;
		const double aMax = m_r.aMax;
		const double jMax = m_r.jMax;

		// Only the fastest is kept (in roots[0]) when that is all that is asked for.
		list.count = 0;
		double bestTime = infinity;
		auto consider = [&](const MemberPlan& candidate, double time) {
			if (fastestOnly)
			{
				if (time < bestTime)
				{
					bestTime = time;
					list.roots[0] = {candidate, time};
					list.count = 1;
				}
			}
			else if (list.count < list.roots.size())
			{
				list.roots[list.count++] = {candidate, time};
			}
		};

		// Cruise family. The distance d(vc) of the members without cruise has the slope
		// (positive part) + vc * dt/dvc, so it rises wherever vc and the slope of the member
		// time share their sign: between the marks below that holds or fails throughout,
		// and only where it fails can one sign change of d - target hide two roots. There
		// the distance is sampled more densely.
		const double m1 = clampVelocity(std::min(m_headRamp, m_tailRamp));
		const double m2 = clampVelocity(std::max(m_headRamp, m_tailRamp));
		const double xm = std::min(std::max(humpPeak(), m1), m2);
		std::array<double, 6> marks = {-vMax, m1, xm, m2, 0.0, vMax};
		std::sort(marks.begin(), marks.end());
		const std::size_t markCount =
			static_cast<std::size_t>(std::unique(marks.begin(), marks.end()) - marks.begin());
		const double headSpan = (aMax * aMax - 0.5 * m_r.a0 * m_r.a0) / jMax;
		const double tailSpan = (aMax * aMax - 0.5 * m_r.af * m_r.af) / jMax;
		const std::array<double, 6> extras = {
			m_r.v0 + headSpan, m_r.v0 - headSpan, m_r.vf + tailSpan, m_r.vf - tailSpan, m_r.v0, m_r.vf};
		auto risesThroughout = [&](double l, double r) {
			const double mid = 0.5 * (l + r);
			const bool timeRises = mid > m2 || (mid > m1 && mid < xm);
			return timeRises ? mid >= 0.0 : mid <= 0.0;
		};

		// d(vc) rises at vc * dt/dvc + (peak accelerations of both changes) / 2j.
		auto cruiseMiss = [&](double vc, double& slope) {
			Cruise m;
			cruiseMember(vc, m);
			slope = vc * cruiseTimeSlope(m) + 0.5 * (m.head.durations[2] + m.tail.durations[2]);
			return cruiseDistance(m) - m_distance;
		};
		const double rootTolerance = 4.0 * epsilon * (std::abs(m_distance) + vMax * (aMax / jMax + vMax / aMax));
		Cruise m;
		double previousV = 0.0;
		double previousF = 0.0;
		double previousTime = 0.0;
		bool started = false;
		// Sign changes are narrowed down only after the sampling, fastest first: between
		// the samples the member time is monotone or concave, so no root in a bracket is
		// faster than its faster end, and brackets that cannot beat the best are left alone.
		struct Pending
		{
			Bracket bracket;
			double fastest;
		};
		std::array<Pending, 24> pending{};
		std::size_t pendingCount = 0;
		auto sample = [&](double v, double f, double time) {
			if (f == 0.0)
			{
				consider({Shape::Cruise, v, 0.0}, time);
			}
			else if (started && previousF != 0.0 && (f < 0.0) != (previousF < 0.0) && pendingCount < pending.size())
			{
				pending[pendingCount++] = {{previousV, v, previousF, f}, std::min(previousTime, time)};
			}
			previousV = v;
			previousF = f;
			previousTime = time;
			started = true;
		};
		auto visit = [&](double v) {
			cruiseMember(v, m);
			sample(v, cruiseDistance(m) - m_distance, m.time);
		};

		// The marks first, with cruising at the velocity limit for as long as the remaining
		// distance needs: that often settles the fastest duration, and the stretches between
		// marks whose members are all slower are not sampled further.
		std::array<double, 6> markMiss{};
		std::array<double, 6> markTime{};
		for (const std::size_t k : {markCount - 1, std::size_t{0}})
		{
			cruiseMember(marks[k], m);
			markMiss[k] = cruiseDistance(m) - m_distance;
			markTime[k] = m.time;
		}
		// Where cruising at the velocity limit reaches the target, nothing is faster: the
		// fastest rise to the limit bounds the velocity of every motion from the start, the
		// fastest fall from it (run backwards) that of every motion into the target, and
		// the stretched member follows the lower of the two.
		if (fastestOnly && (markMiss[markCount - 1] <= 0.0 || markMiss[0] >= 0.0))
		{
			const bool ahead = markMiss[markCount - 1] <= 0.0;
			const std::size_t k = ahead ? markCount - 1 : 0;
			const double cruise = std::abs(markMiss[k]) / vMax;
			consider({Shape::Cruise, ahead ? vMax : -vMax, cruise}, markTime[k] + cruise);
			return;
		}
		for (std::size_t k = 1; k + 1 < markCount; ++k)
		{
			cruiseMember(marks[k], m);
			markMiss[k] = cruiseDistance(m) - m_distance;
			markTime[k] = m.time;
		}
		if (markMiss[markCount - 1] <= 0.0)
		{
			const double cruise = -markMiss[markCount - 1] / vMax;
			consider({Shape::Cruise, vMax, cruise}, markTime[markCount - 1] + cruise);
		}
		if (markMiss[0] >= 0.0)
		{
			const double cruise = markMiss[0] / vMax;
			consider({Shape::Cruise, -vMax, cruise}, markTime[0] + cruise);
		}

		sample(marks[0], markMiss[0], markTime[0]);
		for (std::size_t k = 0; k + 1 < markCount; ++k)
		{
			const double l = marks[k];
			const double r = marks[k + 1];
			const bool hopeless = fastestOnly && std::min(markTime[k], markTime[k + 1]) >= bestTime;
			if (!risesThroughout(l, r) && !hopeless)
			{
				std::array<double, 8> inner{};
				std::size_t innerCount = 0;
				for (const double x : extras)
				{
					if (x > l && x < r)
					{
						inner[innerCount++] = x;
					}
				}
				// Insertion sort: at most six values (std::sort here draws a false bounds warning).
				for (std::size_t i = 1; i < innerCount; ++i)
				{
					for (std::size_t j = i; j > 0 && inner[j] < inner[j - 1]; --j)
					{
						std::swap(inner[j], inner[j - 1]);
					}
				}
				double left = l;
				for (std::size_t i = 0; i <= innerCount; ++i)
				{
					const double right = i < innerCount ? inner[i] : r;
					visit(0.5 * (left + right));
					if (i < innerCount)
					{
						visit(right);
					}
					left = right;
				}
			}
			sample(r, markMiss[k + 1], markTime[k + 1]);
		}

		std::sort(pending.begin(), pending.begin() + pendingCount,
			[](const Pending& l, const Pending& r) { return l.fastest < r.fastest; });
		for (std::size_t k = 0; k < pendingCount; ++k)
		{
			if (fastestOnly && pending[k].fastest >= bestTime)
			{
				break;
			}
			const double root = newtonInBracket(cruiseMiss, pending[k].bracket, rootTolerance);
			consider({Shape::Cruise, root, 0.0}, cruiseTime(root));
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
				// The shallowest dip is the fastest member of its family: when even it is not
				// faster than the best so far, the family has nothing to offer.
				Dip shallow;
				Dip deep;
				if (!dipMember(shape, sign, top, shallow) || shallow.time >= bestTime ||
					!dipMember(shape, sign, 0.0, deep))
				{
					continue;
				}
				// The member time falls as the dip grows, so the fastest member is the root
				// nearest the shallow end. The distance has at most one extremum inside: where
				// both ends miss on the same side, the search for the extremum stops at the first
				// dip that misses on the other side, and the root lies between it and the shallow
				// end.
				const double missDeep = deep.distance - m_distance;
				const double missShallow = shallow.distance - m_distance;
				auto addRoot = [&](const Bracket& b) {
					const double root = narrowBracket(dipMiss, b).best();
					Dip d;
					if (dipMember(shape, sign, root, d))
					{
						consider({shape, 0.0, 0.0, root, sign}, d.time);
					}
				};
				if ((missDeep < 0.0) == (missShallow < 0.0) && missDeep != 0.0 && missShallow != 0.0)
				{
					const double side = missShallow < 0.0 ? 1.0 : -1.0;
					double other = 0.0;
					double missOther = 0.0;
					if (!findOtherSide(dipMiss, side, top, missDeep, missShallow, other, missOther))
					{
						continue;
					}
					addRoot({other, top, missOther, missShallow});
					if (!fastestOnly)
					{
						addRoot({0.0, other, missDeep, missOther});
					}
				}
				else
				{
					addRoot({0.0, top, missDeep, missShallow});
				}
			}
		}
	}

	bool AxisPlanner::planForDuration(double duration, FixedPlan* plan) const
	{
		// The members start where the brake ends.
		duration -= m_brake.duration;
		if (!(duration >= 0.0))
		{
			return false;
		}
		if (stretchedCruise(duration, plan))
		{
			return true;
		}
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
		// The member of velocity vc stretched to the duration by cruising, and its distance.
		auto stretched = [&](double vc, double& reach) {
			Cruise m;
			cruiseMember(vc, m);
			const double cruise = std::max(duration - m.time, 0.0);
			reach = cruiseDistance(m) + vc * cruise;
			return MemberPlan{Shape::Cruise, vc, cruise};
		};
		const double slack = 8.0 * epsilon * (std::abs(m_distance) + vMax * duration);

		// The edges of the velocity intervals are first found coarsely (always on the side
		// that fits the duration): a target well inside needs no more. Only when the target
		// lies outside are they resolved fully.
		const bool hump = m2 > m1;
		const double xm = hump ? std::min(std::max(humpPeak(), m1), m2) : m1;
		const double tm = hump ? cruiseTime(xm) : t1;
		const double tLo = t1 <= duration ? cruiseTime(lo) : 0.0;
		const double tHi = t2 <= duration ? cruiseTime(hi) : 0.0;
		bool approximated = true;
		for (const double coarse : {1e-3, 0.0})
		{
			if (!approximated || !(t1 <= duration || t2 <= duration))
			{
				break;
			}
			approximated = false;
			endCount = 0;
			auto edge = [&](double l, double r, double fl, double fr) {
				approximated = true;
				return cruiseEdge(l, r, fl, fr, duration, coarse > 0.0 ? coarse * duration : 4.0 * epsilon * duration);
			};
			auto leftEdge = [&]() { return tLo <= duration ? lo : edge(lo, m1, tLo - duration, t1 - duration); };
			auto rightEdge = [&]() { return tHi <= duration ? hi : edge(m2, hi, t2 - duration, tHi - duration); };

			struct Piece
			{
				double l;
				double r;
			};
			std::array<Piece, 2> pieces{};
			std::size_t pieceCount = 0;
			if (!hump || (tm <= duration && t1 <= duration && t2 <= duration))
			{
				pieces[pieceCount++] = {leftEdge(), rightEdge()};
			}
			else if (tm > duration)
			{
				if (t1 <= duration)
				{
					const double x1 = edge(m1, xm, t1 - duration, tm - duration);
					pieces[pieceCount++] = {leftEdge(), x1};
				}
				if (t2 <= duration)
				{
					const double x2 = edge(xm, m2, tm - duration, t2 - duration);
					pieces[pieceCount++] = {x2, rightEdge()};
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

			for (std::size_t k = 0; k < pieceCount; ++k)
			{
				const Piece& piece = pieces[k];
				double gl = 0.0;
				double gr = 0.0;
				const MemberPlan left = stretched(piece.l, gl);
				const MemberPlan right = piece.r > piece.l ? stretched(piece.r, gr) : left;
				if (!(piece.r > piece.l))
				{
					gr = gl;
				}
				ends[endCount++] = {left, gl};
				ends[endCount++] = {right, gr};
				if (m_distance >= gl - slack && m_distance <= gr + slack)
				{
					if (plan != nullptr)
					{
						MemberPlan chosen = left;
						if (m_distance >= gr)
						{
							chosen = right;
						}
						else if (m_distance > gl)
						{
							// The stretched distance rises with vc at the rate (peak accelerations
							// of both changes) / 2j + cruise time.
							auto miss = [&](double v, double& slope) {
								Cruise m;
								cruiseMember(v, m);
								const double cruise = std::max(duration - m.time, 0.0);
								slope = 0.5 * (m.head.durations[2] + m.tail.durations[2]) + cruise;
								return cruiseDistance(m) + v * cruise - m_distance;
							};
							const double vc = newtonInBracket(
								miss, {piece.l, piece.r, gl - m_distance, gr - m_distance}, slack);
							double g = 0.0;
							chosen = stretched(vc, g);
						}
						plan->first = chosen;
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

	double AxisPlanner::cruiseGuess(double duration) const
	{
		// A velocity change by dv (from zero acceleration, with a plateau) takes dv/a + a/j
		// and covers the mean velocity times that; stretched by cruising at vc, the motion
		// covers vc T - (dv0² + dvf²) / 2a - (dv0 + dvf) a / 2j, with dv0 = vc - v0 and
		// dvf = vc - vf for vc beyond both end velocities. Worked out for a target ahead
		// and mirrored otherwise.
		const double s = m_distance >= 0.0 ? 1.0 : -1.0;
		const double v0 = s * m_r.v0;
		const double vf = s * m_r.vf;
		const double a = m_r.aMax;
		const double b = duration + (v0 + vf) / a - a / m_r.jMax;
		const double c = (v0 * v0 + vf * vf) / (2.0 * a) - 0.5 * a * (v0 + vf) / m_r.jMax + s * m_distance;
		const double discriminant = b * b - 4.0 * c / a;
		if (!(discriminant >= 0.0))
		{
			return m_distance / std::max(duration, 1e-300);
		}
		return s * 0.5 * a * (b - std::sqrt(discriminant));
	}

	bool AxisPlanner::planQuickly(double duration, FixedPlan* plan) const
	{
		duration -= m_brake.duration;
		return duration >= 0.0 && stretchedCruise(duration, plan);
	}

	bool AxisPlanner::stretchedCruise(double duration, FixedPlan* plan) const
	{
		// Most targets of a synchronised axis lie well inside what the cruise members cover:
		// Newton's method on the stretched distance g(vc), which rises at (peak
		// accelerations of both changes) / 2j + cruise time, from the mean velocity. A step
		// to a member that does not fit into the duration is shortened; where that does not
		// help, the full search decides.
		const double slack = 8.0 * epsilon * (std::abs(m_distance) + m_r.vMax * duration);
		double vc = clampVelocity(cruiseGuess(duration));
		double step = 0.0;
		Cruise m;
		for (int k = 0; k < 12; ++k)
		{
			cruiseMember(vc, m);
			if (m.time > duration)
			{
				if (step == 0.0)
				{
					return false;
				}
				step *= 0.5;
				vc += step;
				continue;
			}
			const double cruise = duration - m.time;
			const double miss = cruiseDistance(m) + vc * cruise - m_distance;
			if (std::abs(miss) <= slack)
			{
				if (plan != nullptr)
				{
					m_lastCruiseVelocity = vc;
					m_lastCruise = m;
					plan->first = {Shape::Cruise, vc, cruise};
					plan->blended = false;
					plan->weight = 1.0;
				}
				return true;
			}
			const double slope = 0.5 * (m.head.durations[2] + m.tail.durations[2]) + cruise;
			if (!(slope > 0.0))
			{
				return false;
			}
			const double next = clampVelocity(vc - miss / slope);
			if (next == vc)
			{
				return false;
			}
			step = vc - next; // undone in halves if the member does not fit
			vc = next;
		}
		return false;
	}

	double AxisPlanner::nextFeasibleDuration(double duration, FixedPlan* plan) const
	{
		// Feasibility changes only where a member reaches the target exactly: the gap that
		// holds `duration` ends at the next such duration at which the axis can be planned.
		RootList list;
		findRoots(list, false);
		std::array<double, 32> later{};
		std::size_t laterCount = 0;
		for (std::size_t k = 0; k < list.count; ++k)
		{
			const double t = list.roots[k].time + m_brake.duration;
			if (t > duration)
			{
				later[laterCount++] = t;
			}
		}
		std::sort(later.begin(), later.begin() + laterCount);
		for (std::size_t k = 0; k < laterCount; ++k)
		{
			// The edge itself is resolved to rounding: allow for a few parts in 1e12.
			for (const double t : {later[k], later[k] * (1.0 + 1e-12), later[k] * (1.0 + 1e-11)})
			{
				if (planForDuration(t, plan))
				{
					return t;
				}
			}
		}
		const double found = searchFeasibleDuration(duration);
		if (plan != nullptr && found < infinity)
		{
			planForDuration(found, plan);
		}
		return found;
	}

	double AxisPlanner::searchFeasibleDuration(double duration) const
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
		// A duration a few parts in 1e10 longer than the shortest feasible one costs nothing
		// that matters and halves the search.
		for (int k = 0; k < 80 && feasible - infeasible > 1e-10 * feasible; ++k)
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
			if (plan.vc == m_lastCruiseVelocity)
			{
				m = m_lastCruise;
			}
			else
			{
				cruiseMember(plan.vc, m);
			}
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

	void AxisPlanner::startProfile(Profile& profile) const
	{
		profile.reset(m_p0, m_v0, m_a0);
		for (std::size_t k = 0; k < m_brake.durations.size(); ++k)
		{
			profile.append(m_brake.durations[k], m_brake.jerks[k]);
		}
	}

	bool AxisPlanner::build(const MemberPlan& plan, Profile& profile) const
	{
		Segments list;
		if (!memberSegments(plan, list))
		{
			return false;
		}
		startProfile(profile);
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

		startProfile(profile);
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
