#pragma once
// The algorithm behind "Robotics;Manage Franka": a Panda managed through its web interface.

#include <Core/Parameter.h>
#include <Lib/Algorithm.h>
#include <Lib/DataList.h>

#include <memory>
#include <string>

namespace Vantorel::Robotics
{
	class FrankaHTTPClient;

	/// Manages a Panda through its web interface: log in and take the control token
	/// (`connect`), give it back and log out (`disconnect`), the brakes, the FCI, gripper homing,
	/// shutdown, and the status queries behind them. Every operation is one or a few synchronous
	/// requests of a `FrankaHTTPClient` and reports a plain bool; what went wrong is logged under
	/// "FrankaManagerAlgorithm" (and by the client under its own category).
	///
	/// The client is made by the first `connect` with non-empty credentials, from "robotIp",
	/// "username", "password" and "certificateFile" (the robot's trust anchor) as they are then,
	/// and the login suffix from the global settings key "Robotics/frankaLoginSuffix" when one
	/// is stored. A later `connect` after any of the four changed ends the old session and makes
	/// a new client. Without a client the actions send nothing: `activateFci`, `lock`,
	/// `homeGripper` and `shutdown` return false, the others true, the queries false.
	///
	/// The password is edited in a masked field and is written into every configuration
	/// empty, so that no saved or printed configuration holds it; it is never logged.
	///
	/// Threads: the GUI thread configures the algorithm and runs `connect`, `disconnect` and the
	/// actions; any thread may run the queries and `pollState` meanwhile. The client is
	/// published atomically, and each query holds its own reference to it, so a client that
	/// `connect` replaces lives until the queries still using it have returned. The client
	/// serialises the requests of all threads.
	class FrankaManagerAlgorithm : public Vantorel::Algorithm
	{
	public:
		/// The robot's address until the user gives another: the robot's factory setting.
		static constexpr const char* DEFAULT_ROBOT_IP = "172.16.0.2";
		/// The global settings key of the login suffix, stored under the plug-in settings' name.
		static constexpr const char* LOGIN_SUFFIX_SETTING = "Robotics/frankaLoginSuffix";

		/// The parameters with their defaults; no client.
		FrankaManagerAlgorithm();
		/// As the default constructor, with "username" and "password" set.
		FrankaManagerAlgorithm(const std::string& user, const std::string& password);
		/// `disconnect`, then the client ends (giving back a token still held and logging out).
		~FrankaManagerAlgorithm() override;

		/// Fits only the empty selection; with `algorithm` given, creates one there, which the
		/// caller owns.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		/// Nothing to compute: the panel's buttons do the work. Status 0.
		void compute() override;
		/// The parameters, with "password" empty.
		void configuration(Vantorel::Properties* properties) const override;

		/// Logged in with the robot's active control token: true at once when already so;
		/// otherwise logs in and requests the token (with force when "forceRequestingControl"),
		/// false with a log line at the first stage that fails. Leaves the FCI alone.
		bool connect();
		/// Gives the token back when it is the active one and logs out; always true.
		bool disconnect();
		/// Switches the FCI on unless it is on already.
		bool activateFci();
		/// Switches the FCI off when it is on.
		bool deactivateFci();
		/// Closes the brakes.
		bool lock();
		/// Opens the brakes when they are all closed.
		bool unlock(bool force);
		bool homeGripper();
		/// Asks the robot to shut down; the client is logged out afterwards.
		bool shutdown();

		/// A client exists, is logged in and holds the active control token.
		bool isConnected() const;
		/// The FCI is on (false when the answer was empty or no client exists).
		bool isFciActive() const;
		/// A gripper is configured on the robot.
		bool isGripperHomed() const;
		/// All seven brakes are closed.
		bool isLocked() const;

		/// What the panel shows, from one reference to the client.
		struct PollState
		{
			bool connected = false;
			bool locked = false;
			bool fciActive = false;
		};
		/// `isConnected`, then, only when connected, `isLocked` and `isFciActive`, all on the
		/// same client: no request without a logged-in client, one while logged in without
		/// control, three while connected.
		PollState pollState() const;

		/// Whether a client has been made.
		bool hasClient() const;

		Vantorel::Parameter<std::string> robotIp{"robotIp", DEFAULT_ROBOT_IP, this};
		Vantorel::Parameter<std::string> username{"username", std::string(), this};
		Vantorel::Parameter<std::string> password{"password", std::string(), this};
		Vantorel::Parameter<bool> forceRequestingControl{"forceRequestingControl", false, this};
		/// The PEM file that the robot's certificate is verified against.
		Vantorel::Parameter<std::string> certificateFile{"certificateFile", std::string(), this};

	private:
		/// What a client was made from; a client is replaced when it no longer matches.
		struct ClientOrigin
		{
			std::string robotIp;
			std::string username;
			std::string password;
			std::string certificateFile;

			bool operator==(const ClientOrigin& other) const;
		};

		ClientOrigin currentOrigin() const;
		std::shared_ptr<FrankaHTTPClient> client() const;
		/// `disconnect` on one client.
		static void endSession(FrankaHTTPClient& client);

		/// Written by `connect` on the GUI thread, read from any thread: only through
		/// `std::atomic_load` and `std::atomic_store`.
		std::shared_ptr<FrankaHTTPClient> m_client;
		/// What `m_client` was made from; the GUI thread's alone.
		ClientOrigin m_clientOrigin;
	};
}
