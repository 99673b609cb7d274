#pragma once
// SDL, started once per process, and the one mutex under which the stand-in calls it.

#include <mutex>

namespace gainput::detail
{
	/// Held around every SDL call of the stand-in. Recursive: starting SDL attaches the pad of
	/// VANTOREL_VIRTUAL_GAMEPAD under it.
	std::recursive_mutex& SdlMutex();

	/// Call with `SdlMutex` held. Starts SDL's game-controller part on the first call (without
	/// SDL's signal handlers and with its event queue off: the stand-in polls); whether SDL runs.
	bool EnsureSdl();
}
