#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "SpscQueue.h"

#include <Core/Log.h>
#include <Core/RigidTransform.h>

#include <ruckig/ruckig.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RuckigCartesianStreamingMotionGenerator";

		/// Hands the newest joint vector from one writer to one reader without either waiting:
		/// three buffers, one owned by each side and one in the middle that they exchange.
		class JointVectorHandOver
		{
		public:
			explicit JointVectorHandOver(Eigen::Index size)
			{
				for (auto& buffer : m_buffers)
					buffer = Eigen::VectorXd::Zero(size);
			}

			/// Writer only. Allocates nothing when `q` has the size given at construction.
			void publish(const Eigen::VectorXd& q)
			{
				m_buffers[m_back] = q;
				m_back = m_middle.exchange(m_back | kFresh, std::memory_order_acq_rel) & kIndex;
			}

			/// Reader only: copies the newest vector into `q`; false when none was published yet.
			bool newest(Eigen::VectorXd& q)
			{
				if (m_middle.load(std::memory_order_relaxed) & kFresh)
				{
					m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & kIndex;
					m_hasFront = true;
				}
				if (!m_hasFront)
					return false;
				q = m_buffers[m_front];
				return true;
			}

		private:
			static constexpr unsigned kIndex = 3;
			static constexpr unsigned kFresh = 4;

			std::array<Eigen::VectorXd, 3> m_buffers;
			std::atomic<unsigned> m_middle{1};
			unsigned m_back = 0;
			unsigned m_front = 2;
			bool m_hasFront = false;
		};

		/// The quickest jerk-limited brake of one joint from a moving state to rest (zero
		/// velocity and acceleration): at most three phases of constant jerk. It first turns the
		/// acceleration against the motion at full jerk, so that the speed rises by no more than
		/// a0²/(2·jerk) above |v0| (the least any jerk-limited brake needs), holds the largest
		/// deceleration the limits allow, and releases it to arrive at rest; that is also the
		/// shortest stopping distance within the limits.
		class JointBrake
		{
		public:
			JointBrake() = default;
			JointBrake(double position, double velocity, double acceleration, double maxAcceleration, double maxJerk)
				: m_position(position)
				, m_velocity(velocity)
				, m_acceleration(acceleration)
			{
				const double j = maxJerk;
				// The velocity at which the motion would settle if the acceleration were released
				// at once: its sign tells which way the brake must push.
				const double released = velocity + acceleration * std::abs(acceleration) / (2.0 * j);
				if (released == 0.0)
				{
					addPhase(std::abs(acceleration) / j, acceleration > 0.0 ? -j : j);
					return;
				}
				// Mirror the joint so that the brake decelerates (pushes towards negative).
				const double d = released > 0.0 ? 1.0 : -1.0;
				const double v = d * velocity;
				const double a = d * acceleration;
				// The peak deceleration of a brake without a constant phase; beyond the limit the
				// brake holds the limit instead.
				double peak = -std::sqrt(std::max(0.0, j * v + a * a / 2.0));
				double hold = 0.0;
				if (peak < -maxAcceleration)
				{
					peak = -maxAcceleration;
					const double jerkIn = peak < a ? -j : j;
					const double velocityIn = (peak * peak - a * a) / (2.0 * jerkIn);
					const double velocityOut = -(peak * peak) / (2.0 * j);
					hold = std::max(0.0, (v + velocityIn + velocityOut) / maxAcceleration);
				}
				addPhase(std::abs(a - peak) / j, d * (peak < a ? -j : j));
				addPhase(hold, 0.0);
				addPhase(-peak / j, d * j);
			}

			/// Seconds until rest.
			double duration() const
			{
				double total = 0.0;
				for (std::size_t i = 0; i < m_phases; ++i)
					total += m_durations[i];
				return total;
			}

			/// Position, velocity and acceleration `t` seconds into the brake; at rest afterwards.
			void sample(double t, double& position, double& velocity, double& acceleration) const
			{
				position = m_position;
				velocity = m_velocity;
				acceleration = m_acceleration;
				for (std::size_t i = 0; i < m_phases && t > 0.0; ++i)
				{
					const double dt = std::min(t, m_durations[i]);
					const double jerk = m_jerks[i];
					position += velocity * dt + acceleration * dt * dt / 2.0 + jerk * dt * dt * dt / 6.0;
					velocity += acceleration * dt + jerk * dt * dt / 2.0;
					acceleration += jerk * dt;
					t -= dt;
				}
				if (t > 0.0)
				{
					// Rounding leaves crumbs of speed at the end; the joint is at rest.
					velocity = 0.0;
					acceleration = 0.0;
				}
			}

		private:
			void addPhase(double duration, double jerk)
			{
				if (!(duration > 0.0))
					return;
				m_durations[m_phases] = duration;
				m_jerks[m_phases] = jerk;
				++m_phases;
			}

			double m_position = 0.0;
			double m_velocity = 0.0;
			double m_acceleration = 0.0;
			std::array<double, 3> m_durations{};
			std::array<double, 3> m_jerks{};
			std::size_t m_phases = 0;
		};
	}

	class RuckigCartesianStreamingMotionGenerator::Impl
	{
	public:
		Impl(int numberOfDofs, std::shared_ptr<const RobotInstance> robot)
			: numberOfDofs(numberOfDofs)
			, robotInstance(std::move(robot))
			, layout(robotInstance->activeChainLayout())
			, jointGoalQueue(15)
			, latestJointPositions(layout->treeSize())
			, chainCommand(Eigen::VectorXd::Zero(numberOfDofs))
		{
		}
		virtual ~Impl() = default;

		/// Starts the trajectory at rest in q0, with the target q0 and the given limits.
		virtual void start(const Eigen::VectorXd& q0, const Parameters& limits) = 0;
		/// What one cycle of the trajectory says; its set-point is in `chainCommand`.
		struct ChainStep
		{
			bool finished = false;
			bool error = false;
		};
		/// One control cycle of the ruckig state: takes at most one joint goal and advances.
		virtual ChainStep cycle() = 0;

		const int numberOfDofs;
		const std::shared_ptr<const RobotInstance> robotInstance;
		/// The trajectory moves the active chain's joints (numberOfDofs of them); the robot's
		/// other joints (a gripper's fingers) keep the state's values.
		const std::shared_ptr<const ChainJointLayout> layout;
		const Parameters* parameters = nullptr;
		std::atomic<bool> decelerating{false};
		std::atomic<bool> endMotionAtGoal{false};
		std::optional<Eigen::Isometry3d> cartesianGoal;
		SpscQueue<Eigen::VectorXd> jointGoalQueue;
		JointVectorHandOver latestJointPositions;
		/// The seed buffer of the goal thread, kept so that seeding allocates once.
		Eigen::VectorXd seed;
		/// The chain's set-point of the last cycle (one value per chain joint), made here so that
		/// a cycle writes it without allocating.
		Eigen::VectorXd chainCommand;
	};

	namespace
	{
		template <std::size_t N>
		class RCSMGImplBase : public RuckigCartesianStreamingMotionGenerator::Impl
		{
		public:
			RCSMGImplBase(std::shared_ptr<const RobotInstance> robot, double cycleTime)
				: Impl(static_cast<int>(N), std::move(robot))
				, cycleTime(cycleTime)
				, trajectoryGenerator(std::make_unique<ruckig::Ruckig<N>>(cycleTime))
			{
				input.max_velocity.fill(1000.0);
				input.max_acceleration.fill(1000.0);
				input.max_jerk.fill(1000.0);
				input.current_velocity.fill(0.0);
				input.current_acceleration.fill(0.0);
				input.target_velocity.fill(0.0);
				input.target_acceleration.fill(0.0);
				input.control_interface = ruckig::ControlInterface::Position;
				input.synchronization = ruckig::Synchronization::Phase;
			}

			void start(const Eigen::VectorXd& q0, const RuckigCartesianStreamingMotionGenerator::Parameters& limits) override
			{
				for (std::size_t i = 0; i < N; ++i)
				{
					input.current_position[i] = q0[static_cast<Eigen::Index>(i)];
					input.target_position[i] = q0[static_cast<Eigen::Index>(i)];
				}
				input.max_velocity.fill(limits.maxVelocity);
				input.max_acceleration.fill(limits.maxAcceleration);
				input.max_jerk.fill(limits.maxJerk);
				brakeCycles = -1;
			}

			ChainStep cycle() override
			{
				jointGoalQueue.consume([this](const Eigen::VectorXd& goal) {
					for (std::size_t i = 0; i < N; ++i)
						input.target_position[i] = goal[static_cast<Eigen::Index>(i)];
				});
				if (decelerating.load())
					return brakeCycle();

				const ruckig::Result result = trajectoryGenerator->update(input, output);
				ChainStep step;
				if (static_cast<int>(result) < 0)
				{
					// Every failure code leaves the output as it was: hold the last good set-point,
					// which the input carries as its current position.
					step.error = true;
					for (std::size_t i = 0; i < N; ++i)
						chainCommand[static_cast<Eigen::Index>(i)] = input.current_position[i];
					return step;
				}
				for (std::size_t i = 0; i < N; ++i)
					chainCommand[static_cast<Eigen::Index>(i)] = output.new_position[i];
				step.finished = result == ruckig::Result::Finished && endMotionAtGoal.load();
				output.pass_to_input(input);
				return step;
			}

		private:
			/// One cycle of a stop: every joint brakes on its own from the state the trajectory
			/// had reached, within the configured jerk and acceleration; once all are at rest the
			/// robot holds there.
			ChainStep brakeCycle()
			{
				ChainStep step;
				if (!(cycleTime > 0.0) || !(input.max_acceleration[0] > 0.0) || !(input.max_jerk[0] > 0.0))
				{
					// No brake can be planned without limits: hold the last good set-point and
					// report the failure, as a failed ruckig update does.
					step.error = true;
					for (std::size_t i = 0; i < N; ++i)
						chainCommand[static_cast<Eigen::Index>(i)] = input.current_position[i];
					return step;
				}
				if (brakeCycles < 0)
				{
					brakeDuration = 0.0;
					for (std::size_t i = 0; i < N; ++i)
					{
						brakes[i] = JointBrake(input.current_position[i], input.current_velocity[i], input.current_acceleration[i],
							input.max_acceleration[i], input.max_jerk[i]);
						brakeDuration = std::max(brakeDuration, brakes[i].duration());
					}
					brakeCycles = 0;
				}
				++brakeCycles;
				const double t = static_cast<double>(brakeCycles) * cycleTime;
				for (std::size_t i = 0; i < N; ++i)
				{
					brakes[i].sample(t, input.current_position[i], input.current_velocity[i], input.current_acceleration[i]);
					chainCommand[static_cast<Eigen::Index>(i)] = input.current_position[i];
				}
				// Ruckig would report the end of a stop in the cycle that reaches rest.
				step.finished = t >= brakeDuration && endMotionAtGoal.load();
				return step;
			}

			const double cycleTime;
			std::array<JointBrake, N> brakes;
			double brakeDuration = 0.0;
			/// Cycles since the stop began; −1 before.
			long brakeCycles = -1;

			ruckig::InputParameter<N> input;
			ruckig::OutputParameter<N> output;
			std::unique_ptr<ruckig::Ruckig<N>> trajectoryGenerator;
		};

		class RCSMGImpl6 final : public RCSMGImplBase<6>
		{
			using RCSMGImplBase<6>::RCSMGImplBase;
		};

		class RCSMGImpl7 final : public RCSMGImplBase<7>
		{
			using RCSMGImplBase<7>::RCSMGImplBase;
		};

		double cycleTimeOf(const MotionGeneratorParametersInterface* parameters)
		{
			const auto* own = dynamic_cast<const RuckigCartesianStreamingMotionGenerator::Parameters*>(parameters);
			// Without our parameters init refuses the motion; the period only has to be valid.
			return own ? own->cycleTime : RuckigCartesianStreamingMotionGenerator::Parameters{}.cycleTime;
		}
	}

	RuckigCartesianStreamingMotionGenerator::RuckigCartesianStreamingMotionGenerator(Parameters&& parameters, std::shared_ptr<const RobotInstance> robot)
		: RuckigCartesianStreamingMotionGenerator(std::make_unique<Parameters>(std::move(parameters)), std::move(robot))
	{
	}

	RuckigCartesianStreamingMotionGenerator::RuckigCartesianStreamingMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters,
		std::shared_ptr<const RobotInstance> robot)
		: MotionGenerator<Eigen::VectorXd>(std::move(parameters))
	{
		const auto layout = robot ? robot->activeChainLayout() : nullptr;
		const std::size_t joints = layout ? static_cast<std::size_t>(layout->chainSize()) : 0;
		const double cycleTime = cycleTimeOf(m_parameters.get());
		if (joints == 6)
			m_impl = std::make_unique<RCSMGImpl6>(std::move(robot), cycleTime);
		else if (joints == 7)
			m_impl = std::make_unique<RCSMGImpl7>(std::move(robot), cycleTime);
		else
			VANTOREL_LOG(4, kCategory, "This number of joints is not supported: " << joints);
	}

	RuckigCartesianStreamingMotionGenerator::~RuckigCartesianStreamingMotionGenerator() = default;

	bool RuckigCartesianStreamingMotionGenerator::initImpl()
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		if (!parameters || !m_impl)
			return false;
		m_impl->parameters = parameters;

		const Eigen::VectorXd& measured = m_initialState->jointState().position.measured;
		if (measured.size() != m_impl->layout->treeSize())
		{
			VANTOREL_LOG(4, kCategory,
				"The configured number of DOFs (" << m_impl->layout->treeSize() << ") does not agree with the number of joints of the robot ("
												  << measured.size() << ")");
			return false;
		}
		const Eigen::VectorXd& q0 = m_initialState->jointState().position.commandedOrDesiredOrMeasured();
		if (q0.size() != m_impl->layout->treeSize())
			return false;
		// An infinite limit would let the joints jump and leave a stop without a bound; a NaN
		// passes every comparison. Limits that are merely not positive make every cycle an error
		// step, as ruckig reports them.
		if (!std::isfinite(parameters->maxVelocity) || !std::isfinite(parameters->maxAcceleration) || !std::isfinite(parameters->maxJerk)
			|| !std::isfinite(parameters->cycleTime))
		{
			VANTOREL_LOG(4, kCategory, "The velocity, acceleration and jerk limits and the cycle time must be finite numbers");
			return false;
		}
		if (!q0.allFinite())
		{
			VANTOREL_LOG(4, kCategory, "The robot's joint positions are not finite numbers");
			return false;
		}

		m_impl->latestJointPositions.publish(q0);
		m_impl->start(*m_impl->layout->chainValues(q0), *parameters);
		if (m_impl->cartesianGoal)
			updateJointPositionGoal();
		return true;
	}

	MotionStep<Eigen::VectorXd> RuckigCartesianStreamingMotionGenerator::operator()(const ControlIterationInfo& info)
	{
		static const Eigen::VectorXd kNoPositions;
		const Eigen::VectorXd& q = info.state ? info.state->jointState().position.commandedOrDesiredOrMeasured() : kNoPositions;
		if (!m_impl)
			return {true, true, q};
		// A vector of another length can neither seed this robot's inverse kinematics nor take
		// the trajectory's values.
		if (q.size() != m_impl->layout->treeSize())
		{
			const Impl::ChainStep chain = m_impl->cycle();
			return {chain.finished, chain.error, m_impl->chainCommand};
		}
		m_impl->latestJointPositions.publish(q);
		const Impl::ChainStep chain = m_impl->cycle();
		// The trajectory's chain values go into the robot's joint vector, the rest stays as is:
		// that vector, the returned command, is the one allocation of a cycle.
		MotionStep<Eigen::VectorXd> step{chain.finished, chain.error, q};
		const auto& indices = m_impl->layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			step.command[indices[i]] = m_impl->chainCommand[static_cast<Eigen::Index>(i)];
		return step;
	}

	bool RuckigCartesianStreamingMotionGenerator::updateGoal(const Eigen::Isometry3d& goal)
	{
		if (!m_impl)
			return false;
		if (m_impl->decelerating.load())
		{
			VANTOREL_LOG(1, kCategory, "Can't update goal position: stopping in progress");
			return false;
		}
		if (!goal.matrix().allFinite() || !Vantorel::Math::isRotation(goal.linear()))
		{
			VANTOREL_LOG(4, kCategory, "Goal pose refused: it must consist of finite numbers and its rotation part be orthonormal");
			return false;
		}
		m_impl->cartesianGoal = goal;
		updateJointPositionGoal();
		return true;
	}

	bool RuckigCartesianStreamingMotionGenerator::updateJointPositionGoal()
	{
		if (!m_impl || !m_impl->cartesianGoal)
			return false;
		if (!m_impl->latestJointPositions.newest(m_impl->seed))
			return false;
		const Eigen::Isometry3d& goal = *m_impl->cartesianGoal;
		// The synchronous solver may run on any thread; it only changes the instance's solver
		// scratch state, never what the instance describes.
		auto& robot = const_cast<RobotInstance&>(*m_impl->robotInstance);
		const auto solution = robot.inverseKinematics(goal, m_impl->seed);
		if (!solution)
		{
			VANTOREL_LOG(4, "", "Failed to compute inverse kinematics for current target pose: \n" << goal.matrix() << "\n " << solution.error().message());
			return false;
		}
		if (solution->size() != m_impl->numberOfDofs)
			return false;
		m_impl->jointGoalQueue.push(*solution);
		return true;
	}

	bool RuckigCartesianStreamingMotionGenerator::decelerateToZeroVelocity()
	{
		if (!m_impl)
			return false;
		m_impl->decelerating.exchange(true);
		return true;
	}

	bool RuckigCartesianStreamingMotionGenerator::endMotionWhenGoalReached() const
	{
		return m_impl && m_impl->endMotionAtGoal.load();
	}

	bool RuckigCartesianStreamingMotionGenerator::setEndMotionWhenGoalReached(bool value) const
	{
		if (!m_impl)
			return false;
		m_impl->endMotionAtGoal.exchange(value);
		return true;
	}

	bool RuckigCartesianStreamingMotionGenerator::requestStop()
	{
		return setEndMotionWhenGoalReached(true) && decelerateToZeroVelocity();
	}
}
