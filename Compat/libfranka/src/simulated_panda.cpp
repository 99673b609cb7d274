/*
 * Keeps a process-wide table of simulated arms keyed by address, and implements the engine that
 * holds the state, clock, injected faults and call log of an arm. Registry functions load the arms
 * named in the environment before they lock the table, because that loading takes the same lock.
 * The arm's setters store values in the engine under its mutex; stateLocked and nextTick turn
 * those values into robot states and times, and deliverLocked counts the states handed out or
 * breaks the connection. Functions ending in Locked expect the caller to hold the engine mutex,
 * while record and nextTick take it themselves.
 */
#include "simulated_panda_engine.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace franka::simulation
{
	namespace
	{
		const std::array<double, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		// Joint angles in radians at which a new arm starts, for instance -pi/4 for the second
		// joint and -3pi/4 for the fourth.
		const std::array<double, 7> kReady{0.0, -0.7853981633974483, 0.0, -2.356194490192345, 0.0, 1.5707963267948966, 0.7853981633974483};

		struct Registry
		{
			std::mutex mutex;
			// Shared ownership lets an arm outlive its entry: removing or replacing it leaves
			// existing holders with a working object.
			std::map<std::string, std::shared_ptr<SimulatedPanda>> arms;
		};

		std::string trimmed(const std::string& text)
		{
			const auto begin = text.find_first_not_of(" \t");
			if (begin == std::string::npos)
				return std::string();
			const auto end = text.find_last_not_of(" \t");
			return text.substr(begin, end - begin + 1);
		}
	}

	static Registry& registry()
	{
		// Allocated once and never deleted, so the table stays usable while other static objects
		// are being destroyed at exit.
		static Registry* const instance = new Registry;
		return *instance;
	}

	// The registry learns the arms the environment names on its first use, so that a program
	// (which knows nothing of the simulation) finds them by address like real robots.
	void SimulatedPanda::addEnvironmentArms()
	{
		static std::once_flag once;
		// The variable is read once per process, so changing it after the first registry call has
		// no effect. The lambda locks the registry mutex, which is not recursive, so callers must
		// not hold it here.
		std::call_once(once, [] {
			const char* names = std::getenv(kEnvironmentVariable);
			if (!names)
				return;
			Registry& r = registry();
			std::lock_guard<std::mutex> lock(r.mutex);
			std::istringstream list(names);
			std::string name;
			// A list such as "a, b,,a" yields the arms a and b: blanks are trimmed, empty names
			// skipped, and a repeated name keeps the arm already present.
			while (std::getline(list, name, ','))
			{
				name = trimmed(name);
				if (!name.empty() && !r.arms.count(name))
					r.arms[name] = std::shared_ptr<SimulatedPanda>(new SimulatedPanda(name));
			}
		});
	}

	// Members are initialised in declaration order, and q is declared before q_d, so the desired
	// position can be copied from the measured one. The epoch taken here is the zero of the
	// real-time clock.
	SimulatedPanda::Engine::Engine(std::string address_)
		: address(std::move(address_)), epoch(std::chrono::steady_clock::now()), q(detail::toVector(kReady)), q_d(q),
		  F_T_NE(kIdentity), NE_T_EE(kIdentity), EE_T_K(kIdentity)
	{
	}

	void SimulatedPanda::Engine::record(std::string name, std::vector<std::vector<double>> arguments, std::string text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		calls.push_back(RecordedCall{std::move(name), std::move(arguments), std::move(text)});
	}

	RobotState SimulatedPanda::Engine::stateLocked() const
	{
		using namespace detail;
		RobotState s;
		const Eigen::Isometry3d F_T_EE = toIsometry(F_T_NE) * toIsometry(NE_T_EE);
		const Eigen::Isometry3d O_T_EE = flangePose(q) * F_T_EE;
		s.O_T_EE = toArray(O_T_EE);
		s.O_T_EE_d = toArray(flangePose(q_d) * F_T_EE);
		// Without a commanded pose the state reports the desired one, so the field holds a valid
		// transform even when no motion runs.
		s.O_T_EE_c = O_T_EE_c ? *O_T_EE_c : s.O_T_EE_d;
		s.O_dP_EE_c = O_dP_EE_c;
		s.O_ddP_EE_c = O_ddP_EE_c;
		s.F_T_EE = toArray(F_T_EE);
		s.F_T_NE = F_T_NE;
		s.NE_T_EE = NE_T_EE;
		s.EE_T_K = EE_T_K;
		s.m_load = load.mass;
		// The maps write straight into the state's arrays; Eigen stores the 3x3 inertia column by
		// column.
		Eigen::Map<Eigen::Vector3d>(s.F_x_Cload.data()) = load.F_x_C;
		Eigen::Map<Eigen::Matrix3d>(s.I_load.data()) = load.inertia;
		// The configured end effector has no mass of its own, so the total is the load.
		s.m_total = s.m_load;
		s.F_x_Ctotal = s.F_x_Cload;
		s.I_total = s.I_load;
		s.q = toArray(q);
		s.q_d = toArray(q_d);
		s.dq = toArray(dq);
		s.dq_d = toArray(dq_d);
		s.ddq_d = toArray(ddq_d);
		// Motor-side values equal the joint-side ones, which models joints without elasticity.
		s.theta = s.q;
		s.dtheta = s.dq;
		// The arm holds itself: the measured torques are the gravity torques.
		s.tau_J = toArray(inverseDynamics(q, Vector7::Zero(), Vector7::Zero(), Eigen::Vector3d(0.0, 0.0, -9.81), load));
		// The second entry is the sign of the fourth joint: the starting angle of about -2.356
		// gives -1, and exactly zero gives +1.
		s.elbow = {q[2], q[3] < 0.0 ? -1.0 : 1.0};
		s.elbow_d = {q_d[2], q_d[3] < 0.0 ? -1.0 : 1.0};
		s.elbow_c = s.elbow_d;
		s.current_errors = currentErrors;
		s.last_motion_errors = lastMotionErrors;
		s.control_command_success_rate = controlRunning ? 1.0 : 0.0;
		s.robot_mode = mode;
		s.time = Duration(timeMs);
		return s;
	}

	SimulatedPanda::Engine::Tick SimulatedPanda::Engine::nextTick(std::optional<uint64_t> previousTick)
	{
		using namespace std::chrono;
		std::unique_lock<std::mutex> lock(mutex);
		// Read and cleared under one lock, so injected misses are charged to a single tick.
		const uint64_t missed = pendingMissed;
		pendingMissed = 0;
		if (clockMode == ClockMode::kDeterministic)
		{
			// With a step of 5 ms and 2 missed cycles the time advances by 15 ms. This mode
			// neither sleeps nor uses previousTick.
			timeMs += stepMs * (1 + missed);
			return {timeMs, missed};
		}
		// The mutex is released before sleeping so that other threads can read or change the arm
		// meanwhile.
		lock.unlock();
		const auto nowMs = [this] { return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - epoch).count()); };
		const uint64_t previous = previousTick ? *previousTick : nowMs();
		// After tick 100 with 2 injected misses the target is 103, which reports 2 missed. A
		// caller arriving at 107 does not sleep and gets 6. Since tick is at least previous + 1,
		// the unsigned subtraction below cannot wrap.
		const uint64_t target = previous + 1 + missed;
		uint64_t tick = nowMs();
		if (tick < target)
		{
			std::this_thread::sleep_until(epoch + milliseconds(target));
			// Uses the target rather than the clock, so waking late is not counted as a miss in
			// this tick.
			tick = target;
		}
		lock.lock();
		// Keeps the arm's time from running backwards, for example when the deterministic clock
		// had already advanced further.
		timeMs = std::max(timeMs, tick);
		return {tick, tick - previous - 1};
	}

	void SimulatedPanda::Engine::checkConnectionLocked(uint64_t connection) const
	{
		if (connection != connections)
			throw NetworkException("libfranka: UDP receive: Timeout (the connection to " + address + " was lost)");
	}

	void SimulatedPanda::Engine::deliverLocked(uint64_t connection)
	{
		checkConnectionLocked(connection);
		if (loseConnectionAfter)
		{
			// A value of 2 lets two states through (2, 1, 0) and breaks on the third. Clearing the
			// setting lets later connections live, and raising the counter invalidates every
			// earlier one, so the check that follows throws before the state is counted.
			if (*loseConnectionAfter == 0)
			{
				loseConnectionAfter.reset();
				++connections;
				checkConnectionLocked(connection);
			}
			else
				--*loseConnectionAfter;
		}
		++delivered;
		deliveredChanged.notify_all();
	}

	void SimulatedPanda::Engine::rejectDuringControlLocked(const char* command) const
	{
		if (controlRunning)
			throw CommandException(std::string("libfranka: ") + command + " command rejected: command not possible in the current mode (\"Move\")!");
	}

	std::shared_ptr<SimulatedPanda> SimulatedPanda::add(const std::string& address)
	{
		auto arm = std::shared_ptr<SimulatedPanda>(new SimulatedPanda(address));
		addEnvironmentArms();
		Registry& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		// An arm already registered under this address is replaced.
		r.arms[address] = arm;
		return arm;
	}

	std::shared_ptr<SimulatedPanda> SimulatedPanda::find(const std::string& address)
	{
		addEnvironmentArms();
		Registry& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		const auto it = r.arms.find(address);
		return it == r.arms.end() ? nullptr : it->second;
	}

	bool SimulatedPanda::remove(const std::string& address)
	{
		// Loading first matters here too: otherwise an environment arm could appear after its
		// removal.
		addEnvironmentArms();
		Registry& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		return r.arms.erase(address) > 0;
	}

	std::vector<std::string> SimulatedPanda::addresses()
	{
		addEnvironmentArms();
		Registry& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		std::vector<std::string> result;
		for (const auto& entry : r.arms)
			result.push_back(entry.first);
		return result;
	}

	SimulatedPanda::SimulatedPanda(std::string address) : engine_(std::make_unique<Engine>(std::move(address))) {}
	// Defined here because unique_ptr needs the complete Engine type to delete it.
	SimulatedPanda::~SimulatedPanda() = default;

	// Needs no lock, as the address is const for the engine's lifetime.
	const std::string& SimulatedPanda::address() const { return engine_->address; }

	void SimulatedPanda::setJointPositions(const std::array<double, 7>& q)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		// Moves the arm at once and at rest: desired equals measured, and dropping the commanded
		// pose makes the state fall back to the desired one.
		engine_->q = detail::toVector(q);
		engine_->q_d = engine_->q;
		engine_->dq.setZero();
		engine_->dq_d.setZero();
		engine_->ddq_d.setZero();
		engine_->O_T_EE_c.reset();
	}

	std::array<double, 7> SimulatedPanda::jointPositions() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return detail::toArray(engine_->q);
	}

	void SimulatedPanda::setNominalEndEffector(const std::array<double, 16>& F_T_NE)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->F_T_NE = F_T_NE;
	}

	void SimulatedPanda::setRobotMode(RobotMode mode)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->mode = mode;
	}

	void SimulatedPanda::setCurrentErrors(const Errors& errors)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->currentErrors = errors;
	}

	RobotState SimulatedPanda::currentState() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return engine_->stateLocked();
	}

	void SimulatedPanda::setClockMode(ClockMode mode)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->clockMode = mode;
	}

	ClockMode SimulatedPanda::clockMode() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return engine_->clockMode;
	}

	void SimulatedPanda::setStep(Duration step)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		// A step of 0 is raised to 1, since the deterministic clock would otherwise stand still.
		engine_->stepMs = std::max<uint64_t>(1, step.toMSec());
	}

	void SimulatedPanda::injectMissedCycles(uint64_t cycles)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		// Repeated calls add up until the next tick consumes them.
		engine_->pendingMissed += cycles;
	}

	void SimulatedPanda::setStopAfterMissedCycles(bool enabled)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->stopAfterMissed = enabled;
	}

	void SimulatedPanda::setRefuseConnections(bool refuse)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->refuseConnections = refuse;
	}

	void SimulatedPanda::loseConnectionAfter(uint64_t states)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->loseConnectionAfter = states;
	}

	void SimulatedPanda::setModelFailure(bool fail)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->modelFailure = fail;
	}

	void SimulatedPanda::setRealtimeAvailable(bool available)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->realtimeAvailable = available;
	}

	void SimulatedPanda::reflexAfter(uint64_t cycles)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->reflexAfter = cycles;
	}

	void SimulatedPanda::setRecoveryFailure(bool fail)
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->recoveryFailure = fail;
	}

	std::vector<RecordedCall> SimulatedPanda::calls() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return engine_->calls;
	}

	std::vector<RecordedCall> SimulatedPanda::calls(const std::string& name) const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		std::vector<RecordedCall> result;
		std::copy_if(engine_->calls.begin(), engine_->calls.end(), std::back_inserter(result), [&](const RecordedCall& c) { return c.name == name; });
		return result;
	}

	void SimulatedPanda::clearCalls()
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		engine_->calls.clear();
	}

	uint64_t SimulatedPanda::deliveredStates() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return engine_->delivered;
	}

	bool SimulatedPanda::waitForDeliveredStates(uint64_t count, std::chrono::milliseconds timeout) const
	{
		std::unique_lock<std::mutex> lock(engine_->mutex);
		// The count is a total since the arm was created, so the call returns true at once if it
		// is already reached, and false if the timeout passes first. The mutex is released while
		// waiting, which lets deliverLocked's callers proceed.
		return engine_->deliveredChanged.wait_for(lock, timeout, [&] { return engine_->delivered >= count; });
	}

	bool SimulatedPanda::controlRunning() const
	{
		std::lock_guard<std::mutex> lock(engine_->mutex);
		return engine_->controlRunning;
	}
}
