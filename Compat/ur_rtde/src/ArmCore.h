#pragma once
// The simulated arm behind the interfaces: its clock, motion, RTDE packages, faults and
// call recorder. One object per registered arm, shared by the registry's handle and every
// interface connected to it; the last owner stops the arm's thread.

#include "ArmKinematics.h"
#include "ur_rtde/simulated_arm.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ur_rtde
{
	class RobotState;
}

namespace ur_rtde::simulation::detail
{
	/// The values of one RTDE output package.
	struct Package
	{
		double timestamp = 0.0;
		std::vector<double> actualQ;
		std::vector<double> actualTcpPose;
		std::vector<double> targetTcpPose;
		double toolAnalogInput0 = 0.0;
		double toolAnalogInput1 = 0.0;
		std::uint32_t toolAnalogInputTypes = 0;
		std::uint32_t runtimeState = 0;
		std::int32_t safetyMode = 0;
	};

	/// Bits of the RTDE output variables the stand-in knows.
	enum Variable : std::uint32_t
	{
		kTimestamp = 1u << 0,
		kActualQ = 1u << 1,
		kActualTcpPose = 1u << 2,
		kTargetTcpPose = 1u << 3,
		kToolAnalogInput0 = 1u << 4,
		kToolAnalogInput1 = 1u << 5,
		kToolAnalogInputTypes = 1u << 6,
		kRuntimeState = 1u << 7,
		kSafetyMode = 1u << 8,
		kAllVariables = (1u << 9) - 1
	};

	/// The variable of an RTDE output name, or 0 for a name the stand-in does not know.
	std::uint32_t variableOf(const std::string& name);
	/// The recipe of a variable list; empty: every variable. Throws `std::invalid_argument`
	/// for an unknown name.
	std::uint32_t recipeOf(const std::vector<std::string>& names);

	/// One receive interface's subscription. Guarded by the arm's mutex.
	struct Receiver
	{
		std::uint32_t variables = kAllVariables;
		std::shared_ptr<RobotState> state;
		bool connected = false;
		std::uint64_t epoch = 0;
		/// A read to fail once the state exists.
		std::string failingRead;
	};

	/// One control interface's connection. Guarded by the arm's mutex.
	struct Controller
	{
		bool connected = false;
		std::uint64_t epoch = 0;
	};

	class ArmCore
	{
	public:
		ArmCore(std::string hostName, ArmModel model, ClockMode clock);
		~ArmCore();
		ArmCore(const ArmCore&) = delete;
		ArmCore& operator=(const ArmCore&) = delete;

		const std::string& hostName() const { return m_hostName; }
		ArmModel model() const { return m_model; }
		ClockMode clockMode() const { return m_clock; }
		std::chrono::nanoseconds period() const { return m_period; }

		// Receive side.
		void connectReceiver(const std::shared_ptr<Receiver>& receiver);
		void disconnectReceiver(const std::shared_ptr<Receiver>& receiver);
		bool isConnected(const Receiver& receiver) const;
		std::shared_ptr<RobotState> stateOf(const Receiver& receiver) const;

		// Control side. Each records the call first.
		void connectController(const std::shared_ptr<Controller>& controller, std::uint16_t flags, int port);
		void disconnectController(const std::shared_ptr<Controller>& controller, bool record);
		bool reconnectController(const std::shared_ptr<Controller>& controller);
		bool isConnected(const Controller& controller);
		bool moveJ(const Controller& controller, const std::vector<double>& q, double speed, double acceleration, bool asynchronous);
		bool moveL(const Controller& controller, const std::vector<double>& pose, double speed, double acceleration, bool asynchronous);
		bool isSteady(const Controller& controller);
		void stopJ(const Controller& controller, double deceleration, bool asynchronous);
		void stopL(const Controller& controller, double deceleration, bool asynchronous);
		bool forceMode(const Controller& controller, const std::vector<double>& taskFrame, const std::vector<int>& selection,
			const std::vector<double>& wrench, int type, const std::vector<double>& limits);
		bool forceModeStop(const Controller& controller);
		bool teachMode(const Controller& controller, bool on);

