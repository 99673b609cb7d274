/*
 * Runs motion callbacks against a simulated arm, cycle by cycle, and reports failures as
 * exceptions. A Robot finds its arm by address and works on the arm's engine, whose mutex guards
 * the shared state; methods ending in Locked expect the caller to hold it. Each cycle delivers a
 * state, calls the callback without the lock, checks and shapes the command, tests it against the
 * limits, and asks for the next tick. A busy flag admits one control or read at a time. The
 * setters record their call and then take the lock, and stop() leaves a request for the loop.
 */
#include "franka/robot.h"

#include "franka/exception.h"
#include "franka/log.h"
#include "command_shaping.h"
#include "simulated_panda_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace franka
{
	using simulation::SimulatedPanda;

	namespace
	{
		template <std::size_t N>
		std::vector<double> values(const std::array<double, N>& a)
		{
			return std::vector<double>(a.begin(), a.end());
		}

		/// Whether `value` exceeds `limit`, with room for the rounding of finite differences.
		bool exceeds(double value, double limit) { return !(std::abs(value) <= limit * (1.0 + 1e-9) + 1e-9); }

		/// How far the first command of a motion may lie from the current state.
		constexpr double kStartTolerance = 1e-6;

		/// The derivatives of a commanded signal, from one received command to the next, as
		/// divided differences over the times the commands belong to: the velocity between two
		/// commands holds halfway between them, the acceleration halfway between two such
		/// velocities. With a command every cycle these are the one-cycle differences; across
		/// lost commands a smooth signal keeps its derivatives, and a jump in it shows as one.
		template <int Rows>
		struct Derivatives
		{
			using Vector = Eigen::Matrix<double, Rows, 1>;
			// All three start at zero because a motion starts from rest, so the first change
			// already counts as an acceleration and a jerk.
			Vector velocity = Vector::Zero();
			Vector acceleration = Vector::Zero();
			Vector jerk = Vector::Zero();
			/// Seconds between the last two commands, and between the last two velocities.
			double interval = detail::kControlCycle;
			double velocitySpacing = detail::kControlCycle;

			/// The derivatives after a change by `delta` over `dt` seconds.
			Derivatives next(const Vector& delta, double dt) const
			{
				// Works on a copy and leaves this object alone, so the caller can test the result
				// and drop it when the command is refused. dt must be above zero.
				Derivatives d;
				d.interval = dt;
				// The two velocities hold at the middle of their intervals, so they lie half of
				// each apart: after 0.001 s and then 0.003 s that is 0.002 s.
				d.velocitySpacing = 0.5 * (interval + dt);
				d.velocity = delta / dt;
				d.acceleration = (d.velocity - velocity) / d.velocitySpacing;
				// From rest, with all times at 0.001 s, a step of 0.00001 rad gives velocity 0.01,
				// acceleration 10 and jerk 10000. That is within joint 1's acceleration limit of
				// 15 but over its jerk limit of 7500.
				d.jerk = (d.acceleration - acceleration) / (0.5 * (velocitySpacing + d.velocitySpacing));
				return d;
			}
		};

		/// The log of the last cycles, kept in room made when the control loop starts.
		class RecordRing
		{
		public:
			explicit RecordRing(size_t size) : m_records(size) {}
			/// The slot for the next record; it replaces the oldest once the ring is full.
			Record& next()
			{
				// Without slots the remainder below would divide by zero. The record handed out
				// instead is overwritten each time and does not show up in inOrder().
				if (m_records.empty())
					return m_unkept;
				// The slot still holds the old record after a full turn, so the caller must
				// overwrite what it wants to rely on.
				Record& slot = m_records[m_next];
				m_next = (m_next + 1) % m_records.size();
				m_count = std::min(m_count + 1, m_records.size());
				return slot;
			}
			/// Oldest first.
			std::vector<Record> inOrder() const
			{
				std::vector<Record> records;
				records.reserve(m_count);
				if (m_count == 0)
					return records;
				// With 4 slots and 6 records written, m_next is 2 and m_count is 4, so the oldest
				// is at (2 + 4 − 4) % 4 = 2. After 3 records it is at (3 + 4 − 3) % 4 = 0. Adding
				// the size before subtracting keeps the unsigned value from wrapping.
				const size_t first = (m_next + m_records.size() - m_count) % m_records.size();
				for (size_t i = 0; i < m_count; ++i)
					records.push_back(m_records[(first + i) % m_records.size()]);
				return records;
			}

		private:
			std::vector<Record> m_records;
			/// Where the records go when none are kept.
			Record m_unkept;
			size_t m_next = 0;
			size_t m_count = 0;
		};

		/// The most violations one command can cause.
		constexpr std::size_t kMaxViolations = 4;

		/// Why a command was refused: the error flag and its name.
		struct Violation
		{
			bool Errors::*flag;
			const char* name;
		};

		/// The violations of one command, without allocating.
		class Violations
		{
		public:
			Violations() = default;
			Violations(std::initializer_list<Violation> list)
			{
				for (const Violation& v : list)
					push_back(v);
			}
			void push_back(const Violation& v)
			{
				// Four places suffice for moveJointsLocked, the largest source: one position
				// violation and one each for velocity, acceleration and jerk. A further entry
				// would be dropped, so a new kind of check needs a larger kMaxViolations.
				if (m_size < kMaxViolations)
					m_items[m_size++] = v;
			}
			bool empty() const { return m_size == 0; }
			const Violation* begin() const { return m_items.data(); }
			const Violation* end() const { return m_items.data() + m_size; }

		private:
			std::array<Violation, kMaxViolations> m_items{};
			std::size_t m_size = 0;
		};

		bool allFinite(const double* values, std::size_t n)
		{
			return std::all_of(values, values + n, [](double v) { return std::isfinite(v); });
		}

		/// Whether `m` (column by column) is a rigid transform: bottom row 0 0 0 1 and an
		/// orthonormal, right-handed rotation, to the tolerance a robot's rounding needs.
		bool isHomogeneousTransformation(const std::array<double, 16>& m)
		{
			constexpr double kTolerance = 1e-5;
			// Stored by columns, the bottom row sits at indices 3, 7, 11 and 15. A matrix passed
			// by rows has its translation in the first three of these, so an x of 0.3 m is caught
			// here. The values must be finite, which invalidCommand checks first.
			if (std::abs(m[3]) > kTolerance || std::abs(m[7]) > kTolerance || std::abs(m[11]) > kTolerance || std::abs(m[15] - 1.0) > kTolerance)
				return false;
			const Eigen::Map<const Eigen::Matrix4d> matrix(m.data());
			const Eigen::Matrix3d rotation = matrix.topLeftCorner<3, 3>();
			// A mirrored matrix also passes the orthonormality test, with determinant −1, so the
			// determinant has to be checked as well.
			return (rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <= kTolerance
				&& std::abs(rotation.determinant() - 1.0) <= kTolerance;
		}

		/// Why the library refuses to send a command; null when it sends it.
		const char* invalidCommand(const JointPositions& command)
		{
			return allFinite(command.q.data(), 7) ? nullptr : "Commanding value is infinite or NaN.";
		}

		const char* invalidCommand(const CartesianPose& command)
		{
			// Comes first because comparisons with NaN are false, which would let it slip through
			// the bottom row test.
			if (!allFinite(command.O_T_EE.data(), 16))
				return "Commanding value is infinite or NaN.";
			if (!isHomogeneousTransformation(command.O_T_EE))
				return "libfranka: Attempt to set invalid transformation in motion generator. Has to be column major!";
			// The sign is compared exactly, so 0.999 is refused. An elbow of two zeros counts as
			// not given and skips the check.
			if (command.hasElbow() && (!allFinite(command.elbow.data(), 2) || (command.elbow[1] != 1.0 && command.elbow[1] != -1.0)))
				return "Invalid elbow configuration given! Only +1 or -1 are allowed for the sign of the 4th joint.";
			return nullptr;
		}

		/// The command as the library sends it: filtered against the last desired positions
		/// when `cutoff` is below the maximum, then rate-limited when `limitRate` is set;
		/// `interval` seconds after the state.
		JointPositions shaped(const JointPositions& command, const RobotState& state, bool limitRate, double cutoff, double interval)
		{
			// A copy, so that fields the shaping does not touch, such as motion_finished, reach
			// the arm unchanged.
			JointPositions sent = command;
			if (cutoff < kMaxCutoffFrequency)
				for (std::size_t i = 0; i < 7; ++i)
					sent.q[i] = detail::lowpassFilter(sent.q[i], state.q_d[i], cutoff, interval);
			// Runs after the filter, so that what is sent is the limiter's own result and nothing
			// alters it afterwards.
			if (limitRate)
				sent.q = detail::toArray(detail::limitJointRate(
					detail::toVector(sent.q), detail::toVector(state.q_d), detail::toVector(state.dq_d), detail::toVector(state.ddq_d), interval));
			return sent;
		}

		/// As for joint positions, against the last commanded pose and its twist.
		CartesianPose shaped(const CartesianPose& command, const RobotState& state, bool limitRate, double cutoff, double interval)
		{
			CartesianPose sent = command;
			Eigen::Isometry3d pose = detail::toIsometry(command.O_T_EE);
			// Both steps measure against the last commanded pose, not the measured one.
			const Eigen::Isometry3d last = detail::toIsometry(state.O_T_EE_c);
			if (cutoff < kMaxCutoffFrequency)
				pose = detail::lowpassFilter(pose, last, cutoff, interval);
			if (limitRate)
				pose = detail::limitPoseRate(pose, last, detail::Vector6(state.O_dP_EE_c.data()), detail::Vector6(state.O_ddP_EE_c.data()), interval);
			sent.O_T_EE = detail::toArray(pose);
			return sent;
		}
	}

	// Robot holds this through a pointer, so moving a Robot leaves the Impl in place. The busy
	// guard and the engine reference therefore stay valid, and the atomic flag need not be
	// movable.
	class Robot::Impl
	{
	public:
		Impl(std::shared_ptr<SimulatedPanda> arm_, SimulatedPanda::Engine& engine_, size_t logSize_, uint64_t connection_, RealtimeConfig realtime_)
			: arm(std::move(arm_)), engine(engine_), logSize(logSize_), connection(connection_), realtime(realtime_)
		{
		}

		/// Marks the robot busy with one of read, readOnce and control for the guard's life.
		class Busy
		{
		public:
			explicit Busy(Impl& impl) : m_impl(impl)
			{
				// exchange sets the flag and returns its old value in one step, so of two threads
				// starting together only one sees false. When this throws, the guard was not fully
				// constructed and its destructor does not run, which leaves the flag set for the
				// operation that owns it.
				if (m_impl.busy.exchange(true))
					throw InvalidOperationException("libfranka: Cannot perform this operation while another control or read operation is running.");
			}
			~Busy() { m_impl.busy.store(false); }
			Busy(const Busy&) = delete;
			Busy& operator=(const Busy&) = delete;

		private:
			Impl& m_impl;
		};

		template <typename Command>
		void control(const std::function<Command(const RobotState&, Duration)>& callback, const char* commandName, ControllerMode mode,
			bool limitRate, double cutoff);

		// Shared ownership keeps the arm alive for as long as `engine` refers into it.
		std::shared_ptr<SimulatedPanda> arm;
		SimulatedPanda::Engine& engine;
		const size_t logSize;
		/// The arm's connection count when this robot connected: a break since then is final.
		const uint64_t connection;
		/// Checked when a control loop starts, as the library does.
		const RealtimeConfig realtime;
		std::atomic<bool> busy{false};

	private:
		/// Ends the running motion: the arm stops where it is, in `mode`.
		void endMotionLocked(RobotMode mode);
		[[noreturn]] void abortLocked(const Violations& violations, RecordRing& log);

		/// Applies a joint command; the violations it caused, none when it was applied.
		Violations applyJointLocked(const JointPositions& command, double dt, bool first, Derivatives<7>& derivatives);
		Violations applyCartesianLocked(const CartesianPose& command, double dt, bool first, Derivatives<7>& joint,
			Derivatives<3>& translation, Derivatives<3>& rotation, Eigen::Isometry3d& previousPose);
		Violations moveJointsLocked(const detail::Vector7& q, double dt, bool first, Derivatives<7>& derivatives, bool cartesian);
		/// Carries the commanded joint motion on over `missed` lost cycles at constant
		/// acceleration, as the robot does; the violations of the positions and velocities it
		/// passes, none when it carried on.
		Violations extrapolateLocked(uint64_t missed, Derivatives<7>& derivatives, bool cartesian);
		/// The joint positions of the last command the arm took; the arm itself may have been
		/// carried on past them since.
		detail::Vector7 lastCommandedJoints = detail::Vector7::Zero();
	};

	void Robot::Impl::endMotionLocked(RobotMode mode)
	{
		// Must be cleared when a motion ends: stop() would otherwise go on leaving requests for a
		// loop that is gone.
		engine.controlRunning = false;
		engine.mode = mode;
		// The arm stops at once, without braking: velocities and accelerations go to zero and the
		// desired position is set to where the arm stands, so the next state shows an arm at rest.
		engine.dq.setZero();
		engine.dq_d.setZero();
		engine.ddq_d.setZero();
		engine.q_d = engine.q;
		// Emptied rather than zeroed, because an absent pose means that there is no commanded pose
		// to carry on.
		engine.O_T_EE_c.reset();
		engine.O_dP_EE_c.fill(0.0);
		engine.O_ddP_EE_c.fill(0.0);
	}

	void Robot::Impl::abortLocked(const Violations& violations, RecordRing& log)
	{
		Errors errors;
		for (const Violation& v : violations)
			errors.*(v.flag) = true;
		// The current errors block new motions until automaticErrorRecovery() clears them. The
		// last motion's errors are not touched there, so the cause stays readable after recovery.
		engine.currentErrors = errors;
		engine.lastMotionErrors = errors;
		// Has to happen before the throw, since control() does not catch this exception to tidy
		// up.
		endMotionLocked(RobotMode::kReflex);
		throw ControlException("libfranka: Move command aborted: motion aborted by reflex! " + static_cast<std::string>(errors),
			log.inOrder());
	}

	Violations Robot::Impl::moveJointsLocked(const detail::Vector7& q, double dt, bool first, Derivatives<7>& derivatives, bool cartesian)
	{
		// All checks come before the first write, so a refused command leaves the engine, the
		// derivatives and lastCommandedJoints as they were.
		Violations violations;
		// NaN would pass both range comparisons, hence the explicit finite test. One bad joint
		// sets the flag, and the loop stops there so it is listed once.
		for (int i = 0; i < 7; ++i)
			if (!std::isfinite(q[i]) || q[i] < detail::kQMin[i] || q[i] > detail::kQMax[i])
			{
				violations.push_back(cartesian ? Violation{&Errors::cartesian_motion_generator_joint_position_limits_violation, ""}
											   : Violation{&Errors::joint_motion_generator_position_limits_violation, ""});
				break;
			}
		// The first command has no predecessor to take a difference from. Its distance from the
		// arm is bounded by the start check in the callers.
		if (!first)
		{
			// dt spans the whole gap since the last command, so the difference must start from
			// that command and not from engine.q, which may have been carried on meanwhile.
			const Derivatives<7> next = derivatives.next(q - lastCommandedJoints, dt);
			bool velocity = false, acceleration = false, jerk = false;
			for (int i = 0; i < 7; ++i)
			{
				velocity = velocity || exceeds(next.velocity[i], detail::kDqMax[i]);
				acceleration = acceleration || exceeds(next.acceleration[i], detail::kDdqMax[i]);
				jerk = jerk || exceeds(next.jerk[i], detail::kDddqMax[i]);
			}
			if (velocity)
				violations.push_back(cartesian ? Violation{&Errors::cartesian_motion_generator_joint_velocity_limits_violation, ""}
											   : Violation{&Errors::joint_motion_generator_velocity_limits_violation, ""});
			// A jump in velocity shows as too large an acceleration, and a jump in acceleration as
			// too large a jerk, which is why these two tests set the discontinuity flags.
			if (acceleration)
				violations.push_back(cartesian ? Violation{&Errors::cartesian_motion_generator_joint_velocity_discontinuity, ""}
											   : Violation{&Errors::joint_motion_generator_velocity_discontinuity, ""});
			if (jerk)
				violations.push_back(cartesian ? Violation{&Errors::cartesian_motion_generator_joint_acceleration_discontinuity, ""}
											   : Violation{&Errors::joint_motion_generator_acceleration_discontinuity, ""});
			if (violations.empty())
				derivatives = next;
		}
		if (violations.empty())
		{
			lastCommandedJoints = q;
			engine.q = q;
			engine.q_d = q;
			// After a first command the derivatives are still zero, so the arm reports rest.
			engine.dq = derivatives.velocity;
			engine.dq_d = derivatives.velocity;
			engine.ddq_d = derivatives.acceleration;
		}
		return violations;
	}

	Violations Robot::Impl::extrapolateLocked(uint64_t missed, Derivatives<7>& derivatives, bool cartesian)
	{
		for (uint64_t cycle = 0; cycle < missed; ++cycle)
		{
			// The velocity is advanced first and the position then uses the new value. With 0.5
			// rad/s, 2 rad/s² and a cycle of 0.001 s, the velocity becomes 0.502 and the joint
			// moves 0.000502 rad. The derivatives are only read, so the next command is still
			// compared with the last one received.
			const detail::Vector7 velocity = engine.dq_d + derivatives.acceleration * detail::kControlCycle;
			const detail::Vector7 q = engine.q_d + velocity * detail::kControlCycle;
			for (int i = 0; i < 7; ++i)
			{
				// Written as a negated test so that NaN counts as outside. Cycles completed before
				// this one stay applied, and the caller stops the arm there.
				if (!(q[i] >= detail::kQMin[i] && q[i] <= detail::kQMax[i]))
					return {cartesian ? Violation{&Errors::cartesian_motion_generator_joint_position_limits_violation, ""}
									  : Violation{&Errors::joint_motion_generator_position_limits_violation, ""}};
				if (exceeds(velocity[i], detail::kDqMax[i]))
					return {cartesian ? Violation{&Errors::cartesian_motion_generator_joint_velocity_limits_violation, ""}
									  : Violation{&Errors::joint_motion_generator_velocity_limits_violation, ""}};
			}
			engine.q = q;
			engine.q_d = q;
			engine.dq = velocity;
			engine.dq_d = velocity;
			if (!engine.O_T_EE_c)
				continue;
			// In a joint motion the pose follows from the joints, so it is computed anew instead
			// of being carried on by itself.
			if (!cartesian)
			{
				engine.O_T_EE_c = detail::toArray(detail::flangePose(q) * detail::toIsometry(engine.F_T_NE) * detail::toIsometry(engine.NE_T_EE));
				continue;
			}
			// A pose command is carried on by its own twist and the twist's rate.
			Eigen::Map<Eigen::Vector3d> v(engine.O_dP_EE_c.data());
			Eigen::Map<Eigen::Vector3d> w(engine.O_dP_EE_c.data() + 3);
			// v and w are views into the engine's twist, so these additions change the stored
			// twist and the next lost cycle continues from it.
			v += Eigen::Map<const Eigen::Vector3d>(engine.O_ddP_EE_c.data()) * detail::kControlCycle;
			w += Eigen::Map<const Eigen::Vector3d>(engine.O_ddP_EE_c.data() + 3) * detail::kControlCycle;
			if (exceeds(v.norm(), detail::kTranslationVelocityMax) || exceeds(w.norm(), detail::kRotationVelocityMax))
				return {Violation{&Errors::cartesian_motion_generator_velocity_limits_violation, ""}};
			Eigen::Isometry3d pose = detail::toIsometry(*engine.O_T_EE_c);
			pose.translation() += v * detail::kControlCycle;
			// The turn in one cycle, about the direction of w. A zero w has no direction to turn
			// about, so the rotation is skipped then. The turn multiplies from the left because
			// the twist is given in the base frame.
			const double angle = w.norm() * detail::kControlCycle;
			if (angle > 0.0)
				pose.linear() = Eigen::AngleAxisd(angle, w.normalized()).toRotationMatrix() * pose.linear();
			engine.O_T_EE_c = detail::toArray(pose);
		}
		return {};
	}

	Violations Robot::Impl::applyJointLocked(const JointPositions& command, double dt, bool first, Derivatives<7>& derivatives)
	{
		const detail::Vector7 q = detail::toVector(command.q);
		// Each joint must start within 1e-6 rad of the arm. The test is negated so that a NaN
		// difference is refused too.
		if (first && !((q - engine.q).cwiseAbs().maxCoeff() <= kStartTolerance))
			return {Violation{&Errors::joint_position_motion_generator_start_pose_invalid, ""}};
		auto violations = moveJointsLocked(q, dt, first, derivatives, false);
		// Updated only once the command is accepted, so that the commanded pose and the joints
		// describe the same position.
		if (violations.empty())
			engine.O_T_EE_c = detail::toArray(detail::flangePose(q) * detail::toIsometry(engine.F_T_NE) * detail::toIsometry(engine.NE_T_EE));
		return violations;
	}

	Violations Robot::Impl::applyCartesianLocked(const CartesianPose& command, double dt, bool first, Derivatives<7>& joint,
		Derivatives<3>& translation, Derivatives<3>& rotation, Eigen::Isometry3d& previousPose)
	{
		using namespace detail;
		const Eigen::Isometry3d target = toIsometry(command.O_T_EE);
		const Eigen::Isometry3d F_T_EE = toIsometry(engine.F_T_NE) * toIsometry(engine.NE_T_EE);
		const Eigen::Isometry3d current = flangePose(engine.q) * F_T_EE;
		if (first)
		{
			const double distance = (target.translation() - current.translation()).norm();
			// The product is the rotation that leads from the current to the commanded
			// orientation, and the length of its rotation vector is the angle between them.
			const double angle = rotationVector(target.linear() * current.linear().transpose()).norm();
			if (!(distance <= kStartTolerance && angle <= kStartTolerance))
				return {Violation{&Errors::cartesian_position_motion_generator_start_pose_invalid, ""}};
		}
		else
		{
			// Measured from the last accepted command, not from the arm's pose, for the same
			// reason as with joints: the arm may have been carried on over lost cycles.
			const auto nextTranslation = translation.next(target.translation() - previousPose.translation(), dt);
			// The rotation vector is treated like a distance: a turn of 0.002 rad in 0.001 s is 2
			// rad/s, below the limit of 2.5.
			const auto nextRotation = rotation.next(rotationVector(target.linear() * previousPose.linear().transpose()), dt);
			Violations violations;
			// The limits hold for the length of the vector, not for each axis: 1.3 m/s along both
			// x and y is 1.84 m/s and exceeds 1.7.
			if (exceeds(nextTranslation.velocity.norm(), kTranslationVelocityMax) || exceeds(nextRotation.velocity.norm(), kRotationVelocityMax))
				violations.push_back({&Errors::cartesian_motion_generator_velocity_limits_violation, ""});
			if (exceeds(nextTranslation.acceleration.norm(), kTranslationAccelerationMax) ||
				exceeds(nextRotation.acceleration.norm(), kRotationAccelerationMax))
				violations.push_back({&Errors::cartesian_motion_generator_velocity_discontinuity, ""});
			if (exceeds(nextTranslation.jerk.norm(), kTranslationJerkMax) || exceeds(nextRotation.jerk.norm(), kRotationJerkMax))
				violations.push_back({&Errors::cartesian_motion_generator_acceleration_discontinuity, ""});
			// Returning here skips the joint solution, so joint violations are not looked for when
			// the pose itself breaks a limit.
			if (!violations.empty())
				return violations;
			// Stored before the joints are checked. If that check fails, the caller aborts the
			// motion, which clears the engine's twist and discards these derivatives.
			translation = nextTranslation;
			rotation = nextRotation;
			Eigen::Map<Eigen::Vector3d>(engine.O_dP_EE_c.data()) = translation.velocity;
			Eigen::Map<Eigen::Vector3d>(engine.O_dP_EE_c.data() + 3) = rotation.velocity;
			Eigen::Map<Eigen::Vector3d>(engine.O_ddP_EE_c.data()) = translation.acceleration;
			Eigen::Map<Eigen::Vector3d>(engine.O_ddP_EE_c.data() + 3) = rotation.acceleration;
		}

		// Damped least squares from the current joints towards the commanded pose, repeated
		// until the pose is reached, so that the joints and the pose agree.
		const Eigen::Isometry3d flange_T_target = target * F_T_EE.inverse();
		// Seven joints can reach one pose in many ways. Starting from the current joints keeps the
		// solution close to the arm's present configuration, so the joints do not jump.
		Vector7 q = engine.q;
		// Its square, 1e-8, is added to the diagonal below, which keeps the system solvable where
		// the Jacobian loses rank. It shortens the steps but does not shift the target, since the
		// error is measured afresh in each round.
		constexpr double kDamping = 1e-4;
		for (int iteration = 0; iteration < 50; ++iteration)
		{
			const Eigen::Isometry3d flange = flangePose(q);
			Eigen::Matrix<double, 6, 1> error;
			error.head<3>() = flange_T_target.translation() - flange.translation();
			error.tail<3>() = rotationVector(flange_T_target.linear() * flange.linear().transpose());
			// Metres and radians are weighed alike in this norm. Without reaching it, the loop
			// ends after 50 rounds.
			if (error.norm() < 1e-12)
				break;
			const Jacobian J = zeroJacobian(q, flange.translation());
			const Eigen::Matrix<double, 6, 6> JJt = J * J.transpose() + kDamping * kDamping * Eigen::Matrix<double, 6, 6>::Identity();
			q += J.transpose() * JJt.ldlt().solve(error);
		}
		// The joint solution must keep the joint limits too, and `true` picks the Cartesian flags
		// for reporting them. A slow pose can still need fast joints, for instance near a
		// stretched arm.
		auto violations = moveJointsLocked(q, dt, first, joint, true);
		if (violations.empty())
		{
			// Stores the pose as commanded, not the one recomputed from the solved joints, so the
			// next cycle's shaping starts from the exact command.
			engine.O_T_EE_c = command.O_T_EE;
			previousPose = target;
		}
		return violations;
	}

	template <typename Command>
	void Robot::Impl::control(const std::function<Command(const RobotState&, Duration)>& callback, const char* commandName, ControllerMode mode,
		bool limitRate, double cutoff)
	{
		// Recorded before any check, so calls that are then refused appear in the record too.
		engine.record("control", {{static_cast<double>(mode)}, {limitRate ? 1.0 : 0.0}, {cutoff}}, commandName);
		// Taken before the mode is touched: a second call throws here and leaves the running
		// motion undisturbed. It lasts until the function returns or throws.
		Busy busyGuard(*this);
		{
			// The checks and the switch to kMove share one lock, so no other thread can change the
			// mode between them.
			std::lock_guard<std::mutex> lock(engine.mutex);
			engine.checkConnectionLocked(connection);
			// The library asks for real-time scheduling when a control loop starts, not when it connects.
			if (realtime == RealtimeConfig::kEnforce && !engine.realtimeAvailable)
				throw RealtimeException("libfranka: Running kernel does not have realtime capabilities.");
			// After a reflex both conditions hold the robot back until automaticErrorRecovery()
			// resets them.
			if (engine.mode != RobotMode::kIdle || engine.currentErrors)
				throw CommandException("libfranka: Move command rejected: command not possible in the current mode!");
			engine.controlRunning = true;
			engine.mode = RobotMode::kMove;
			// A stop request that arrived too late for the previous motion must not end this one.
			engine.stopRequested.store(false);
		}

		// Created before the first cycle, so the loop does not have to make room for records.
		RecordRing log(logSize);
		Derivatives<7> joint;
		Derivatives<3> translation, rotation;
		Eigen::Isometry3d previousPose = Eigen::Isometry3d::Identity();
		std::optional<uint64_t> previousTick;
		// Counts the callbacks that have returned, so it is 0 before the first state is delivered.
		uint64_t cycles = 0;
		uint64_t missedInARow = 0;
		/// Cycles lost before the state about to be delivered.
		uint64_t missedNow = 0;
		// The first callback is told that no time has passed.
		Duration sincePrevious(0);
		for (;;)
		{
			RobotState state;
			{
				std::lock_guard<std::mutex> lock(engine.mutex);
				// Reads and clears the request in one step. It is tested first, so a stop wins
				// over a reflex due in the same cycle, and the robot ends idle without errors.
				if (engine.stopRequested.exchange(false))
				{
					endMotionLocked(RobotMode::kIdle);
					throw ControlException("libfranka: Move command aborted: motion stopped by a stop command!", log.inOrder());
				}
				// A value of 3 trips after the third callback has returned, before the fourth
				// state is delivered. It is reset first so that it does not fire again in a later
				// motion.
				if (engine.reflexAfter && *engine.reflexAfter == cycles)
				{
					engine.reflexAfter.reset();
					abortLocked({{&Errors::joint_reflex, ""}, {&Errors::cartesian_reflex, ""}}, log);
				}
				if (engine.stopAfterMissed && missedInARow >= SimulatedPanda::kMaxMissedCycles)
					abortLocked({{&Errors::communication_constraints_violation, ""}}, log);
				// Done before the state is read, so that the callback sees where the arm has moved
				// to during the lost cycles and not where it was last commanded.
				if (missedNow > 0 && cycles > 0)
				{
					const Violations violations = extrapolateLocked(missedNow, joint, !std::is_same_v<Command, JointPositions>);
					if (!violations.empty())
						abortLocked(violations, log);
				}
				try
				{
					engine.deliverLocked(connection);
				}
				catch (...)
				{
					// Without this the engine would stay marked as running a motion after the
					// exception has left the loop.
					endMotionLocked(RobotMode::kIdle);
					throw;
				}
				// Copied under the lock, so the callback works on a state that other threads
				// cannot change.
				state = engine.stateLocked();
			}

			// An optional lets the command be built inside the try block and used after it.
			std::optional<Command> returned;
			try
			{
				// The lock is not held here. The callback may therefore call stop(), which takes
				// the same mutex and would otherwise deadlock, and a slow callback does not block
				// other threads.
				returned.emplace(callback(state, sincePrevious));
			}
			catch (...)
			{
				// The callback's own exception ends the motion where the arm stands.
				std::lock_guard<std::mutex> lock(engine.mutex);
				endMotionLocked(RobotMode::kIdle);
				throw;
			}
			// Comes before the use of the command, so the first one is recognised by cycles == 1.
			++cycles;
			// Checks what the callback returned, before filter and limiter see it. This is a usage
			// error and not a reflex, so the robot goes back to idle with no error flags set.
			if (const char* refusal = invalidCommand(*returned))
			{
				// The library refuses the command before it reaches the robot; the motion is
				// cancelled where the arm stands.
				std::lock_guard<std::mutex> lock(engine.mutex);
				endMotionLocked(RobotMode::kIdle);
				throw std::invalid_argument(refusal);
			}
			std::optional<Command> sent;
			try
			{
				// Over one cycle, as the library does: the robot has carried the desired motion on
				// over the cycles that brought no command.
				sent.emplace(shaped(*returned, state, limitRate, cutoff, detail::kControlCycle));
			}
			catch (const std::invalid_argument&)
			{
				// A cut-off the filter cannot use: refused like a command the library cannot send.
				std::lock_guard<std::mutex> lock(engine.mutex);
				endMotionLocked(RobotMode::kIdle);
				throw;
			}
			// From here on the shaped command counts: it is what gets checked against the limits,
			// applied and logged.
			const Command& command = *sent;

			{
				std::lock_guard<std::mutex> lock(engine.mutex);
				const bool first = cycles == 1;
				// Zero for the first command. That is harmless because both paths skip the
				// derivatives then, which would divide by it. After lost cycles it covers the
				// whole gap, unlike the single cycle used for shaping.
				const double dt = sincePrevious.toSec();
				Violations violations;
				if constexpr (std::is_same_v<Command, JointPositions>)
					violations = applyJointLocked(command, dt, first, joint);
				else
					violations = applyCartesianLocked(command, dt, first, joint, translation, rotation, previousPose);

				// Logged before the violations are acted on, so the last record in the exception
				// is the command that caused it.
				Record& record = log.next();
				record.state = state;
				// A reused slot may hold an older command, so it is cleared before the fields for
				// this command type are filled.
				record.command = RobotCommand{};
				if constexpr (std::is_same_v<Command, JointPositions>)
					record.command.motion.q_c = command.q;
				else
					record.command.motion.O_T_EE_c = command.O_T_EE;
				// For a refused command this is still the velocity of the last accepted one, as
				// the joint derivatives were not updated.
				record.command.motion.dq_c = detail::toArray(joint.velocity);
				record.command.motion.motion_generation_finished = command.motion_finished;

				if (!violations.empty())
					abortLocked(violations, log);
				// The final command is checked and applied like the others before the motion ends,
				// so a jump in it still causes a reflex.
				if (command.motion_finished)
				{
					endMotionLocked(RobotMode::kIdle);
					return;
				}
			}

			// In the first round there is no previous tick, so the time of the delivered state
			// takes its place.
			const SimulatedPanda::Engine::Tick tick = engine.nextTick(previousTick ? previousTick : std::optional<uint64_t>(state.time.toMSec()));
			// With a state at 100 ms and the next tick at 103 ms, the callback is told 3 ms and
			// the next dt is 0.003. The subtraction is unsigned, so the tick must not lie before
			// the state.
			sincePrevious = Duration(tick.time - state.time.toMSec());

			previousTick = tick.time;
			// One tick without losses ends the run: losses of 2, 3 and 0 give 2, 5 and 0.
			// missedNow holds the latest loss alone, as earlier ones have already been carried
			// over.
			missedInARow = tick.missed > 0 ? missedInARow + tick.missed : 0;
			missedNow = tick.missed;
		}
	}

	Robot::Robot(const std::string& franka_address, RealtimeConfig realtime_config, size_t log_size)
	{
		auto arm = SimulatedPanda::find(franka_address);
		if (!arm)
			throw NetworkException("libfranka: Connection could not be established: no robot answers at " + franka_address);
		// Still valid after `arm` is moved into the Impl below, because moving the shared pointer
		// does not move the arm.
		SimulatedPanda::Engine& engine = *arm->engine_;
		// Comes before the refusal check, so refused connections are recorded as well. An address
		// without a robot has no engine to record in.
		engine.record("Robot", {{static_cast<double>(realtime_config)}, {static_cast<double>(log_size)}}, franka_address);
		{
			std::lock_guard<std::mutex> lock(engine.mutex);
			if (engine.refuseConnections)
				throw NetworkException("libfranka: Connection could not be established: the robot at " + franka_address + " refused it");
		}
		uint64_t connection = 0;
		{
			std::lock_guard<std::mutex> lock(engine.mutex);
			// The later calls hand this count to the engine, which ties this Robot to the
			// connection that stood when it was made.
			connection = engine.connections;
		}
		impl_ = std::make_unique<Impl>(std::move(arm), engine, log_size, connection, realtime_config);
	}

	Robot::Robot(Robot&& other) noexcept = default;
	Robot& Robot::operator=(Robot&& other) noexcept = default;
	Robot::~Robot() noexcept = default;

	void Robot::control(std::function<JointPositions(const RobotState&, franka::Duration)> motion_generator_callback, ControllerMode controller_mode,
		bool limit_rate, double cutoff_frequency)
	{
		// The callback's return type selects the template instance, and with it the joint checks
		// or the pose checks. The name goes into the record of the call.
		impl_->control(motion_generator_callback, "JointPositions", controller_mode, limit_rate, cutoff_frequency);
	}

	void Robot::control(std::function<CartesianPose(const RobotState&, franka::Duration)> motion_generator_callback, ControllerMode controller_mode,
		bool limit_rate, double cutoff_frequency)
	{
		impl_->control(motion_generator_callback, "CartesianPose", controller_mode, limit_rate, cutoff_frequency);
	}

	void Robot::read(std::function<bool(const RobotState&)> read_callback)
	{
		impl_->engine.record("read");
		// Held for the whole loop, so a control call made from the callback throws.
		Impl::Busy busy(*impl_);
		std::optional<uint64_t> previous;
		for (;;)
		{
			const auto tick = impl_->engine.nextTick(previous);
			// Handed to the next request, so that the ticks follow on from one another instead of
			// starting anew.
			previous = tick.time;
			RobotState state;
			{
				std::lock_guard<std::mutex> lock(impl_->engine.mutex);
				impl_->engine.deliverLocked(impl_->connection);
				state = impl_->engine.stateLocked();
				// The state carries the time of the tick it was read for, replacing what the
				// engine filled in.
				state.time = Duration(tick.time);
			}
			// Runs after the lock is released, so the callback may use methods that take it.
			// Returning false ends the reading, and an exception passes through while the guard
			// frees the robot.
			if (!read_callback(state))
				return;
		}
	}

	RobotState Robot::readOnce()
	{
		impl_->engine.record("readOnce");
		Impl::Busy busy(*impl_);
		// No previous tick is given, because a single read does not continue a series.
		const auto tick = impl_->engine.nextTick(std::nullopt);
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.deliverLocked(impl_->connection);
		RobotState state = impl_->engine.stateLocked();
		state.time = Duration(tick.time);
		return state;
	}

	void Robot::setCollisionBehavior(const std::array<double, 7>& lower_torque_thresholds_acceleration,
		const std::array<double, 7>& upper_torque_thresholds_acceleration, const std::array<double, 7>& lower_torque_thresholds_nominal,
		const std::array<double, 7>& upper_torque_thresholds_nominal, const std::array<double, 6>& lower_force_thresholds_acceleration,
		const std::array<double, 6>& upper_force_thresholds_acceleration, const std::array<double, 6>& lower_force_thresholds_nominal,
		const std::array<double, 6>& upper_force_thresholds_nominal)
	{
		// The thresholds go into the record and nowhere else here. The call still fails on a
		// broken connection or when the engine rejects it during control.
		impl_->engine.record("setCollisionBehavior",
			{values(lower_torque_thresholds_acceleration), values(upper_torque_thresholds_acceleration), values(lower_torque_thresholds_nominal),
				values(upper_torque_thresholds_nominal), values(lower_force_thresholds_acceleration), values(upper_force_thresholds_acceleration),
				values(lower_force_thresholds_nominal), values(upper_force_thresholds_nominal)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set Collision Behavior");
	}

	void Robot::setCollisionBehavior(const std::array<double, 7>& lower_torque_thresholds, const std::array<double, 7>& upper_torque_thresholds,
		const std::array<double, 6>& lower_force_thresholds, const std::array<double, 6>& upper_force_thresholds)
	{
		// Uses the same name as the longer overload, so the two are told apart in the record by
		// four lists instead of eight.
		impl_->engine.record("setCollisionBehavior",
			{values(lower_torque_thresholds), values(upper_torque_thresholds), values(lower_force_thresholds), values(upper_force_thresholds)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set Collision Behavior");
	}

	void Robot::setJointImpedance(const std::array<double, 7>& K_theta)
	{
		impl_->engine.record("setJointImpedance", {values(K_theta)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set Joint Impedance");
	}

	void Robot::setCartesianImpedance(const std::array<double, 6>& K_x)
	{
		impl_->engine.record("setCartesianImpedance", {values(K_x)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set Cartesian Impedance");
	}

	void Robot::setEE(const std::array<double, 16>& NE_T_EE)
	{
		impl_->engine.record("setEE", {values(NE_T_EE)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		// Must precede the assignment: the pose calculations of a running motion read this
		// transform, and a change under way would make the end effector jump.
		impl_->engine.rejectDuringControlLocked("Set EE");
		impl_->engine.NE_T_EE = NE_T_EE;
	}

	void Robot::setK(const std::array<double, 16>& EE_T_K)
	{
		impl_->engine.record("setK", {values(EE_T_K)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set K");
		impl_->engine.EE_T_K = EE_T_K;
	}

	void Robot::setLoad(double load_mass, const std::array<double, 3>& F_x_Cload, const std::array<double, 9>& load_inertia)
	{
		impl_->engine.record("setLoad", {{load_mass}, values(F_x_Cload), values(load_inertia)});
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Set Load");
		impl_->engine.load.mass = load_mass;
		// The assignment copies the numbers into the load, so the caller's arrays need not outlive
		// the call.
		impl_->engine.load.F_x_C = Eigen::Map<const Eigen::Vector3d>(F_x_Cload.data());
		impl_->engine.load.inertia = Eigen::Map<const Eigen::Matrix3d>(load_inertia.data());
	}

	void Robot::automaticErrorRecovery()
	{
		impl_->engine.record("automaticErrorRecovery");
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		impl_->engine.rejectDuringControlLocked("Automatic Error Recovery");
		// A failed recovery throws before the mode and the errors are touched, so the robot still
		// refuses motions.
		if (impl_->engine.recoveryFailure)
			throw CommandException("libfranka: Automatic Error Recovery command aborted: the robot could not recover!");
		impl_->engine.mode = RobotMode::kIdle;
		impl_->engine.currentErrors = Errors();
	}

	void Robot::stop()
	{
		impl_->engine.record("stop");
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		// Leaves a request only while a motion runs. The loop picks it up at the start of its next
		// cycle, so the ControlException appears in the thread that called control() and not in
		// this one.
		if (impl_->engine.controlRunning)
			impl_->engine.stopRequested.store(true);
	}

	Model Robot::loadModel()
	{
		impl_->engine.record("loadModel");
		std::lock_guard<std::mutex> lock(impl_->engine.mutex);
		impl_->engine.checkConnectionLocked(impl_->connection);
		if (impl_->engine.modelFailure)
			throw ModelException("libfranka: Cannot load model library: the robot offered none.");
		return Model();
	}

	uint16_t Robot::serverVersion() const noexcept { return 5; }
}
