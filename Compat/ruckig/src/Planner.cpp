#include "AxisPlanner.h"
#include "VelocityChange.h"

#include <ruckig/planner.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

namespace ruckig::detail
{
	namespace
	{
		// The bound the real library sets, so that callers see the same refusals: longer
		// trajectories lose the time resolution that following them at control rate needs.
		constexpr double longestDuration = 7.6e3;
		// Rounding allowed when comparing target states with the limits.
		constexpr double limitSlack = 1e-12;
		// Relative deviation up to which vectors count as parallel for phase synchronisation.
		constexpr double parallelSlack = 1e-13;

		bool finite(double x) { return std::isfinite(x); }

		bool validLimit(double x) { return finite(x) && x > 0.0; }

		bool validAxis(const AxisRequest& r, ControlInterface controlInterface)
		{
			if (!finite(r.p0) || !finite(r.v0) || !finite(r.a0) || !finite(r.pf) || !finite(r.vf) || !finite(r.af))
			{
				return false;
			}
			if (!validLimit(r.vMax) || !validLimit(r.aMax) || !validLimit(r.jMax))
			{
				return false;
			}
			if (std::abs(r.af) > r.aMax * (1.0 + limitSlack))
			{
				return false;
			}
			if (controlInterface == ControlInterface::Velocity)
			{
				return true;
			}
			// The target must be reachable from within the velocity limit: arriving with
			// acceleration af means having come from the velocity vf - af|af|/2j at least.
			const double vSlack = r.vMax * (1.0 + limitSlack);
			return std::abs(r.vf) <= vSlack && std::abs(rampVelocity(r.vf, -r.af, r.jMax)) <= vSlack;
		}

		bool startWithinLimits(const AxisRequest& r)
		{
			return std::abs(r.v0) <= r.vMax && std::abs(r.a0) <= r.aMax &&
				   std::abs(rampVelocity(r.v0, r.a0, r.jMax)) <= r.vMax;
		}

		Result checkedDuration(double duration)
		{
			return (finite(duration) && duration <= longestDuration) ? Result::Working
																	 : Result::ErrorTrajectoryDuration;
		}

		// Phase synchronisation: when distance, velocities and accelerations of start and
		// target all point along one direction u, every axis follows u_i * s(t) for one
		// scalar motion s whose limits are the tightest of limit_i / |u_i|.
		struct Direction
		{
			std::array<double, maxAxes> u{};
			std::size_t lead = 0; // axis with |u| = 1
		};

		template <typename Component>
		bool parallelTo(const Direction& d, std::size_t n, Component&& component, double& scale)
		{
			scale = component(d.lead);
			double size = 0.0;
			for (std::size_t i = 0; i < n; ++i)
			{
				size = std::max(size, std::abs(component(i)));
			}
			for (std::size_t i = 0; i < n; ++i)
			{
				if (std::abs(component(i) - scale * d.u[i]) > parallelSlack * size)
				{
					return false;
				}
			}
			return true;
		}

