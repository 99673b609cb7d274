/*
 * Pairs poses from two tracking streams for the hand-eye computations. Each stream's signal puts
 * its newest tracking record into a slot of its own; addSample copies both slots, picks one
 * instrument from each, compares the arrival times and appends one matrix to each of two
 * sequences. Index 0 is the robot side and 1 the tracking side throughout, so one number selects
 * stream, record, sequence and name alike. The sequences are added to, shortened and cleared
 * together here, which keeps entry i of one the partner of entry i of the other.
 */
#include "Vision/LiveHandEyeAlgorithmBase.h"

#include <Core/Log.h>
#include <Stream/TrackingStream.h>
#include <Stream/TrackingStreamData.h>

#include <cmath>
#include <sstream>

namespace Vantorel
{
	namespace
	{
		const char* const kSideNames[2] = {"robot", "tracking"};

		std::string firstInstrumentOf(const TrackingStream* stream)
		{
			// A null stream and one without instruments both give the empty string, which
			// addSample reads as "the first instrument of the record".
			if (!stream)
				return std::string();
			const auto instruments = stream->instruments();
			return instruments.empty() ? std::string() : instruments.front().id.identifier;
		}

		// Writes the current value along with the default, so the parameter starts out at the
		// given value whatever it held before.
		void setDefault(Parameter<std::string>& parameter, const std::string& value)
		{
			parameter.setDefault(value);
			parameter = value;
		}
	}

	LiveHandEyeAlgorithmBase::LiveHandEyeAlgorithmBase(TrackingStream* robotStream, TrackingStream* trackingStream, std::string category)
		: m_category(std::move(category))
		, m_streams{robotStream, trackingStream}
		, m_samples{TrackingSequence("Robot Poses"), TrackingSequence("Tracker Poses")}
	{
		robotInstrument.setLabel("Robot Instrument");
		trackingInstrument.setLabel("Tracking Instrument");
		solver.setLabel("Solver (1 closed form, 2 refined)");
		setup.setLabel("Setup (0 tracker on robot, 1 marker on robot)");
		setDefault(robotInstrument, firstInstrumentOf(robotStream));
		setDefault(trackingInstrument, firstInstrumentOf(trackingStream));

		// Connected last, since a record may arrive on a publishing thread as soon as a connection
		// stands. The lambda keeps its own copy of side because the loop variable is gone by then.
		for (std::size_t side = 0; side < m_streams.size(); ++side)
			if (m_streams[side])
				m_streams[side]->signalStreamData.connect(
					this, [this, side](const std::shared_ptr<const StreamData>& data) { onStreamData(side, data); });
	}

	LiveHandEyeAlgorithmBase::~LiveHandEyeAlgorithmBase()
	{
		// Ended while the members are whole: waits for a record being handed over on another thread.
		disconnectAll();
	}

	void LiveHandEyeAlgorithmBase::onStreamData(std::size_t side, const std::shared_ptr<const StreamData>& data)
	{
		// Other kinds of stream data cast to null and are dropped, so the slot keeps its earlier
		// tracking record.
		auto record = std::dynamic_pointer_cast<const TrackingStreamData>(data);
		if (!record)
			return;
		std::lock_guard<std::mutex> lock(m_latestMutex);
		m_latest[side] = std::move(record);
	}

	std::string LiveHandEyeAlgorithmBase::streamName(std::size_t side) const
	{
		// Worded to follow "the stream": the quoted name, or "of the robot side" when the pointer
		// is null.
		return m_streams[side] ? "\"" + m_streams[side]->name() + "\"" : std::string("of the ") + kSideNames[side] + " side";
	}

