#include "Controllers/RuckigCartesianStreamingMotionGenerator.h"

#include "ControlIterationInfo.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Log.h>

#include <ruckig/ruckig.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "RuckigCartesianStreamingMotionGenerator";

		/// Single-producer single-consumer queue without locks that grows on demand: a ring of
		/// fixed-size ring buffers. The producer adds a block when every block is full and
		/// reuses blocks the consumer has drained; the consumer never allocates or frees, and
		/// reads an entry in place so that its storage stays with the queue for the producer
		/// to overwrite.
		template <typename T>
		class SpscQueue
		{
		public:
			explicit SpscQueue(std::size_t capacity)
			{
				Block* first = new Block(capacity);
				first->next.store(first, std::memory_order_relaxed);
				m_front.store(first, std::memory_order_relaxed);
				m_tail.store(first, std::memory_order_relaxed);
			}

			~SpscQueue()
			{
				Block* start = m_front.load(std::memory_order_relaxed);
				Block* block = start;
				do
				{
					Block* next = block->next.load(std::memory_order_relaxed);
					delete block;
					block = next;
				} while (block != start);
			}

			SpscQueue(const SpscQueue&) = delete;
			SpscQueue& operator=(const SpscQueue&) = delete;

			/// Producer only.
			void push(const T& value)
			{
				Block* tail = m_tail.load(std::memory_order_relaxed);
				if (tail->tryPush(value))
					return;
				// Blocks between the tail and the consumer's block were drained and left behind.
				Block* next = tail->next.load(std::memory_order_relaxed);
				if (next != m_front.load(std::memory_order_acquire))
				{
					next->tryPush(value);
					m_tail.store(next, std::memory_order_release);
					return;
				}
				Block* added = new Block(2 * tail->capacity());
				added->tryPush(value);
				added->next.store(next, std::memory_order_relaxed);
				tail->next.store(added, std::memory_order_release);
				m_tail.store(added, std::memory_order_release);
			}

			/// Consumer only: hands the oldest entry to `use` and removes it; false when empty.
			template <typename F>
			bool consume(F&& use)
			{
				Block* front = m_front.load(std::memory_order_relaxed);
				if (front->tryConsume(use))
					return true;
				if (front == m_tail.load(std::memory_order_acquire))
					return false;
				// The producer has moved on, possibly after writing here once more.
				if (front->tryConsume(use))
					return true;
				Block* next = front->next.load(std::memory_order_acquire);
				m_front.store(next, std::memory_order_release);
				return next->tryConsume(use);
			}

		private:
			class Block
			{
			public:
				explicit Block(std::size_t capacity)
					: m_slots(capacity + 1)
				{
				}

				std::size_t capacity() const { return m_slots.size() - 1; }

				bool tryPush(const T& value)
				{
					const std::size_t tail = m_tail.load(std::memory_order_relaxed);
					const std::size_t nextTail = (tail + 1) % m_slots.size();
					if (nextTail == m_head.load(std::memory_order_acquire))
						return false;
					m_slots[tail] = value;
					m_tail.store(nextTail, std::memory_order_release);
					return true;
				}

				template <typename F>
				bool tryConsume(F& use)
				{
					const std::size_t head = m_head.load(std::memory_order_relaxed);
					if (head == m_tail.load(std::memory_order_acquire))
						return false;
					use(static_cast<const T&>(m_slots[head]));
					m_head.store((head + 1) % m_slots.size(), std::memory_order_release);
					return true;
				}

				std::atomic<Block*> next{nullptr};

			private:
				std::vector<T> m_slots;
				std::atomic<std::size_t> m_head{0};
				std::atomic<std::size_t> m_tail{0};
			};

			std::atomic<Block*> m_front{nullptr};
			std::atomic<Block*> m_tail{nullptr};
		};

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

		/// Stop jerks (joint units per s³), from the base outwards; joints past the list take
		/// its last value, so that every joint can be braked.
		constexpr std::array<double, 3> kStopJerk{12.0, 10.0, 8.0};

		double stopJerk(std::size_t joint) { return kStopJerk[std::min(joint, kStopJerk.size() - 1)]; }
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
		{
		}
		virtual ~Impl() = default;

		/// Starts the trajectory at rest in q0, with the target q0 and the given limits.
		virtual void start(const Eigen::VectorXd& q0, const Parameters& limits) = 0;
		/// One control cycle of the ruckig state: takes at most one joint goal and advances.
		virtual MotionStep<Eigen::VectorXd> cycle() = 0;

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
	};

	namespace
	{
		template <std::size_t N>
		class RCSMGImplBase : public RuckigCartesianStreamingMotionGenerator::Impl
		{
		public:
			RCSMGImplBase(std::shared_ptr<const RobotInstance> robot, double cycleTime)
				: Impl(static_cast<int>(N), std::move(robot))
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
			}

			MotionStep<Eigen::VectorXd> cycle() override
			{
				jointGoalQueue.consume([this](const Eigen::VectorXd& goal) {
					for (std::size_t i = 0; i < N; ++i)
						input.target_position[i] = goal[static_cast<Eigen::Index>(i)];
				});
				if (decelerating.load())
					prepareStop();

				const ruckig::Result result = trajectoryGenerator->update(input, output);
				MotionStep<Eigen::VectorXd> step;
				step.command.resize(static_cast<Eigen::Index>(N));
				if (static_cast<int>(result) < 0)
				{
					// Every failure code leaves the output as it was: hold the last good set-point,
					// which the input carries as its current position.
					step.error = true;
					for (std::size_t i = 0; i < N; ++i)
						step.command[static_cast<Eigen::Index>(i)] = input.current_position[i];
					return step;
				}
				for (std::size_t i = 0; i < N; ++i)
					step.command[static_cast<Eigen::Index>(i)] = output.new_position[i];
				step.finished = result == ruckig::Result::Finished && endMotionAtGoal.load();
				output.pass_to_input(input);
				return step;
			}

		private:
			void prepareStop()
			{
				input.control_interface = ruckig::ControlInterface::Velocity;
				input.synchronization = ruckig::Synchronization::None;
				input.target_velocity.fill(0.0);
				input.target_acceleration.fill(0.0);
				for (std::size_t i = 0; i < N; ++i)
					input.max_jerk[i] = stopJerk(i);
			}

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
			return m_impl->cycle();
		m_impl->latestJointPositions.publish(q);
		MotionStep<Eigen::VectorXd> step = m_impl->cycle();
		// The trajectory's chain values go into the robot's joint vector; the rest stays as is.
		Eigen::VectorXd command = q;
		const auto& indices = m_impl->layout->treeIndices();
		for (std::size_t i = 0; i < indices.size(); ++i)
			command[indices[i]] = step.command[static_cast<Eigen::Index>(i)];
		step.command = std::move(command);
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