		// The scalar motion s(t) of phase synchronisation and its direction, where start and
		// target allow one.
		bool phaseShape(const AxisRequest* axes, std::size_t n, ControlInterface controlInterface, Direction& d,
			Profile& shape, bool& oneLimitingAxis)
		{
			oneLimitingAxis = false;
			using Getter = double (*)(const AxisRequest&);
			const std::array<Getter, 5> components = {
				[](const AxisRequest& r) { return r.pf - r.p0; },
				[](const AxisRequest& r) { return r.v0; },
				[](const AxisRequest& r) { return r.vf; },
				[](const AxisRequest& r) { return r.a0; },
				[](const AxisRequest& r) { return r.af; },
			};
			const std::size_t first = controlInterface == ControlInterface::Position ? 0 : 1;

			bool found = false;
			for (std::size_t c = first; c < components.size() && !found; ++c)
			{
				double largest = 0.0;
				for (std::size_t i = 0; i < n; ++i)
				{
					const double x = components[c](axes[i]);
					if (std::abs(x) > largest)
					{
						largest = std::abs(x);
						d.lead = i;
					}
				}
				if (largest > 0.0)
				{
					const double leadValue = components[c](axes[d.lead]);
					for (std::size_t i = 0; i < n; ++i)
					{
						d.u[i] = components[c](axes[i]) / leadValue;
					}
					d.u[d.lead] = 1.0;
					found = true;
				}
			}
			if (!found)
			{
				return false;
			}

			std::array<double, 5> scales{};
			for (std::size_t c = first; c < components.size(); ++c)
			{
				auto component = [&](std::size_t i) { return components[c](axes[i]); };
				if (!parallelTo(d, n, component, scales[c]))
				{
					return false;
				}
			}

			AxisRequest scalar;
			scalar.p0 = 0.0;
			scalar.pf = scales[0];
			scalar.v0 = scales[1];
			scalar.vf = scales[2];
			scalar.a0 = scales[3];
			scalar.af = scales[4];
			scalar.vMax = scalar.aMax = scalar.jMax = std::numeric_limits<double>::infinity();
			std::array<std::size_t, 3> tightest{};
			for (std::size_t i = 0; i < n; ++i)
			{
				const double size = std::abs(d.u[i]);
				if (size > 0.0)
				{
					auto tighten = [&](double& limit, double candidate, std::size_t which) {
						if (candidate < limit)
						{
							limit = candidate;
							tightest[which] = i;
						}
					};
					tighten(scalar.vMax, axes[i].vMax / size, 0);
					tighten(scalar.aMax, axes[i].aMax / size, 1);
					tighten(scalar.jMax, axes[i].jMax / size, 2);
				}
			}
			// All three from one axis: the line is exactly as fast as that axis alone, so no
			// synchronised motion can be faster.
			oneLimitingAxis = tightest[0] == tightest[1] && tightest[1] == tightest[2];
			// Scaling the limits must not turn a start within the limits into one beyond
			// them (the tightest velocity and jerk may come from different axes).
			if (!validAxis(scalar, controlInterface) || !startWithinLimits(scalar))
			{
				return false;
			}

			if (controlInterface == ControlInterface::Position)
			{
				const AxisPlanner planner(scalar);
				MemberPlan plan;
				double t = 0.0;
				if (!planner.minimumDuration(plan, t) || !planner.build(plan, shape))
				{
					return false;
				}
			}
			else
			{
				VelocityChange change;
				if (!computeVelocityChange(scalar.v0, scalar.a0, scalar.vf, scalar.af, scalar.aMax, scalar.jMax, change))
				{
					return false;
				}
				shape.reset(0.0, scalar.v0, scalar.a0);
				for (int k = 0; k < 3; ++k)
				{
					shape.append(change.durations[k], change.jerks[k]);
				}
			}

			return true;
		}

		// Every axis follows u_i * s(t).
		void writePhase(const AxisRequest* axes, std::size_t n, ControlInterface controlInterface, const Direction& d,
			const Profile& shape, Profile* profiles, double& duration)
		{
			for (std::size_t back = 0; back < n; ++back)
			{
				const AxisRequest& r = axes[back];
				Profile axis;
				axis.reset(r.p0, r.v0, r.a0);
				for (std::size_t k = 0; k < shape.segment_count(); ++k)
				{
					axis.append(shape.segment_duration(k), d.u[back] * shape.segment_jerk(k));
				}
				if (controlInterface == ControlInterface::Position)
				{
					axis.finish(r.pf, r.vf, r.af);
				}
				else
				{
					double p;
					double v;
					double a;
					axis.integrated_end(p, v, a);
					axis.finish(p, r.vf, r.af);
				}
				profiles[back] = axis;
			}
			duration = profiles[0].duration();
			for (std::size_t i = 1; i < n; ++i)
			{
				duration = std::max(duration, profiles[i].duration());
			}
		}

		Result planVelocity(const AxisRequest* axes, std::size_t n, Profile* profiles, double& duration)
		{
			duration = 0.0;
			for (std::size_t i = 0; i < n; ++i)
			{
				const AxisRequest& r = axes[i];
				VelocityChange change;
				if (!computeVelocityChange(r.v0, r.a0, r.vf, r.af, r.aMax, r.jMax, change))
				{
					return Result::ErrorExecutionTimeCalculation;
				}
				Profile& profile = profiles[i];
				profile.reset(r.p0, r.v0, r.a0);
				for (int k = 0; k < 3; ++k)
				{
					profile.append(change.durations[k], change.jerks[k]);
				}
				double p;
				double v;
				double a;
				profile.integrated_end(p, v, a);
				profile.finish(p, r.vf, r.af);
				duration = std::max(duration, profile.duration());
			}
			return checkedDuration(duration);
		}

