#pragma once
// Simulated Universal Robots arms: the simulated robot stream on a UR model, with the tool's
// two analog inputs set by hand.

#include "FakeRobotControlStream.h"
#include "UniversalRobots/URRobotState.h"

#include <mutex>
#include <string>

namespace Vantorel::Robotics
{
	/// A simulated UR arm: `FakeRobotControlStream` on the UR model that its robot type names
	/// exactly (`ROBOT_NAME_UR5E`, `ROBOT_NAME_UR5`, `ROBOT_NAME_UR10` or `ROBOT_NAME_UR10E`),
	/// publishing `URRobotState`s that carry the tool's analog inputs as last set by
	/// `setAnalogIoState` (both {Current, 4.0} at first). Any other robot type, or a model that
	/// failed to load, leaves the stream without a robot instance: it then refuses to start
	/// with the base's error.
	///
	/// Threads: as the base; in addition the analog state may be written from one thread
	/// (normally the GUI thread) while the worker reads it. Both inputs are read and written
	/// together under a lock of their own, so a reader never sees half of a write. That lock
	/// is taken inside the base's publication lock, never around it.
	class FakeURControlStream : public FakeRobotControlStream
	{
	public:
		/// A simulated arm of `urType` named `name`; the type is kept as given.
		FakeURControlStream(const std::string& urType, const std::string& name);
		/// A simulated UR5e.
		explicit FakeURControlStream(const std::string& name = "Fake UR Robot Control Stream");
		~FakeURControlStream() override;

		/// A copy of both inputs.
		URRobotState::AnalogIoState analogIoState() const;
		/// Replaces both inputs by `state`, unchecked (any type number, any value), then
		/// publishes a state carrying them at once, on the calling thread.
		void setAnalogIoState(const URRobotState::AnalogIoState& state);

		/// Creates the instance on the robot type's model when the stream has none; an
		/// existing instance is kept.
		void initRobotInstance() override;

	protected:
		/// The base's state as a `URRobotState` with the current analog inputs; null without an
		/// instance.
		std::unique_ptr<RobotState> generateRobotState() override;

	private:
		mutable std::mutex m_analogMutex;
		URRobotState::AnalogIoState m_analogIoState;
	};

	/// A simulated UR5 ("Universal Robots UR5").
	class FakeUR5ControlStream : public FakeURControlStream
	{
	public:
		explicit FakeUR5ControlStream(const std::string& name);
		~FakeUR5ControlStream() override;
	};
}
