/*
 * Integrates game controller readings over time into a pose and publishes it as tracking data.
 * openImpl prepares the gainput objects; each doWork cycle updates them and, while the pad is
 * available, calls publishIncrement, which turns reading and elapsed time into a step, multiplies
 * it onto the pose and emits a record. Opening and starting zero the time of the previous step, so
 * that idle time adds no movement.
 */
#include "IO/JoystickTrackingStream.h"

#include <Core/DateTime.h>
#include <Core/Log.h>
#include <Stream/TrackingStreamData.h>

#include <gainput/gainput.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const logCategory = "JoystickTrackingStream";
	}

	/// The gainput objects and the time of the previous increment.
	struct JoystickTrackingStream::InputState
	{
		JoystickTrackingStream* stream = nullptr;
		/// UTC milliseconds of the previous increment; 0 when the next one is the first.
		std::uint64_t lastSampleTimeMs = 0;
		std::unique_ptr<gainput::InputManager> inputManager;
		/// Owned by the input manager.
		gainput::InputDevicePad* pad = nullptr;
	};

	JoystickTrackingStream::JoystickTrackingStream(const std::string& name) : TrackingStream(name), m_input(std::make_unique<InputState>())
	{
		m_input->stream = this;
	}

	JoystickTrackingStream::~JoystickTrackingStream()
	{
		// closeImpl uses m_input, so closing comes before the reset.
		close();
		m_input.reset();
	}

	std::string JoystickTrackingStream::uuid() const
	{
		return "JoystickTrackingStream";
	}

	std::vector<TrackingInstrument> JoystickTrackingStream::devices() const
	{
		// The worker replaces the list with each record, so callers get a copy made under the
		// lock.
		std::lock_guard<std::mutex> lock(m_instrumentsMutex);
		return m_instruments;
	}

	Eigen::Matrix4d JoystickTrackingStream::increment(const PadReading& reading, double spanMs, double translationalSpeed, double rotationalSpeed)
	{
		// Angle in radians for a full deflection over the span: 5 degrees/s for 50 ms gives 0.25
		// degrees, about 0.00436. Likewise w is 0.25 mm at 5 mm/s.
		const double u = rotationalSpeed * M_PI / 180.0 * spanMs / 1000.0;
		const double w = translationalSpeed * spanMs / 1000.0;
		// With triggers in 0 to 1, v stays within -0.5 to 0.5: one trigger fully pressed gives
		// 0.125 mm in that example.
		const double v = (reading.rt - reading.lt) * 0.5;
		Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
		if (reading.a)
		{
			const Eigen::Quaterniond rotation = Eigen::Quaterniond(Eigen::AngleAxisd(reading.ly * u, Eigen::Vector3d::UnitX()))
				* Eigen::Quaterniond(Eigen::AngleAxisd(reading.lx * u, Eigen::Vector3d::UnitY()))
				* Eigen::Quaterniond(Eigen::AngleAxisd(v * u, Eigen::Vector3d::UnitZ()));
			result.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
		}
		else
		{
			const Eigen::Quaterniond rotation = Eigen::Quaterniond(Eigen::AngleAxisd(reading.ry * u, Eigen::Vector3d::UnitX()))
				* Eigen::Quaterniond(Eigen::AngleAxisd(reading.rx * u, Eigen::Vector3d::UnitY()));
			result.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
			result.topRightCorner<3, 1>() = Eigen::Vector3d(w * reading.lx, w * reading.ly, w * v);
		}
		return result;
	}

	double JoystickTrackingStream::incrementSpanMs(std::uint64_t nowMs, std::uint64_t previousMs)
	{
		// Tested before subtracting, because the unsigned difference would wrap to a huge value if
		// the clock went back. From 1000 to 1010 the span is 10; from 1000 to 1200 it is cut to
		// 50.
		if (previousMs == 0 || nowMs <= previousMs)
			return 0.0;
		return std::min(static_cast<double>(nowMs - previousMs), maxIncrementSpanMs);
	}

	bool JoystickTrackingStream::openImpl()
	{
		if (!m_input->inputManager)
			m_input->inputManager = std::make_unique<gainput::InputManager>(true, gainput::GetDefaultAllocator());
		if (!m_input->pad)
			m_input->pad = m_input->inputManager->CreateAndGetDevice<gainput::InputDevicePad>(gainput::InputDevice::AutoIndex,
				gainput::InputDevice::DV_STANDARD);
		if (!m_input->pad)
		{
			VANTOREL_LOG(Log::Error, logCategory, "Can't open the device manager");
			return false;
		}
		m_input->pad->Update(nullptr);
		if (!m_input->pad->IsAvailable())
		{
			VANTOREL_LOG(Log::Error, logCategory, "Controller is not connected");
			return false;
		}
		// The time since the stream was last open is no movement.
		m_input->lastSampleTimeMs = 0;
		return true;
	}

	bool JoystickTrackingStream::closeImpl()
	{
		// The manager owns the pad, so the pointer is cleared with it and the next open creates
		// both anew. The accumulated pose is kept.
		m_input->pad = nullptr;
		m_input->inputManager.reset();
		return true;
	}

	bool JoystickTrackingStream::startImpl()
	{
		// The time the stream stood still is no movement.
		m_input->lastSampleTimeMs = 0;
		return true;
	}

	bool JoystickTrackingStream::stopImpl()
	{
		return true;
	}

	std::optional<Stream::WorkContinuation> JoystickTrackingStream::doWork()
	{
		// Taken before the work, so the next cycle is due one period after this one's start, not
		// its end.
		const TimePoint t0 = Stream::now();
		if (!m_input->inputManager || !m_input->pad)
			VANTOREL_LOG(Log::Error, "", "Joystick not connected");
		else
		{
			m_input->inputManager->Update();
			// While the pad is away the previous time stays as it was; the first span after its
			// return is the gap, cut to 50 ms.
			if (m_input->pad->IsAvailable())
				publishIncrement();
		}
		return WorkContinuation{t0 + m_workPeriod, true};
	}

	void JoystickTrackingStream::publishIncrement()
	{
		const std::uint64_t now = DateTime::currentMillisecondsSinceEpochUtc();
		const double span = incrementSpanMs(now, m_input->lastSampleTimeMs);
		// Stored even when the span is 0, so after a clock set back the next span counts from the
		// new time.
		m_input->lastSampleTimeMs = now;

		const gainput::InputDevicePad& pad = *m_input->pad;
		PadReading reading;
		reading.a = pad.GetBool(gainput::PadButtonA);
		reading.lx = pad.GetFloat(gainput::PadButtonLeftStickX);
		reading.ly = pad.GetFloat(gainput::PadButtonLeftStickY);
		reading.rx = pad.GetFloat(gainput::PadButtonRightStickX);
		reading.ry = pad.GetFloat(gainput::PadButtonRightStickY);
		reading.lt = pad.GetFloat(gainput::PadButtonAxis4);
		reading.rt = pad.GetFloat(gainput::PadButtonAxis5);
		const Eigen::Matrix4d step = increment(reading, span, m_translationalSpeed, m_rotationalSpeed);
		// Multiplying on the right applies the step in the pose's own frame: once turned 90
		// degrees about z, a step along x moves it along the fixed y axis.
		m_pose = m_pose * step;

		const std::uint64_t t = DateTime::currentMillisecondsSinceEpochUtc();
		auto instrument = [t](const std::string& word, const Eigen::Matrix4d& matrix) {
			TrackingInstrument built;
			built.id = TrackerID("joystick-" + word, std::string(), word);
			built.matrix = matrix;
			built.quality = 1.0;
			built.timestamp = static_cast<double>(t);
			built.active = true;
			return built;
		};
		auto data = std::make_shared<TrackingStreamData>(this, std::vector<TrackingInstrument>{instrument("absolute", m_pose), instrument("relative", step)});
		data->setTimestampDevice(t);
		data->setTimestampArrival(t);
		{
			// Stored before the emission, with the lock released by then, so a receiver that calls
			// devices gets this record without a deadlock.
			std::lock_guard<std::mutex> lock(m_instrumentsMutex);
			m_instruments = data->instruments();
		}
		signalStreamData.emitSignal(data);
	}
}
