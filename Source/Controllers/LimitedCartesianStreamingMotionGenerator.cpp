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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "LimitedCartesianStreamingMotionGenerator";
		const char* const kOutOfReach = "goal out of reach";
		const char* const kNoSolution = "No inverse-kinematics solution within the joint limits for the set-point; the robot stops where it is";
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

	namespace
	{
	/// One control cycle planned ahead: the set-point, the chain's joints placed on it and their
	/// velocity, the rotation still to go from it, and whether the motion ends with it.
	struct PlannedCycle
	{
		CartesianSetPoint state;
		Eigen::VectorXd chainPosition;
		Eigen::VectorXd chainVelocity;
		std::optional<Eigen::Vector3d> rotationToGo;
		/// Counts the planned cycles from 1; a cycle is known to brake in time when its number
		/// is at most `Impl::verifiedThrough`.
		std::uint64_t number = 0;
		bool finished = false;
	};
	}

	class LimitedCartesianStreamingMotionGenerator::Impl
	{
	public:
		/// Cycles planned ahead of the one sent, as a rule: the braking check of one of them is
		/// spread over `kCheckCycles`, and the plan must stay ahead of the commands while the
		/// cycles after a refused check are planned and checked anew.
		static constexpr std::size_t kLead = 20;
		static constexpr int kCheckCycles = 6;
		/// A cycle planned towards the goal is checked within twice `kCheckCycles` (one check
		/// under way, then its own): with fewer planned ahead, the plan brakes instead.
		static constexpr std::size_t kAdvanceLead = 2 * kCheckCycles + 1;
		static constexpr std::size_t kCapacity = kLead + 4 * kCheckCycles;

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

		/// Places the chain so that the flange sits on `world_T_flange`, from the joints at
		/// `seed`; the joints in `candidate`.
		bool place(const Eigen::Isometry3d& world_T_flange, const Eigen::VectorXd& seed)
		{
			if (!solver->solve(chainBase_T_world * world_T_flange * flange_T_tip, seed, *workspace))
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

		/// The plan starts at rest on `state` with the chain at `chainQ`: every buffer the
		/// cycles use is made here.
		void startPlan(const CartesianSetPoint& state, const Eigen::VectorXd& chainQ)
		{
			sent.state = state;
			sent.chainPosition = chainQ;
			sent.chainVelocity = Eigen::VectorXd::Zero(chainQ.size());
			sent.rotationToGo.reset();
			sent.number = 1;
			sent.finished = false;
			planned.assign(kCapacity, sent);
			first = 0;
			count = 0;
			nextNumber = 2;
			verifiedThrough = 1;
			checking = 0;
			candidate = chainQ;
		}

		PlannedCycle& plannedAt(std::size_t i) { return planned[(first + i) % kCapacity]; }
		/// The newest cycle planned, or the one sent when none is.
		PlannedCycle& newest() { return count > 0 ? plannedAt(count - 1) : sent; }

		/// Forgets the cycles planned beyond the newest one known to brake in time, and the check
		/// under way.
		void dropUnchecked()
		{
			while (count > 0 && plannedAt(count - 1).number > verifiedThrough)
			{
				--count;
				checking = 0;
			}
		}

		std::shared_ptr<const RobotInstance> robotInstance;
		std::shared_ptr<const ChainJointLayout> layout;
		/// Made by `init`, with every buffer the control cycles use.
		std::shared_ptr<const BranchKeepingChainSolver> solver;
		std::optional<BranchKeepingChainSolver::Workspace> workspace;
		std::optional<BrakingReachCheck> brakingCheck;
		Eigen::Isometry3d chainBase_T_world = Eigen::Isometry3d::Identity();
		Parameters parameters;
		Eigen::Isometry3d flange_T_tip = Eigen::Isometry3d::Identity();
		/// The cycle sent last, and the ones planned after it (a ring of `kCapacity`).
		PlannedCycle sent;
		std::vector<PlannedCycle> planned;
		std::size_t first = 0;
		std::size_t count = 0;
		std::uint64_t nextNumber = 2;
		/// The newest planned cycle whose braking was checked; the cycles before it follow the
		/// plan up to it, then brake as it would.
		std::uint64_t verifiedThrough = 1;
		/// The planned cycle whose braking is being checked (0: none), and the work each cycle
		/// gives the check.
		std::uint64_t checking = 0;
		int checkWork = 1;
		Eigen::VectorXd lastCommand;
		/// The joints of the cycle being planned, before they are taken.
		Eigen::VectorXd candidate;
		std::uint64_t seenSequence = 0;
		long cyclesSinceGoal = 0;
		bool haveTarget = false;
		Eigen::Vector3d targetTranslation = Eigen::Vector3d::Zero();
		Eigen::Matrix3d targetOrientation = Eigen::Matrix3d::Identity();
		Eigen::Vector3d targetTranslationVelocity = Eigen::Vector3d::Zero();
		Eigen::Vector3d targetAngularVelocity = Eigen::Vector3d::Zero();
		/// The next cycle planned does not carry on the rotation to go of the one before.
		bool forgetRotationToGo = true;
		/// Braked at the edge of what the joints can reach; held until the goal moves.
		bool holding = false;
		Eigen::Isometry3d heldGoal = Eigen::Isometry3d::Identity();
		bool outOfReachLogged = false;
		/// "goal out of reach" and the stop for want of a solution, kept for `takeCycleMessage`
		/// and not yet taken.
		int outOfReachToSay = 0;
		int noSolutionToSay = 0;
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
		CartesianSetPoint state;
		state.translation = VectorRateLimiter{p.limits.maxTranslationalVelocity, p.limits.maxTranslationalAcceleration, p.maxTranslationalJerk};
		state.rotation = VectorRateLimiter{p.limits.maxRotationalVelocity, p.limits.maxRotationalAcceleration, p.maxRotationalJerk};
		state.translation.stopAt(world_T_flange.translation());
		state.rotation.stopAt(Eigen::Vector3d::Zero());
		state.orientation = world_T_flange.linear();
		impl.lastCommand = q0;
		impl.startPlan(state, *impl.layout->chainValues(q0));
		// Goals posted before the motion count from its start: a stale one is not followed.
		impl.seenSequence = m_mailbox->newest().second;
		impl.haveTarget = false;
		impl.forgetRotationToGo = true;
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
		m_impl->noSolutionToSay = 0;
	}

	bool LimitedCartesianStreamingMotionGenerator::takeCycleMessage(CycleMessage& message)
	{
		if (m_impl->outOfReachToSay > 0)
		{
			--m_impl->outOfReachToSay;
			message = {3, kCategory, kOutOfReach};
			return true;
		}
		if (m_impl->noSolutionToSay > 0)
		{
			--m_impl->noSolutionToSay;
			message = {4, kCategory, kNoSolution};
			return true;
		}
		return false;
	}

	void LimitedCartesianStreamingMotionGenerator::stepInto(const ControlIterationInfo& /*info*/, MotionStep<Eigen::VectorXd>& step)
	{
		Impl& impl = *m_impl;
		if (!m_initialized)
		{
			step.finished = true;
			step.error = true;
			step.command = impl.lastCommand;
			return;
		}
		readGoal();
		const bool stopping = impl.decelerating.load() || m_stopRequested.load();
		const bool stale = static_cast<double>(impl.cyclesSinceGoal) * impl.parameters.cycleTime >= impl.parameters.inputTimeout;
		if (stale && impl.haveTarget && impl.newest().state.atRest())
		{
			// At rest after lost input: hold here, not at the old goal, once new goals arrive.
			impl.haveTarget = false;
			impl.forgetRotationToGo = true;
		}
		const bool brake = stopping || stale || !impl.haveTarget || impl.holding;
		// Behind after a start or a refused check: plan two cycles this time.
		const int cycles = impl.count < Impl::kLead ? 2 : 1;
		for (int k = 0; k < cycles; ++k)
			planCycle(brake || impl.holding || impl.count < Impl::kAdvanceLead, stopping);
		checkBraking();
		sendCycle(stopping, step);
	}

	void LimitedCartesianStreamingMotionGenerator::readGoal()
	{
		Impl& impl = *m_impl;
		const double dt = impl.parameters.cycleTime;
		// A goal being posted right now is read next cycle: the cycle never waits on a feeder.
		const auto newest = m_mailbox->tryNewest();
		if (!newest || newest->second == impl.seenSequence)
		{
			++impl.cyclesSinceGoal;
			// A goal that does not come in time has stopped.
			if (static_cast<double>(impl.cyclesSinceGoal) * dt > 0.05)
			{
				impl.targetTranslationVelocity.setZero();
				impl.targetAngularVelocity.setZero();
			}
			return;
		}
		const Eigen::Isometry3d& goal = newest->first;
		// The goal's own velocity, from the previous goal: followed as well as reached.
		if (impl.haveTarget && impl.cyclesSinceGoal >= 0)
		{
			const double elapsed = static_cast<double>(impl.cyclesSinceGoal + 1) * dt;
			impl.targetTranslationVelocity = (goal.translation() - impl.targetTranslation) / elapsed;
			impl.targetAngularVelocity = rotationVector(goal.linear() * impl.targetOrientation.transpose()) / elapsed;
		}
		else
		{
			impl.targetTranslationVelocity.setZero();
			impl.targetAngularVelocity.setZero();
		}
		impl.seenSequence = newest->second;
		impl.cyclesSinceGoal = 0;
		impl.haveTarget = true;
		impl.targetTranslation = goal.translation();
		impl.targetOrientation = goal.linear();
		// Held at the edge of reach until the goal moves: then it may be within reach again.
		if (impl.holding
			&& ((goal.translation() - impl.heldGoal.translation()).norm() > 1.0
				|| Eigen::AngleAxisd(goal.linear() * impl.heldGoal.linear().transpose()).angle() > kPi / 180.0))
			impl.holding = false;
	}

	void LimitedCartesianStreamingMotionGenerator::planCycle(bool brake, bool stopping)
	{
		Impl& impl = *m_impl;
		const Parameters& p = impl.parameters;
		if (impl.count == Impl::kCapacity)
			return;
		// Braking starts only from a cycle known to brake in time.
		if (brake)
			impl.dropUnchecked();
		const PlannedCycle& from = impl.newest();
		// The rotation to go, continued from the cycle before past the half turn where a
		// rotation vector wraps: the set-point never turns back because the goal turned far.
		Eigen::Vector3d toGo = rotationVector(impl.targetOrientation * from.state.orientation.transpose());
		if (!impl.forgetRotationToGo && from.rotationToGo && toGo.norm() > 1e-9)
		{
			const Eigen::Vector3d axis = toGo.normalized();
			for (const double turns : {-1.0, 1.0})
			{
				const Eigen::Vector3d other = toGo + turns * 2.0 * kPi * axis;
				if ((other - *from.rotationToGo).norm() < (toGo - *from.rotationToGo).norm())
					toGo = other;
			}
		}
		CartesianSetPoint next = from.state;
		next.step(impl.targetTranslation, impl.targetTranslationVelocity, toGo, impl.targetAngularVelocity, brake, p.cycleTime);
		const bool solved = impl.place(next.pose(), from.chainPosition);
		const bool feasible = solved && impl.jointRatesWithinLimits(from.chainPosition, impl.candidate, from.chainVelocity, p.cycleTime);
		if (!brake && !feasible)
		{
			// Beyond what the joints reach or follow: brake instead, from the newest cycle known
			// to brake in time.
			refuse(!solved, next.pose());
			return planCycle(true, stopping);
		}
		PlannedCycle& cycle = impl.plannedAt(impl.count);
		if (!feasible)
		{
			if (!impl.ikFailureLogged)
			{
				// Kept for the loop without the figures, which would take allocations to write.
				if (m_keepCycleMessages)
					++impl.noSolutionToSay;
				else
					VANTOREL_LOG(4, kCategory, kNoSolution << "\n" << next.pose().matrix() << "\nseed " << from.chainPosition.transpose());
			}
			impl.ikFailureLogged = true;
			// Back on the last planned pose, at rest: the robot neither jumps nor drifts on.
			cycle = from;
			cycle.state.translation.stopAt(cycle.state.translation.position);
			cycle.state.rotation.stopAt(Eigen::Vector3d::Zero());
			cycle.chainVelocity.setZero();
			cycle.rotationToGo.reset();
			cycle.finished = stopping;
			impl.haveTarget = false;
			impl.forgetRotationToGo = true;
		}
		else
		{
			impl.ikFailureLogged = false;
			const Eigen::Vector3d turned = rotationVector(next.orientation * from.state.orientation.transpose());
			cycle.rotationToGo = impl.haveTarget ? std::optional<Eigen::Vector3d>(toGo - turned) : std::nullopt;
			cycle.chainVelocity = (impl.candidate - from.chainPosition) / p.cycleTime;
			cycle.chainPosition = impl.candidate;
			cycle.state = next;
			impl.forgetRotationToGo = false;
			const bool atRest = next.atRest();
			// A goal reached again: a later one out of reach is reported anew.
			if (!brake && atRest && (next.translation.position - impl.targetTranslation).norm() < 1e-6
				&& Eigen::AngleAxisd(impl.targetOrientation * next.orientation.transpose()).angle() < 1e-6)
				impl.outOfReachLogged = false;
			cycle.finished = stopping && atRest && (impl.endAtGoal.load() || m_stopRequested.load());
		}
		cycle.number = impl.nextNumber++;
		++impl.count;
		// Braking on from a cycle that brakes in time brakes in time.
		if (brake)
			impl.verifiedThrough = cycle.number;
	}

	void LimitedCartesianStreamingMotionGenerator::refuse(bool outOfReach, const Eigen::Isometry3d& setPoint)
	{
		Impl& impl = *m_impl;
		impl.dropUnchecked();
		if (!outOfReach)
			return;
		// The edge of what the joints reach within their limits lies ahead: hold once braked,
		// until the goal moves.
		if (!impl.outOfReachLogged)
		{
			if (m_keepCycleMessages)
				++impl.outOfReachToSay;
			else
				VANTOREL_LOG(3, kCategory, kOutOfReach);
		}
		impl.outOfReachLogged = true;
		impl.holding = true;
		if (impl.haveTarget)
		{
			impl.heldGoal.linear() = impl.targetOrientation;
			impl.heldGoal.translation() = impl.targetTranslation;
		}
		else
			impl.heldGoal = setPoint;
	}

	void LimitedCartesianStreamingMotionGenerator::checkBraking()
	{
		Impl& impl = *m_impl;
		if (impl.checking == 0)
		{
			if (impl.count == 0 || impl.newest().number <= impl.verifiedThrough)
				return;
			// The newest cycle: once it brakes in time, so do the ones before it, which lead to it.
			const PlannedCycle& newest = impl.newest();
			impl.brakingCheck->begin(newest.state, newest.chainPosition, newest.chainVelocity);
			impl.checking = newest.number;
			impl.checkWork = std::max(1, (impl.brakingCheck->estimatedWork() + Impl::kCheckCycles - 1) / Impl::kCheckCycles);
		}
		const auto result = impl.brakingCheck->advance(impl.checkWork);
		if (!result)
			return;
		const std::uint64_t checked = impl.checking;
		impl.checking = 0;
		if (*result == BrakingReachCheck::Result::Possible)
			impl.verifiedThrough = checked;
		else
			refuse(*result == BrakingReachCheck::Result::OutOfReach, impl.newest().state.pose());
	}

	void LimitedCartesianStreamingMotionGenerator::sendCycle(bool stopping, MotionStep<Eigen::VectorXd>& step)
	{
		Impl& impl = *m_impl;
		const bool nextChecked = impl.count > 0 && impl.plannedAt(0).number <= impl.verifiedThrough;
		if (!nextChecked && !impl.sent.state.atRest())
		{
			// The plan ahead was not found to brake in time before it was due: brake from the
			// cycle sent last, which does.
			impl.dropUnchecked();
			planCycle(true, stopping);
		}
		if (impl.count > 0 && impl.plannedAt(0).number <= impl.verifiedThrough)
		{
			impl.sent = impl.plannedAt(0);
			impl.first = (impl.first + 1) % Impl::kCapacity;
			--impl.count;
		}
		// Otherwise at rest, held there until the plan ahead is checked.
		const auto& indices = impl.layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			impl.lastCommand[indices[i]] = impl.sent.chainPosition[static_cast<Eigen::Index>(i)];
		impl.setPoint.publish(impl.sent.state.pose());
		// The command is copied into the caller's vector: of the same size, it keeps its storage.
		step.finished = impl.sent.finished;
		step.error = false;
		step.command = impl.lastCommand;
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
