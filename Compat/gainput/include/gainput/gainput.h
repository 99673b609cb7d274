#pragma once
// The game-input interface ("gainput") as far as this system uses it: one input manager that
// owns pads, each read by button id as a float or a bool. Over SDL2's game-controller API.
//
// What the library leaves to the platform, fixed here:
// - sticks give values in [−1, 1], +x to the right and +y pushed away from the user; each stick
//   axis has a dead zone of 0.08 (a smaller magnitude reads 0, a larger one is passed as it is);
// - triggers give values in [0, 1], 0 released;
// - pad n (n = 0 for the first pad a manager creates) is the n-th game controller that SDL
//   lists; a pad that is unplugged reads 0 and false and is not available until it is plugged
//   in again, which the next update notices (the pad reopens it).
//
// SDL is started once per process (without its signal handlers) and every SDL call of the
// stand-in is made under one process-wide mutex, so pads may be created on one thread (the GUI
// thread) and updated on another (a stream's worker). One pad object is not meant to be used by
// two threads at once, with one exception: its readings may be taken from any thread.

#include <cstddef>
#include <memory>
#include <vector>

namespace gainput
{
	typedef unsigned int DeviceId;
	typedef unsigned int DeviceButtonId;

	/// The memory allocator of the library; the stand-in allocates with new and delete.
	class Allocator
	{
	public:
		virtual ~Allocator();
	};

	/// The library's default allocator.
	Allocator& GetDefaultAllocator();

	/// The changes of one update; the stand-in keeps none (pass nullptr).
	class InputDeltaState;
	class InputManager;

	/// The pad's buttons and axes that the stand-in offers, with the library's ids.
	enum PadButton
	{
		PadButtonLeftStickX = 0,
		PadButtonLeftStickY = 1,
		PadButtonRightStickX = 2,
		PadButtonRightStickY = 3,
		/// The left trigger.
		PadButtonAxis4 = 4,
		/// The right trigger.
		PadButtonAxis5 = 5,
		PadButtonA = 50
	};

	/// An input device of a manager.
	class InputDevice
	{
	public:
		enum DeviceType
		{
			DT_MOUSE,
			DT_KEYBOARD,
			DT_PAD,
			DT_TOUCH,
			DT_BUILTIN,
			DT_REMOTE,
			DT_GESTURE,
			DT_CUSTOM,
			DT_COUNT
		};
		enum DeviceVariant
		{
			DV_STANDARD,
			DV_RAW,
			DV_NULL
		};
		enum DeviceState
		{
			DS_OK,
			DS_LOW_BATTERY,
			DS_UNAVAILABLE
		};
		/// Let the manager choose the index: the number of devices of the type it made before.
		static const unsigned AutoIndex = unsigned(-1);

		InputDevice(InputManager& manager, DeviceId device, unsigned index);
		virtual ~InputDevice();
		InputDevice(const InputDevice&) = delete;
		InputDevice& operator=(const InputDevice&) = delete;

		/// Reads the device's current state.
		void Update(InputDeltaState* delta);

		DeviceId GetDeviceId() const { return deviceId_; }
		unsigned GetIndex() const { return index_; }
		virtual DeviceType GetType() const = 0;
		virtual DeviceState GetState() const = 0;
		/// Whether the device is connected and readable (state OK or low battery).
		bool IsAvailable() const { return GetState() == DS_OK || GetState() == DS_LOW_BATTERY; }

		/// The button's state as of the last update; false while unavailable.
		virtual bool GetBool(DeviceButtonId deviceButton) const = 0;
		/// The button's or axis's value as of the last update; 0 while unavailable.
		virtual float GetFloat(DeviceButtonId deviceButton) const = 0;

	protected:
		virtual void InternalUpdate(InputDeltaState* delta) = 0;

		InputManager& manager_;
		DeviceId deviceId_;
		unsigned index_;
	};

	/// A game controller (see the top of this header for its values).
	class InputDevicePad : public InputDevice
	{
	public:
		static const unsigned MaxPadCount = 10;

		InputDevicePad(InputManager& manager, DeviceId device, unsigned index = InputDevice::AutoIndex, DeviceVariant variant = DV_STANDARD);
		~InputDevicePad() override;

		DeviceType GetType() const override { return DT_PAD; }
		DeviceState GetState() const override;
		bool GetBool(DeviceButtonId deviceButton) const override;
		float GetFloat(DeviceButtonId deviceButton) const override;

	protected:
		void InternalUpdate(InputDeltaState* delta) override;

	private:
		class Impl;
		std::unique_ptr<Impl> impl_;
	};

	/// Owns the devices it creates and updates them all at once.
	class InputManager
	{
	public:
		explicit InputManager(bool useSystemTime = true, Allocator& allocator = GetDefaultAllocator());
		~InputManager();
		InputManager(const InputManager&) = delete;
		InputManager& operator=(const InputManager&) = delete;

		/// Updates every device.
		void Update();

		/// Creates a device of type T, owned by the manager; null when no more devices of the
		/// type can be made (the pad's limit is `InputDevicePad::MaxPadCount`).
		template <class T>
		T* CreateAndGetDevice(unsigned index = InputDevice::AutoIndex, InputDevice::DeviceVariant variant = InputDevice::DV_STANDARD)
		{
			auto device = std::unique_ptr<T>(new T(*this, static_cast<DeviceId>(devices_.size()), index, variant));
			if (device->GetIndex() >= InputDevicePad::MaxPadCount)
				return nullptr;
			T* created = device.get();
			devices_.push_back(std::move(device));
			return created;
		}

		/// How many devices of the type the manager holds.
		unsigned GetDeviceCountByType(InputDevice::DeviceType type) const;

	private:
		std::vector<std::unique_ptr<InputDevice>> devices_;
	};
}