		// Duration of the symmetric seven-segment motion between states at rest: a guess at
		// which axis will be the slowest.
		double restToRestDuration(double distance, double vMax, double aMax, double jMax)
		{
			if (!(distance > 0.0))
			{
				return 0.0;
			}
			const double rampUp = vMax * jMax >= aMax * aMax ? aMax / jMax + vMax / aMax : 2.0 * std::sqrt(vMax / jMax);
			if (distance >= vMax * rampUp)
			{
				return distance / vMax + rampUp;
			}
			const double jerkTime = aMax / jMax;
			if (distance >= 2.0 * aMax * jerkTime * jerkTime)
			{
				return jerkTime + 2.0 * std::sqrt(0.25 * jerkTime * jerkTime + distance / aMax);
			}
			return 4.0 * std::cbrt(distance / (2.0 * jMax));
		}

		// Stopping from the start, moving at rest to rest over the distance that leaves,
		// and starting into the target velocity; the stops at full acceleration.
		double roughDuration(const AxisRequest& r)
		{
			const double v0 = rampVelocity(r.v0, r.a0, r.jMax);
			const double vf = rampVelocity(r.vf, -r.af, r.jMax);
			const double stop = v0 * std::abs(v0) / (2.0 * r.aMax);
			const double start = vf * std::abs(vf) / (2.0 * r.aMax);
			return restToRestDuration(std::abs(r.pf - r.p0 - stop - start), r.vMax, r.aMax, r.jMax) +
				   (std::abs(v0) + std::abs(vf)) / r.aMax;
		}

		// `enough`: where the common duration reaches it (a straight line of that duration
		// is at hand), planning stops early with `reached` set.
		Result planPosition(const AxisRequest* axes, std::size_t n, Synchronization synchronization, Profile* profiles,
			double& duration, double enough, bool& reached)
		{
			reached = false;
			// One planner per axis, built in place (no default construction of all 64).
			alignas(AxisPlanner) unsigned char storage[maxAxes * sizeof(AxisPlanner)];
			AxisPlanner* planners = reinterpret_cast<AxisPlanner*>(storage);
			for (std::size_t i = 0; i < n; ++i)
			{
				new (&planners[i]) AxisPlanner(axes[i]);
			}
			static_assert(std::is_trivially_destructible<AxisPlanner>::value, "planners are not destroyed");

			std::array<MemberPlan, maxAxes> fastest;
			std::array<double, maxAxes> minimum{};
			std::array<bool, maxAxes> known{};
			auto computeMinimum = [&](std::size_t i) {
				known[i] = true;
				return planners[i].minimumDuration(fastest[i], minimum[i]);
			};

			// Without synchronisation only axes that come to rest at their target finish on
			// their own: one that arrives moving would leave its target (and possibly its
			// limits) while waiting for the others. The rest are stretched to a common
			// duration; where an axis cannot take exactly that long, the duration grows to
			// the next one all axes can take.
			std::array<bool, maxAxes> independent{};
			std::array<double, maxAxes> rough{}; // independent axes come last
			double common = 0.0;
			std::size_t guess = n;
			double guessDuration = -1.0;
			for (std::size_t i = 0; i < n; ++i)
			{
				const bool restsAtTarget = axes[i].vf == 0.0 && axes[i].af == 0.0;
				independent[i] =
					planners[i].isIdle() || (synchronization == Synchronization::None && restsAtTarget);
				if (independent[i])
				{
					if (!computeMinimum(i))
					{
						return Result::ErrorExecutionTimeCalculation;
					}
					common = std::max(common, minimum[i]);
				}
				else
				{
					rough[i] = roughDuration(axes[i]);
					if (rough[i] > guessDuration)
					{
						guessDuration = rough[i];
						guess = i;
					}
				}
			}
			// The fastest duration is computed first for the axis that looks slowest; the
			// others are tried at the common duration straight away, and only one that does
			// not make it has its own fastest duration computed.
			if (guess < n)
			{
				if (!computeMinimum(guess))
				{
					return Result::ErrorExecutionTimeCalculation;
				}
				common = std::max(common, minimum[guess]);
			}

			if (common >= enough)
			{
				reached = true;
				return Result::Working;
			}

			std::array<FixedPlan, maxAxes> plans;
			std::array<bool, maxAxes> atFastest{};
			// The duration each plan was made for (0: none yet).
			std::array<double, maxAxes> plannedFor{};
			// Axes that look slower are tried first, so that the common duration settles early.
			std::array<std::size_t, maxAxes> order{};
			for (std::size_t i = 0; i < n; ++i)
			{
				order[i] = i;
			}
			std::sort(order.begin(), order.begin() + n, [&](std::size_t l, std::size_t r) { return rough[l] > rough[r]; });
			// Each pass goes on at the raised duration when an axis cannot take the common one;
			// the axes planned before are planned again in the next pass.
			for (int pass = 0; pass < 64; ++pass)
			{
				if (checkedDuration(common) != Result::Working)
				{
					return Result::ErrorTrajectoryDuration;
				}
				bool settled = true;
				for (std::size_t k = 0; k < n; ++k)
				{
					const std::size_t i = order[k];
					atFastest[i] = independent[i] || (known[i] && common - minimum[i] <= 1e-12 * common);
					if (atFastest[i] || plannedFor[i] == common)
					{
						continue;
					}
					const AxisPlanner& planner = planners[i];
					// An axis whose fastest duration is not known yet and that the quick plan
					// does not fit is most likely slower than the common duration: its fastest
					// duration comes first, and the full planning only where it is not.
					if (known[i] ? planner.planForDuration(common, &plans[i]) : planner.planQuickly(common, &plans[i]))
					{
						plannedFor[i] = common;
						continue;
					}
					if (!known[i])
					{
						if (!computeMinimum(i))
						{
							return Result::ErrorExecutionTimeCalculation;
						}
						if (minimum[i] > common || common - minimum[i] <= 1e-12 * common)
						{
							settled = settled && !(minimum[i] > common);
							common = std::max(common, minimum[i]);
							atFastest[i] = true;
							continue;
						}
						if (planner.planForDuration(common, &plans[i]))
						{
							plannedFor[i] = common;
							continue;
						}
					}
					settled = false;
					const double next = planner.nextFeasibleDuration(common, &plans[i]);
					if (!(next > common) || !(next < std::numeric_limits<double>::infinity()))
					{
						return Result::ErrorSynchronizationCalculation;
					}
					common = next;
					plannedFor[i] = common;
				}
				if (settled)
				{
					for (std::size_t i = 0; i < n; ++i)
					{
						const AxisPlanner& planner = planners[i];
						const bool built =
							atFastest[i] ? planner.build(fastest[i], profiles[i]) : planner.build(plans[i], profiles[i]);
						if (!built)
						{
							return Result::ErrorSynchronizationCalculation;
						}
					}
					duration = common;
					for (std::size_t i = 0; i < n; ++i)
					{
						duration = std::max(duration, profiles[i].duration());
					}
					return Result::Working;
				}
			}
			return Result::ErrorSynchronizationCalculation;
		}
	}