		// The test's view (see SimulatedArm).
		std::vector<double> jointPositions() const;
		void setJointPositions(const std::vector<double>& q);
		std::vector<double> tcpPoseOf(const std::vector<double>& q) const;
		bool isMoving() const;
		bool inForceMode() const;
		bool inTeachMode() const;
		std::uint64_t ticks() const;
		void advance(std::chrono::nanoseconds duration);
		bool advanceUntilSteady(std::chrono::nanoseconds limit);
		void setSafetyMode(std::int32_t mode);
		void setRuntimeState(std::uint32_t state);
		void setToolAnalogInputs(double input0, double input1);
		void setToolAnalogInputTypes(std::uint32_t types);
		void setTimestamp(double seconds);
		void refuseNextMove();
		void failNextRead(const std::string& variable);
		void dropConnections();
		void steadyAtNextPoll();
		std::vector<RecordedCall> calls() const;
		void clearCalls();

	private:
		/// A move as commanded; it becomes a `Motion` when the arm starts it.
		struct Request
		{
			bool linear = false;
			Joints jointGoal = Joints::Zero();
			Eigen::Isometry3d poseGoal = Eigen::Isometry3d::Identity();
			double speed = 0.0;
			double acceleration = 0.0;
			const Controller* owner = nullptr;
		};
		/// A move in progress: a path from start to goal, of `length`, walked on a trapezoidal
		/// profile of the path point over the profile's own time, or braking from the point and
		/// speed where a stop began.
		struct Motion
		{
			Request request;
			Joints startQ = Joints::Zero();
			Eigen::Isometry3d startPose = Eigen::Isometry3d::Identity();
			double length = 0.0;
			/// The profile: top speed, time to reach it, time at it, whole duration.
			double peakSpeed = 0.0;
			double rampTime = 0.0;
			double cruiseTime = 0.0;
			double duration = 0.0;
			/// Profile time; while braking, the time since braking began.
			double time = 0.0;
			/// The path point reached.
			double s = 0.0;
			bool braking = false;
			double brakeFromS = 0.0;
			double brakeFromSpeed = 0.0;
			double deceleration = 0.0;

			/// The path point and speed at profile time t (braking time while braking).
			double pointAt(double t) const;
			double speedAt(double t) const;
		};

		void record(const std::string& name, std::vector<std::vector<double>> arguments);
		bool connectedLocked(const Controller& controller) const;
		bool steadyLocked() const { return !m_motion && !m_pending; }
		/// Starts a request now, or after the running motion has braked.
		void commandLocked(const Request& request);
		/// The motion of a request from the current joints; nothing when it cannot be made.
		std::optional<Motion> beginLocked(const Request& request) const;
		void brakeLocked(double deceleration);
		void waitSteadyLocked(std::unique_lock<std::mutex>& lock);
		/// One RTDE period: moves the arm and sends a package.
		void tickLocked();
		void stepMotionLocked(double dt);
		/// Moves the joints towards the path point `s` of the running motion and returns the
		/// point reached: `s`, or less where a joint would exceed its speed limit. Nothing when a
		/// linear path point has no joint solution near the current joints.
		std::optional<double> placeOnPathLocked(const Motion& motion, double s, double dt);
		void protectiveStopLocked();
		Package packageLocked() const;
		void sendLocked(Receiver& receiver, const Package& package);
		std::uint32_t runtimeStateLocked() const;
		void run();

		const std::string m_hostName;
		const ArmModel m_model;
		const ClockMode m_clock;
		const ArmParameters& m_arm;
		const std::chrono::nanoseconds m_period;

		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		Joints m_q;
		double m_timestamp = 0.0;
		std::uint64_t m_ticks = 0;
		std::chrono::nanoseconds m_carry{0};
		std::optional<Motion> m_motion;
		std::optional<Request> m_pending;
		bool m_forceMode = false;
		bool m_teachMode = false;

		std::int32_t m_safetyMode = 1;
		std::optional<std::uint32_t> m_runtimeState;
		double m_toolAnalogInput0 = 0.0;
		double m_toolAnalogInput1 = 0.0;
		std::uint32_t m_toolAnalogInputTypes = 0;
		bool m_refuseNextMove = false;
		bool m_steadyAtNextPoll = false;
		std::uint64_t m_epoch = 0;

		std::vector<std::shared_ptr<Receiver>> m_receivers;
		std::vector<std::shared_ptr<Controller>> m_controllers;
		/// The latest calls (at most 100,000).
		std::deque<RecordedCall> m_calls;

		bool m_quit = false;
		std::thread m_thread;
	};
}