	bool LiveHandEyeAlgorithmBase::addSample()
	{
		std::array<std::shared_ptr<const TrackingStreamData>, 2> latest;
		{
			// Both pointers are copied under one lock, so the checks below work on a fixed pair of
			// records even if newer ones arrive meanwhile.
			std::lock_guard<std::mutex> lock(m_latestMutex);
			latest = m_latest;
		}
		const std::array<const Parameter<std::string>*, 2> chosen{&robotInstrument, &trackingInstrument};
		std::array<TrackingInstrument, 2> found;
		// Both sides must pass before anything is appended: adding inside the loop could leave the
		// robot sequence one pose longer than the other.
		for (std::size_t side = 0; side < 2; ++side)
		{
			if (!m_streams[side])
			{
				report(3, std::string("Cannot add a sample: there is no ") + kSideNames[side] + " stream");
				return false;
			}
			if (!latest[side])
			{
				report(3, "Cannot add a sample: the stream " + streamName(side) + " has published nothing yet");
				return false;
			}
			const auto& instruments = latest[side]->instruments();
			const std::string& id = chosen[side]->value();
			const TrackingInstrument* instrument = nullptr;
			for (const auto& candidate : instruments)
				if (id.empty() || candidate.id.identifier == id)
				{
					instrument = &candidate;
					break;
				}
			if (!instrument)
			{
				report(3, "Cannot add a sample: the stream " + streamName(side)
						+ (id.empty() ? std::string(" has no instrument") : " has no instrument \"" + id + "\""));
				return false;
			}
			if (!instrument->active)
			{
				report(3, "Cannot add a sample: the instrument \"" + instrument->id.identifier + "\" of the stream " + streamName(side)
						+ " is not active");
				return false;
			}
			found[side] = *instrument;
		}

		// Converted before subtracting, so that the difference can go negative whatever integer
		// type the timestamps have.
		const auto robotArrival = static_cast<double>(latest[0]->timestampArrival());
		const auto trackingArrival = static_cast<double>(latest[1]->timestampArrival());
		const double skew = std::abs(robotArrival - trackingArrival);
		if (skew > kMaxArrivalSkewMs)
		{
			// The earlier arrival is the lagging side: 1000 for the robot and 1060 for the tracker
			// give a skew of 60 ms and side 0. A skew of exactly 50 ms still passes.
			const std::size_t lagging = robotArrival < trackingArrival ? 0 : 1;
			std::ostringstream text;
			text << "Cannot add a sample: the stream " << streamName(lagging) << " lags the stream " << streamName(1 - lagging) << " by "
				 << skew << " ms (at most " << kMaxArrivalSkewMs << " ms)";
			report(3, text.str());
			return false;
		}

		m_samples[0].add(found[0].matrix, robotArrival);
		m_samples[1].add(found[1].matrix, trackingArrival);
		report(1, "Sample " + std::to_string(sampleCount()) + " added");
		// Emitted once both sequences hold the pair, so a listener finds them complete.
		samplesChanged.emitSignal();
		return true;
	}

	bool LiveHandEyeAlgorithmBase::removeLastSample()
	{
		// The robot sequence's length stands for both sides.
		if (sampleCount() == 0)
		{
			report(1, "There is no sample to remove");
			return false;
		}
		for (auto& samples : m_samples)
			samples.removeLast();
		report(1, "Last sample removed, " + std::to_string(sampleCount()) + " left");
		samplesChanged.emitSignal();
		return true;
	}

	void LiveHandEyeAlgorithmBase::clearSamples()
	{
		for (auto& samples : m_samples)
			samples.clear();
		report(1, "All samples removed");
		samplesChanged.emitSignal();
	}

	// Must pass before solverValue and setupValue are used, as those cast the integers to enums
	// unchecked. When both settings are out of range, the message names only the solver.
	bool LiveHandEyeAlgorithmBase::checkSettings()
	{
		std::string problem;
		if (solver.value() < HandEye::kFirstSolver || solver.value() > HandEye::kLastSolver)
			problem = "The setting \"solver\" is " + std::to_string(solver.value()) + "; it must be 1 (closed form) or 2 (refined)";
		else if (setup.value() < HandEye::kFirstSetup || setup.value() > HandEye::kLastSetup)
			problem = "The setting \"setup\" is " + std::to_string(setup.value())
				+ "; it must be 0 (tracker on the robot) or 1 (marker on the robot)";
		if (problem.empty())
			return true;
		setStatus(StatusInvalidSetting);
		report(4, problem);
		return false;
	}

	std::vector<Eigen::Matrix4d> LiveHandEyeAlgorithmBase::poses(const TrackingSequence& samples)
	{
		std::vector<Eigen::Matrix4d> matrices;
		matrices.reserve(samples.size());
		for (const auto& sample : samples)
			matrices.push_back(sample.matrix());
		return matrices;
	}

	void LiveHandEyeAlgorithmBase::report(int level, const std::string& message)
	{
		m_message = message;
		VANTOREL_LOG(level, m_category, message);
	}
}
