#include "FakeRobotControlStream.h"

#include "ControllerConstants.h"
#include "Model/RobotGroup.h"
#include "Model/RobotGroupState.h"
#include "Model/RobotJoint.h"
#include "Model/RobotModel.h"
#include "Model/RobotSegmentMap.h"
#include "NativeImpedanceControllers.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Core/PropertiesIO.h>
#include <Core/StoppableThread.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <thread>
#include <type_traits>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "FakeRobotControlStream";
		const char* const kJointPositionKey = "JointPosition";
		constexpr double kDefaultLoopRateHz = 500.0;

		Vantorel::Properties constantForceProperties()
		{
			Vantorel::Properties properties;
			properties.setParam(PARAMETER_AXIS, "Z");
			properties.setParam(PARAMETER_FORCE, 10);
			properties.setParam(PARAMETER_PLANAR_STIFFNESS, 500);
			properties.setParam(PARAMETER_ROTATIONAL_STIFFNESS, 50);
			return properties;
		}

		std::vector<ControllerConfiguration> simulatedControllers()
		{
			std::vector<ControllerConfiguration> controllers = nativeImpedanceControllers();
			controllers.push_back({CONTROLLER_CONSTANT_FORCE, false, constantForceProperties()});
			return controllers;
		}

		/// Wake-ups of the calling thread's timed sleeps come as close to their deadline as the
		/// kernel can, instead of the default 50 µs late: the deadlines keep the rate, this keeps
		/// the jitter small.
		void tightenTimerSlack()
		{
#ifdef __linux__
			prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
		}

		std::uint64_t wallClockMilliseconds()
		{
			const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
			return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
		}

		/// The main group's named state whose name sorts first, laid over the limit midpoints.
		Eigen::VectorXd initialJointPositions(const RobotModel& model)
		{
			Eigen::VectorXd positions = model.validJointState(RobotModel::Midpoints).position.measured;
			const auto group = model.mainGroup();
			if (!group)
				return positions;
			const auto states = group->states();
			if (!states || states->size() == 0)
				return positions;
			// The description's maps keep the SRDF's order; the robot starts in the state whose
			// name sorts first, whatever the file's order.
			const auto names = states->names();
			const auto first = states->item(*std::min_element(names.begin(), names.end()));
			if (!first || !*first)
				return positions;
			const auto values = (*first)->jointPos();
			const auto joints = group->segments().joints(true);
			for (std::size_t i = 0; i < joints.size() && i < static_cast<std::size_t>(positions.size()); ++i)
			{
				const auto entry = values.find(joints[i]->name());
				if (entry != values.end() && !entry->second.empty())
					positions[static_cast<Eigen::Index>(i)] = entry->second.front();
			}
			return positions;
		}
	}

	// LoopClock

	FakeRobotControlStream::LoopClock::~LoopClock() = default;

	std::chrono::steady_clock::time_point FakeRobotControlStream::LoopClock::now() const { return std::chrono::steady_clock::now(); }

	void FakeRobotControlStream::LoopClock::sleepUntil(std::chrono::steady_clock::time_point deadline) const
	{
		std::this_thread::sleep_until(deadline);
	}

	// Life cycle

	FakeRobotControlStream::FakeRobotControlStream(std::string robotType, const std::string& name)
		: RobotStateStream(std::move(robotType), RobotStreamType::Simulated, name)
		, StatusInterface(RateLimits())
		, ControllerConfigurationInterface(simulatedControllers())
		, m_loopClock(std::make_shared<LoopClock>())
	{
		m_controlInterfaces[StatusInterface::id()] = static_cast<StatusInterface*>(this);
		m_controlInterfaces[JointStreamingControlInterface::id()] = static_cast<JointStreamingControlInterface*>(this);
		m_controlInterfaces[CartesianStreamingControlInterface::id()] = static_cast<CartesianStreamingControlInterface*>(this);
		m_controlInterfaces[ControllerConfigurationInterface::id()] = static_cast<ControllerConfigurationInterface*>(this);
	}

	FakeRobotControlStream::~FakeRobotControlStream() { shutDown(); }

	void FakeRobotControlStream::shutDown()
	{
		close();
		std::unique_ptr<Threading::StoppableThread> thread;
		{
			std::lock_guard<std::mutex> lock(m_motionMutex);
			thread = std::move(m_motionThread);
		}
		// Outside the lock: the loop takes it to release its generator before it ends.
		if (thread)
		{
			thread->requestStop();
			thread->join();
		}
	}

	bool FakeRobotControlStream::closeImpl()
	{
		endMotion();
		return true;
	}

	void FakeRobotControlStream::endMotion()
	{
		Threading::StoppableThread* thread = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_motionMutex);
			thread = m_motionThread.get();
			if (thread)
				thread->requestStop();
		}
		// Outside the lock, as in `shutDown`. The object stays in place until the next motion
		// replaces it, which cannot happen while the caller is still in here; a call from the
		// motion thread itself (a listener closing the stream) returns without waiting.
		if (thread)
			thread->join();
	}

	void FakeRobotControlStream::setLoopClock(std::shared_ptr<const LoopClock> clock)
	{
		m_loopClock = clock ? std::move(clock) : std::make_shared<LoopClock>();
	}

	bool FakeRobotControlStream::init()
	{
		if (!m_robotInstance)
			initRobotInstance();
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, kCategory, "Could not create the robot instance");
			return false;
		}
		const RobotModel& model = *m_robotInstance->robotModelRef();
		{
			std::lock_guard<std::mutex> lock(m_jointMutex);
			if (!fitsModel(m_currentJointPositions))
				m_currentJointPositions = initialJointPositions(model);
		}
		publishRobotState();
		return true;
	}

	std::string FakeRobotControlStream::uuid() const
	{
		return std::to_string(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
	}

	void FakeRobotControlStream::configure(const Vantorel::Properties* properties)
	{
		// The stream's own parameters first: a subclass may make its instance from them.
		Vantorel::Configurable::configure(properties);
		if (!m_robotInstance)
			initRobotInstance();
		RobotStateStream::configure(properties);
		Eigen::VectorXd positions;
		if (properties && properties->param(kJointPositionKey, positions))
			setJointPositions(positions);
		// Without an instance, making it has just failed and said why: trying again here would
		// read the description a second time and repeat its errors.
		if (m_robotInstance)
			init();
	}

	void FakeRobotControlStream::configuration(Vantorel::Properties* properties) const
	{
		if (!properties)
			return;
		RobotStateStream::configuration(properties);
		properties->setParam(kJointPositionKey, jointPositions());
	}

	// Joint vector and publication

	bool FakeRobotControlStream::fitsModel(const Eigen::VectorXd& positions) const
	{
		return static_cast<std::uint64_t>(positions.size()) == numberOfJoints();
	}

	FakeRobotControlStream::JointLimits FakeRobotControlStream::jointLimits() const
	{
		JointLimits limits;
		if (!m_robotInstance)
			return limits;
		const auto joints = m_robotInstance->robotModelRef()->mainGroup()->segments().joints(true);
		const auto n = static_cast<Eigen::Index>(std::min<std::size_t>(joints.size(), numberOfJoints()));
		limits.lower.resize(n);
		limits.upper.resize(n);
		for (Eigen::Index i = 0; i < n; ++i)
			std::tie(limits.lower[i], limits.upper[i]) = joints[static_cast<std::size_t>(i)]->limits();
		return limits;
	}

	std::optional<std::string> FakeRobotControlStream::refusalOf(const Eigen::VectorXd& positions, const JointLimits& limits) const
	{
		if (!fitsModel(positions))
		{
			std::ostringstream message;
			message << "Wrong number of joint positions: " << positions.size() << " for a robot with " << numberOfJoints() << " joints";
			return message.str();
		}
		for (Eigen::Index i = 0; i < positions.size(); ++i)
		{
			const double value = positions[i];
			if (!std::isfinite(value))
			{
				std::ostringstream message;
				message << "Joint position " << i << " is not a finite number (" << value << ")";
				return message.str();
			}
			if (i >= limits.lower.size())
				continue;
			const double lower = limits.lower[i];
			const double upper = limits.upper[i];
			// A little slack for limits that went through single precision on their way here.
			const double slack = 1e-9 * std::max(1.0, std::max(std::abs(lower), std::abs(upper)));
			if (value < lower - slack || value > upper + slack)
			{
				std::ostringstream message;
				message << "Joint position " << i << " (" << value << ") is outside the joint's limits [" << lower << ", " << upper << "]";
				return message.str();
			}
		}
		return std::nullopt;
	}

	void FakeRobotControlStream::setJointPositions(const Eigen::VectorXd& positions) { takeJointPositions(positions); }

	bool FakeRobotControlStream::takeJointPositions(const Eigen::VectorXd& positions)
	{
		if (!m_robotInstance)
		{
			VANTOREL_LOG(4, kCategory, "No robot instance, the joint positions are ignored");
			return false;
		}
		if (!fitsModel(positions))
		{
			VANTOREL_LOG(4, "", "Wrong number of joints in the position");
			return false;
		}
		// The simulated robot only takes positions a real one could have.
		if (const auto refusal = refusalOf(positions, jointLimits()))
		{
			VANTOREL_LOG(4, kCategory, "Joint positions refused: " << *refusal);
			return false;
		}
		{
			std::lock_guard<std::mutex> lock(m_jointMutex);
			m_currentJointPositions = positions;
		}
		if (!isRunning())
			publishRobotState();
		return true;
	}

	bool FakeRobotControlStream::setCartesianPose(const Eigen::Isometry3d& world_T_target)
	{
		if (!world_T_target.matrix().allFinite())
		{
			VANTOREL_LOG(4, kCategory, "Cartesian pose refused: it is not finite");
			return false;
		}
		const auto data = lastData();
		if (!m_robotInstance || !data || !data->robotState())
		{
			VANTOREL_LOG(4, kCategory, "Cartesian pose refused: the robot has no state to start from yet");
			return false;
		}
		const Eigen::VectorXd seed = data->robotState()->jointState().position.desiredOrMeasured();
		const auto solution = m_robotInstance->inverseKinematicsForTree(world_T_target, seed);
		if (!solution)
		{
			VANTOREL_LOG(4, kCategory, "Cartesian pose refused: no joint positions reach it (" << solution.error().message() << ")");
			return false;
		}
		return takeJointPositions(*solution);
	}

	Eigen::VectorXd FakeRobotControlStream::jointPositions() const
	{
		std::lock_guard<std::mutex> lock(m_jointMutex);
		return m_currentJointPositions;
	}

	std::uint64_t FakeRobotControlStream::numberOfJoints() const
	{
		return m_robotInstance ? static_cast<std::uint64_t>(m_robotInstance->robotModelRef()->numberOfJoints()) : 0;
	}

	std::unique_ptr<RobotState> FakeRobotControlStream::generateRobotState()
	{
		if (!m_robotInstance)
			return nullptr;
		const std::uint64_t now = wallClockMilliseconds();
		JointState jointState;
		{
			std::lock_guard<std::mutex> lock(m_jointMutex);
			jointState.position.measured = m_currentJointPositions;
		}
		return std::make_unique<RobotState>(m_robotInstance, jointState, std::nullopt, now, now);
	}

	void FakeRobotControlStream::publishRobotState()
	{
		// The worker and the motion loop both publish: without the lock the worker could copy
		// the joints, the loop move and publish, and the worker then publish its older copy,
		// sending the robot back in time for one record.
		std::lock_guard<std::mutex> lock(m_publicationMutex);
		std::shared_ptr<const RobotState> state = generateRobotState();
		if (state)
			publishNewData(std::move(state));
	}

	std::optional<Vantorel::Stream::WorkContinuation> FakeRobotControlStream::doWork()
	{
		// The worker thread serves this stream alone.
		thread_local const bool slackTightened = (tightenTimerSlack(), true);
		(void)slackTightened;
		publishRobotState();

		// Publications keep to a grid of absolute times (previous time plus the period), so that
		// late wake-ups do not add up and the stream delivers its full rate. After an overrun of
		// more than one period the grid skips to its next time in the future instead of
		// publishing a burst; a clock set back starts a new grid.
		const Ticks period(std::max<std::int64_t>(1, m_publishPeriodMs) * 10000);
		const TimePoint now = Vantorel::Stream::now();
		if (!m_nextPublication || *m_nextPublication > now + period)
			m_nextPublication = now;
		*m_nextPublication += period;
		if (now - *m_nextPublication > period)
			*m_nextPublication += ((now - *m_nextPublication) / period + 1) * period;
		return WorkContinuation{*m_nextPublication, true};
	}

	bool FakeRobotControlStream::activateCollisionPresetImpl(CollisionDetectionPreset preset)
	{
		switch (preset)
		{
		case CollisionDetectionPreset::Off:
			VANTOREL_LOG(2, "", "Collision detection is disabled");
			return true;
		case CollisionDetectionPreset::Careful:
			VANTOREL_LOG(2, "", "Collision detection is set to Careful");
			return true;
		case CollisionDetectionPreset::Compliant:
			VANTOREL_LOG(2, "", "Collision detection is set to Compliant");
			return true;
		}
		VANTOREL_LOG(4, "", "Unknown collision detection preset");
		return false;
	}

	// Status

	MotionGeneratorBase* FakeRobotControlStream::activeMotionGenerator()
	{
		std::lock_guard<std::mutex> lock(m_motionMutex);
		return m_activeGenerator.get();
	}

	bool FakeRobotControlStream::isMoving() const
	{
		std::lock_guard<std::mutex> lock(m_motionMutex);
		if (!m_motionThread || !m_motionThread->isRunning())
			return false;
		// A fulfilled result is the loop's last act: a caller that waited for it may start the
		// next motion at once instead of racing the thread's last instructions.
		return !m_motionFuture.valid() || m_motionFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
	}

	void FakeRobotControlStream::stopMotion()
	{
		// Under the lock, so the loop cannot release the generator during the request.
		std::lock_guard<std::mutex> lock(m_motionMutex);
		if (m_activeGenerator)
			m_activeGenerator->requestStop();
	}

	// Motions

	MotionResult FakeRobotControlStream::startMotion(std::unique_ptr<MotionGenerator<Eigen::VectorXd>>&& generator)
	{
		return startMotionOf(generator);
	}

	MotionResult FakeRobotControlStream::startMotion(std::unique_ptr<MotionGenerator<Eigen::Isometry3d>>&& generator)
	{
		return startMotionOf(generator);
	}

	template <typename T>
	MotionResult FakeRobotControlStream::startMotionOf(std::unique_ptr<MotionGenerator<T>>& generator)
	{
		// The generator is moved out of the caller's pointer only once the motion starts.
		const auto initial = lastData();
		if (!canStartNewMotion() || !initial || !initial->robotState() || !generator)
		{
			VANTOREL_LOG(4, kCategory, "Can't start new motion");
			return {};
		}
		if (!generator->init(*initial->robotState()))
		{
			VANTOREL_LOG(4, kCategory, "initing the motion failed");
			return {};
		}
		if constexpr (std::is_same_v<T, Eigen::Isometry3d>)
			logActiveController();

		auto promise = std::make_shared<std::promise<bool>>();
		std::shared_future<bool> future = promise->get_future().share();
		MotionGenerator<T>* running = generator.get();
		std::unique_ptr<Threading::StoppableThread> previous;
		std::unique_ptr<MotionGeneratorBase> leftOver;
		{
			std::lock_guard<std::mutex> lock(m_motionMutex);
			leftOver = std::move(m_activeGenerator);
			m_activeGenerator = std::move(generator);
			previous = std::move(m_motionThread);
			m_motionFuture = future;
			// The loop owns the promise from its first instruction on, so an exception that ends
			// the loop destroys it and the future reports a broken promise.
			m_motionThread = std::make_unique<Threading::StoppableThread>(
				[this, running, promise] { runMotion<T>(running, std::move(*promise)); });
		}
		// The previous loop has fulfilled its result (or broken it): joining it is brief.
		previous.reset();
		leftOver.reset();
		return MotionResult{future};
	}

	void FakeRobotControlStream::logActiveController() const
	{
		const auto active = activeController();
		if (!active)
			return;
		VANTOREL_LOG(2, "", "Using " << (active->native ? "native" : "custom") << " controller: " << active->name);
		VANTOREL_LOG(2, "", "Parameters: ");
		const std::string text = Vantorel::PropertiesIO::saveToString(active->parameters, 3);
		if (!text.empty())
			VANTOREL_LOG(2, "", text);
	}

	std::chrono::microseconds FakeRobotControlStream::loopPeriod() const
	{
		const double rate = std::isfinite(m_loopRateHz) && m_loopRateHz >= 1e-3 ? m_loopRateHz : kDefaultLoopRateHz;
		// Whole microseconds, truncated; never zero, so that the loop always yields.
		return std::chrono::microseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(1e6 / rate)));
	}

	template <typename T>
	void FakeRobotControlStream::runMotion(MotionGenerator<T>* generator, std::promise<bool> promise)
	{
		{
			const auto initial = lastData();
			m_controlIterationInfo = ControlIterationInfo();
			if (initial && initial->robotState())
				m_controlIterationInfo.state.emplace(*initial->robotState());
			m_controlIterationInfo.init();
		}
		VANTOREL_LOG(2, kCategory, "Starting motion");
		motionStarted.emitSignal();

		const MotionEnd end = runCycles(*generator);

		VANTOREL_LOG(2, kCategory, "Motion finished");
		std::unique_ptr<MotionGeneratorBase> finished;
		{
			std::lock_guard<std::mutex> lock(m_motionMutex);
			finished = std::move(m_activeGenerator);
		}
		finished.reset();
		motionFinished.emitSignal();
		promise.set_value(end == MotionEnd::Finished);
	}

	template <typename T>
	FakeRobotControlStream::MotionEnd FakeRobotControlStream::runCycles(MotionGenerator<T>& generator)
	{
		const std::shared_ptr<const LoopClock> clock = m_loopClock;
		const auto period = loopPeriod();
		// Looked up once: the cycles check every set-point against them without allocating.
		const JointLimits limits = jointLimits();
		tightenTimerSlack();
		// Cycles start on a grid of absolute deadlines (the previous deadline plus the period),
		// so late wake-ups do not add up and the loop keeps its rate. A cycle that overruns by
		// more than one period skips the grid's past deadlines instead of bursting through them.
		std::optional<std::chrono::steady_clock::time_point> deadline;
		while (!Threading::StoppableThread::isStopRequested())
		{
			const auto cycleStart = clock->now();
			deadline = deadline ? *deadline + period : cycleStart + period;

			const auto data = lastData();
			if (data && data->robotState())
			{
				const bool first = m_controlIterationInfo.iteration == -1;
				m_controlIterationInfo.update(*data->robotState(), cycleStart);
				// The loop's own clock starts the motion, so that every elapsed time is measured
				// on the clock the deadlines follow.
				if (first)
					m_controlIterationInfo.startTime = cycleStart;
			}

			const MotionStep<T> step = generator(m_controlIterationInfo);
			if (step.error)
			{
				// A failed step's command is no set-point (it may be empty): the robot stays.
				VANTOREL_LOG(4, kCategory, "The motion generator reported an error; the motion ends");
				publishRobotState();
				return MotionEnd::Failed;
			}
			if (!applyCommand(step.command, limits, step.finished))
			{
				// A set-point no robot could take (not finite, beyond a joint's limits): the robot
				// stays where it is and the motion ends unsuccessfully.
				publishRobotState();
				return MotionEnd::Failed;
			}
			publishRobotState();
			if (step.finished)
				return MotionEnd::Finished;
			const auto now = clock->now();
			if (now - *deadline > period)
				*deadline += ((now - *deadline) / period + 1) * period;
			clock->sleepUntil(*deadline);
		}
		// Cut off by a stop of the thread (the stream closed or destroyed): the generator did
		// not bring the motion to its end.
		return MotionEnd::Failed;
	}

	bool FakeRobotControlStream::applyCommand(const Eigen::VectorXd& command, const JointLimits& limits, bool)
	{
		if (const auto refusal = refusalOf(command, limits))
		{
			VANTOREL_LOG(4, kCategory, "Joint command refused, the motion ends: " << *refusal);
			return false;
		}
		std::lock_guard<std::mutex> lock(m_jointMutex);
		m_currentJointPositions = command;
		return true;
	}

	bool FakeRobotControlStream::applyCommand(const Eigen::Isometry3d& command, const JointLimits& limits, bool last)
	{
		if (!command.matrix().allFinite())
		{
			VANTOREL_LOG(4, kCategory, "Cartesian command refused, the motion ends: the pose is not made of finite numbers");
			return false;
		}
		// The solver places the model's own effector; an overridden effector on the command
		// puts the model's effector at command × override⁻¹ × nominal.
		Eigen::Isometry3d target = command;
		if (const auto override_ = m_robotInstance->flange_T_effector_override())
			target = command * override_->inverse(Eigen::Isometry) * m_robotInstance->robotModelRef()->flange_T_effector_original();
		const auto solution = m_robotInstance->inverseKinematicsForTree(target, jointPositions());
		if (!solution && last)
		{
			// The motion would report its end away from its target.
			VANTOREL_LOG(4, kCategory, "Inverse kinematics found no joint positions for the motion's last pose; the motion ends short of its target");
			return false;
		}
		if (!solution)
		{
			// The robot holds for a cycle and catches up once solutions return: a motion that
			// reaches its target did not fail.
			VANTOREL_LOG(3, kCategory, "Inverse kinematics failed during Cartesian streaming control");
			return true;
		}
		if (const auto refusal = refusalOf(*solution, limits))
		{
			VANTOREL_LOG(4, kCategory, "Cartesian command refused, the motion ends: " << *refusal);
			return false;
		}
		std::lock_guard<std::mutex> lock(m_jointMutex);
		m_currentJointPositions = *solution;
		return true;
	}
}
