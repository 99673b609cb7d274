#include "SdlSession.h"

#include "gainput/VirtualPad.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gainput::detail
{
	std::recursive_mutex& SdlMutex()
	{
		static std::recursive_mutex mutex;
		return mutex;
	}

	bool EnsureSdl()
	{
		static bool tried = false;
		static bool running = false;
		if (tried)
			return running;
		tried = true;
		// The host program handles Ctrl+C itself.
		SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
		// Streams read the pad while other applications have the focus.
		SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
		if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
		{
			std::fprintf(stderr, "gainput: SDL could not start its game-controller part: %s\n", SDL_GetError());
			return false;
		}
		// Nobody drains SDL's event queue; the pads poll the controllers' state instead.
		SDL_GameControllerEventState(SDL_IGNORE);
		SDL_JoystickEventState(SDL_IGNORE);
		running = true;

		if (const char* settings = std::getenv(VirtualPad::EnvironmentVariable))
		{
			// Owned by the session, which lasts as long as the process: the variable asks for a
			// pad for the whole run.
			static std::unique_ptr<VirtualPad> environmentPad;
			environmentPad = std::make_unique<VirtualPad>();
			const std::string error = environmentPad->Apply(settings);
			if (!error.empty())
				std::fprintf(stderr, "gainput: %s: %s\n", VirtualPad::EnvironmentVariable, error.c_str());
		}
		return true;
	}
}
