#pragma once
// Not part of gainput: a game controller simulated in SDL (an SDL virtual game controller with
// every standard axis and button), for tests and for runs without a real pad. Values are given
// as the pads read them (see gainput.h): sticks in [−1, 1] with +y pushed away, triggers in
// [0, 1], buttons pressed or not.
//
// The environment variable VANTOREL_VIRTUAL_GAMEPAD, when set as SDL starts in a process (the
// first input manager or virtual pad), attaches one such pad for the rest of the process, set
// as the variable says: "name=value" pairs separated by commas, the names "leftx", "lefty",
// "rightx", "righty", "lefttrigger", "righttrigger" and "a" ("leftx=1,a=1"); an empty text
// attaches a pad at rest.
//
// Threads: every operation is safe from any thread (under the stand-in's SDL mutex).

#include <gainput/gainput.h>

#include <string>

namespace gainput
{
	class VirtualPad
	{
	public:
		static constexpr const char* EnvironmentVariable = "VANTOREL_VIRTUAL_GAMEPAD";

		/// Attaches the pad, at rest.
		VirtualPad();
		/// Detaches the pad.
		~VirtualPad();
		VirtualPad(const VirtualPad&) = delete;
		VirtualPad& operator=(const VirtualPad&) = delete;

		/// Attaches the pad again after `Detach` (at rest); nothing when attached.
		bool Attach();
		/// Unplugs the pad; nothing when detached.
		void Detach();
		bool IsAttached() const;

		/// Sets an axis (`PadButtonLeftStickX` … `PadButtonAxis5`); the value is clamped to its
		/// range. False for another id or while detached.
		bool SetFloat(DeviceButtonId button, float value);
		/// Presses or releases `PadButtonA`. False for another id or while detached.
		bool SetBool(DeviceButtonId button, bool pressed);

		/// Sets the pad from a text of the environment variable's form; an error text when a
		/// pair cannot be read (the readable ones are applied), else an empty text.
		std::string Apply(const std::string& settings);

	private:
		/// SDL's joystick instance id; negative while detached.
		int instance_ = -1;
		void* joystick_ = nullptr;
	};
}
