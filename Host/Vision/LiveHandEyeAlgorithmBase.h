#pragma once
// What the live hand-eye calibration and evaluation share: two tracking streams, the robot
// side and the tracker side, sampled in pairs on request.

#include <Core/Parameter.h>
#include <Core/Signal.h>
#include <Lib/Algorithm.h>
#include <Lib/TrackingSequence.h>
#include <Vision/HandEyeSolver.h>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantorel
{
	class StreamData;
	class TrackingStream;
	class TrackingStreamData;

	/// Follows two tracking streams, the robot side (its instrument pose is base_T_flange) and
	/// the tracker side (tracker_T_marker), and keeps the latest record of each. `addSample`
	/// takes the latest pose of each side's chosen instrument as one pair and appends it to the
	/// two recorded sequences (robot side first); the subclasses compute on those pairs.
	///
	/// A pair is refused, with a message naming the stream and nothing recorded, when a side has
	/// published nothing, its latest record lacks the chosen instrument (or reports it
	/// inactive), or the two records arrived more than `kMaxArrivalSkewMs` apart: poses from
	/// different moments of a moving robot do not belong together.
	///
	/// Settings: "robotInstrument" and "trackingInstrument" (an instrument identifier; empty
	/// takes the first instrument of each record; the default is the stream's first
	/// instrument when it has any at construction, "robot-flange" on a robot's tracking
	/// stream), "solver" (1 closed form, 2 refined; `HandEye::Solver`) and "setup" (0 tracker on
	/// the robot, 1 marker on the robot; `HandEye::Setup`). A computation with "solver" or
	/// "setup" out of range sets status 3 and does nothing else.
	///
	/// Threads: records arrive on the streams' publishing threads and are only stored there
	/// (under a mutex of this object); sampling, settings and computation belong to the thread
	/// that owns the algorithm (the GUI thread). The streams must outlive the algorithm (the host
	/// closes an algorithm before it deletes its input data); the connections end when it is
	/// destroyed.
	class LiveHandEyeAlgorithmBase : public Algorithm, public SignalReceiver
	{
	public:
		/// The status of a computation refused for a setting out of range.
		static constexpr int StatusInvalidSetting = 3;
		/// The most two records of a pair may lie apart in arrival time.
		static constexpr double kMaxArrivalSkewMs = 50.0;

		/// Connects to both streams (either may be null: sampling is then refused). `category`
		/// is the log category of the subclass.
		LiveHandEyeAlgorithmBase(TrackingStream* robotStream, TrackingStream* trackingStream, std::string category);
		~LiveHandEyeAlgorithmBase() override;

		Parameter<std::string> robotInstrument{"robotInstrument", std::string(), this};
		Parameter<std::string> trackingInstrument{"trackingInstrument", std::string(), this};
		Parameter<int> solver{"solver", HandEye::kFirstSolver, this};
		Parameter<int> setup{"setup", HandEye::kFirstSetup, this};

		TrackingStream* robotStream() const { return m_streams[0]; }
		TrackingStream* trackingStream() const { return m_streams[1]; }

		/// Records one pair from the latest records; false (with `message` saying why) when refused.
		bool addSample();
		/// Drops the last pair; false when there is none.
		bool removeLastSample();
		/// Drops every pair.
		void clearSamples();
		std::size_t sampleCount() const { return m_samples[0].size(); }

		/// The recorded pairs: robot poses, and tracker poses (with their arrival times).
		TrackingSequence& robotSamples() { return m_samples[0]; }
		const TrackingSequence& robotSamples() const { return m_samples[0]; }
		TrackingSequence& trackingSamples() { return m_samples[1]; }
		const TrackingSequence& trackingSamples() const { return m_samples[1]; }

		/// The outcome of the last sampling request or computation, for the user.
		const std::string& message() const { return m_message; }

		/// Emitted after the recorded pairs changed, on the thread that changed them.
		Signal<> samplesChanged;

	protected:
		/// Whether "solver" and "setup" are in range; if not, sets status 3 and the message.
		bool checkSettings();
		HandEye::Solver solverValue() const { return static_cast<HandEye::Solver>(solver.value()); }
		HandEye::Setup setupValue() const { return static_cast<HandEye::Setup>(setup.value()); }
		/// The recorded poses of one side, in order.
		static std::vector<Eigen::Matrix4d> poses(const TrackingSequence& samples);
		/// Sets the message and logs it at `level` under the subclass's category.
		void report(int level, const std::string& message);

	private:
		void onStreamData(std::size_t side, const std::shared_ptr<const StreamData>& data);
		std::string streamName(std::size_t side) const;

		std::string m_category;
		std::array<TrackingStream*, 2> m_streams;
		std::array<TrackingSequence, 2> m_samples;
		mutable std::mutex m_latestMutex;
		std::array<std::shared_ptr<const TrackingStreamData>, 2> m_latest;
		std::string m_message;
	};
}
