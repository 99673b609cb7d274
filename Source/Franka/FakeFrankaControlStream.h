#pragma once
// Simulated Panda arms: the simulated robot stream on the built-in Panda models.

#include "FakeRobotControlStream.h"

namespace Vantorel::Robotics
{
	/// A simulated Panda arm without hand ("Franka Emika Panda", named "Fake Franka Panda
	/// Stream") on `frankaPandaArmRobotModel`. Runs its motions at 1000 Hz, the rate of the real
	/// arm's control loop; otherwise exactly the simulated robot of `FakeRobotControlStream`.
	/// The stream gets no instance when the built-in model could not be loaded (its `init`
	/// then fails with the base's error).
	class FakeFrankaControlStream : public FakeRobotControlStream
	{
	public:
		FakeFrankaControlStream();
		~FakeFrankaControlStream() override;

	protected:
		/// Creates an instance of the arm model when the stream has none; an existing instance
		/// is kept.
		void initRobotInstance() override;
	};

	/// A simulated Panda arm with the hand ("Franka Emika Panda + Hand", named "Fake Franka
	/// Panda Hand Stream") on `frankaPandaArmHandRobotModel`, at the simulated robot's default
	/// 500 Hz. Offered to other modules; no robot type creates it.
	class FakeFrankaHandControlStream : public FakeRobotControlStream
	{
	public:
		FakeFrankaHandControlStream();
		~FakeFrankaHandControlStream() override;

	protected:
		/// As `FakeFrankaControlStream::initRobotInstance`, on the hand model.
		void initRobotInstance() override;
	};
}
