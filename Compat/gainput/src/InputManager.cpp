/*
 * Starts SDL along with the manager and passes each update on to the devices it owns, in the order
 * they were created.
 */
#include "gainput/gainput.h"

#include "SdlSession.h"

namespace gainput
{
	Allocator::~Allocator() = default;

	Allocator& GetDefaultAllocator()
	{
		static Allocator allocator;
		return allocator;
	}

	InputManager::InputManager(bool /*useSystemTime*/, Allocator& /*allocator*/)
	{
		std::lock_guard<std::recursive_mutex> lock(detail::SdlMutex());
		// The result is not checked: if SDL fails to start, the manager still works and its pads
		// stay unavailable.
		detail::EnsureSdl();
	}

	InputManager::~InputManager() = default;

	void InputManager::Update()
	{
		for (auto& device : devices_)
			device->Update(nullptr);
	}

	unsigned InputManager::GetDeviceCountByType(InputDevice::DeviceType type) const
	{
		// A pad under construction is not counted yet, which makes this count its automatic index.
		unsigned count = 0;
		for (const auto& device : devices_)
			count += device->GetType() == type ? 1u : 0u;
		return count;
	}

	InputDevice::InputDevice(InputManager& manager, DeviceId device, unsigned index) : manager_(manager), deviceId_(device), index_(index) {}

	InputDevice::~InputDevice() = default;

	void InputDevice::Update(InputDeltaState* delta)
	{
		InternalUpdate(delta);
	}
}
