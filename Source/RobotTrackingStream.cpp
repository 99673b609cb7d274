/*
 * Turns each state published by a robot stream into two tracked instruments, flange and effector,
 * and one tracking record. The constructor subscribes to the robot stream; openImpl registers the
 * instruments under the identifiers that later updates use. From then on a publication runs
 * through onStreamData, sendData, updateInstruments and computeTransforms on the caller's thread,
 * and the outcome travels back as a set of modifications that decides whether a record is emitted.
 * A state that yields no poses gives an empty set, which ends the path without output.
 */
#include "RobotTrackingStream.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "RobotStateStream.h"

#include <Core/Log.h>
#include <Lib/DataList.h>

#include <cstdint>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotTrackingStream";

		// Takes the first match in list order and ignores further robot streams. A null result is
		// acceptable, because the constructor it feeds then connects nothing.
		RobotStateStream* firstRobotStream(const Vantorel::DataList& data)
		{
			for (auto* item : data)
				if (auto* stream = dynamic_cast<RobotStateStream*>(item))
					return stream;
			return nullptr;
		}

		const RobotModel* modelOf(const RobotState& state)
		{
			const auto* instance = state.robotInstanceRef();
			return instance ? instance->robotModelRef() : nullptr;
		}
	}

	const std::string RobotTrackingStream::FLANGE_INSTRUMENT_ID = "robot-flange";
	const std::string RobotTrackingStream::EFFECTOR_INSTRUMENT_ID = "robot-effector";

	RobotTrackingStream::RobotTrackingStream(RobotStateStream* robotStream, const std::string& name)
		: Vantorel::TrackingStream(name)
		, m_robotStream(robotStream)
	{
		// Passing this as the receiver registers the connection with the SignalReceiver base,
		// which is how disconnectAll() in the destructor can end it.
		if (m_robotStream)
			m_robotStream->signalStreamData.connect(this, [this](const std::shared_ptr<const Vantorel::StreamData>& data) { onStreamData(data); });
	}

	RobotTrackingStream::RobotTrackingStream(const Vantorel::DataList& data, const std::string& name)
		: RobotTrackingStream(firstRobotStream(data), name)
	{
	}

	RobotTrackingStream::~RobotTrackingStream()
	{
		// In this destructor body, virtual hooks reached by closing still resolve to this class;
		// once a base destructor runs, they no longer would.
		close();
		// Ended here, while this object is still whole: a publication running on another
		// thread finishes before the disconnection returns, and none starts afterwards.
		Vantorel::SignalReceiver::disconnectAll();
	}

	bool RobotTrackingStream::isCompatible(const Vantorel::DataList& data)
	{
		// The size test comes first, so get(0) is evaluated only when there is an item. This is
		// stricter than the list constructor, which searches a list of any length.
		return data.size() == 1 && dynamic_cast<RobotStateStream*>(data.get(0)) != nullptr;
	}

	Vantorel::Data::Kind RobotTrackingStream::kind() const { return Kind::TrackingStream; }

	Vantorel::Pose::TransformationConvention RobotTrackingStream::matrixConvention() const
	{
		return Vantorel::Pose::TransformationConvention::FromWorld;
	}

	std::string RobotTrackingStream::uuid() const
	{
		// The text changes from run to run, and a later stream may reuse the address of a
		// destroyed one, so it is no key for stored data.
		return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
	}

	bool RobotTrackingStream::openImpl()
	{
		auto modifications = instrumentSet().add(Vantorel::TrackerID(FLANGE_INSTRUMENT_ID, "", "flange"), true);
		modifications |= instrumentSet().add(Vantorel::TrackerID(EFFECTOR_INSTRUMENT_ID, "", "effector"), true);
		emitSignals(modifications);
		return true;
	}

	bool RobotTrackingStream::closeImpl() { return true; }

	bool RobotTrackingStream::startImpl() { return true; }

	bool RobotTrackingStream::stopImpl() { return true; }

	std::optional<Vantorel::Stream::WorkContinuation> RobotTrackingStream::doWork() { return std::nullopt; }

	std::optional<RobotTrackingStream::InstrumentTransforms> RobotTrackingStream::computeTransforms(const RobotState& state) const
	{
		// May be null; only the link-name fallbacks below need the model, so each of them checks
		// it.
		const RobotModel* model = modelOf(state);

		auto world_T_flange = state.world_T_refFrame(ReferenceFrame::Flange);
		if (!world_T_flange)
		{
			const auto flangeName = model ? model->flangeName() : std::nullopt;
			if (flangeName)
				world_T_flange = state.world_T_namedLink(*flangeName);
			if (!world_T_flange)
			{
				// Once per run of failures: a robot publishes a thousand states a second.
				if (!m_flangeFailing.exchange(true))
					VANTOREL_LOG(4, kCategory, "Failed to retrieve flange transform");
				return std::nullopt;
			}
		}
		// Re-arms the log message. For flanges found, missing, missing, found, missing, it is
		// written at the second and fifth state. The exchange above is atomic, so concurrent
		// callers cannot both log the same transition.
		m_flangeFailing = false;

		auto world_T_effector = state.world_T_refFrame(ReferenceFrame::Effector);
		if (!world_T_effector && model)
			world_T_effector = state.world_T_namedLink(model->endEffectorName());
		if (!world_T_effector)
		{
			// An identity here would be published as a measured pose; skipping the state keeps
			// the instrument at its last real pose.
			VANTOREL_LOG(4, kCategory, "forward kinematics failed!");
			return std::nullopt;
		}
		// Both poses come from the same state and are returned together, so the instruments never
		// mix a new flange with an old effector.
		return InstrumentTransforms{*world_T_flange, *world_T_effector};
	}

	Vantorel::InstrumentModifications RobotTrackingStream::updateInstruments(const RobotState& state)
	{
		const auto transforms = computeTransforms(state);
		if (!transforms)
			return {};
		// A double holds whole milliseconds exactly up to 2^53, about 9.0e15; epoch times near
		// 1.7e12 lose nothing.
		const auto timestamp = static_cast<double>(state.timestampArrival);
		auto modifications = instrumentSet().update(FLANGE_INSTRUMENT_ID, transforms->world_T_flange.matrix(), 1.0, timestamp, 0.0);
		modifications |= instrumentSet().update(EFFECTOR_INSTRUMENT_ID, transforms->world_T_effector.matrix(), 1.0, timestamp, 0.0);
		return modifications;
	}

	void RobotTrackingStream::onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data)
	{
		// States arriving while the stream is not running are dropped, not queued for a later
		// start.
		if (!data || currentState() != State::Running)
			return;
		// The signal carries the base record type, so the robot record has to be recovered; other
		// record types, and records without a state, are ignored.
		const auto* robotData = dynamic_cast<const RobotStateStreamData*>(data.get());
		if (robotData && robotData->robotState())
			sendData(*robotData->robotState());
	}

	void RobotTrackingStream::sendData(const RobotState& state)
	{
		const auto modifications = updateInstruments(state);
		if (!modifications.test(Vantorel::InstrumentModification::DataChanged))
			return;
		// The other changes are announced before the record goes out. DataChanged is taken out of
		// that set because the record emitted below delivers the new data.
		emitSignals(modifications.without(Vantorel::InstrumentModification::DataChanged));
		auto data = createTrackingStreamData();
		// The record is created after the instruments were updated, and it takes both stamps from
		// the state, so computing time here does not shift them.
		data->setTimestampDevice(state.timestampDevice);
		data->setTimestampArrival(state.timestampArrival);
		signalStreamData.emitSignal(std::shared_ptr<const Vantorel::StreamData>(std::move(data)));
	}
}
