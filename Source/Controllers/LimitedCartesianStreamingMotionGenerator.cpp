#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotSegment.h"
#include "RobotArmCartesianState.h"
#include "RobotInstance.h"

#include <Core/Log.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "LimitedCartesianStreamingMotionGenerator";

		bool isRotation(const Eigen::Matrix3d& rotation)
		{
			return (rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <= 1e-6 && rotation.determinant() > 0.0;
		}

		Eigen::Vector3d clipNorm(const Eigen::Vector3d& v, double limit)
		{
			const double n = v.norm();
			return n > limit ? Eigen::Vector3d(v * (limit / n)) : v;
		}

		Eigen::Vector3d rotationVector(const Eigen::Matrix3d& rotation)
		{
			const Eigen::AngleAxisd angleAxis(rotation);
			return angleAxis.axis() * angleAxis.angle();
		}

		Eigen::Matrix3d fromRotationVector(const Eigen::Vector3d& r)
		{
			const double angle = r.norm();
			if (angle == 0.0)
				return Eigen::Matrix3d::Identity();
			return Eigen::AngleAxisd(angle, r / angle).toRotationMatrix();
		}

		/// A point in three dimensions that heads for a target with its speed, acceleration and
		/// jerk bounded in magnitude. Each bound holds for the vector, in any direction: the new
		/// velocity (acceleration) lies between the old one and a desired one that respects
		/// the bound, and the speed clip is a projection onto a ball, which moves the velocity
		/// no further than the step it clips.
		struct VectorLimiter
		{
			double maxVelocity = 0.0;
			double maxAcceleration = 0.0;
			double maxJerk = 0.0; ///< 0: unbounded
			Eigen::Vector3d position = Eigen::Vector3d::Zero();
			Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
			Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();

			/// The highest speed from which the point still stops within `distance`.
			double brakingSpeed(double distance) const
			{
				const double a = maxAcceleration;
				if (maxJerk > 0.0)
				{
					// distance = s²/(2a) + s·a/(2j): full deceleration plus the time to build it up.
					const double h = a / (2.0 * maxJerk);
					return a * (-h + std::sqrt(h * h + 2.0 * distance / a));
				}
				return std::sqrt(2.0 * a * distance);
			}

			/// One cycle towards `target`, which itself moves at `targetVelocity`; with `brake`
			/// towards rest wherever the point is.
			void step(const Eigen::Vector3d& target, const Eigen::Vector3d& targetVelocity, bool brake, double dt)
			{
				Eigen::Vector3d desiredVelocity = Eigen::Vector3d::Zero();
				if (!brake)
				{
					const Eigen::Vector3d error = target - position;
					const double distance = error.norm();
					// Moving with the target keeps the lag small; the rest closes the gap.
					desiredVelocity = clipNorm(targetVelocity, maxVelocity);
					if (distance > 1e-12)
					{
						// Leave a cycle's travel of margin so that the discrete brake arrives in time.
						const double speed = std::min(maxVelocity, brakingSpeed(std::max(0.0, distance - velocity.norm() * dt)));
						desiredVelocity += error * (std::min(speed, distance / dt) / distance);
					}
					desiredVelocity = clipNorm(desiredVelocity, maxVelocity);
				}
				// Compared with the velocity that remains once the acceleration is released at full
				// jerk, so that the velocity does not overshoot (and the position not oscillate).
				const Eigen::Vector3d released = maxJerk > 0.0 ? Eigen::Vector3d(velocity + acceleration * (acceleration.norm() / (2.0 * maxJerk))) : velocity;
				const Eigen::Vector3d velocityError = desiredVelocity - released;
				const double velocityGap = velocityError.norm();
				Eigen::Vector3d desiredAcceleration = Eigen::Vector3d::Zero();
				if (velocityGap > 0.0)
				{
					double magnitude = std::min(maxAcceleration, velocityGap / dt);
					if (maxJerk > 0.0)
						// An acceleration that can be released again before the velocity arrives.
						magnitude = std::min(magnitude, std::sqrt(2.0 * maxJerk * velocityGap));
					desiredAcceleration = velocityError * (magnitude / velocityGap);
				}
				Eigen::Vector3d newAcceleration = desiredAcceleration;
				if (maxJerk > 0.0)
					newAcceleration = acceleration + clipNorm(desiredAcceleration - acceleration, maxJerk * dt);
				const Eigen::Vector3d newVelocity = clipNorm(velocity + newAcceleration * dt, maxVelocity);
				acceleration = (newVelocity - velocity) / dt;
				position += (velocity + newVelocity) * (dt / 2.0);
				velocity = newVelocity;
				// Crumbs of motion left by rounding and the jerk bound: settle, moving the velocity
				// by far less than one cycle's acceleration and the position by a nanometre.
				if (velocity.norm() < 1e-6 && acceleration.norm() < 1e-3 && (brake || (target - position).norm() < 1e-6))
				{
					velocity.setZero();
					acceleration.setZero();
					if (!brake)
						position = target;
				}
			}

			bool atRest() const { return velocity.isZero(0.0) && acceleration.isZero(0.0); }

			void stopAt(const Eigen::Vector3d& p)
			{
				position = p;
				velocity.setZero();
				acceleration.setZero();
			}
		};
	}

	void FlangeGoalMailbox::post(const Eigen::Isometry3d& world_T_flange)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_goal = world_T_flange;
		++m_sequence;
	}

	std::pair<std::optional<Eigen::Isometry3d>, std::uint64_t> FlangeGoalMailbox::newest() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return {m_goal, m_sequence};
	}

	class LimitedCartesianStreamingMotionGenerator::Impl
	{
	public:
		explicit Impl(std::shared_ptr<const RobotInstance> robot)
			: robotInstance(std::move(robot))
			, layout(robotInstance ? robotInstance->activeChainLayout() : nullptr)
		{
		}

		std::shared_ptr<const RobotInstance> robotInstance;
		std::shared_ptr<const ChainJointLayout> layout;
		Parameters parameters;
		Eigen::Matrix3d startRotation = Eigen::Matrix3d::Identity();
		Eigen::Isometry3d flange_T_tip = Eigen::Isometry3d::Identity();
		VectorLimiter translation;
		VectorLimiter rotation;
		Eigen::VectorXd lastCommand;
		std::uint64_t seenSequence = 0;
		long cyclesSinceGoal = 0;
		bool haveTarget = false;
		Eigen::Vector3d targetTranslation = Eigen::Vector3d::Zero();
		Eigen::Vector3d targetRotation = Eigen::Vector3d::Zero();
		Eigen::Vector3d targetTranslationVelocity = Eigen::Vector3d::Zero();
		Eigen::Vector3d targetRotationVelocity = Eigen::Vector3d::Zero();
		bool ikFailureLogged = false;
		std::atomic<bool> decelerating{false};
		std::atomic<bool> endAtGoal{false};
		mutable std::mutex setPointMutex;
		Eigen::Isometry3d setPoint = Eigen::Isometry3d::Identity();

		Eigen::Isometry3d setPointPose() const
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.linear() = startRotation * fromRotationVector(rotation.position);
			pose.translation() = translation.position;
			return pose;
		}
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
			|| !nonNegative(p.maxTranslationalJerk) || !nonNegative(p.maxRotationalJerk) || !positive(p.cycleTime) || !positive(p.inputTimeout))
		{
			VANTOREL_LOG(4, kCategory, "The Cartesian limits, the cycle time and the input timeout must be positive finite numbers");
			return false;
		}
		const Eigen::VectorXd& q0 = m_initialState->jointState().position.commandedOrDesiredOrMeasured();
		if (q0.size() != impl.layout->treeSize() || !q0.allFinite())
		{
			VANTOREL_LOG(4, kCategory, "The robot's joint positions do not fit its model");
			return false;
		}
		const auto cartesian = impl.robotInstance->forwardKinematics(q0);
		if (!cartesian || !cartesian->base_T_flange)
		{
			VANTOREL_LOG(4, kCategory, "The flange pose of the robot's state cannot be computed");
			return false;
		}
		// Inverse kinematics places the chain's tip; the goals are flange poses.
		if (const auto group = impl.robotInstance->activeGroup())
			if (const auto chain = group->asChain())
				if (const auto base_T_tip = cartesian->base_T_namedLink((*chain)->boundsNames().second))
					impl.flange_T_tip = cartesian->base_T_flange->inverse() * *base_T_tip;

		const Eigen::Isometry3d world_T_flange = impl.robotInstance->world_T_base() * *cartesian->base_T_flange;
		impl.startRotation = world_T_flange.linear();
		impl.translation = VectorLimiter{p.limits.maxTranslationalVelocity, p.limits.maxTranslationalAcceleration, p.maxTranslationalJerk};
		impl.rotation = VectorLimiter{p.limits.maxRotationalVelocity, p.limits.maxRotationalAcceleration, p.maxRotationalJerk};
		impl.translation.stopAt(world_T_flange.translation());
		impl.rotation.stopAt(Eigen::Vector3d::Zero());
		impl.lastCommand = q0;
		// Goals posted before the motion count from its start: a stale one is not followed.
		impl.seenSequence = m_mailbox->newest().second;
		impl.haveTarget = false;
		impl.cyclesSinceGoal = 0;
		{
			std::lock_guard<std::mutex> lock(impl.setPointMutex);
			impl.setPoint = world_T_flange;
		}
		return true;
	}

	MotionStep<Eigen::VectorXd> LimitedCartesianStreamingMotionGenerator::operator()(const ControlIterationInfo& /*info*/)
	{
		Impl& impl = *m_impl;
		const Parameters& p = impl.parameters;
		if (!m_initialized)
			return {true, true, impl.lastCommand};

		const auto [goal, sequence] = m_mailbox->newest();
		if (sequence != impl.seenSequence && goal)
		{
			const Eigen::Vector3d translation = goal->translation();
			const Eigen::Vector3d rotation = rotationVector(impl.startRotation.transpose() * goal->linear());
			// The goal's own velocity, from the previous goal: followed as well as reached.
			if (impl.haveTarget && impl.cyclesSinceGoal >= 0)
			{
				const double elapsed = static_cast<double>(impl.cyclesSinceGoal + 1) * p.cycleTime;
				impl.targetTranslationVelocity = (translation - impl.targetTranslation) / elapsed;
				impl.targetRotationVelocity = (rotation - impl.targetRotation) / elapsed;
			}
			else
			{
				impl.targetTranslationVelocity.setZero();
				impl.targetRotationVelocity.setZero();
			}
			impl.seenSequence = sequence;
			impl.cyclesSinceGoal = 0;
			impl.haveTarget = true;
			impl.targetTranslation = translation;
			impl.targetRotation = rotation;
		}
		else
		{
			++impl.cyclesSinceGoal;
			// A goal that does not come in time has stopped.
			if (static_cast<double>(impl.cyclesSinceGoal) * p.cycleTime > 0.05)
			{
				impl.targetTranslationVelocity.setZero();
				impl.targetRotationVelocity.setZero();
			}
		}

		const bool stopping = impl.decelerating.load() || m_stopRequested.load();
		const bool stale = static_cast<double>(impl.cyclesSinceGoal) * p.cycleTime >= p.inputTimeout;
		const bool brake = stopping || stale || !impl.haveTarget;
		if (stale && impl.haveTarget && impl.translation.atRest() && impl.rotation.atRest())
		{
			// At rest after lost input: hold here, not at the old goal, once new goals arrive.
			impl.haveTarget = false;
		}
		impl.translation.step(impl.targetTranslation, impl.targetTranslationVelocity, brake, p.cycleTime);
		impl.rotation.step(impl.targetRotation, impl.targetRotationVelocity, brake, p.cycleTime);

		const Eigen::Isometry3d world_T_flange = impl.setPointPose();
		auto& robot = const_cast<RobotInstance&>(*impl.robotInstance);
		const Eigen::VectorXd seed = *impl.layout->chainValues(impl.lastCommand);
		auto solution = robot.inverseKinematics(world_T_flange * impl.flange_T_tip, seed);
		// The solver works against a wall-clock budget: a busy machine can make it give up on
		// a set-point next to the seed. One more try before the robot is stopped.
		if (!solution)
			solution = robot.inverseKinematics(world_T_flange * impl.flange_T_tip, seed);
		if (!solution || solution->size() != impl.layout->chainSize())
		{
			if (!impl.ikFailureLogged)
				VANTOREL_LOG(4, kCategory, "No inverse-kinematics solution for the set-point; the robot stops where it is"
						<< (solution ? std::string() : ": " + solution.error().message()) << "\n"
						<< world_T_flange.matrix() << "\nseed " << impl.lastCommand.transpose());
			impl.ikFailureLogged = true;
			// Back on the last commanded pose, at rest: the robot neither jumps nor drifts on.
			if (const auto cartesian = impl.robotInstance->forwardKinematics(impl.lastCommand); cartesian && cartesian->base_T_flange)
			{
				const Eigen::Isometry3d held = impl.robotInstance->world_T_base() * *cartesian->base_T_flange;
				impl.translation.stopAt(held.translation());
				impl.rotation.stopAt(rotationVector(impl.startRotation.transpose() * held.linear()));
			}
			impl.haveTarget = false;
			return {stopping, false, impl.lastCommand};
		}
		impl.ikFailureLogged = false;
		const auto& indices = impl.layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			impl.lastCommand[indices[i]] = (*solution)[static_cast<Eigen::Index>(i)];
		{
			std::lock_guard<std::mutex> lock(impl.setPointMutex);
			impl.setPoint = world_T_flange;
		}
		MotionStep<Eigen::VectorXd> step;
		step.command = impl.lastCommand;
		const bool atRest = impl.translation.atRest() && impl.rotation.atRest();
		step.finished = stopping && atRest && (impl.endAtGoal.load() || m_stopRequested.load());
		return step;
	}

	bool LimitedCartesianStreamingMotionGenerator::updateGoal(const Eigen::Isometry3d& world_T_flange)
	{
		if (m_impl->decelerating.load())
			return false;
		if (!world_T_flange.matrix().allFinite() || !isRotation(world_T_flange.linear()))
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
		std::lock_guard<std::mutex> lock(m_impl->setPointMutex);
		return m_impl->setPoint;
	}
}
