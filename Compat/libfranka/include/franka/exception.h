#pragma once
// What the robot library throws.

#include "franka/log.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace franka
{
	/// The base of every exception of this library.
	struct Exception : public std::runtime_error
	{
		using std::runtime_error::runtime_error;
	};

	/// The dynamics model could not be loaded or used.
	struct ModelException : public Exception
	{
		using Exception::Exception;
	};

	/// The connection to the robot could not be made, or it broke.
	struct NetworkException : public Exception
	{
		using Exception::Exception;
	};

	/// The robot answered something this library does not understand.
	struct ProtocolException : public Exception
	{
		using Exception::Exception;
	};

	/// The robot rejected or aborted a command (not a motion).
	struct CommandException : public Exception
	{
		using Exception::Exception;
	};

	/// A control or motion loop was aborted: a reflex, a limit, a stop. `log` holds the last
	/// cycles before the abort, at most the log size the `Robot` was made with.
	struct ControlException : public Exception
	{
		explicit ControlException(const std::string& what, std::vector<Record> log_ = {});
		const std::vector<Record> log;
	};

	/// The process cannot run with real-time priority while `RealtimeConfig::kEnforce` asks for it.
	struct RealtimeException : public Exception
	{
		using Exception::Exception;
	};

	/// An operation that is not allowed now, for instance a second read or control loop on
	/// the same `Robot` while one runs.
	struct InvalidOperationException : public Exception
	{
		using Exception::Exception;
	};
}
