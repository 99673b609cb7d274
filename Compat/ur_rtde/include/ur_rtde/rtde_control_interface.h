#pragma once
// Commanding a Universal Robots arm over RTDE: point-to-point motions, stops, force mode
// and free drive, as declared by ur_rtde 1.4.5.
//
// In this build the arms are simulated in-process (see ur_rtde/simulated_arm.h): the host name
// selects a registered simulated arm, nothing goes on the network, and a host name without a
// registered arm is refused like an arm that does not answer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Largest joint speed of `moveJ`, rad/s, and joint acceleration, rad/s^2; largest tool speed of
// `moveL`, m/s, and tool acceleration, m/s^2. The smallest of each is 0.
#define UR_JOINT_VELOCITY_MAX 3.14
#define UR_JOINT_VELOCITY_MIN 0
#define UR_JOINT_ACCELERATION_MAX 40.0
#define UR_JOINT_ACCELERATION_MIN 0
#define UR_TOOL_VELOCITY_MAX 3.0
#define UR_TOOL_VELOCITY_MIN 0
#define UR_TOOL_ACCELERATION_MAX 150.0
#define UR_TOOL_ACCELERATION_MIN 0

namespace ur_rtde
{
	class RTDEControlInterface;

	namespace extensions
	{
		void stopJ(RTDEControlInterface& control, double a, bool asynchronous);
		void stopL(RTDEControlInterface& control, double a, bool asynchronous);
	}

	namespace simulation::detail
	{
		class ArmCore;
		struct Controller;
	}

	/// Controls one arm. Motions are executed by the arm's controller; an asynchronous move
	/// returns at once and `isSteady` tells when the arm stands still again. A move sent while
	/// another runs first brakes the running one, then follows its own path.
	///
	/// Argument checks are the library's: a NaN speed, acceleration or deceleration throws
	/// `std::invalid_argument`, one outside its range `std::range_error` (ranges below); a
	/// target of the wrong size or with a non-finite value throws `std::invalid_argument`.
	/// A move the arm cannot make (a joint target beyond +-2 pi, an unreachable pose, a zero
	/// speed or acceleration, free drive on, a lost connection) returns false.
	///
	/// A synchronous call (`asynchronous` false) waits until the arm stands still; on an arm on
	/// the test-advanced clock it runs that clock forward itself, tick by tick, until then.
	///
	/// Threads: calls from several threads are serialised by the arm.
	class RTDEControlInterface
	{
	public:
		enum Flags
		{
			FLAG_UPLOAD_SCRIPT = 0x01,
			FLAG_USE_EXT_UR_CAP = 0x02,
			FLAG_VERBOSE = 0x04,
			FLAG_UPPER_RANGE_REGISTERS = 0x08,
			FLAG_NO_WAIT = 0x10,
			FLAG_CUSTOM_SCRIPT = 0x20,
			FLAGS_DEFAULT = FLAG_UPLOAD_SCRIPT
		};

		/// Connects to the arm at `hostname`; the flags and the port are recorded and have no
		/// other effect here. Throws `std::runtime_error` when no arm answers at that host name.
		explicit RTDEControlInterface(std::string hostname, std::uint16_t flags = FLAGS_DEFAULT, int ur_cap_port = 50002);
		/// Disconnects; a motion this interface started brakes to a stop.
		virtual ~RTDEControlInterface();
		RTDEControlInterface(const RTDEControlInterface&) = delete;
		RTDEControlInterface& operator=(const RTDEControlInterface&) = delete;

		/// Ends the connection; a motion this interface started brakes to a stop.
		void disconnect();
		/// Connects again after a `disconnect` or a lost connection; true when connected.
		bool reconnect();
		bool isConnected();

		/// Moves the joints to `q` (6 values, rad) on a synchronised trapezoidal profile whose
		/// leading joint runs at `speed` (rad/s, [0, 3.14]) with `acceleration` (rad/s^2,
		/// [0, 40]), slower where a joint's own speed limit demands it. `asynchronous` returns
		/// at once; otherwise the call returns when the arm stands still.
		bool moveJ(const std::vector<double>& q, double speed = 1.05, double acceleration = 1.4, bool asynchronous = false);
		/// Moves the TCP on a straight line to `pose` ((x, y, z, rx, ry, rz), m and a rotation
		/// vector, base frame) at `speed` (m/s, [0, 3]) with `acceleration` (m/s^2, [0, 150]);
		/// the orientation turns along with the position.
		bool moveL(const std::vector<double>& pose, double speed = 0.25, double acceleration = 1.2, bool asynchronous = false);
		/// True when no motion runs or waits and the arm stands still.
		bool isSteady();
		/// Brakes a running motion with the deceleration `a` (rad/s^2 on the leading joint of a
		/// joint move, m/s^2 of a linear move; (0, 40]), from the speed it has, along its path;
		/// a gentle brake near the end of a fast move runs on past its target. Returns when the
		/// arm stands still (`extensions::stopJ` returns at once).
		void stopJ(double a = 2.0);
		/// As `stopJ`, with the deceleration `a` of the tool (m/s^2, (0, 150]); the simulated arm
		/// applies it along the path of either kind of move.
		void stopL(double a = 10.0);

		/// Starts force mode: `task_frame` (6 values), `selection_vector` (6 values, 1 compliant),
		/// `wrench` (6 values, N and N m), `type` (1, 2 or 3) and `limits` (6 values). Recorded
		/// and reported by the simulated arm, which feels no contact forces.
		bool forceMode(const std::vector<double>& task_frame, const std::vector<int>& selection_vector, const std::vector<double>& wrench,
			int type, const std::vector<double>& limits);
		bool forceModeStop();
		/// Free drive: the arm may be moved by hand; it refuses motions until `endTeachMode`.
		bool teachMode();
		bool endTeachMode();

	private:
		friend void extensions::stopJ(RTDEControlInterface&, double, bool);
		friend void extensions::stopL(RTDEControlInterface&, double, bool);

		std::shared_ptr<simulation::detail::ArmCore> m_arm;
		std::shared_ptr<simulation::detail::Controller> m_controller;
	};
}