	Result planTrajectory(const AxisRequest* axes, std::size_t n, ControlInterface controlInterface,
		Synchronization synchronization, Profile* profiles, double& duration)
	{
		if (n == 0 || n > maxAxes)
		{
			return Result::ErrorInvalidInput;
		}
		for (std::size_t i = 0; i < n; ++i)
		{
			if (!validAxis(axes[i], controlInterface))
			{
				return Result::ErrorInvalidInput;
			}
		}
		duration = 0.0;
		// Phase synchronisation takes the tightest of the scaled limits, which may come from
		// different axes and make the straight line slower than the time-synchronised
		// motion: then the latter is taken instead.
		Direction direction;
		Profile shape;
		bool oneLimitingAxis = false;
		const bool phase = synchronization == Synchronization::Phase && n > 1 &&
						   phaseShape(axes, n, controlInterface, direction, shape, oneLimitingAxis);
		if (phase && oneLimitingAxis)
		{
			writePhase(axes, n, controlInterface, direction, shape, profiles, duration);
			return checkedDuration(duration);
		}
		bool lineIsFastest = false;
		const Result result = controlInterface == ControlInterface::Velocity
								  ? planVelocity(axes, n, profiles, duration)
								  : planPosition(axes, n, synchronization, profiles, duration,
										phase ? shape.duration() * (1.0 - 1e-12) : std::numeric_limits<double>::infinity(),
										lineIsFastest);
		if (phase && (lineIsFastest || result != Result::Working || shape.duration() <= duration * (1.0 + 1e-12)))
		{
			writePhase(axes, n, controlInterface, direction, shape, profiles, duration);
			return checkedDuration(duration);
		}
		return result;
	}
}
