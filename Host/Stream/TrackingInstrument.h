#pragma once
// Tracked instruments: the identity and the latest pose of each object a tracking stream follows.

#include <Stream/Flags.h>

#include <Eigen/Core>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantorel
{
	/// Identifies a tracked instrument: the identifier its stream uses for it (unique within
	/// the stream), a second identifier given by the device (for instance a serial number;
	/// often empty) and a display name.
	struct TrackerID
	{
		TrackerID() = default;
		TrackerID(std::string identifier, std::string serialNumber, std::string name)
			: identifier(std::move(identifier)), serialNumber(std::move(serialNumber)), name(std::move(name))
		{
		}

		std::string identifier;
		std::string serialNumber;
		std::string name;

		bool operator==(const TrackerID& other) const
		{
			return identifier == other.identifier && serialNumber == other.serialNumber && name == other.name;
		}
		bool operator!=(const TrackerID& other) const { return !(*this == other); }
	};

	/// The state of one instrument at one time.
	struct TrackingInstrument
	{
		TrackerID id;
		/// The instrument's pose in the tracking coordinate system; translations in millimetres.
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		/// How far the pose can be trusted, from 0 (not at all) to 1 (fully).
		double quality = 0.0;
		/// When the pose was measured, in milliseconds since the Unix epoch.
		double timestamp = 0.0;
		/// The device's estimate of the pose error (0 when it gives none).
		double error = 0.0;
		/// Whether the instrument is in use: only active instruments are reported as such.
		bool active = false;
	};

	/// What an operation on an instrument set changed; combined as `Flags<InstrumentModification>`.
	enum class InstrumentModification : unsigned
	{
		/// The pose, quality, time stamp or error of an instrument changed.
		DataChanged = 1u << 0,
		/// An instrument was added.
		InstrumentAdded = 1u << 1,
		/// An existing instrument's identity (serial number or name) or active flag changed.
		InstrumentChanged = 1u << 2
	};

	using InstrumentModifications = Flags<InstrumentModification>;

	/// The instruments of a tracking stream, in the order they were added, each known by the
	/// identifier of its `TrackerID`. Every change reports what it modified.
	///
	/// Threads: every operation is safe from any thread (updates come from the thread that
	/// produces the poses, queries from anywhere).
	class TrackingInstrumentSet
	{
	public:
		/// Adds an instrument with this identity and active flag (identity pose, quality 0).
		/// An instrument of the same identifier is not added twice: its identity and flag are
		/// replaced instead (`InstrumentChanged` when they differ, nothing when they are equal).
		InstrumentModifications add(const TrackerID& id, bool active);

		/// Sets the pose, quality, time stamp and error of the instrument with this identifier.
		/// `DataChanged` when any of them differs from before (exact comparison; NaN always
		/// differs); nothing for an unknown identifier or an equal update.
		InstrumentModifications update(const std::string& identifier, const Eigen::Matrix4d& matrix, double quality, double timestamp, double error);

		/// A copy of all instruments in the order they were added.
		std::vector<TrackingInstrument> instruments() const;
		/// A copy of the instrument with this identifier, if there is one.
		std::optional<TrackingInstrument> instrument(const std::string& identifier) const;
		std::size_t size() const;

	private:
		TrackingInstrument* find(const std::string& identifier);

		mutable std::mutex m_mutex;
		std::vector<TrackingInstrument> m_instruments;
	};
}
