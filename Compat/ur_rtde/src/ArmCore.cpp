/*
 * Runs a simulated arm shared by control and receive interfaces. Commands are recorded, checked
 * and passed as a Request to commandLocked, which starts a motion, or brakes the running one and
 * keeps the new request pending. Time passes in ticks, from the arm's own thread on the steady
 * clock or from the caller on the manual one; a tick moves the joints along the motion's path and
 * then sends one Package to the connected receivers. m_mutex guards the changing state, and the
 * functions ending in Locked, as well as record, expect the caller to hold it. A connection counts
 * only while its epoch equals m_epoch.
 */
#include "ArmCore.h"

#include "ur_rtde/robot_state.h"
#include "ur_rtde/rtde_control_interface.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace ur_rtde::simulation::detail
{
	namespace
	{
		/// A turn of one radian counts as this many metres of a linear path, so that a move that
		/// only turns the tool still has a length for its speed and acceleration.
		constexpr double kRotationMetresPerRadian = 0.1;
		/// Joint targets the controller accepts, rad.
		constexpr double kJointRange = 2.0 * M_PI;
		/// The recorder keeps this many calls, so that an arm polled for hours stays small.
		constexpr std::size_t kRecordedCalls = 100000;
		/// A synchronous call returns at the latest after this long, also when the arm still moves.
		constexpr auto kSynchronousLimit = std::chrono::minutes(10);
		/// The safety system's stopping-time limit, s: a protective or emergency stop brakes a
		/// motion to rest within it (harder than the motion's own deceleration when needed).
		constexpr double kStoppingTime = 0.4;

		// Joint angles of a newly built arm, rad; they hold until a move or setJointPositions
		// changes them.
		const Joints kHome = (Joints() << 0.0, -M_PI / 2, M_PI / 2, -M_PI / 2, -M_PI / 2, 0.0).finished();

		struct VariableName
		{
			const char* name;
			std::uint32_t bit;
		};
		// Read in both directions: variableOf turns a name into its bit, and sendLocked turns a
		// recipe's bits back into names. A bit must not be zero, because zero means "unknown name"
		// to the callers of variableOf.
		constexpr VariableName kVariableNames[] = {
			{"timestamp", kTimestamp},
			{"actual_q", kActualQ},
			{"actual_TCP_pose", kActualTcpPose},
			{"target_TCP_pose", kTargetTcpPose},
			{"tool_analog_input0", kToolAnalogInput0},
			{"tool_analog_input1", kToolAnalogInput1},
			{"tool_analog_input_types", kToolAnalogInputTypes},
			{"runtime_state", kRuntimeState},
			{"safety_mode", kSafetyMode},
		};

		std::vector<double> toVector(const Joints& q) { return std::vector<double>(q.data(), q.data() + 6); }

		/// (x, y, z, rx, ry, rz): metres and a rotation vector of angle [0, pi].
		std::vector<double> poseVector(const Eigen::Isometry3d& pose)
		{
			// The identity rotation has angle 0 and so gives the zero vector; a quarter turn about
			// z gives (0, 0, 1.5708).
			const Eigen::AngleAxisd turn(pose.linear());
			const Eigen::Vector3d r = turn.axis() * turn.angle();
			const Eigen::Vector3d p = pose.translation();
			return {p.x(), p.y(), p.z(), r.x(), r.y(), r.z()};
		}

		// Inverse of poseVector: the length of (rx, ry, rz) is the angle and its direction the
		// axis. It indexes six values unchecked, so requireFiniteSix has to run first. A vector
		// longer than pi is accepted but reads back in its short form: (0, 0, 3 pi/2) returns from
		// poseVector as (0, 0, -pi/2).
		Eigen::Isometry3d poseOf(const std::vector<double>& v)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			const Eigen::Vector3d r(v[3], v[4], v[5]);
			const double angle = r.norm();
			// A zero vector has no direction, and dividing by its length would fill the pose with
			// NaN; the rotation stays the identity instead.
			if (angle > 0.0)
				pose.linear() = Eigen::AngleAxisd(angle, r / angle).toRotationMatrix();
			pose.translation() = Eigen::Vector3d(v[0], v[1], v[2]);
			return pose;
		}

		// Widens integers by a call, since a braced list of doubles rejects an int variable as a
		// narrowing conversion.
		double scalar(double value) { return value; }
		std::vector<double> numbers(const std::vector<double>& values) { return values; }
		std::vector<double> numbers(const std::vector<int>& values) { return std::vector<double>(values.begin(), values.end()); }

		void requireFiniteSix(const std::vector<double>& values, const char* what)
		{
			// The size comes first, so that callers may index 0 to 5 or map the data as Joints
			// once this returns.
			if (values.size() != 6)
				throw std::invalid_argument(std::string(what) + " must hold 6 values");
			for (double v : values)
				if (!std::isfinite(v))
					throw std::invalid_argument(std::string(what) + " must be finite");
		}

		/// The library's check of a speed, an acceleration or a deceleration.
		void requireWithin(double value, double low, double high, const char* what)
		{
			// NaN compares false with both bounds and would slip through the range test below, so
			// it is caught first.
			if (std::isnan(value))
				throw std::invalid_argument(std::string(what) + " is not a number");
			// Both ends are allowed: for the speed of moveJ 0 and 3.14 pass and 3.2 throws. The
			// callers deal with zero themselves.
			if (value < low || value > high)
			{
				std::ostringstream text;
				text << what << " " << value << " is outside [" << low << ", " << high << "]";
				throw std::range_error(text.str());
			}
		}
	}

	std::uint32_t variableOf(const std::string& name)
	{
		// The match is exact, including case; 0 stands for a name the table does not hold.
		for (const VariableName& entry : kVariableNames)
			if (name == entry.name)
				return entry.bit;
		return 0;
	}

	std::uint32_t recipeOf(const std::vector<std::string>& names)
	{
		if (names.empty())
			return kAllVariables;
		std::uint32_t recipe = 0;
		for (const std::string& name : names)
		{
			const std::uint32_t bit = variableOf(name);
			if (bit == 0)
				throw std::invalid_argument("The RTDE output variable '" + name + "' is not known to the controller");
			// Bits are joined with OR, so a name given twice counts once.
			recipe |= bit;
		}
		return recipe;
	}

	// The period is rounded to whole nanoseconds: 500 Hz gives 2,000,000 ns and 125 Hz gives
	// 8,000,000 ns. It is computed from m_arm, so m_arm has to be declared before m_period in the
	// class, as members are initialised in declaration order.
	ArmCore::ArmCore(std::string hostName, ArmModel model, ClockMode clock)
		: m_hostName(std::move(hostName)),
		  m_model(model),
		  m_clock(clock),
		  m_arm(armParameters(model)),
		  m_period(std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / m_arm.rtdeFrequency)))),
		  m_q(kHome)
	{
		// The thread starts in the body, when the members are already initialised, because run()
		// uses them at once.
		if (m_clock == ClockMode::Steady)
			m_thread = std::thread([this] { run(); });
	}

	// m_quit is set under the mutex so that run() cannot miss it between testing the flag and
	// going to sleep. The lock is released before the join: run() needs the mutex to leave its
	// wait, and holding it here would deadlock.
	ArmCore::~ArmCore()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_quit = true;
		}
		m_changed.notify_all();
		if (m_thread.joinable())
			m_thread.join();
	}

	void ArmCore::run()
	{
		// The lock is held during a tick and released only inside wait_until, which is when calls
		// from other threads get in.
		std::unique_lock<std::mutex> lock(m_mutex);
		auto next = std::chrono::steady_clock::now();
		while (!m_quit)
		{
			// The deadline grows from the previous deadline, not from the present time, so the
			// time a tick takes does not add up as drift.
			next += m_period;
			// Other calls notify m_changed too; the predicate looks only at m_quit, so such a
			// wake-up does not bring the tick forward.
			if (m_changed.wait_until(lock, next, [this] { return m_quit; }))
				break;
			tickLocked();
			// After a stall (a debugger, an overloaded machine) the clock resumes from now
			// instead of racing through the missed ticks.
			const auto now = std::chrono::steady_clock::now();
			// With a 2 ms period a lag above 20 ms is forgotten; a smaller one is made up by ticks
			// that follow without waiting.
			if (now - next > 10 * m_period)
				next = now;
		}
	}

	// ---- Receive side -------------------------------------------------------------------

	void ArmCore::connectReceiver(const std::shared_ptr<Receiver>& receiver)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// After a lost connection the receiver is still in the list; adding it again would send it
		// two packages per tick.
		if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end())
			m_receivers.push_back(receiver);
		// The flag and the epoch have to be set before sendLocked, which skips a receiver that
		// does not count as connected.
		receiver->connected = true;
		receiver->epoch = m_epoch;
		// The library returns from connecting once the first package is in: the arm sends
		// its current one at once.
		sendLocked(*receiver, packageLocked());
	}

	void ArmCore::disconnectReceiver(const std::shared_ptr<Receiver>& receiver)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		receiver->connected = false;
		// Only the list entry goes. The receiver keeps its RobotState, so whoever holds it still
		// reads the last values.
		m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
	}

	bool ArmCore::isConnected(const Receiver& receiver) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// dropConnections leaves the flag set and raises m_epoch, so both have to be tested.
		return receiver.connected && receiver.epoch == m_epoch;
	}

	std::shared_ptr<RobotState> ArmCore::stateOf(const Receiver& receiver) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return receiver.state;
	}

	void ArmCore::sendLocked(Receiver& receiver, const Package& package)
	{
		// Receivers whose connection was dropped stay listed and are passed over here until they
		// reconnect.
		if (!receiver.connected || receiver.epoch != m_epoch)
			return;
		// The state object is created once, with the first package, and only updated afterwards,
		// so pointers handed out by stateOf keep seeing new values.
		if (!receiver.state)
		{
			std::vector<std::string> names;
			for (const VariableName& entry : kVariableNames)
				if (receiver.variables & entry.bit)
					names.emplace_back(entry.name);
			receiver.state = std::make_shared<RobotState>(names);
			if (!receiver.failingRead.empty())
				receiver.state->failNextRead(std::exchange(receiver.failingRead, std::string()));
		}
		receiver.state->update(package);
	}

	// ---- Control side -------------------------------------------------------------------

	void ArmCore::record(const std::string& name, std::vector<std::vector<double>> arguments)
	{
		// Call with m_mutex held. The callers record before they check anything, so calls that
		// throw or are refused appear in the list as well. At the limit the oldest call makes room
		// for the new one.
		if (m_calls.size() == kRecordedCalls)
			m_calls.pop_front();
		m_calls.push_back(RecordedCall{name, std::move(arguments)});
	}

	bool ArmCore::connectedLocked(const Controller& controller) const { return controller.connected && controller.epoch == m_epoch; }

	void ArmCore::connectController(const std::shared_ptr<Controller>& controller, std::uint16_t flags, int port)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("RTDEControlInterface", {{scalar(flags)}, {scalar(port)}});
		m_controllers.push_back(controller);
		controller->connected = true;
		controller->epoch = m_epoch;
	}

	// Only a motion this controller started is braked, with the motion's own acceleration as
	// deceleration; brakeLocked also drops a pending move. The owner is compared by address and
	// never dereferenced. recordCall lets the caller end the connection without an entry in the
	// recorder.
	void ArmCore::disconnectController(const std::shared_ptr<Controller>& controller, bool recordCall)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (recordCall)
			record("disconnect", {});
		// The control script ends with the connection: a motion it started brakes.
		if (m_motion && m_motion->request.owner == controller.get())
			brakeLocked(m_motion->request.acceleration);
		controller->connected = false;
		m_controllers.erase(std::remove(m_controllers.begin(), m_controllers.end(), controller), m_controllers.end());
		m_changed.notify_all();
	}

	bool ArmCore::reconnectController(const std::shared_ptr<Controller>& controller)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("reconnect", {});
		// disconnectController removes the entry while dropConnections leaves it, so it is added
		// only when absent.
		if (std::find(m_controllers.begin(), m_controllers.end(), controller) == m_controllers.end())
			m_controllers.push_back(controller);
		controller->connected = true;
		controller->epoch = m_epoch;
		return true;
	}

	// Not const, unlike the receiver's version, because the poll itself goes into the recorder.
	bool ArmCore::isConnected(const Controller& controller)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("isConnected", {});
		return connectedLocked(controller);
	}

	// Bad arguments throw before the arm's condition is looked at, so they throw on a disconnected
	// arm too and leave a refusal set by refuseNextMove waiting for the next call.
	bool ArmCore::moveJ(const Controller& controller, const std::vector<double>& q, double speed, double acceleration, bool asynchronous)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		record("moveJ", {numbers(q), {speed}, {acceleration}, {asynchronous ? 1.0 : 0.0}});
		requireFiniteSix(q, "The joint target of moveJ");
		requireWithin(speed, 0.0, UR_JOINT_VELOCITY_MAX, "The joint speed of moveJ");
		requireWithin(acceleration, 0.0, UR_JOINT_ACCELERATION_MAX, "The joint acceleration of moveJ");
		// The exchange stands first so that the one-time refusal is used up even when another
		// condition would have refused the move anyway.
		if (std::exchange(m_refuseNextMove, false) || !connectedLocked(controller) || m_teachMode || (m_safetyMode != 1 && m_safetyMode != 2))
			return false;
		// Zero is inside the permitted range, but beginLocked divides by the acceleration and by
		// the peak speed.
		if (speed <= 0.0 || acceleration <= 0.0)
			return false;
		Request request;
		for (int i = 0; i < 6; ++i)
		{
			// The request is still local here, so a refusal at the last joint leaves a running
			// motion untouched. 6.28 passes and 6.29 is refused.
			if (std::abs(q[i]) > kJointRange)
				return false;
			request.jointGoal[i] = q[i];
		}
		request.speed = speed;
		request.acceleration = acceleration;
		request.owner = &controller;
		commandLocked(request);
		if (!asynchronous)
			waitSteadyLocked(lock);
		// True means the move was accepted. A synchronous call also returns true when a stop ended
		// the motion short of its goal.
		return true;
	}

	bool ArmCore::moveL(const Controller& controller, const std::vector<double>& pose, double speed, double acceleration, bool asynchronous)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		record("moveL", {numbers(pose), {speed}, {acceleration}, {asynchronous ? 1.0 : 0.0}});
		requireFiniteSix(pose, "The pose of moveL");
		requireWithin(speed, 0.0, UR_TOOL_VELOCITY_MAX, "The tool speed of moveL");
		requireWithin(acceleration, 0.0, UR_TOOL_ACCELERATION_MAX, "The tool acceleration of moveL");
		if (std::exchange(m_refuseNextMove, false) || !connectedLocked(controller) || m_teachMode || (m_safetyMode != 1 && m_safetyMode != 2))
			return false;
		if (speed <= 0.0 || acceleration <= 0.0)
			return false;
		Request request;
		request.linear = true;
		request.poseGoal = poseOf(pose);
		request.speed = speed;
		request.acceleration = acceleration;
		request.owner = &controller;
		// The controller refuses a pose it cannot reach from where the arm is.
		Joints solution;
		// Only the goal is tested, and the joints found are discarded; placeOnPathLocked solves
		// the line point by point. A line that cannot be followed somewhere in between is
		// therefore accepted and ends in protectiveStopLocked.
		if (!solvePosition(m_arm, request.poseGoal, m_q, solution, 200))
			return false;
		commandLocked(request);
		if (!asynchronous)
			waitSteadyLocked(lock);
		return true;
	}

	bool ArmCore::isSteady(const Controller& controller)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("isSteady", {});
		if (std::exchange(m_steadyAtNextPoll, false))
			return true;
		// Without a connection the answer is false even when the arm stands still, so a loop that
		// polls for rest has to watch the connection too.
		return connectedLocked(controller) && steadyLocked();
	}

	void ArmCore::stopJ(const Controller& controller, double deceleration, bool asynchronous)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		record("stopJ", {{deceleration}, {asynchronous ? 1.0 : 0.0}});
		requireWithin(deceleration, 0.0, UR_JOINT_ACCELERATION_MAX, "The deceleration of stopJ");
		// Any connected controller may stop the arm, whichever one started the motion; without a
		// connection the call does nothing.
		if (!connectedLocked(controller))
			return;
		// A deceleration of zero would never stop; the arm brakes with its default instead.
		brakeLocked(deceleration > 0.0 ? deceleration : 2.0);
		if (!asynchronous)
			waitSteadyLocked(lock);
	}

	void ArmCore::stopL(const Controller& controller, double deceleration, bool asynchronous)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		record("stopL", {{deceleration}, {asynchronous ? 1.0 : 0.0}});
		requireWithin(deceleration, 0.0, UR_TOOL_ACCELERATION_MAX, "The deceleration of stopL");
		if (!connectedLocked(controller))
			return;
		// Zero is replaced as in stopJ, here by the tool's default.
		brakeLocked(deceleration > 0.0 ? deceleration : 10.0);
		if (!asynchronous)
			waitSteadyLocked(lock);
	}

	bool ArmCore::forceMode(const Controller& controller, const std::vector<double>& taskFrame, const std::vector<int>& selection,
		const std::vector<double>& wrench, int type, const std::vector<double>& limits)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("forceMode", {numbers(taskFrame), numbers(selection), numbers(wrench), {scalar(type)}, numbers(limits)});
		requireFiniteSix(taskFrame, "The task frame of forceMode");
		requireFiniteSix(wrench, "The wrench of forceMode");
		requireFiniteSix(limits, "The limits of forceMode");
		if (selection.size() != 6)
			throw std::invalid_argument("The selection vector of forceMode must hold 6 values");
		if (type < 1 || type > 3)
			throw std::range_error("The force mode type must be 1, 2 or 3");
		if (!connectedLocked(controller))
			return false;
		// Force mode is only a flag that inForceMode reports; the arguments survive in the
		// recorder alone, and motions run as before.
		m_forceMode = true;
		return true;
	}

	bool ArmCore::forceModeStop(const Controller& controller)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record("forceModeStop", {});
		if (!connectedLocked(controller))
			return false;
		m_forceMode = false;
		return true;
	}

	bool ArmCore::teachMode(const Controller& controller, bool on)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record(on ? "teachMode" : "endTeachMode", {});
		if (!connectedLocked(controller))
			return false;
		// Free drive can begin only at rest, while ending it is possible at any time. As long as
		// it is on, moveJ and moveL return false.
		if (on && !steadyLocked())
			return false;
		m_teachMode = on;
		return true;
	}

	// ---- Motion -------------------------------------------------------------------------

	void ArmCore::commandLocked(const Request& request)
	{
		if (m_motion)
		{
			// A new move replaces the running one once that has braked to a stop.
			brakeLocked(m_motion->request.acceleration);
			// Has to follow brakeLocked, which clears m_pending; the other way round the new move
			// would be lost. A third move sent during the braking replaces the second.
			m_pending = request;
			return;
		}
		// Stays empty when the arm is already at the goal, so the move is over at once.
		m_motion = beginLocked(request);
		m_changed.notify_all();
	}

	// Path position after t seconds, in radians of the leading joint or in metres. With length 1,
	// acceleration 1 and peak speed 0.5 the ramp lasts 0.5 s, the cruise 1.5 s and the whole 2.5
	// s: t = 0.5 gives 0.125, t = 1 gives 0.375 and t = 2.5 gives 1. While braking, t counts from
	// the start of the brake.
	double ArmCore::Motion::pointAt(double t) const
	{
		if (braking)
		{
			const double stopTime = brakeFromSpeed / deceleration;
			// Past the stopping time the parabola would run backwards, so t is held there. From
			// speed 0.5 with deceleration 2 the stop takes 0.25 s and 0.0625 of path.
			const double tb = std::min(t, stopTime);
			// A brake follows physics, not the goal: a fast motion braked gently near its end
			// runs on past it along the same path until it rests.
			return brakeFromS + brakeFromSpeed * tb - 0.5 * deceleration * tb * tb;
		}
		const double a = request.acceleration;
		if (t <= 0.0)
			return 0.0;
		if (t < rampTime)
			return 0.5 * a * t * t;
		if (t < rampTime + cruiseTime)
			return 0.5 * peakSpeed * rampTime + peakSpeed * (t - rampTime);
		// Measured back from the end, so that the profile meets the length without a jump.
		if (t < duration)
			return length - 0.5 * a * (duration - t) * (duration - t);
		return length;
	}

	// The time derivative of pointAt; the two have to change together. brakeLocked takes the
	// starting speed of a brake from here, and stepMotionLocked ends a brake when this reaches
	// zero.
	double ArmCore::Motion::speedAt(double t) const
	{
		if (braking)
			return std::max(0.0, brakeFromSpeed - deceleration * t);
		const double a = request.acceleration;
		if (t <= 0.0 || t >= duration)
			return 0.0;
		if (t < rampTime)
			return a * t;
		if (t < rampTime + cruiseTime)
			return peakSpeed;
		return a * (duration - t);
	}

	// Plans a motion from the joints the arm has now, without moving it. The result is empty when
	// there is no way to go.
	std::optional<ArmCore::Motion> ArmCore::beginLocked(const Request& request) const
	{
		Motion motion;
		motion.request = request;
		motion.startQ = m_q;
		double speedCap = request.speed;
		if (request.linear)
		{
			motion.startPose = forwardKinematics(m_arm, m_q);
			const double distance = (request.poseGoal.translation() - motion.startPose.translation()).norm();
			const double turn = Eigen::AngleAxisd(request.poseGoal.linear() * motion.startPose.linear().transpose()).angle();
			// The longer of the two sets the length: 0.02 m with a turn of 1 rad gives max(0.02,
			// 0.1) = 0.1.
			motion.length = std::max(distance, kRotationMetresPerRadian * turn);
		}
		else
		{
			const Joints delta = request.jointGoal - m_q;
			// The joint with the largest change leads and the others move in proportion. If the
			// leader turns 1 rad and another joint, limited to 2 rad/s, turns 0.5 rad, that joint
			// allows a path speed of 2 * 1 / 0.5 = 4.
			motion.length = delta.cwiseAbs().maxCoeff();
			// Every joint stays within its own speed limit on the shared profile.
			for (int i = 0; i < 6; ++i)
				if (std::abs(delta[i]) > 0.0)
					speedCap = std::min(speedCap, m_arm.maxJointSpeed[i] * motion.length / std::abs(delta[i]));
		}
		// A zero length would be divided by in the profile and in placeOnPathLocked.
		if (!(motion.length > 0.0))
			return std::nullopt;
		// A triangle when the top speed cannot be reached within the path, else a trapezoid.
		const double a = request.acceleration;
		// sqrt(a * length) is the speed gained by accelerating over half the path. With a = 1.4
		// and speed 1.05, length 1 allows 1.18, so the cap holds: 0.75 s ramp, about 0.2 s cruise,
		// 1.7 s in all. Length 0.5 allows only 0.84, which gives a triangle of about 1.2 s.
		motion.peakSpeed = std::min(speedCap, std::sqrt(a * motion.length));
		motion.rampTime = motion.peakSpeed / a;
		// In the triangle case rounding could leave a tiny negative cruise, hence the max.
		motion.cruiseTime = std::max(0.0, (motion.length - motion.peakSpeed * motion.rampTime) / motion.peakSpeed);
		motion.duration = 2.0 * motion.rampTime + motion.cruiseTime;
		return motion;
	}

	void ArmCore::brakeLocked(double deceleration)
	{
		// Comes before the early returns, so a stop cancels the waiting move even when the arm is
		// already braking.
		m_pending.reset();
		if (!m_motion)
			return;
		Motion& motion = *m_motion;
		// A brake can only become harder: during one at 2 a request for 1 is ignored, while 5
		// starts a new brake from the speed left.
		if (motion.braking && deceleration <= motion.deceleration)
			return;
		// Brake from where the arm is, at the speed it has.
		const double speed = motion.speedAt(motion.time);
		// The speed was read first because speedAt depends on the braking, deceleration and time
		// fields overwritten here. The motion itself remains until stepMotionLocked finds it at
		// rest.
		motion.brakeFromS = motion.s;
		motion.brakeFromSpeed = speed;
		motion.braking = true;
		motion.deceleration = deceleration;
		motion.time = 0.0;
	}

	void ArmCore::waitSteadyLocked(std::unique_lock<std::mutex>& lock)
	{
		// The mutex stays held through this loop, so other threads cannot step in before the arm
		// is still. The limit counts simulated time, at most 300,000 ticks of 2 ms.
		if (m_clock == ClockMode::Manual)
		{
			// A synchronous call on the test-advanced clock runs that clock until the arm is
			// still, as the real call would take that long.
			for (std::chrono::nanoseconds spent{0}; !steadyLocked() && spent < kSynchronousLimit; spent += m_period)
				tickLocked();
			return;
		}
		// The wait releases the mutex so that the arm's thread can tick, and each tick notifies.
		// Running into the limit is not reported to the caller.
		m_changed.wait_for(lock, kSynchronousLimit, [this] { return m_quit || steadyLocked(); });
	}

	// Time and motion advance before the package is built, so the receivers get the timestamp
	// together with the joints that belong to it.
	void ArmCore::tickLocked()
	{
		const double dt = std::chrono::duration<double>(m_period).count();
		m_timestamp += dt;
		stepMotionLocked(dt);
		const Package package = packageLocked();
		for (const std::shared_ptr<Receiver>& receiver : m_receivers)
			sendLocked(*receiver, package);
		++m_ticks;
		m_changed.notify_all();
	}

	void ArmCore::stepMotionLocked(double dt)
	{
		if (!m_motion)
			return;
		Motion& motion = *m_motion;
		const double wanted = motion.pointAt(motion.time + dt);
		const std::optional<double> reached = placeOnPathLocked(motion, wanted, dt);
		if (!reached)
		{
			protectiveStopLocked();
			// protectiveStopLocked has destroyed the motion, so the reference above must not be
			// used any more.
			return;
		}
		// Where a joint held the arm back, the profile's clock ran slower by the same share.
		const double share = wanted > motion.s ? (*reached - motion.s) / (wanted - motion.s) : 1.0;
		// If the profile wanted 10 mm and a joint limit allowed 4 mm, only 0.4 of the tick counts,
		// and the next tick carries on from about there instead of leaping to catch up.
		motion.time += share * dt;
		motion.s = *reached;
		// A brake ends when its speed is gone, wherever that is. Otherwise reaching either the
		// length or the duration is enough, so rounding in one of them cannot keep the motion
		// alive.
		const bool finished = motion.braking ? motion.speedAt(motion.time) <= 0.0 : (motion.s >= motion.length || motion.time >= motion.duration);
		if (!finished)
			return;
		m_motion.reset();
		if (m_pending)
		{
			// Planned from where the brake left the arm, and it takes its first step on the next
			// tick. m_pending is reset afterwards because beginLocked reads the request by
			// reference.
			m_motion = beginLocked(*m_pending);
			m_pending.reset();
		}
	}

	// Puts the arm at path position s, or less far along a line when a joint is too slow, and
	// returns the position reached. An empty result leaves m_q unchanged.
	std::optional<double> ArmCore::placeOnPathLocked(const Motion& motion, double s, double dt)
	{
		if (!motion.request.linear)
		{
			// At the end the goal is copied, which avoids rounding. A brake keeps to the formula,
			// since it may pass the goal: from 0 towards 1, s = 1.05 gives 1.05.
			const Joints q = !motion.braking && s >= motion.length ? motion.request.jointGoal
																   : Joints(motion.startQ + (s / motion.length) * (motion.request.jointGoal - motion.startQ));
			// A brake that runs past the goal may run into a joint's end.
			if (q.cwiseAbs().maxCoeff() > kJointRange)
				return std::nullopt;
			m_q = q;
			return s;
		}
		const auto poseAt = [&motion](double pathPoint) {
			const double u = pathPoint / motion.length;
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.translation() = motion.startPose.translation() + u * (motion.request.poseGoal.translation() - motion.startPose.translation());
			const Eigen::Quaterniond from(motion.startPose.linear());
			const Eigen::Quaterniond to(motion.request.poseGoal.linear());
			pose.linear() = from.slerp(u, to).toRotationMatrix();
			return pose;
		};
		Joints q;
		if (!solvePosition(m_arm, poseAt(s), m_q, q))
			return std::nullopt;
		// Near a singular pose the line asks more of a joint than it can give: the arm slows
		// down along the line instead.
		double scale = 1.0;
		// The slowest joint decides. At 3 rad/s and 2 ms a joint may turn 0.006 rad per tick; if
		// the line asks for 0.012, the scale is 0.5.
		for (int i = 0; i < 6; ++i)
		{
			const double jointStep = std::abs(q[i] - m_q[i]);
			if (jointStep > m_arm.maxJointSpeed[i] * dt)
				scale = std::min(scale, m_arm.maxJointSpeed[i] * dt / jointStep);
		}
		if (scale < 1.0)
		{
			// Shortens the step from the position reached so far, not the whole path, and solves
			// again so that the tool stays on the line.
			s = motion.s + scale * (s - motion.s);
			if (!solvePosition(m_arm, poseAt(s), m_q, q))
				return std::nullopt;
		}
		m_q = q;
		return s;
	}

	void ArmCore::protectiveStopLocked()
	{
		// What the arm's safety system does when a path cannot be followed.
		m_safetyMode = 3;
		// The motion ends here without a brake, at the joints last reached. Mode 3 then makes
		// moves return false until setSafetyMode changes it.
		m_motion.reset();
		m_pending.reset();
	}

	// ---- Packages -----------------------------------------------------------------------

	std::uint32_t ArmCore::runtimeStateLocked() const
	{
		// A state set through setRuntimeState takes precedence over the one derived from the
		// connections.
		if (m_runtimeState)
			return *m_runtimeState;
		// The control script plays while a control interface is connected.
		for (const std::shared_ptr<Controller>& controller : m_controllers)
			if (connectedLocked(*controller))
				return 2;
		return 1;
	}

	Package ArmCore::packageLocked() const
	{
		Package package;
		package.timestamp = m_timestamp;
		package.actualQ = toVector(m_q);
		package.actualTcpPose = poseVector(forwardKinematics(m_arm, m_q));
		// The arm follows its set-point exactly: target and actual agree.
		package.targetTcpPose = package.actualTcpPose;
		package.toolAnalogInput0 = m_toolAnalogInput0;
		package.toolAnalogInput1 = m_toolAnalogInput1;
		package.toolAnalogInputTypes = m_toolAnalogInputTypes;
		package.runtimeState = runtimeStateLocked();
		package.safetyMode = m_safetyMode;
		return package;
	}

	// ---- The test's view ----------------------------------------------------------------

	std::vector<double> ArmCore::jointPositions() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return toVector(m_q);
	}

	void ArmCore::setJointPositions(const std::vector<double>& q)
	{
		requireFiniteSix(q, "The joint positions");
		std::lock_guard<std::mutex> lock(m_mutex);
		if (!steadyLocked())
			throw std::logic_error("The joints of a moving arm cannot be set");
		// No package goes out here; receivers see the new joints with the next tick.
		m_q = Eigen::Map<const Joints>(q.data());
	}

	std::vector<double> ArmCore::tcpPoseOf(const std::vector<double>& q) const
	{
		requireFiniteSix(q, "The joint positions");
		// Needs no lock, as it reads only the arm's parameters and the caller's joints.
		return poseVector(forwardKinematics(m_arm, Eigen::Map<const Joints>(q.data())));
	}

	bool ArmCore::isMoving() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return !steadyLocked();
	}

	bool ArmCore::inForceMode() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_forceMode;
	}

	bool ArmCore::inTeachMode() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_teachMode;
	}

	std::uint64_t ArmCore::ticks() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_ticks;
	}

	void ArmCore::advance(std::chrono::nanoseconds duration)
	{
		if (m_clock != ClockMode::Manual)
			throw std::logic_error("Only an arm on the test-advanced clock is advanced by hand");
		std::lock_guard<std::mutex> lock(m_mutex);
		// The remainder is kept between calls. With an 8 ms period, advancing by 5 ms does not
		// tick; another 5 ms makes 10, which gives one tick and leaves 2 ms.
		m_carry += duration;
		while (m_carry >= m_period)
		{
			m_carry -= m_period;
			tickLocked();
		}
	}

	bool ArmCore::advanceUntilSteady(std::chrono::nanoseconds limit)
	{
		if (m_clock != ClockMode::Manual)
			throw std::logic_error("Only an arm on the test-advanced clock is advanced by hand");
		std::lock_guard<std::mutex> lock(m_mutex);
		// The limit is rounded up to whole ticks: 5 ms at a 2 ms period allows three. The
		// remainder kept by advance is not touched.
		for (std::chrono::nanoseconds spent{0}; !steadyLocked() && spent < limit; spent += m_period)
			tickLocked();
		return steadyLocked();
	}

	void ArmCore::setSafetyMode(std::int32_t mode)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_safetyMode = mode;
		// Every mode but normal and reduced is a stop of the safety system: the arm brakes to
		// rest within the stopping-time limit and forgets what it was asked to do.
		if (mode != 1 && mode != 2 && m_motion)
		{
			// Stopping from speed v within 0.4 s takes v / 0.4: at speed 1 that is 2.5, which
			// replaces a motion's own 1.4. Going back to mode 1 or 2 does not resume the motion.
			const double speed = m_motion->speedAt(m_motion->time);
			brakeLocked(std::max(m_motion->request.acceleration, speed / kStoppingTime));
			m_changed.notify_all();
		}
	}

	void ArmCore::setRuntimeState(std::uint32_t state)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_runtimeState = state;
	}

	void ArmCore::setToolAnalogInputs(double input0, double input1)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_toolAnalogInput0 = input0;
		m_toolAnalogInput1 = input1;
	}

	void ArmCore::setToolAnalogInputTypes(std::uint32_t types)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_toolAnalogInputTypes = types;
	}

	void ArmCore::setTimestamp(double seconds)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_timestamp = seconds;
	}

	void ArmCore::refuseNextMove()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_refuseNextMove = true;
	}

	void ArmCore::failNextRead(const std::string& variable)
	{
		if (variableOf(variable) == 0)
			throw std::invalid_argument("The RTDE output variable '" + variable + "' is not known to the controller");
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const std::shared_ptr<Receiver>& receiver : m_receivers)
		{
			// A receiver without a state yet keeps the name, and sendLocked passes it on when it
			// creates the state.
			if (receiver->state)
				receiver->state->failNextRead(variable);
			else
				receiver->failingRead = variable;
		}
	}

	void ArmCore::dropConnections()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// One increment makes the epochs stored in receivers and controllers stale together, with
		// no need to go through the lists; connecting again copies the new number.
		++m_epoch;
		// Without its control connection the arm stops what it was doing.
		if (m_motion)
			brakeLocked(m_motion->request.acceleration);
		m_changed.notify_all();
	}

	void ArmCore::steadyAtNextPoll()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_steadyAtNextPoll = true;
	}

	std::vector<RecordedCall> ArmCore::calls() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Returns a copy, so the caller can read it while further calls are being recorded.
		return std::vector<RecordedCall>(m_calls.begin(), m_calls.end());
	}

	void ArmCore::clearCalls()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_calls.clear();
	}
}
