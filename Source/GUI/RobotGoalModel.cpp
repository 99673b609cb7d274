/*
 * Keeps the goal state, decides which solver answers may replace it, and computes the poses the
 * goal panel shows and solves for. Goals enter through `setGoal` at once, or through `requestIk`
 * followed by `answerIk`, and both paths draw tickets from one counter. `world_T_srcRef` and
 * `world_T_srcEndpoint` supply world poses, from which `worldGoal`, `ikTarget` and `displacedGoal`
 * turn user input into a solver target. `m_goalMutex` is not recursive, so code holding it must
 * call no member that locks it.
 */
#include "GUI/RobotGoalModel.h"

#include "Constants.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "Model/RobotSegment.h"
#include "RobotInstance.h"
#include "RobotStateStream.h"

#include <Core/Log.h>

#include <map>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RobotGoalSubcontroller";

		std::string frameName(ReferenceFrame frame)
		{
			const auto found = REFERENCE_FRAME_NAMES.find(frame);
			return found != REFERENCE_FRAME_NAMES.end() ? found->second : std::to_string(static_cast<int>(frame));
		}
	}

	RobotGoalModel::RobotGoalModel(const RobotStateStream* stream, std::shared_ptr<RobotInstance> goalInstance)
		: m_stream(stream)
		, m_goalInstance(std::move(goalInstance))
	{
	}

	// ---- The goal state ----

	void RobotGoalModel::setGoal(std::unique_ptr<RobotState> state)
	{
		{
			std::lock_guard<std::mutex> lock(m_goalMutex);
			// Taking and settling a ticket in one step makes every open request stale: with
			// request 5 unanswered, this goal becomes 6, and the answer to 5 is later dropped
			// because 5 <= 6.
			m_settledTicket = ++m_lastTicket;
			m_refusal.reset();
			m_goalState.swap(state);
		}
		// `state` now holds the previous goal, freed outside the lock.
	}

	Eigen::VectorXd RobotGoalModel::goalJointPos() const
	{
		std::lock_guard<std::mutex> lock(m_goalMutex);
		return m_goalState ? m_goalState->jointState().position.measured : Eigen::VectorXd();
	}

	std::optional<RobotGoalModel::EndpointGoal> RobotGoalModel::endpointGoal() const
	{
		std::lock_guard<std::mutex> lock(m_goalMutex);
		if (!m_goalState || !m_goalInstance)
		{
			VANTOREL_LOG(4, "", "Could not fetch current goal state");
			return std::nullopt;
		}
		const std::string effectorName = m_goalInstance->robotModel()->endEffectorName();
		// The map sorts by name, so `begin()` below is the endpoint whose name sorts first,
		// whatever the group's order. Each endpoint needs a pose: a single missing one fails the
		// whole call.
		std::map<std::string, Eigen::Isometry3d> poses;
		for (const std::string& name : endpointNames())
		{
			std::optional<Eigen::Isometry3d> pose = m_goalState->world_T_namedLink(name);
			if (!pose)
			{
				VANTOREL_LOG(4, kCategory, "Missing endpoint: " << name << " in current goal state");
				return std::nullopt;
			}
			if (name == effectorName)
				*pose = *pose * m_goalInstance->flange_T_effector_override().value_or(Eigen::Isometry3d::Identity());
			poses.emplace(name, *pose);
		}
		if (poses.empty())
		{
			VANTOREL_LOG(4, kCategory, "No endpoint in the active group");
			return std::nullopt;
		}
		return EndpointGoal{m_goalState->jointState().position.measured, poses.begin()->second};
	}

	std::optional<std::string> RobotGoalModel::refusal() const
	{
		std::lock_guard<std::mutex> lock(m_goalMutex);
		return m_refusal;
	}

	bool RobotGoalModel::forgetRefusal()
	{
		std::lock_guard<std::mutex> lock(m_goalMutex);
		const bool had = m_refusal.has_value();
		m_refusal.reset();
		return had;
	}

	// ---- Inverse-kinematics requests and answers ----

	RobotGoalModel::IkRequest RobotGoalModel::requestIk()
	{
		// Ticket and seed are read under one lock, so the seed is the goal that stood when the
		// number was drawn. `m_settledTicket` stays as it is, so a new request does not cancel
		// older ones: if 3 and 4 are answered in that order, both are taken; if 4 comes first, 3
		// is dropped.
		std::lock_guard<std::mutex> lock(m_goalMutex);
		return {++m_lastTicket, m_goalState ? m_goalState->jointState().position.measured : Eigen::VectorXd()};
	}

	RobotGoalModel::Answer RobotGoalModel::answerIk(std::uint64_t ticket, Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> result)
	{
		// Built before the lock: a state evaluates its instance's kinematics.
		std::unique_ptr<RobotState> state;
		if (result)
		{
			JointState joints;
			// Moved from only on success; on failure `result` still holds the error read below.
			joints.position.measured = std::move(result).value();
			state = std::make_unique<RobotState>(m_goalInstance, joints);
		}
		{
			std::lock_guard<std::mutex> lock(m_goalMutex);
			if (ticket <= m_settledTicket)
				return Answer::Stale;
			// A refusal settles its ticket too, so an older answer arriving after it cannot
			// replace the goal.
			m_settledTicket = ticket;
			if (!result)
			{
				m_refusal = result.error().message();
				return Answer::Refused;
			}
			m_refusal.reset();
			m_goalState.swap(state);
		}
		// `state` now holds the previous goal, freed outside the lock.
		return Answer::Taken;
	}

	// ---- Source states, endpoints and frames ----

	void RobotGoalModel::selectFrame(ReferenceFrame frame)
	{
		m_frameIndex.store(static_cast<int>(frame));
	}

	ReferenceFrame RobotGoalModel::selectedFrame() const
	{
		// An index below 0 or above Effector reads as World, for example the -1 a combo box
		// reports when nothing is selected.
		const int index = m_frameIndex.load();
		return index >= 0 && index <= static_cast<int>(ReferenceFrame::Effector) ? static_cast<ReferenceFrame>(index) : ReferenceFrame::World;
	}

	std::optional<RobotState> RobotGoalModel::lastSrcState(Source src) const
	{
		switch (src)
		{
			case Source::CurrentState:
			{
				if (!m_stream)
					return std::nullopt;
				if (auto state = m_stream->lastRobotState())
					return state;
				if (m_goalInstance)
					return RobotState(m_goalInstance);
				return std::nullopt;
			}
			case Source::GoalState:
			{
				std::lock_guard<std::mutex> lock(m_goalMutex);
				if (m_goalState)
					return *m_goalState;
				return std::nullopt;
			}
		}
		return std::nullopt;
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::world_T_srcRef(Source src, std::optional<ReferenceFrame> frame) const
	{
		const std::optional<RobotState> state = lastSrcState(src);
		if (!state)
			return std::nullopt;
		return state->world_T_refFrame(frame.value_or(selectedFrame()));
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::world_T_srcTCP(Source src) const
	{
		// Asks for the flange explicitly, so the selected frame has no influence. The tool comes
		// from the goal instance for both sources, so that instance must carry the same tool as
		// the stream's robot.
		const std::optional<Eigen::Isometry3d> world_T_flange = world_T_srcRef(src, ReferenceFrame::Flange);
		if (!world_T_flange || !m_goalInstance)
			return std::nullopt;
		return *world_T_flange * m_goalInstance->flange_T_effector();
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::world_T_srcLink(Source src, const std::string& link) const
	{
		switch (src)
		{
			case Source::CurrentState:
			{
				// Has no fallback to a default state, unlike `lastSrcState`: before the first
				// sample the TCP can have a current pose while a link has none.
				const auto data = m_stream ? m_stream->lastData() : nullptr;
				if (!data || !data->robotState())
					return std::nullopt;
				return data->robotState()->world_T_namedLink(link);
			}
			case Source::GoalState:
			{
				std::lock_guard<std::mutex> lock(m_goalMutex);
				if (!m_goalState)
					return std::nullopt;
				return m_goalState->world_T_namedLink(link);
			}
		}
		return std::nullopt;
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::world_T_srcEndpoint(Source src, const std::string& endpoint) const
	{
		if (endpoint.empty())
			return std::nullopt;
		if (endpoint == TCP_ENDPOINT_NAME)
			return world_T_srcTCP(src);
		return world_T_srcLink(src, endpoint);
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::srcRef_T_srcEndpoint(
		Source refSrc, Source endpointSrc, std::optional<ReferenceFrame> frame, const std::string& endpoint) const
	{
		const std::optional<Eigen::Isometry3d> world_T_ref = world_T_srcRef(refSrc, frame);
		const std::optional<Eigen::Isometry3d> world_T_endpoint = world_T_srcEndpoint(endpointSrc, endpoint);
		if (!world_T_ref || !world_T_endpoint)
			return std::nullopt;
		return world_T_ref->inverse() * *world_T_endpoint;
	}

	std::vector<std::string> RobotGoalModel::endpointNames() const
	{
		std::vector<std::string> names;
		if (!m_goalInstance)
			return names;
		if (const auto group = m_goalInstance->activeGroup())
			for (const auto& segment : group->segments().endpoints())
				names.push_back(segment->name());
		return names;
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::worldGoal(const Eigen::Isometry3d& ref_T_goal, ReferenceFrame frame) const
	{
		// The frame is taken from the current state, so a goal given in the flange frame is
		// relative to where the robot stands now, not to the standing goal.
		const std::optional<Eigen::Isometry3d> world_T_ref = world_T_srcRef(Source::CurrentState, frame);
		if (!world_T_ref)
		{
			VANTOREL_LOG(3, kCategory, "No pose of the reference frame " << frameName(frame) << " in the current robot state; the goal is unchanged");
			return std::nullopt;
		}
		return *world_T_ref * ref_T_goal;
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::ikTarget(const Eigen::Isometry3d& world_T_goal, const std::string& endpoint) const
	{
		if (endpoint.empty())
		{
			VANTOREL_LOG(4, kCategory, "No endpoint in the active group");
			return std::nullopt;
		}
		if (endpoint == TCP_ENDPOINT_NAME)
			return world_T_goal;
		const std::optional<std::string> flange = m_goalInstance ? m_goalInstance->robotModel()->flangeName() : std::nullopt;
		// The solver gets an effector pose, so the flange goal is extended by the tool: a flange
		// at z = 500 pointing along world z, with a 100 mm tool along its own z, gives z = 600.
		if (flange && endpoint == *flange)
			return world_T_goal * m_goalInstance->flange_T_effector();
		VANTOREL_LOG(4, "", "Endpoint " << endpoint << " is neither the flange nor the effector; this is not supported at the moment");
		return std::nullopt;
	}

	std::optional<Eigen::Isometry3d> RobotGoalModel::displacedGoal(const Eigen::Isometry3d& displacement, ReferenceFrame translationFrame,
		ReferenceFrame rotationFrame, const std::string& endpoint) const
	{
		// The poses come from the current state, so repeating a displacement while the robot
		// stands still yields the same goal and does not add up.
		const std::optional<Eigen::Isometry3d> world_T_endpoint = world_T_srcEndpoint(Source::CurrentState, endpoint);
		const std::optional<Eigen::Isometry3d> translationRef_T_endpoint =
			srcRef_T_srcEndpoint(Source::CurrentState, Source::CurrentState, translationFrame, endpoint);
		const std::optional<Eigen::Isometry3d> rotationRef_T_endpoint =
			srcRef_T_srcEndpoint(Source::CurrentState, Source::CurrentState, rotationFrame, endpoint);
		if (!world_T_endpoint || !translationRef_T_endpoint || !rotationRef_T_endpoint)
		{
			VANTOREL_LOG(3, kCategory, "No pose of the endpoint " << endpoint << " or of the displacement's frames in the current robot state; the goal is unchanged");
			return std::nullopt;
		}
		return displaced(*world_T_endpoint, *translationRef_T_endpoint, *rotationRef_T_endpoint, displacement);
	}

	Eigen::Isometry3d RobotGoalModel::displaced(const Eigen::Isometry3d& world_T_endpoint, const Eigen::Isometry3d& translationRef_T_endpoint,
		const Eigen::Isometry3d& rotationRef_T_endpoint, const Eigen::Isometry3d& displacement)
	{
		// Both parts are put into the endpoint's own axes and applied on the right: the
		// translation along the translation frame's axes, the rotation about the endpoint's origin.
		const Eigen::Matrix3d endpoint_R_translationRef = translationRef_T_endpoint.inverse().linear();
		Eigen::Isometry3d translation = Eigen::Isometry3d::Identity();
		// Example: with the endpoint turned 90° about z in the translation frame, a shift of (10,
		// 0, 0) becomes (0, -10, 0) in endpoint axes.
		translation.translation() = endpoint_R_translationRef * displacement.translation();
		const Eigen::Matrix3d endpoint_R_rotationRef = rotationRef_T_endpoint.inverse().linear();
		Eigen::Isometry3d rotation = Eigen::Isometry3d::Identity();
		// A change of basis keeps the angle and re-expresses the axis; with the same 90° turn, a
		// rotation about the frame's x becomes one about the endpoint's -y.
		rotation.linear() = endpoint_R_rotationRef * displacement.linear() * endpoint_R_rotationRef.transpose();
		// The order matters: the translation is given in the unturned endpoint axes, so rotating
		// first would bend its direction.
		return world_T_endpoint * translation * rotation;
	}
}
