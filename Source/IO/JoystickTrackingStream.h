#pragma once
// A tracking stream whose pose is steered with a game controller.

#include <Stream/TrackingStream.h>

#include <Eigen/Core>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel::Robotics
{
	/// A host tracking stream driven by the first game controller (read through gainput).
	/// Every millisecond while it runs, the stream moves a virtual pose, the identity at
	/// construction, by an increment made from the sticks, the triggers and the A button and
	/// from the time since the previous increment, and publishes one record with two
	/// instruments: "absolute" (identifier "joystick-absolute"), the accumulated pose, and
	/// "relative" ("joystick-relative"), that record's increment.
	///
	/// With A released the left stick moves along x and y and the triggers (right minus left,
	/// halved) along z at 5 mm/s for a full deflection, and the right stick turns about y (its
	/// x) and x (its y) at 5°/s; with A held the left stick turns about y and x and the
	/// triggers about z, and nothing moves. Every increment acts in the frame of the current
	/// pose. The time an increment spans is at most 50 ms: after a pause (a stop, a slow
	/// cycle) the pose does not jump; the first increment after each open and start is the
	/// identity.
	///
	/// A controller that drops out while the stream runs gives no records and no message; the
	/// records resume when it is back. Opening without a controller fails ("Controller is not
	/// connected") and keeps the input manager, so that a later open only checks again.
	///
	/// Threads: `doWork` runs on the stream's worker and alone touches the pose and, while the
	/// stream runs, the gainput objects; `devices` is safe from any thread.
	class JoystickTrackingStream : public TrackingStream
	{
	public:
		/// One reading of the pad, in gainput's units (sticks in [−1, 1], triggers in [0, 1]).
		struct PadReading
		{
			float lx = 0.f;
			float ly = 0.f;
			float rx = 0.f;
			float ry = 0.f;
			float lt = 0.f;
			float rt = 0.f;
			bool a = false;
		};

		/// The longest time one increment spans, in milliseconds.
		static constexpr double maxIncrementSpanMs = 50.0;

		explicit JoystickTrackingStream(const std::string& name);
		~JoystickTrackingStream() override;

		std::string uuid() const override;
		/// The instruments of the last record ("absolute", then "relative"); empty before it.
		std::vector<TrackingInstrument> devices() const override;

		/// The increment for `reading` held over `spanMs` milliseconds at the given speeds
		/// (mm/s and degrees/s for a full deflection): a rigid 4 × 4 transform, millimetres.
		static Eigen::Matrix4d increment(const PadReading& reading, double spanMs, double translationalSpeed, double rotationalSpeed);
		/// The span of an increment computed at `nowMs` after one at `previousMs` (0: none):
		/// 0 without a previous one or when the clock went back, else the difference, at most
		/// `maxIncrementSpanMs`.
		static double incrementSpanMs(std::uint64_t nowMs, std::uint64_t previousMs);

	protected:
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		std::optional<WorkContinuation> doWork() override;

	private:
		struct InputState;

		void publishIncrement();

		float m_translationalSpeed = 5.0f;
		float m_rotationalSpeed = 5.0f;
		std::chrono::milliseconds m_workPeriod{1};
		Eigen::Matrix4d m_pose = Eigen::Matrix4d::Identity();
		std::vector<TrackingInstrument> m_instruments;
		mutable std::mutex m_instrumentsMutex;
		std::unique_ptr<InputState> m_input;
	};
}
