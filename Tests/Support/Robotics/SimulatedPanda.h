#pragma once
// The simulated Panda arm for tests that move it through many poses: its motion loop runs on a
// stepping clock, so seconds of motion take a fraction of that.

#include "Franka/FakeFrankaControlStream.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Testing
{
	/// A `FakeFrankaControlStream` (1 kHz loop, the built-in arm model without hand, flange =
	/// effector = panda_link8) whose motion loop runs on a `SteppingLoopClock`. Not started as a
	/// host stream: it publishes when `init`, `setJointPositions` or a motion cycle does. The
	/// first construction registers the plug-in's default path handlers, so that the built-in
	/// model can be read.
	class SimulatedPanda : public Robotics::FakeFrankaControlStream
	{
	public:
		SimulatedPanda();
		~SimulatedPanda() override;

		/// A test that must act at a known cycle of a motion installs a stepping clock that it
		/// holds; from the next motion on, not while one runs.
		using Robotics::FakeRobotControlStream::setLoopClock;
	};

	/// The arm's "ready" configuration (radians, joints 1 to 7): flange about 590 mm above the
	/// base, its z axis pointing straight down.
	Eigen::VectorXd pandaReadyJoints();

	/// A simulated Panda, initialised and standing at "ready"; null (with a test failure) when
	/// the built-in model cannot be loaded.
	std::unique_ptr<SimulatedPanda> makeReadyPanda();
}
