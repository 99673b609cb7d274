#pragma once
// One timestamped state of one robot, and the stream record that publishes it.

#include "CartesianQuantities.h"
#include "JointQuantities.h"
#include "NativeRobotStateBase.h"
#include "RobotArmCartesianState.h"
#include "RobotEnumerations.h"

#include <Stream/StreamData.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantorel
{
	class Stream;
}

namespace Vantorel::Robotics
{
	class RobotInstance;

	/// The joint state of one instant, the frames the robot itself reported (if any), the
	/// instance that gives them meaning and two millisecond timestamps. Answers where the
	/// flange, the effector, any link and every `ReferenceFrame` are, relative to the robot base
	/// or the world (millimetres): reported frames first, else forward kinematics of the
	/// measured joint positions through the instance.
	///
	/// Built once by its producer and read-only afterwards, so a published state is shared
	/// between threads without locks. The one exception is the forward-kinematics cache, which
	/// the first successful `cartesianState()` fills: concurrent first calls compute it once,
	/// and every later query reuses it.
	class RobotState
	{
	public:
		/// Stores the values and checks them: an empty instance or a joint count that differs
		/// from the model is logged (category "RobotState"), but the state is still made.
		RobotState(std::shared_ptr<const RobotInstance> instance, const JointState& jointState,
			const std::optional<CartesianFrames>& cartesianFrames, std::uint64_t timestampDevice, std::uint64_t timestampArrival);
		/// No frames; both timestamps are the current wall-clock time.
		RobotState(std::shared_ptr<const RobotInstance> instance, const JointState& jointState);
		/// The midpoints of the model's joint limits; no frames; both timestamps 0.
		explicit RobotState(const std::shared_ptr<const RobotInstance>& instance);

		/// Copies every member, the cache included; the instance and the native state are shared.
		RobotState(const RobotState& other);
		RobotState& operator=(const RobotState& other);
		virtual ~RobotState();

		/// Refills the state in place, for a producer that keeps one state for a whole loop (a
		/// control thread): joint state and frames are assigned (vectors keep their storage when
		/// their sizes and the optionals' presence stay, so such a refill allocates nothing), the
		/// timestamps set, the native record and the forward-kinematics cache dropped; the
		/// instance stays. Takes no lock: only for a state no other thread reads.
		void refill(const JointState& jointState, const CartesianFrames& cartesianFrames, std::uint64_t timestampDevice, std::uint64_t timestampArrival);

		const JointState& jointState() const { return m_jointState; }
		/// Null when the state carries no reported frames.
		const CartesianFrames* cartesianFrames() const { return m_cartesianFrames ? &*m_cartesianFrames : nullptr; }
		std::shared_ptr<const RobotInstance> robotInstance() const { return m_instance; }
		const RobotInstance* robotInstanceRef() const { return m_instance.get(); }

		/// Forward kinematics of the measured joint positions, computed on first need and cached
		/// when it succeeds; empty (and logged) without an instance or when it fails.
		virtual std::optional<RobotArmCartesianState> cartesianState() const;

		/// Relative to the robot base: the reported flange, else the model's flange link.
		std::optional<Eigen::Isometry3d> base_T_flange() const;
		/// Relative to the robot base, honouring the instance's flange-to-effector override.
		std::optional<Eigen::Isometry3d> base_T_effector() const;
		/// The frame's pose in the world; World is always the identity, Base always present
		/// with an instance. Empty for anything the state cannot answer.
		std::optional<Eigen::Isometry3d> world_T_refFrame(ReferenceFrame frame) const;
		std::optional<Eigen::Isometry3d> world_T_flange() const { return world_T_refFrame(ReferenceFrame::Flange); }
		std::optional<Eigen::Isometry3d> world_T_effector() const { return world_T_refFrame(ReferenceFrame::Effector); }
		/// The world pose of a link by forward kinematics; empty when the link is unknown.
		std::optional<Eigen::Isometry3d> world_T_namedLink(const std::string& name) const;

		/// Milliseconds on the robot's own clock (the current time for producers without one).
		std::uint64_t timestampDevice;
		/// Milliseconds since the Unix epoch (UTC) when the state was received or made.
		std::uint64_t timestampArrival;
		/// The driver's raw state record, when a driver attaches one.
		std::shared_ptr<NativeRobotStateBase> nativeState;

	private:
		void checkAgainstModel() const;
		/// The cache if it is filled, without taking the lock; else nothing.
		const RobotArmCartesianState* filledCache() const;

		std::shared_ptr<const RobotInstance> m_instance;
		JointState m_jointState;
		std::optional<CartesianFrames> m_cartesianFrames;
		mutable std::optional<RobotArmCartesianState> m_cartesianStateCache;
		// The cache is written once, under the mutex; the flag publishes it so that readers of
		// a filled cache take no lock.
		mutable std::mutex m_cacheMutex;
		mutable std::atomic<bool> m_cacheFilled{false};
	};

	/// The stream record of a robot stream: the host's record plus the state it publishes.
	/// The host timestamps are the record's own; the publishing stream sets them.
	class RobotStateStreamData : public Vantorel::StreamData
	{
	public:
		RobotStateStreamData(const Vantorel::Stream* owner, std::shared_ptr<const RobotState> state);
		RobotStateStreamData(const RobotStateStreamData& other) = default;
		RobotStateStreamData(RobotStateStreamData&& other) = default;
		~RobotStateStreamData() override;

		/// A copy that shares the same state object.
		std::unique_ptr<Vantorel::StreamData> clone() const override;

		/// Null when the record holds no state.
		const RobotState* robotState() const { return m_state.get(); }

	private:
		std::shared_ptr<const RobotState> m_state;
	};
}
