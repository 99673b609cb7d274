#pragma once
// One axis moving with its acceleration ramped within a jerk limit.

#include <memory>
#include <optional>

namespace Vantorel::Robotics
{
	/// The motion of one axis (a joint, a distance along a path, an angle) whose acceleration
	/// changes no faster than a jerk limit, planned once and then read at any time since its
	/// start. Before the start it gives the start state, after its end the end state.
	///
	/// Copyable; pure reads, so one profile may be read from several threads.
	class JerkLimitedProfile
	{
	public:
		/// Rest to rest from `from` to `to` in the shortest time within `velocity`,
		/// `acceleration` and `jerk` (all positive). Empty when the limits are not finite positive
		/// numbers or no motion can be planned.
		static std::optional<JerkLimitedProfile> restToRest(double from, double to, double velocity, double acceleration, double jerk);
		/// Brings an axis at `position` moving with `velocity` and `acceleration` to rest as soon
		/// as the limits allow: the acceleration turns against the velocity at the jerk limit,
		/// braking no harder than `acceleration`. Empty as above.
		static std::optional<JerkLimitedProfile> toRest(double position, double velocity, double acceleration, double maxAcceleration, double jerk);

		JerkLimitedProfile(const JerkLimitedProfile& other);
		JerkLimitedProfile& operator=(const JerkLimitedProfile& other);
		~JerkLimitedProfile();

		/// Seconds from the start to rest.
		double duration() const;
		double position(double t) const;
		double velocity(double t) const;
		double acceleration(double t) const;

	private:
		struct Plan;
		explicit JerkLimitedProfile(std::unique_ptr<Plan> plan);
		std::unique_ptr<Plan> m_plan;
	};
}
