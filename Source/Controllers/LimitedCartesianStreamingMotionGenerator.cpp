#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Controllers/BrakingReachCheck.h"
#include "Controllers/CartesianSetPointLimiter.h"
#include "Model/BranchKeepingChainSolver.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotModel.h"
#include "RobotArmCartesianState.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "LimitedCartesianStreamingMotionGenerator";
		const char* const kOutOfReach = "goal out of reach";
		constexpr double kPi = 3.14159265358979323846;
	}

	std::optional<Eigen::Isometry3d> flange_T_chainTip(const RobotInstance& robot, const RobotArmCartesianState& state)
	{
		const auto group = robot.activeGroup();
		const auto chain = group ? group->asChain() : std::nullopt;
		if (!chain || !*chain || !state.base_T_flange)
			return std::nullopt;
		const auto base_T_tip = state.base_T_namedLink((*chain)->boundsNames().second);
		if (!base_T_tip)
			return std::nullopt;
		return state.base_T_flange->inverse() * *base_T_tip;
	}

	void FlangeGoalMailbox::post(const Eigen::Isometry3d& world_T_flange)
	{
		// Feeders wait on each other only; the control cycle reads without a lock.
		std::lock_guard<std::mutex> lock(m_postMutex);
		m_goal.publish(world_T_flange);
	}

	std::pair<std::optional<Eigen::Isometry3d>, std::uint64_t> FlangeGoalMailbox::newest() const
	{
		for (;;)
		{
			if (const auto read = m_goal.tryRead())
				return {read->second > 0 ? std::optional<Eigen::Isometry3d>(read->first) : std::nullopt, read->second};
			std::this_thread::yield();
		}
	}

	std::optional<std::pair<Eigen::Isometry3d, std::uint64_t>> FlangeGoalMailbox::tryNewest() const
	{
		const auto read = m_goal.tryRead();
		if (!read || read->second == 0)
			return std::nullopt;
		return read;
	}

	class LimitedCartesianStreamingMotionGenerator::Impl
	{
	public:
		explicit Impl(std::shared_ptr<const RobotInstance> robot)
			: robotInstance(std::move(robot))
			, layout(robotInstance ? robotInstance->activeChainLayout() : nullptr)
		{
		}

		/// Whether the joints move within their rate limits from `previous` to `next` (chain
		/// values) in `dt`, having moved at `previousVelocity` before.
		bool jointRatesWithinLimits(const Eigen::VectorXd& previous, const Eigen::VectorXd& next, const Eigen::VectorXd& previousVelocity, double dt) const
		{
			return ((next - previous) / dt).cwiseAbs().maxCoeff() <= parameters.maxJointVelocity
				&& (((next - previous) / dt - previousVelocity) / dt).cwiseAbs().maxCoeff() <= parameters.maxJointAcceleration;
		}

		/// Places the chain so that the flange sits on `world_T_flange`, from the joints of the
		/// last cycle; the joints in `candidate`.
		bool place(const Eigen::Isometry3d& world_T_flange)
		{
			if (!solver->solve(chainBase_T_world * world_T_flange * flange_T_tip, chainPosition, *workspace))
				return false;
			candidate = workspace->solution();
			return true;
		}

		/// The chain's solver, its workspaces and frames, for joints at `q` (tree values) whose
		/// forward kinematics are `cartesian`.
		bool prepareSolver(const Eigen::VectorXd& q, const RobotArmCartesianState& cartesian)
		{
			const auto group = robotInstance->activeGroup();
			const auto chain = group ? group->asChain() : std::nullopt;
			const auto* tree = robotInstance->robotModelRef()->robotTreeRef();
			if (!chain || !*chain || !tree)
				return false;
			auto made = BranchKeepingChainSolver::create(*tree, **chain);
			const auto chainQ = layout->chainValues(q);
			const auto base_T_tip = cartesian.base_T_namedLink((*chain)->boundsNames().second);
			if (!made || !chainQ || !base_T_tip)
				return false;
			solver = std::make_shared<const BranchKeepingChainSolver>(std::move(*made));
			const Eigen::Isometry3d world_T_chainBase = robotInstance->world_T_base() * *base_T_tip * solver->tipPose(*chainQ).inverse();
			chainBase_T_world = world_T_chainBase.inverse();
			// Inverse kinematics places the chain's tip; the goals are flange poses.
			flange_T_tip = flange_T_chainTip(*robotInstance, cartesian).value_or(Eigen::Isometry3d::Identity());
			workspace.emplace(solver->makeWorkspace());
			brakingCheck.emplace(solver, world_T_chainBase, flange_T_tip,
				BrakingReachCheck::JointLimits{parameters.maxJointVelocity, parameters.maxJointAcceleration});
			return true;
		}

		/// The joints' rate limits allow the step to `candidate`.
		bool candidateFeasible() const { return jointRatesWithinLimits(chainPosition, candidate, chainVelocity, parameters.cycleTime); }

		std::shared_ptr<const RobotInstance> robotInstance;
		std::shared_ptr<const ChainJointLayout> layout;
		/// Made by `init`, with every buffer the control cycles use.
		std::shared_ptr<const BranchKeepingChainSolver> solver;
		std::optional<BranchKeepingChainSolver::Workspace> workspace;
		std::optional<BrakingReachCheck> brakingCheck;
		Eigen::Isometry3d chainBase_T_world = Eigen::Isometry3d::Identity();
		Parameters parameters;
		Eigen::Isometry3d flange_T_tip = Eigen::Isometry3d::Identity();
		CartesianSetPoint state;
		Eigen::VectorXd lastCommand;
		Eigen::VectorXd chainPosition;
		Eigen::VectorXd chainVelocity;
		/// The joints of this cycle's set-point and their velocity, before they are taken.
		Eigen::VectorXd candidate;
		Eigen::VectorXd candidateVelocity;
		std::uint64_t seenSequence = 0;
		long cyclesSinceGoal = 0;
		bool haveTarget = false;
		Eigen::Vector3d targetTranslation = Eigen::Vector3d::Zero();
		Eigen::Matrix3d targetOrientation = Eigen::Matrix3d::Identity();
		Eigen::Vector3d targetTranslationVelocity = Eigen::Vector3d::Zero();
		Eigen::Vector3d targetAngularVelocity = Eigen::Vector3d::Zero();
		/// The rotation still to go, as followed last cycle: a rotation vector that may exceed
		/// half a turn, so that the set-point keeps turning the way the goal went.
		std::optional<Eigen::Vector3d> rotationToGo;
		/// Braked at the edge of what the joints can reach; held until the goal moves.
		bool holding = false;
		Eigen::Isometry3d heldGoal = Eigen::Isometry3d::Identity();
		bool outOfReachLogged = false;
		/// "goal out of reach" messages kept for `takeCycleMessage` and not yet taken.
		int outOfReachToSay = 0;
		bool ikFailureLogged = false;
		std::atomic<bool> decelerating{false};
		std::atomic<bool> endAtGoal{false};
		PublishedPose setPoint;
	};

	LimitedCartesianStreamingMotionGenerator::LimitedCartesianStreamingMotionGenerator(Parameters parameters,
		std::shared_ptr<const RobotInstance> robot, std::shared_ptr<FlangeGoalMailbox> mailbox)
		: MotionGenerator<Eigen::VectorXd>(std::make_unique<Parameters>(parameters))
		, m_impl(std::make_unique<Impl>(std::move(robot)))
		, m_mailbox(mailbox ? std::move(mailbox) : std::make_shared<FlangeGoalMailbox>())
	{
		m_impl->parameters = parameters;
	}

	LimitedCartesianStreamingMotionGenerator::~LimitedCartesianStreamingMotionGenerator() = default;

	bool LimitedCartesianStreamingMotionGenerator::initImpl()
	{
		Impl& impl = *m_impl;
		const Parameters& p = impl.parameters;
		if (!impl.robotInstance || !impl.layout)
		{
			VANTOREL_LOG(4, kCategory, "The robot has no kinematic chain to move");
			return false;
		}
		// Fewer joints cannot place the flange in six dimensions; more are not planned for.
		if (impl.layout->chainSize() != 6 && impl.layout->chainSize() != 7)
		{
			VANTOREL_LOG(4, kCategory, "This number of joints is not supported: " << impl.layout->chainSize());
			return false;
		}
		const auto positive = [](double value) { return std::isfinite(value) && value > 0.0; };
		const auto nonNegative = [](double value) { return std::isfinite(value) && value >= 0.0; };
		if (!positive(p.limits.maxTranslationalVelocity) || !positive(p.limits.maxRotationalVelocity)
			|| !positive(p.limits.maxTranslationalAcceleration) || !positive(p.limits.maxRotationalAcceleration)
			|| !nonNegative(p.maxTranslationalJerk) || !nonNegative(p.maxRotationalJerk) || !positive(p.maxJointVelocity)
			|| !positive(p.maxJointAcceleration) || !positive(p.cycleTime) || !positive(p.inputTimeout))
		{
			VANTOREL_LOG(4, kCategory, "The Cartesian and joint limits, the cycle time and the input timeout must be positive finite numbers");
			return false;
		}
		const Eigen::VectorXd& q0 = m_initialState->jointState().position.commandedOrDesiredOrMeasured();
		if (q0.size() != impl.layout->treeSize() || !q0.allFinite())
		{
			VANTOREL_LOG(4, kCategory, "The robot's joint positions do not fit its model");
			return false;
		}
		const auto cartesian = impl.robotInstance->forwardKinematics(q0);
		if (!cartesian || !cartesian->base_T_flange || !impl.prepareSolver(q0, *cartesian))
		{
			VANTOREL_LOG(4, kCategory, "The flange pose of the robot's state cannot be computed");
			return false;
		}

		const Eigen::Isometry3d world_T_flange = impl.robotInstance->world_T_base() * *cartesian->base_T_flange;
		impl.state.translation = VectorRateLimiter{p.limits.maxTranslationalVelocity, p.limits.maxTranslationalAcceleration, p.maxTranslationalJerk};
		impl.state.rotation = VectorRateLimiter{p.limits.maxRotationalVelocity, p.limits.maxRotationalAcceleration, p.maxRotationalJerk};
		impl.state.translation.stopAt(world_T_flange.translation());
		impl.state.rotation.stopAt(Eigen::Vector3d::Zero());
		impl.state.orientation = world_T_flange.linear();
		impl.lastCommand = q0;
		impl.chainPosition = *impl.layout->chainValues(q0);
		impl.chainVelocity = Eigen::VectorXd::Zero(impl.chainPosition.size());
		impl.candidate = impl.chainPosition;
		impl.candidateVelocity = impl.chainVelocity;
		// Goals posted before the motion count from its start: a stale one is not followed.
		impl.seenSequence = m_mailbox->newest().second;
		impl.haveTarget = false;
		impl.rotationToGo.reset();
		impl.holding = false;
		impl.outOfReachLogged = false;
		impl.cyclesSinceGoal = 0;
		impl.setPoint.publish(world_T_flange);
		return true;
	}

	MotionStep<Eigen::VectorXd> LimitedCartesianStreamingMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		MotionStep<Eigen::VectorXd> step;
		stepInto(info, step);
		return step;
	}

	void LimitedCartesianStreamingMotionGenerator::keepCycleMessages()
	{
		MotionGenerator<Eigen::VectorXd>::keepCycleMessages();
		m_impl->outOfReachToSay = 0;
	}

	bool LimitedCartesianStreamingMotionGenerator::takeCycleMessage(CycleMessage& message)
	{
		if (m_impl->outOfReachToSay == 0)
			return false;
		--m_impl->outOfReachToSay;
		message = {3, kCategory, kOutOfReach};
		return true;
	}

	void LimitedCartesianStreamingMotionGenerator::stepInto(const ControlIterationInfo& /*info*/, MotionStep<Eigen::VectorXd>& step)
	{
		Impl& impl = *m_impl;
		const Parameters& p = impl.parameters;
		// The command is copied into the caller's vector: of the same size, it keeps its storage.
		const auto finish = [&step, &impl](bool finished, bool error) {
			step.finished = finished;
			step.error = error;
			step.command = impl.lastCommand;
		};
		if (!m_initialized)
			return finish(true, true);

		// A goal being posted right now is read next cycle: the cycle never waits on a feeder.
		const auto newest = m_mailbox->tryNewest();
		const Eigen::Isometry3d* goal = newest ? &newest->first : nullptr;
		if (newest && newest->second != impl.seenSequence)
		{
			const std::uint64_t sequence = newest->second;
			// The goal's own velocity, from the previous goal: followed as well as reached.
			if (impl.haveTarget && impl.cyclesSinceGoal >= 0)
			{
				const double elapsed = static_cast<double>(impl.cyclesSinceGoal + 1) * p.cycleTime;
				impl.targetTranslationVelocity = (goal->translation() - impl.targetTranslation) / elapsed;
				impl.targetAngularVelocity = rotationVector(goal->linear() * impl.targetOrientation.transpose()) / elapsed;
			}
			else
			{
				impl.targetTranslationVelocity.setZero();
				impl.targetAngularVelocity.setZero();
			}
			impl.seenSequence = sequence;
			impl.cyclesSinceGoal = 0;
			impl.haveTarget = true;
			impl.targetTranslation = goal->translation();
			impl.targetOrientation = goal->linear();
			// Held at the edge of reach until the goal moves: then it may be within reach again.
			if (impl.holding
				&& ((goal->translation() - impl.heldGoal.translation()).norm() > 1.0
					|| Eigen::AngleAxisd(goal->linear() * impl.heldGoal.linear().transpose()).angle() > kPi / 180.0))
				impl.holding = false;
		}
		else
		{
			++impl.cyclesSinceGoal;
			// A goal that does not come in time has stopped.
			if (static_cast<double>(impl.cyclesSinceGoal) * p.cycleTime > 0.05)
			{
				impl.targetTranslationVelocity.setZero();
				impl.targetAngularVelocity.setZero();
			}
		}

		const bool stopping = impl.decelerating.load() || m_stopRequested.load();
		const bool stale = static_cast<double>(impl.cyclesSinceGoal) * p.cycleTime >= p.inputTimeout;
		const bool brake = stopping || stale || !impl.haveTarget || impl.holding;
		if (stale && impl.haveTarget && impl.state.atRest())
		{
			// At rest after lost input: hold here, not at the old goal, once new goals arrive.
			impl.haveTarget = false;
			impl.rotationToGo.reset();
		}

		// The rotation to go, continued from last cycle's past the half turn where a rotation
		// vector wraps: the set-point never turns back because the goal turned far.
		Eigen::Vector3d toGo = rotationVector(impl.targetOrientation * impl.state.orientation.transpose());
		if (impl.rotationToGo && toGo.norm() > 1e-9)
		{
			const Eigen::Vector3d axis = toGo.normalized();
			for (const double turns : {-1.0, 1.0})
			{
				const Eigen::Vector3d other = toGo + turns * 2.0 * kPi * axis;
				if ((other - *impl.rotationToGo).norm() < (toGo - *impl.rotationToGo).norm())
					toGo = other;
			}
		}

		CartesianSetPoint next = impl.state;
		next.step(impl.targetTranslation, impl.targetTranslationVelocity, toGo, impl.targetAngularVelocity, brake, p.cycleTime);
		bool solved = impl.place(next.pose());
		bool feasible = solved && impl.candidateFeasible();
		if (!brake)
		{
			using Braking = BrakingReachCheck::Result;
			Braking braking = !solved ? Braking::OutOfReach : !feasible ? Braking::TooFast : Braking::Possible;
			if (braking == Braking::Possible)
			{
				impl.candidateVelocity = (impl.candidate - impl.chainPosition) / p.cycleTime;
				braking = impl.brakingCheck->from(next, impl.candidate, impl.candidateVelocity);
			}
			if (braking == Braking::OutOfReach)
			{
				// The edge of what the joints reach within their limits lies ahead: hold once
				// braked, until the goal moves.
				if (!impl.outOfReachLogged)
				{
					if (m_keepCycleMessages)
						++impl.outOfReachToSay;
					else
						VANTOREL_LOG(3, kCategory, kOutOfReach);
				}
				impl.outOfReachLogged = true;
				impl.holding = true;
				impl.heldGoal = goal ? *goal : next.pose();
			}
			if (braking != Braking::Possible)
			{
				// Brake this cycle, along the braking checked last cycle.
				next = impl.state;
				next.step(impl.targetTranslation, impl.targetTranslationVelocity, toGo, impl.targetAngularVelocity, true, p.cycleTime);
				solved = impl.place(next.pose());
				feasible = solved && impl.candidateFeasible();
			}
		}
		if (!feasible)
		{
			if (!impl.ikFailureLogged)
				VANTOREL_LOG(4, kCategory, "No inverse-kinematics solution within the joint limits for the set-point; the robot stops where it is\n"
						<< next.pose().matrix() << "\nseed " << impl.lastCommand.transpose());
			impl.ikFailureLogged = true;
			// Back on the last commanded pose, at rest: the robot neither jumps nor drifts on.
			impl.state.translation.stopAt(impl.state.translation.position);
			impl.state.rotation.stopAt(Eigen::Vector3d::Zero());
			impl.chainVelocity.setZero();
			impl.haveTarget = false;
			impl.rotationToGo.reset();
			return finish(stopping, false);
		}
		impl.ikFailureLogged = false;
		const Eigen::Vector3d turned = rotationVector(next.orientation * impl.state.orientation.transpose());
		impl.rotationToGo = impl.haveTarget ? std::optional<Eigen::Vector3d>(toGo - turned) : std::nullopt;
		impl.state = next;
		impl.chainVelocity = (impl.candidate - impl.chainPosition) / p.cycleTime;
		impl.chainPosition = impl.candidate;
		const auto& indices = impl.layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			impl.lastCommand[indices[i]] = impl.candidate[static_cast<Eigen::Index>(i)];
		const bool atRest = impl.state.atRest();
		// A goal reached again: a later one out of reach is reported anew.
		if (!brake && atRest && (impl.state.translation.position - impl.targetTranslation).norm() < 1e-6
			&& Eigen::AngleAxisd(impl.targetOrientation * impl.state.orientation.transpose()).angle() < 1e-6)
			impl.outOfReachLogged = false;
		impl.setPoint.publish(impl.state.pose());
		finish(stopping && atRest && (impl.endAtGoal.load() || m_stopRequested.load()), false);
	}

	bool LimitedCartesianStreamingMotionGenerator::updateGoal(const Eigen::Isometry3d& world_T_flange)
	{
		if (m_impl->decelerating.load())
			return false;
		if (!world_T_flange.matrix().allFinite() || !Vantorel::Math::isRotation(world_T_flange.linear()))
		{
			VANTOREL_LOG(4, kCategory, "Goal pose refused: it must consist of finite numbers and its rotation part be orthonormal");
			return false;
		}
		m_mailbox->post(world_T_flange);
		return true;
	}

	bool LimitedCartesianStreamingMotionGenerator::decelerateToZeroVelocity()
	{
		m_impl->decelerating.store(true);
		return true;
	}

	bool LimitedCartesianStreamingMotionGenerator::endMotionWhenGoalReached() const
	{
		return m_impl->endAtGoal.load();
	}

	bool LimitedCartesianStreamingMotionGenerator::setEndMotionWhenGoalReached(bool value) const
	{
		m_impl->endAtGoal.store(value);
		return true;
	}

	bool LimitedCartesianStreamingMotionGenerator::requestStop()
	{
		m_impl->endAtGoal.store(true);
		m_impl->decelerating.store(true);
		return true;
	}

	Eigen::Isometry3d LimitedCartesianStreamingMotionGenerator::setPoint() const
	{
		return m_impl->setPoint.read();
	}
}
