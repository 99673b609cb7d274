// The pad of the gainput stand-in on SDL's virtual game controllers: availability, the value
// conventions of its header, unplugging and plugging in again, and a pad driven from another
// thread.

#include <gainput/VirtualPad.h>
#include <gainput/gainput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <thread>

namespace
{
	// The order of the members matters: pad is initialised by a call on manager, which therefore
	// has to be built first.
	struct Manager
	{
		gainput::InputManager manager{true, gainput::GetDefaultAllocator()};
		gainput::InputDevicePad* pad = manager.CreateAndGetDevice<gainput::InputDevicePad>();
	};
}

TEST(GainputPadTest, WithoutAControllerThePadIsUnavailableAndReadsZero)
{
	Manager input;
	ASSERT_NE(input.pad, nullptr);
	// Updates the pad directly rather than through the manager, as the tests with several steps
	// do.
	input.pad->Update(nullptr);
	EXPECT_FALSE(input.pad->IsAvailable());
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 0.f);
	EXPECT_FALSE(input.pad->GetBool(gainput::PadButtonA));
}

TEST(GainputPadTest, ReadsSticksTriggersAndAInTheHeadersUnits)
{
	gainput::VirtualPad virtualPad;
	ASSERT_TRUE(virtualPad.IsAttached());
	Manager input;
	input.pad->Update(nullptr);
	ASSERT_TRUE(input.pad->IsAvailable());

	// Raw SDL values are 16-bit, so values come back to within 1/32767.
	struct Case
	{
		gainput::DeviceButtonId button;
		float set;
		float expected;
	};
	// The dead zone ends somewhere between 0.079, which reads as zero, and 0.09, which is passed
	// on without rescaling. Sticks are clamped to -1 to 1, and the triggers, Axis4 and Axis5, to 0
	// to 1, so -1 on a trigger reads as 0.
	const Case cases[] = {
		{gainput::PadButtonLeftStickX, 1.f, 1.f},
		{gainput::PadButtonLeftStickX, -1.f, -1.f},
		{gainput::PadButtonLeftStickY, 1.f, 1.f}, // pushed away is +y
		{gainput::PadButtonLeftStickY, -0.5f, -0.5f},
		{gainput::PadButtonRightStickX, 0.25f, 0.25f},
		{gainput::PadButtonRightStickY, 0.75f, 0.75f},
		{gainput::PadButtonRightStickX, 0.07f, 0.f}, // inside the dead zone
		{gainput::PadButtonRightStickY, -0.079f, 0.f},
		{gainput::PadButtonLeftStickX, 0.09f, 0.09f}, // just outside, passed as it is
		{gainput::PadButtonLeftStickX, 3.f, 1.f}, // clamped
		{gainput::PadButtonAxis4, 0.f, 0.f},
		{gainput::PadButtonAxis4, 1.f, 1.f},
		{gainput::PadButtonAxis5, 0.5f, 0.5f},
		{gainput::PadButtonAxis5, -1.f, 0.f},
	};
	for (const Case& c : cases)
	{
		ASSERT_TRUE(virtualPad.SetFloat(c.button, c.set));
		// A value set on the virtual pad is read after the next update.
		input.manager.Update();
		EXPECT_NEAR(input.pad->GetFloat(c.button), c.expected, 1.0 / 32767 + 1e-6) << "button " << c.button << " set to " << c.set;
	}

	EXPECT_FALSE(input.pad->GetBool(gainput::PadButtonA));
	virtualPad.SetBool(gainput::PadButtonA, true);
	input.manager.Update();
	EXPECT_TRUE(input.pad->GetBool(gainput::PadButtonA));
	EXPECT_FALSE(virtualPad.SetBool(gainput::PadButtonLeftStickX, true)) << "only A is a button of the stand-in";
}

