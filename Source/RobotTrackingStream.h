#pragma once
// A robot's flange and effector as the instruments of a host tracking stream.

#include <Core/Signal.h>
#include <Stream/TrackingStream.h>

#include <Eigen/Geometry>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace Vantorel
{
	class DataList;
	class StreamData;
}

namespace Vantorel::Robotics
{
	class RobotState;
	class RobotStateStream;

	/// Follows a robot stream: for every robot state it publishes while this stream runs, the
	/// world poses (millimetres) of the robot's flange and effector become the instruments
	/// "robot-flange" and "robot-effector", published as one tracking record stamped with the
	/// state's device and arrival times. A state whose poses cannot be computed is skipped.
	///
	/// It has no thread of its own: it works inside the robot stream's publication, on the
	/// publishing thread, with the robot stream's data mutex and data-signal mutex held, and
	/// takes its own data-signal mutex inside them. Listeners of this stream must therefore not
	/// call the robot stream's readers (`lastRobotState`, `lastData`,
	/// `base_T_effector_current`) nor publish to it. The connection to the robot stream ends
	/// with whichever of the two streams is destroyed first.
	class RobotTrackingStream : public Vantorel::TrackingStream, public Vantorel::SignalReceiver
	{
	public:
		/// Identifier of the flange instrument.
		static const std::string FLANGE_INSTRUMENT_ID;
		/// Identifier of the effector instrument.
		static const std::string EFFECTOR_INSTRUMENT_ID;

		/// World poses of the two instruments, millimetres.
		struct InstrumentTransforms
		{
			Eigen::Isometry3d world_T_flange;
			Eigen::Isometry3d world_T_effector;
		};

		/// Listens to `robotStream` (when not null); the pointer is not kept for later use.
		RobotTrackingStream(RobotStateStream* robotStream, const std::string& name);
		/// Listens to the first robot stream in `data`; to none when there is none.
		RobotTrackingStream(const Vantorel::DataList& data, const std::string& name);
		/// Closes the stream, then ends the connection to the robot stream, waiting for a
		/// publication that is running on another thread.
		~RobotTrackingStream() override;

		/// True exactly when `data` holds one item and it is a robot stream.
		static bool isCompatible(const Vantorel::DataList& data);

		Kind kind() const override;
		Vantorel::Pose::TransformationConvention matrixConvention() const override;
		/// The decimal text of this object's address, unique among the living streams.
		std::string uuid() const override;

	protected:
		/// Adds the two instruments.
		bool openImpl() override;
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;
		/// No work: the robot stream's publications drive this stream.
		std::optional<WorkContinuation> doWork() override;

		/// The flange and effector poses of `state`: the frames it reports, else forward
		/// kinematics of the model's flange and effector links. Empty (and logged) when either
		/// cannot be computed; a flange that cannot be found is logged once until it is found
		/// again.
		virtual std::optional<InstrumentTransforms> computeTransforms(const RobotState& state) const;
		/// Updates the instruments from `state`; returns what changed (nothing when the poses
		/// cannot be computed).
		virtual Vantorel::InstrumentModifications updateInstruments(const RobotState& state);

	private:
		void onStreamData(const std::shared_ptr<const Vantorel::StreamData>& data);
		void sendData(const RobotState& state);

		/// The robot stream given at construction; used only to connect then.
		RobotStateStream* m_robotStream;
		/// The last state's flange could not be found (its failure was logged).
		mutable std::atomic<bool> m_flangeFailing{false};
	};
}
