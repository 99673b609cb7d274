#include "Controllers/LimitedCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "Model/RobotSegment.h"
#include "Model/RobotSolver.h"
#include "RobotArmCartesianState.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>

#include <Eigen/Cholesky>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "LimitedCartesianStreamingMotionGenerator";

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

			/// The highest speed from which the point still stops within `distance`, planned with
			/// a fifth of the deceleration in reserve: the discrete steering lags the braking
			/// curve, and the reserve lets it catch up, so that the point stops short of the
			/// target rather than beyond it and turning back.
			double brakingSpeed(double distance) const
			{
				const double a = 0.8 * maxAcceleration;
				if (maxJerk > 0.0)
				{
					// distance = s²/(2a) + s·h: deceleration plus the time to build it up and release it.
					const double h = maxAcceleration / maxJerk;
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

	namespace
	{
		constexpr double kPi = 3.14159265358979323846;

		/// Inverse kinematics that stays on the branch of its seed: damped Newton steps on the
		/// chain, joints held within their limits. It finds the solution next to the seed or
		/// none, never one of another configuration, so consecutive set-points give joint
		/// motions as continuous as the set-points; it has no time budget to run out of.
		class LocalChainSolver
		{
		public:
			/// Takes the active group's chain; `q` (tree vector) places its base in the world.
			bool init(const RobotInstance& robot, const Eigen::VectorXd& q)
			{
				const auto group = robot.activeGroup();
				const auto chain = group ? group->asChain() : std::nullopt;
				if (!chain || !*chain)
					return false;
				m_chain = *chain;
				m_solver = robot.robotModelRef()->generateSolver();
				const auto joints = m_chain->joints(true);
				m_lower.resize(static_cast<Eigen::Index>(joints.size()));
				m_upper.resize(m_lower.size());
				for (std::size_t i = 0; i < joints.size(); ++i)
					std::tie(m_lower[static_cast<Eigen::Index>(i)], m_upper[static_cast<Eigen::Index>(i)]) = joints[i]->limits();
				const auto cartesian = robot.forwardKinematics(q);
				const auto base_T_tip = cartesian ? cartesian->base_T_namedLink(m_chain->boundsNames().second) : std::nullopt;
				const auto chainBase_T_tip = m_solver->chainFkPos(m_chain, q, -1);
				if (!base_T_tip || !chainBase_T_tip)
					return false;
				Eigen::Isometry3d chainBase_T_tipMm = *chainBase_T_tip;
				chainBase_T_tipMm.translation() *= 1000.0;
				m_world_T_chainBase = robot.world_T_base() * *base_T_tip * chainBase_T_tipMm.inverse();
				return true;
			}

			/// Joint bounds (chain values) that keep a joint at `q` clear of its limits: by
			/// `margin` (radians, millimetres), or by half its room where it has less than twice
			/// that, so that a joint next to a limit may still move a little towards it.
			std::pair<Eigen::VectorXd, Eigen::VectorXd> boundsClearOfLimits(const Eigen::VectorXd& q, double margin) const
			{
				const Eigen::ArrayXd below = ((q - m_lower).array() / 2.0).max(0.0).min(margin);
				const Eigen::ArrayXd above = ((m_upper - q).array() / 2.0).max(0.0).min(margin);
				return {(m_lower.array() + below).matrix(), (m_upper.array() - above).matrix()};
			}

			/// Chain values near `seed` (chain values) that put the chain's tip on `world_T_tip`.
			/// A joint that reaches a limit stays there while the others go on, unless `bounds`
			/// are given: then a joint that would leave them fails it.
			std::optional<Eigen::VectorXd> solve(const Eigen::Isometry3d& world_T_tip, const Eigen::VectorXd& seed,
				const std::pair<Eigen::VectorXd, Eigen::VectorXd>* bounds = nullptr) const
			{
				Eigen::Isometry3d target = m_world_T_chainBase.inverse() * world_T_tip;
				target.translation() /= 1000.0; // the solver's chain works in metres
				const Eigen::VectorXd& lower = bounds ? bounds->first : m_lower;
				const Eigen::VectorXd& upper = bounds ? bounds->second : m_upper;
				Eigen::VectorXd q = seed;
				for (int iteration = 0; iteration < 20; ++iteration)
				{
					const auto pose = m_solver->chainFkPos(m_chain, q, -1);
					if (!pose)
						return std::nullopt;
					Eigen::Matrix<double, 6, 1> error;
					error.head<3>() = target.translation() - pose->translation();
					error.tail<3>() = rotationVector(target.linear() * pose->linear().transpose());
					if (error.head<3>().norm() < 1e-10 && error.tail<3>().norm() < 1e-10)
						return q;
					const auto jacobian = m_solver->chainJac(m_chain, q);
					if (!jacobian)
						return std::nullopt;
					Eigen::MatrixXd j = *jacobian;
					Eigen::VectorXd step = dampedStep(j, error);
					if (bounds && (((q + step).array() < lower.array()).any() || ((q + step).array() > upper.array()).any()))
						return std::nullopt;
					// A joint at its limit that the step pushes further takes no part in it.
					bool blocked = false;
					for (Eigen::Index i = 0; i < q.size(); ++i)
						if ((q[i] + step[i] > upper[i] && q[i] >= upper[i] - 1e-12) || (q[i] + step[i] < lower[i] && q[i] <= lower[i] + 1e-12))
						{
							j.col(i).setZero();
							blocked = true;
						}
					if (blocked)
						step = dampedStep(j, error);
					// Small steps only: the solution sought is next to the seed.
					const double largest = step.cwiseAbs().maxCoeff();
					if (largest > 0.1)
						step *= 0.1 / largest;
					q = (q + step).cwiseMax(lower).cwiseMin(upper);
				}
				return std::nullopt;
			}

		private:
			static Eigen::VectorXd dampedStep(const Eigen::MatrixXd& j, const Eigen::Matrix<double, 6, 1>& error)
			{
				// The damping matters only next to a singularity, where it keeps the step finite.
				const Eigen::Matrix<double, 6, 6> jjt = j * j.transpose() + 1e-10 * Eigen::Matrix<double, 6, 6>::Identity();
				return j.transpose() * jjt.ldlt().solve(error);
			}

			std::unique_ptr<RobotSolver> m_solver;
			std::shared_ptr<const RobotChain> m_chain;
			Eigen::VectorXd m_lower;
			Eigen::VectorXd m_upper;
			Eigen::Isometry3d m_world_T_chainBase = Eigen::Isometry3d::Identity();
		};

		/// The Cartesian set-point: position and orientation of the flange with their rates.
		/// The rotational limiter works in a chart centred on the orientation each cycle: its
		/// position is zero between cycles, its velocity and acceleration are the set-point's
		/// angular velocity and acceleration (world frame), and a step turns the orientation
		/// by the rotation vector it moved. No angle wraps, so a rotation of any size is
		/// followed the way it went.
		struct SetPoint
		{
			VectorLimiter translation;
			VectorLimiter rotation;
			Eigen::Matrix3d orientation = Eigen::Matrix3d::Identity();

			/// One cycle towards the target position and the target rotation `rotationError`
			/// (world frame, from the orientation), each moving at its velocity.
			void step(const Eigen::Vector3d& targetPosition, const Eigen::Vector3d& targetVelocity, const Eigen::Vector3d& rotationError,
				const Eigen::Vector3d& angularVelocity, bool brake, double dt)
			{
				translation.step(targetPosition, targetVelocity, brake, dt);
				rotation.step(rotationError, angularVelocity, brake, dt);
				// Renormalised, so that rounding does not build up over the cycles.
				orientation = Eigen::Quaterniond(fromRotationVector(rotation.position) * orientation).normalized().toRotationMatrix();
				rotation.position.setZero();
			}

			bool atRest() const { return translation.atRest() && rotation.atRest(); }

			Eigen::Isometry3d pose() const
			{
				Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
				pose.linear() = orientation;
				pose.translation() = translation.position;
				return pose;
			}
		};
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

		/// Whether the joints move within their rate limits from `previous` to `next` (chain
		/// values) in `dt`, having moved at `previousVelocity` before.
		bool jointRatesWithinLimits(const Eigen::VectorXd& previous, const Eigen::VectorXd& next, const Eigen::VectorXd& previousVelocity, double dt) const
		{
			const Eigen::VectorXd velocity = (next - previous) / dt;
			return velocity.cwiseAbs().maxCoeff() <= parameters.maxJointVelocity
				&& ((velocity - previousVelocity) / dt).cwiseAbs().maxCoeff() <= parameters.maxJointAcceleration;
		}

		enum class Braking
		{
			Possible,
			/// A joint would have to move faster than its limits allow.
			TooFast,
			/// The joints cannot reach a pose on the way (or just beyond it) within their limits.
			OutOfReach
		};

		/// Whether the set-point can still brake to rest from `start` (whose joints are at
		/// `q`, moving at `velocity`) with the joints within reach and their rate limits, and
		/// stays within reach a little beyond where it would rest. The braking is simulated in
		/// steps of 10 ms and checked at a handful of poses along it.
		Braking brakingFrom(const SetPoint& start, const Eigen::VectorXd& q, const Eigen::VectorXd& velocity) const
		{
			const double dt = 0.01;
			std::vector<SetPoint> path;
			path.reserve(256);
			SetPoint braking = start;
			for (int k = 0; k < 2000 && !braking.atRest(); ++k)
			{
				braking.step(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), true, dt);
				path.push_back(braking);
			}
			if (!braking.atRest())
				return Braking::TooFast;
			// Where the set-point is headed: the margin beyond the resting pose lies that way.
			const Eigen::Vector3d heading = start.translation.velocity.norm() > 1e-9 ? Eigen::Vector3d(start.translation.velocity.normalized())
																						 : Eigen::Vector3d::Zero();
			const Eigen::Vector3d turning = start.rotation.velocity.norm() > 1e-9 ? Eigen::Vector3d(start.rotation.velocity.normalized())
																						: Eigen::Vector3d::Zero();
			// The joints stay clear of their limits all the way: where the braking would take a
			// joint up to one, the control cycles' own steps (which spread a motion over the
			// joints a little differently) could stop it dead there.
			const auto clear = local.boundsClearOfLimits(q, kJointMargin);
			const std::size_t stride = std::max<std::size_t>(1, (path.size() + 7) / 8);
			Eigen::VectorXd previousQ = q;
			// The joints' velocity at the start, then their average over each stretch, which
			// belongs to the stretch's middle.
			Eigen::VectorXd previousVelocity = velocity;
			double previousSpan = 0.0;
			double elapsed = 0.0;
			for (std::size_t k = 0; k < path.size(); k += stride)
			{
				const std::size_t index = std::min(path.size() - 1, k + stride - 1);
				const double span = static_cast<double>(index + 1) * dt - elapsed;
				elapsed += span;
				const auto next = local.solve(path[index].pose() * flange_T_tip, previousQ, &clear);
				if (!next)
					return Braking::OutOfReach;
				const Eigen::VectorXd average = (*next - previousQ) / span;
				const Eigen::VectorXd acceleration = (average - previousVelocity) / ((previousSpan + span) / 2.0);
				// Averages over a stretch understate the peaks within it: a margin.
				if (average.cwiseAbs().maxCoeff() > 0.9 * parameters.maxJointVelocity
					|| acceleration.cwiseAbs().maxCoeff() > 0.9 * parameters.maxJointAcceleration)
					return Braking::TooFast;
				previousVelocity = average;
				previousSpan = span;
				previousQ = *next;
				if (index == path.size() - 1)
					break;
			}
			Eigen::Isometry3d beyond = path.empty() ? start.pose() : path.back().pose();
			beyond.translation() += kReachMarginMm * heading;
			beyond.linear() = fromRotationVector(kReachMarginRad * turning) * beyond.linear();
			return local.solve(beyond * flange_T_tip, previousQ, &clear) ? Braking::Possible : Braking::OutOfReach;
		}

		/// How far beyond its resting pose a braking set-point must still be within reach:
		/// the braking of the control cycles ends a little apart from the simulated one.
		static constexpr double kReachMarginMm = 2.0;
		static constexpr double kReachMarginRad = 1.0 * kPi / 180.0;
		/// How far from its limits the braking check keeps each joint (radians).
		static constexpr double kJointMargin = 0.05;

		std::shared_ptr<const RobotInstance> robotInstance;
		std::shared_ptr<const ChainJointLayout> layout;
		LocalChainSolver local;
		Parameters parameters;
		Eigen::Isometry3d flange_T_tip = Eigen::Isometry3d::Identity();
		SetPoint state;
		Eigen::VectorXd lastCommand;
		Eigen::VectorXd chainPosition;
		Eigen::VectorXd chainVelocity;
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
		bool ikFailureLogged = false;
		std::atomic<bool> decelerating{false};
		std::atomic<bool> endAtGoal{false};
		mutable std::mutex setPointMutex;
		Eigen::Isometry3d setPoint = Eigen::Isometry3d::Identity();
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
		if (!cartesian || !cartesian->base_T_flange || !impl.local.init(*impl.robotInstance, q0))
		{
			VANTOREL_LOG(4, kCategory, "The flange pose of the robot's state cannot be computed");
			return false;
		}
		// Inverse kinematics places the chain's tip; the goals are flange poses.
		impl.flange_T_tip = flange_T_chainTip(*impl.robotInstance, *cartesian).value_or(Eigen::Isometry3d::Identity());

		const Eigen::Isometry3d world_T_flange = impl.robotInstance->world_T_base() * *cartesian->base_T_flange;
		impl.state.translation = VectorLimiter{p.limits.maxTranslationalVelocity, p.limits.maxTranslationalAcceleration, p.maxTranslationalJerk};
		impl.state.rotation = VectorLimiter{p.limits.maxRotationalVelocity, p.limits.maxRotationalAcceleration, p.maxRotationalJerk};
		impl.state.translation.stopAt(world_T_flange.translation());
		impl.state.rotation.stopAt(Eigen::Vector3d::Zero());
		impl.state.orientation = world_T_flange.linear();
		impl.lastCommand = q0;
		impl.chainPosition = *impl.layout->chainValues(q0);
		impl.chainVelocity = Eigen::VectorXd::Zero(impl.chainPosition.size());
		// Goals posted before the motion count from its start: a stale one is not followed.
		impl.seenSequence = m_mailbox->newest().second;
		impl.haveTarget = false;
		impl.rotationToGo.reset();
		impl.holding = false;
		impl.outOfReachLogged = false;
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

		SetPoint next = impl.state;
		next.step(impl.targetTranslation, impl.targetTranslationVelocity, toGo, impl.targetAngularVelocity, brake, p.cycleTime);
		auto solution = impl.local.solve(next.pose() * impl.flange_T_tip, impl.chainPosition);
		bool feasible = solution && impl.jointRatesWithinLimits(impl.chainPosition, *solution, impl.chainVelocity, p.cycleTime);
		if (!brake)
		{
			Impl::Braking braking = !solution ? Impl::Braking::OutOfReach : !feasible ? Impl::Braking::TooFast : Impl::Braking::Possible;
			if (braking == Impl::Braking::Possible)
				braking = impl.brakingFrom(next, *solution, (*solution - impl.chainPosition) / p.cycleTime);
			if (braking == Impl::Braking::OutOfReach)
			{
				// The edge of what the joints reach within their limits lies ahead: hold once
				// braked, until the goal moves.
				if (!impl.outOfReachLogged)
					VANTOREL_LOG(3, kCategory, "goal out of reach");
				impl.outOfReachLogged = true;
				impl.holding = true;
				impl.heldGoal = goal ? *goal : next.pose();
			}
			if (braking != Impl::Braking::Possible)
			{
				// Brake this cycle, along the braking checked last cycle.
				next = impl.state;
				next.step(impl.targetTranslation, impl.targetTranslationVelocity, toGo, impl.targetAngularVelocity, true, p.cycleTime);
				solution = impl.local.solve(next.pose() * impl.flange_T_tip, impl.chainPosition);
				feasible = solution && impl.jointRatesWithinLimits(impl.chainPosition, *solution, impl.chainVelocity, p.cycleTime);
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
			return {stopping, false, impl.lastCommand};
		}
		impl.ikFailureLogged = false;
		const Eigen::Vector3d turned = rotationVector(next.orientation * impl.state.orientation.transpose());
		impl.rotationToGo = impl.haveTarget ? std::optional<Eigen::Vector3d>(toGo - turned) : std::nullopt;
		impl.state = next;
		impl.chainVelocity = (*solution - impl.chainPosition) / p.cycleTime;
		impl.chainPosition = *solution;
		const auto& indices = impl.layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			impl.lastCommand[indices[i]] = (*solution)[static_cast<Eigen::Index>(i)];
		const bool atRest = impl.state.atRest();
		// A goal reached again: a later one out of reach is reported anew.
		if (!brake && atRest && (impl.state.translation.position - impl.targetTranslation).norm() < 1e-6
			&& Eigen::AngleAxisd(impl.targetOrientation * impl.state.orientation.transpose()).angle() < 1e-6)
			impl.outOfReachLogged = false;
		{
			std::lock_guard<std::mutex> lock(impl.setPointMutex);
			impl.setPoint = impl.state.pose();
		}
		MotionStep<Eigen::VectorXd> step;
		step.command = impl.lastCommand;
		step.finished = stopping && atRest && (impl.endAtGoal.load() || m_stopRequested.load());
		return step;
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
		std::lock_guard<std::mutex> lock(m_impl->setPointMutex);
		return m_impl->setPoint;
	}
}