// Detaching happens while the stick is at 1 and A is held, so zeros afterwards show that the last
// values are not kept.
TEST(GainputPadTest, AnUnpluggedPadReadsZeroAndReopensWhenPluggedInAgain)
{
	gainput::VirtualPad virtualPad;
	Manager input;
	virtualPad.SetFloat(gainput::PadButtonLeftStickX, 1.f);
	virtualPad.SetBool(gainput::PadButtonA, true);
	input.manager.Update();
	ASSERT_TRUE(input.pad->IsAvailable());
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 1.f);

	virtualPad.Detach();
	input.manager.Update();
	EXPECT_FALSE(input.pad->IsAvailable());
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 0.f);
	EXPECT_FALSE(input.pad->GetBool(gainput::PadButtonA));

	ASSERT_TRUE(virtualPad.Attach());
	virtualPad.SetFloat(gainput::PadButtonLeftStickY, 1.f);
	// The same pad object finds the controller again on an ordinary update; nothing has to be
	// created anew.
	input.manager.Update();
	EXPECT_TRUE(input.pad->IsAvailable());
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickY), 1.f);
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 0.f) << "plugged in again at rest";
}

// Two promises fix the order: the main thread reads after the stick has moved, and the other
// thread keeps its virtual pad alive until that reading is done.
TEST(GainputPadTest, APadAttachedAndMovedOnAnotherThreadIsReadOnThisOne)
{
	Manager input;
	std::promise<void> moved;
	std::promise<void> read;
	std::thread other([&] {
		gainput::VirtualPad virtualPad;
		virtualPad.SetFloat(gainput::PadButtonRightStickX, -1.f);
		moved.set_value();
		// Without this wait the thread would end and destroy the virtual pad, perhaps before it
		// was read.
		read.get_future().wait();
	});
	moved.get_future().wait();
	input.manager.Update();
	EXPECT_TRUE(input.pad->IsAvailable());
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonRightStickX), -1.f);
	read.set_value();
	// Joining before the update makes sure the virtual pad is already destroyed when the update
	// looks for it.
	other.join();
	input.manager.Update();
	EXPECT_FALSE(input.pad->IsAvailable()) << "the pad went with its thread's object";
}

TEST(GainputPadTest, TheSecondPadOfAManagerIsTheSecondController)
{
	gainput::VirtualPad first;
	gainput::VirtualPad second;
	// Only the second controller is moved, so a mix-up of the two would show in both readings
	// below.
	second.SetFloat(gainput::PadButtonLeftStickX, -1.f);
	Manager input;
	// Manager has already created the first pad in its initialiser, so this one gets index 1.
	auto* secondPad = input.manager.CreateAndGetDevice<gainput::InputDevicePad>();
	ASSERT_NE(secondPad, nullptr);
	EXPECT_EQ(secondPad->GetIndex(), 1u);
	EXPECT_EQ(input.manager.GetDeviceCountByType(gainput::InputDevice::DT_PAD), 2u);
	input.manager.Update();
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 0.f);
	EXPECT_EQ(secondPad->GetFloat(gainput::PadButtonLeftStickX), -1.f);
}

TEST(GainputPadTest, VirtualPadSettingsTextSetsWhatItCanReadAndNamesTheRest)
{
	gainput::VirtualPad virtualPad;
	Manager input;
	// Entries are separated by commas, and a space before a name is accepted. An empty result
	// means that all of them were applied.
	EXPECT_EQ(virtualPad.Apply("leftx=1, a=1,righttrigger=0.5"), "");
	input.manager.Update();
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickX), 1.f);
	EXPECT_TRUE(input.pad->GetBool(gainput::PadButtonA));
	EXPECT_NEAR(input.pad->GetFloat(gainput::PadButtonAxis5), 0.5f, 1e-4);

	// One bad entry does not stop the others: lefty is applied although four entries after it are
	// refused. These are an unknown name, a value that is no number, nan, and a name without a
	// value; each is quoted in the returned text.
	const std::string error = virtualPad.Apply("lefty=-1,bogus=1,rightx=abc,righty=nan,leftx");
	EXPECT_NE(error.find("\"bogus=1\""), std::string::npos) << error;
	EXPECT_NE(error.find("\"rightx=abc\""), std::string::npos) << error;
	EXPECT_NE(error.find("\"righty=nan\""), std::string::npos) << error;
	EXPECT_NE(error.find("\"leftx\""), std::string::npos) << error;
	input.manager.Update();
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonLeftStickY), -1.f);
	// The refused nan has left the axis at rest.
	EXPECT_EQ(input.pad->GetFloat(gainput::PadButtonRightStickY), 0.f);
}
