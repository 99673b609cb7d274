/*
 * Drives a virtual SDL joystick whose values come back through the same controller API as those of
 * real pads. Attaching creates and opens the joystick and settles its triggers; the setters then
 * convert gainput values to SDL's raw range, and `Apply` feeds the setters from text. A
 * non-negative `instance_` marks the pad as attached, and it changes together with `joystick_`
 * under the SDL mutex.
 */
#include "gainput/VirtualPad.h"

#include "SdlSession.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace gainput
{
	namespace
	{
		Sint16 toRaw(float value, float low, float high)
		{
			// SDL's raw axis range is [−32768, 32767]; a trigger at rest is at −32768.
			value = std::clamp(value, low, high);
			const float unit = (value - low) / (high - low);
			// Maps the range linearly onto all 65536 raw values. A stick at 1 gives 32767; a stick
			// at 0 gives −0.5, rounded to −1, which the reading side's dead zone turns back into
			// 0.
			return static_cast<Sint16>(std::lround(-32768.0 + unit * 65535.0));
		}

		struct Named
		{
			const char* name;
			DeviceButtonId button;
		};
		// Names are matched exactly, including case. The list in the error text of `Apply` has to
		// be kept in step with this table.
		const Named names[] = {{"leftx", PadButtonLeftStickX}, {"lefty", PadButtonLeftStickY}, {"rightx", PadButtonRightStickX},
			{"righty", PadButtonRightStickY}, {"lefttrigger", PadButtonAxis4}, {"righttrigger", PadButtonAxis5}, {"a", PadButtonA}};

		std::string trimmed(const std::string& text)
		{
			const auto begin = text.find_first_not_of(" \t");
			// Blank text has to return here, because `substr` throws when it starts at `npos`.
			if (begin == std::string::npos)
				return std::string();
			const auto end = text.find_last_not_of(" \t");
			return text.substr(begin, end - begin + 1);
		}
	}

	VirtualPad::VirtualPad()
	{
		// The result is dropped: after a failure the object exists but is detached, which
		// `IsAttached` shows.
		Attach();
	}

	VirtualPad::~VirtualPad()
	{
		Detach();
	}

	bool VirtualPad::Attach()
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		if (instance_ >= 0)
			return true;
		// When `EnsureSdl` itself creates the environment's pad, this call re-enters it; it
		// returns true at once because `running` is already set.
		if (!detail::EnsureSdl())
			return false;
		SDL_VirtualJoystickDesc description;
		SDL_zero(description);
		description.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
		description.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
		// Declaring every standard axis and button lets the setters use SDL's controller enum
		// values directly as joystick axis and button numbers.
		description.naxes = SDL_CONTROLLER_AXIS_MAX;
		description.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
		description.name = "Vantorel virtual pad";
		const int deviceIndex = SDL_JoystickAttachVirtualEx(&description);
		if (deviceIndex < 0)
			return false;
		SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
		if (!joystick)
		{
			// Undoes the attachment, so that a failed open leaves no device behind that pads would
			// count.
			SDL_JoystickDetachVirtual(deviceIndex);
			return false;
		}
		joystick_ = joystick;
		// The instance id is kept rather than the device index, since indices shift as devices
		// come and go.
		instance_ = SDL_JoystickInstanceID(joystick);
		// At rest: sticks centred, triggers released. SDL takes a centred value that follows a
		// first value at an end of the range for a device's bogus first report and keeps the
		// first one; one step off the end settles the triggers, so that half-pressed reads as
		// such from the start.
		for (Sint16 raw : {Sint16(-32768), Sint16(-32767), Sint16(-32768)})
		{
			SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw);
			SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, raw);
			SDL_JoystickUpdate();
		}
		return true;
	}

	void VirtualPad::Detach()
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		if (instance_ < 0)
			return;
		// Finds the pad's current device index from its instance id. The handle is closed
		// afterwards even if the device is no longer listed.
		for (int i = 0; i < SDL_NumJoysticks(); ++i)
			if (SDL_JoystickGetDeviceInstanceID(i) == instance_)
			{
				SDL_JoystickDetachVirtual(i);
				break;
			}
		SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
		joystick_ = nullptr;
		instance_ = -1;
	}

	bool VirtualPad::IsAttached() const
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		return instance_ >= 0;
	}

	bool VirtualPad::SetFloat(DeviceButtonId button, float value)
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		// NaN would pass through the clamp and have no meaningful raw value. Infinities are
		// accepted here and clamped to the end of the range.
		if (instance_ < 0 || std::isnan(value))
			return false;
		auto* joystick = static_cast<SDL_Joystick*>(joystick_);
		switch (button)
		{
		case PadButtonLeftStickX: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, toRaw(value, -1.f, 1.f)) == 0;
		// SDL's y axes point towards the user.
		case PadButtonLeftStickY: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, toRaw(-value, -1.f, 1.f)) == 0;
		case PadButtonRightStickX: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, toRaw(value, -1.f, 1.f)) == 0;
		case PadButtonRightStickY: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, toRaw(-value, -1.f, 1.f)) == 0;
		case PadButtonAxis4: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, toRaw(value, 0.f, 1.f)) == 0;
		case PadButtonAxis5: return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, toRaw(value, 0.f, 1.f)) == 0;
		default: return false;
		}
	}

	bool VirtualPad::SetBool(DeviceButtonId button, bool pressed)
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		if (instance_ < 0 || button != PadButtonA)
			return false;
		return SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), SDL_CONTROLLER_BUTTON_A, pressed ? 1 : 0) == 0;
	}

	// Each setter takes the lock by itself, so an update on another thread can see some pairs
	// applied and others not yet. When a name is repeated, the later pair wins.
	std::string VirtualPad::Apply(const std::string& settings)
	{
		std::string errors;
		std::istringstream pairs(settings);
		std::string pair;
		while (std::getline(pairs, pair, ','))
		{
			if (trimmed(pair).empty())
				continue;
			const auto equals = pair.find('=');
			// Without an equals sign the whole pair becomes the name and the value stays empty, so
			// the pair is reported as unreadable.
			const std::string name = trimmed(pair.substr(0, equals));
			const Named* named = std::find_if(std::begin(names), std::end(names), [&](const Named& n) { return name == n.name; });
			char* end = nullptr;
			const std::string valueText = equals == std::string::npos ? std::string() : trimmed(pair.substr(equals + 1));
			const float value = valueText.empty() ? NAN : std::strtof(valueText.c_str(), &end);
			// The check on `end` rejects trailing text such as "1x", and `isfinite` rejects "nan",
			// "inf" and numbers too large for a float.
			const bool readable = named != std::end(names) && !valueText.empty() && end && *end == '\0' && std::isfinite(value);
			// Any nonzero number presses the button, so "a=0.5" does too; an axis value out of
			// range is clamped, not refused. On a detached pad the setters return false and every
			// nonblank pair is reported.
			const bool applied = readable && (named->button == PadButtonA ? SetBool(named->button, value != 0.f) : SetFloat(named->button, value));
			// For "leftx=1,foo=2,a" the text begins: cannot apply "foo=2", "a".
			if (!applied)
				errors += (errors.empty() ? "cannot apply \"" : ", \"") + trimmed(pair) + "\"";
		}
		if (!errors.empty())
			errors += " (names: leftx, lefty, rightx, righty, lefttrigger, righttrigger, a; values are numbers)";
		return errors;
	}
}
