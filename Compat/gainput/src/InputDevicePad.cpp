/*
 * Polls one SDL game controller per pad and keeps a snapshot of its values. An update gathers the
 * values into locals under the SDL mutex, opening or dropping the controller as needed, then
 * publishes them under the pad's own readings mutex. The getters touch just that snapshot, so a
 * reader on another thread does not wait for SDL calls. Before the first update a pad is
 * unavailable and reads zero.
 */
#include "gainput/gainput.h"

#include "SdlSession.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace gainput
{
	namespace
	{
		constexpr float stickDeadZone = 0.08f;

		float stick(Sint16 raw, bool flip)
		{
			// The lowest raw value, −32768, divides to slightly below −1, hence the clamp.
			float value = std::clamp(raw / 32767.f, -1.f, 1.f);
			if (flip)
				value = -value;
			// Values past the dead zone are not rescaled, so the output jumps from 0 to about
			// 0.08: raw 2621 gives 0, raw 2622 gives 0.08002.
			return std::fabs(value) < stickDeadZone ? 0.f : value;
		}

		float trigger(Sint16 raw)
		{
			return std::clamp(raw / 32767.f, 0.f, 1.f);
		}
	}

	class InputDevicePad::Impl
	{
	public:
		SDL_GameController* controller = nullptr;
		/// Readings of the last update, by pad button id 0…5, then the A button.
		mutable std::mutex readingsMutex;
		std::array<float, 6> axes{};
		bool a = false;
		bool available = false;

		/// Call with the SDL mutex held: the controller that pad `index` stands for, opened.
		void open(unsigned index)
		{
			// Counts game controllers, not joysticks: with a plain joystick at 0 and controllers
			// at 1 and 2, index 1 opens device 2. If opening fails, `controller` stays null and
			// the next update tries again.
			unsigned seen = 0;
			for (int i = 0; i < SDL_NumJoysticks(); ++i)
			{
				if (!SDL_IsGameController(i))
					continue;
				if (seen++ == index)
				{
					controller = SDL_GameControllerOpen(i);
					return;
				}
			}
		}
	};

	// With `AutoIndex` the pad is not yet in the manager's list when it is counted, so the first
	// one gets 0.
	InputDevicePad::InputDevicePad(InputManager& manager, DeviceId device, unsigned index, DeviceVariant /*variant*/)
		: InputDevice(manager, device, index == AutoIndex ? manager.GetDeviceCountByType(DT_PAD) : index), impl_(std::make_unique<Impl>())
	{
	}

	InputDevicePad::~InputDevicePad()
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		if (impl_->controller)
			SDL_GameControllerClose(impl_->controller);
	}

	void InputDevicePad::InternalUpdate(InputDeltaState* /*delta*/)
	{
		// These defaults are what gets published when SDL is not running or no controller is
		// found.
		std::array<float, 6> axes{};
		bool a = false;
		bool available = false;
		{
			std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
			if (detail::EnsureSdl())
			{
				SDL_GameControllerUpdate();
				// Dropping an unplugged controller first lets the search below run in the same
				// update.
				if (impl_->controller && !SDL_GameControllerGetAttached(impl_->controller))
				{
					SDL_GameControllerClose(impl_->controller);
					impl_->controller = nullptr;
				}
				if (!impl_->controller)
				{
					impl_->open(index_);
					// A controller opened just now reads its state from the next update on.
					if (impl_->controller)
						SDL_GameControllerUpdate();
				}
				if (SDL_GameController* c = impl_->controller)
				{
					available = true;
					axes[PadButtonLeftStickX] = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX), false);
					axes[PadButtonLeftStickY] = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), true);
					axes[PadButtonRightStickX] = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX), false);
					axes[PadButtonRightStickY] = stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), true);
					axes[PadButtonAxis4] = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
					axes[PadButtonAxis5] = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
					a = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_A) != 0;
				}
			}
		}
		// The SDL mutex is already released here, so the two locks are never nested.
		std::lock_guard<std::mutex> lock(impl_->readingsMutex);
		impl_->axes = axes;
		impl_->a = a;
		impl_->available = available;
	}

	InputDevice::DeviceState InputDevicePad::GetState() const
	{
		std::lock_guard<std::mutex> lock(impl_->readingsMutex);
		return impl_->available ? DS_OK : DS_UNAVAILABLE;
	}

	bool InputDevicePad::GetBool(DeviceButtonId deviceButton) const
	{
		std::lock_guard<std::mutex> lock(impl_->readingsMutex);
		return deviceButton == PadButtonA && impl_->a;
	}

	float InputDevicePad::GetFloat(DeviceButtonId deviceButton) const
	{
		std::lock_guard<std::mutex> lock(impl_->readingsMutex);
		// Ids 0 to 5 index the array directly; the id is unsigned, so one comparison bounds it.
		if (deviceButton < impl_->axes.size())
			return impl_->axes[deviceButton];
		if (deviceButton == PadButtonA)
			return impl_->a ? 1.f : 0.f;
		return 0.f;
	}
}
