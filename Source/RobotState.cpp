/*
 * Keeps one sample of a robot's joints, with the Cartesian frames that came with it if there are
 * any, and derives poses from it. Flange and effector poses come from those frames first and
 * otherwise from forward kinematics, computed on first demand and cached. World poses are these
 * multiplied by the instance's current base pose. A mutex guards filling the cache and an atomic
 * flag guards reading it, so const queries can share it between threads, while assignment and
 * refill take no lock and need the object to themselves.
 */
#include "RobotState.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/DateTime.h>
#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotState";

		JointState midpointsOf(const std::shared_ptr<const RobotInstance>& instance)
		{
			// An empty instance is reported by the main constructor; there is no model to ask.
			if (!instance)
				return JointState{};
			return instance->robotModelRef()->validJointState(RobotModel::Midpoints);
		}
	}

	RobotState::RobotState(std::shared_ptr<const RobotInstance> instance, const JointState& jointState,
		const std::optional<CartesianFrames>& cartesianFrames, std::uint64_t timestampDevice, std::uint64_t timestampArrival)
		: timestampDevice(timestampDevice)
		, timestampArrival(timestampArrival)
		, m_instance(std::move(instance))
		, m_jointState(jointState)
		, m_cartesianFrames(cartesianFrames)
	{
		// Works on the members, as the instance parameter has been moved from. A mismatch is only
		// logged; the state is still built.
		checkAgainstModel();
	}

	RobotState::RobotState(std::shared_ptr<const RobotInstance> instance, const JointState& jointState)
		: RobotState(std::move(instance), jointState, std::nullopt, 0, 0)
	{
		timestampArrival = DateTime::currentMillisecondsSinceEpochUtc();
		timestampDevice = DateTime::currentMillisecondsSinceEpochUtc();
	}

	RobotState::RobotState(const std::shared_ptr<const RobotInstance>& instance)
		: RobotState(instance, midpointsOf(instance), std::nullopt, 0, 0)
	{
	}

	RobotState::RobotState(const RobotState& other)
		: timestampDevice(other.timestampDevice)
		, timestampArrival(other.timestampArrival)
		, nativeState(other.nativeState)
		, m_instance(other.m_instance)
		, m_jointState(other.m_jointState)
		, m_cartesianFrames(other.m_cartesianFrames)
	{
		// Copying needs no lock on `other`: once the flag is set, no const method writes the cache
		// again.
		if (const auto* cache = other.filledCache())
		{
			m_cartesianStateCache = *cache;
			m_cacheFilled.store(true, std::memory_order_release);
		}
	}

	RobotState& RobotState::operator=(const RobotState& other)
	{
		if (this == &other)
			return *this;
		timestampDevice = other.timestampDevice;
		timestampArrival = other.timestampArrival;
		nativeState = other.nativeState;
		m_instance = other.m_instance;
		m_jointState = other.m_jointState;
		m_cartesianFrames = other.m_cartesianFrames;
		// A cache that another thread is filling right now counts as not yet filled: the copy
		// then computes its own on demand, and nobody reads a half-written cache.
		if (const auto* cache = other.filledCache())
		{
			m_cartesianStateCache = *cache;
			m_cacheFilled.store(true, std::memory_order_release);
		}
		else
		{
			// The flag drops before the value, so that it never stands true over an empty
			// optional, which `filledCache` would dereference.
			m_cacheFilled.store(false, std::memory_order_release);
			m_cartesianStateCache.reset();
		}
		return *this;
	}

	RobotState::~RobotState() = default;

	// Reuses the object for a new sample of the same instance. The native state and the cache
	// belong to the old sample and are dropped; the joint count isn't checked again as it is in
	// the main constructor.
	void RobotState::refill(const JointState& jointState, const CartesianFrames& cartesianFrames, std::uint64_t timestampDevice_,
		std::uint64_t timestampArrival_)
	{
		m_jointState = jointState;
		m_cartesianFrames = cartesianFrames;
		timestampDevice = timestampDevice_;
		timestampArrival = timestampArrival_;
		nativeState.reset();
		m_cacheFilled.store(false, std::memory_order_release);
		m_cartesianStateCache.reset();
	}

	void RobotState::checkAgainstModel() const
	{
		if (!m_instance)
		{
			VANTOREL_LOG(4, kCategory, "Null robot model passed to the constructor!");
			return;
		}
		const auto modelJoints = m_instance->robotModelRef()->numberOfJoints();
		const auto stateJoints = m_jointState.position.measured.size();
		if (static_cast<std::size_t>(stateJoints) != modelJoints)
			VANTOREL_LOG(4, kCategory, "Number of joints " << stateJoints << " does not agree with robot model (" << modelJoints << ")");
	}

	const RobotArmCartesianState* RobotState::filledCache() const
	{
		// The acquire load pairs with the release store made after the cache is written, so a
		// reader that sees true also sees the whole value. The pointer refers into this object and
		// must not be kept across an assignment or refill.
		return m_cacheFilled.load(std::memory_order_acquire) ? &*m_cartesianStateCache : nullptr;
	}

	std::optional<RobotArmCartesianState> RobotState::cartesianState() const
	{
		if (!m_instance)
		{
			VANTOREL_LOG(4, kCategory, "Missing robot model, can't compute forward kinematics");
			return std::nullopt;
		}
		if (const auto* cache = filledCache())
			return *cache;

		std::lock_guard<std::mutex> lock(m_cacheMutex);
		// Another thread may have filled it while this one waited.
		if (const auto* cache = filledCache())
			return *cache;
		auto state = m_instance->forwardKinematics(m_jointState.position.measured);
		if (!state)
		{
			// A failure isn't cached, so each later call tries the computation again.
			VANTOREL_LOG(4, kCategory, "Computing the forward kinematics failed");
			return std::nullopt;
		}
		m_cartesianStateCache = std::move(state);
		// Must follow the write of the value; set earlier, it would let readers without the lock
		// copy an unfinished cache.
		m_cacheFilled.store(true, std::memory_order_release);
		return m_cartesianStateCache;
	}

	std::optional<Eigen::Isometry3d> RobotState::base_T_flange() const
	{
		if (m_cartesianFrames && m_cartesianFrames->flange)
			return m_cartesianFrames->flange->pose.measured;
		const auto state = cartesianState();
		if (!state)
			return std::nullopt;
		const auto flangeName = m_instance->robotModelRef()->flangeName();
		if (!flangeName)
			return std::nullopt;
		return state->base_T_namedLink(*flangeName);
	}

	std::optional<Eigen::Isometry3d> RobotState::base_T_effector() const
	{
		// Read once, so that every branch uses the same override even if another thread sets a new
		// one meanwhile. Without an instance there is no override, which keeps the lambda below
		// from dereferencing null.
		const std::optional<Eigen::Isometry3d> override_ = m_instance ? m_instance->flange_T_effector_override() : std::nullopt;
		// Maps the model's nominal effector onto the overriding one; only needed with an override.
		const auto nominal_T_effector = [&] { return m_instance->robotModelRef()->flange_T_effector_original().inverse() * *override_; };

		if (m_cartesianFrames && m_cartesianFrames->effector)
		{
			const Eigen::Isometry3d& base_T_reported = m_cartesianFrames->effector->pose.measured;
			// The reported pose already contains the nominal tool, which is taken off before the
			// override is applied. With unrotated frames, a nominal offset of 100 mm along z, an
			// override of 150 mm and a reported z of 500 mm, the result is 500 - 100 + 150 = 550
			// mm.
			return override_ ? base_T_reported * nominal_T_effector() : base_T_reported;
		}
		if (m_cartesianFrames && m_cartesianFrames->flange)
		{
			const Eigen::Isometry3d& base_T_flange = m_cartesianFrames->flange->pose.measured;
			return override_ ? base_T_flange * *override_ : base_T_flange;
		}
		const auto state = cartesianState();
		if (!state)
			return std::nullopt;
		const auto base_T_nominal = state->base_T_namedLink(m_instance->robotModelRef()->endEffectorName());
		if (!base_T_nominal)
			return std::nullopt;
		return override_ ? *base_T_nominal * nominal_T_effector() : *base_T_nominal;
	}

	std::optional<Eigen::Isometry3d> RobotState::world_T_refFrame(ReferenceFrame frame) const
	{
		if (frame == ReferenceFrame::World)
			return Eigen::Isometry3d::Identity();
		if (!m_instance)
			return std::nullopt;
		switch (frame)
		{
		case ReferenceFrame::Base:
			return m_instance->world_T_base();
		case ReferenceFrame::Flange:
			// With an unrotated base at x = 1000 mm and the flange at x = 300 mm from it, the
			// result is x = 1300 mm. The base pose is read at the time of the call, so moving the
			// base also moves the world poses of older states.
			if (const auto pose = base_T_flange())
				return m_instance->world_T_base() * *pose;
			return std::nullopt;
		case ReferenceFrame::Effector:
			if (const auto pose = base_T_effector())
				return m_instance->world_T_base() * *pose;
			return std::nullopt;
		default:
			return std::nullopt;
		}
	}

	std::optional<Eigen::Isometry3d> RobotState::world_T_namedLink(const std::string& name) const
	{
		// Named links always go through forward kinematics; the frames stored with the sample
		// aren't consulted, even for the flange. A result also proves that `m_instance` is set,
		// which the last line relies on.
		const auto state = cartesianState();
		if (!state)
			return std::nullopt;
		const auto pose = state->base_T_namedLink(name);
		if (!pose)
			return std::nullopt;
		return m_instance->world_T_base() * *pose;
	}

	RobotStateStreamData::RobotStateStreamData(const Vantorel::Stream* owner, std::shared_ptr<const RobotState> state)
		: Vantorel::StreamData(owner)
		, m_state(std::move(state))
	{
	}

	RobotStateStreamData::~RobotStateStreamData() = default;

	std::unique_ptr<Vantorel::StreamData> RobotStateStreamData::clone() const
	{
		// The clone points to the same state; the joint and frame data aren't duplicated.
		return std::make_unique<RobotStateStreamData>(*this);
	}
}
