#pragma once
// The simulated robot's test fixture: a concrete stream on a given model, a loop clock that
// advances only when the loop sleeps, scripted generators and waits with generous deadlines.

#include "ControlIterationInfo.h"
#include "FakeRobotControlStream.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Support/ResourceFiles.h>
#include <Support/TinyRobot.h>
#include <Support/Robotics/SteppingLoopClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Vantorel::Testing::FakeRobot
{
	using namespace Vantorel::Robotics;

	constexpr auto kDeadline = std::chrono::seconds(60);

	inline std::shared_ptr<const RobotModel> pandaArm()
	{
		static const auto model = std::make_shared<const RobotModel>(
			RobotModel::loadFromBuffers(std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description", pandaArmUrdf(),
				pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		return model;
	}

	/// The tiny robot with a group over all its links, so that it is the main group, and the
	/// given group states of it.
	inline std::shared_ptr<const RobotModel> tinyRobot(const std::string& states)
	{
		const std::string srdf = TinyRobot::srdfWith(R"(
  <group name="everything">
    <link name="world"/><link name="base_link"/><link name="link_1"/><link name="link_2"/><link name="link_3"/>
    <link name="tool"/><link name="finger_a"/><link name="pad_a"/><link name="finger_b"/>
  </group>)" + states);
		return std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", TinyRobot::urdf(), srdf, "everything", {}));
	}

	/// A loop clock that stands still until the loop sleeps, then jumps to the deadline.
	using SteppingClock = Vantorel::Testing::SteppingLoopClock;

	/// A simulated robot on a given model (none: a model that failed to load).
	class SimulatedRobot : public FakeRobotControlStream
	{
	public:
		explicit SimulatedRobot(std::shared_ptr<const RobotModel> model, double loopRateHz = 500.0, bool steppingClock = true)
			: FakeRobotControlStream("Test Robot", "Simulated Test Robot")
			, m_model(std::move(model))
		{
			m_loopRateHz = loopRateHz;
			if (steppingClock)
				setLoopClock(std::make_shared<SteppingClock>());
		}

		~SimulatedRobot() override { shutDown(); }

		std::shared_ptr<RobotInstance> instance() const { return m_robotInstance; }
		using FakeRobotControlStream::activateCollisionPresetImpl;
		using FakeRobotControlStream::doWork;
		using FakeRobotControlStream::setLoopClock;
		using FakeRobotControlStream::startImpl;

		int instanceCreations = 0;

	protected:
		void initRobotInstance() override
		{
			++instanceCreations;
			if (m_model && !m_robotInstance)
				RobotStateStream::init(std::make_shared<RobotInstance>(m_model));
		}

	private:
		std::shared_ptr<const RobotModel> m_model;
	};

	/// What a generator saw in one cycle.
	struct SeenCycle
	{
		std::int32_t iteration;
		double elapsed;
		double dt;
		Eigen::VectorXd statePositions;
	};

	/// A generator driven by a script: `step(call index, info)` gives each cycle's step. Records
	/// what every cycle saw; all recording is read after the motion's future is ready.
	template <typename T>
	class ScriptedGenerator : public MotionGenerator<T>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
		};
		using Script = std::function<MotionStep<T>(int call, const ControlIterationInfo& info, bool stopRequested)>;

		ScriptedGenerator(Script script, std::vector<SeenCycle>* seen, bool acceptInit = true)
			: MotionGenerator<T>(std::make_unique<Parameters>())
			, m_script(std::move(script))
			, m_seen(seen)
			, m_acceptInit(acceptInit)
		{
		}

		MotionStep<T> operator()(const ControlIterationInfo& info) override
		{
			if (m_seen)
				m_seen->push_back({info.iteration, info.elapsed, info.dt, info.state ? info.state->jointState().position.measured : Eigen::VectorXd()});
			return m_script(m_calls++, info, this->m_stopRequested.load());
		}

	protected:
		bool initImpl() override { return m_acceptInit; }

	private:
		Script m_script;
		std::vector<SeenCycle>* m_seen;
		bool m_acceptInit;
		int m_calls = 0;
	};

	using JointScript = ScriptedGenerator<Eigen::VectorXd>::Script;
	using CartesianScript = ScriptedGenerator<Eigen::Isometry3d>::Script;

	inline std::unique_ptr<MotionGenerator<Eigen::VectorXd>> jointGenerator(JointScript script, std::vector<SeenCycle>* seen = nullptr)
	{
		return std::make_unique<ScriptedGenerator<Eigen::VectorXd>>(std::move(script), seen);
	}

	inline std::unique_ptr<MotionGenerator<Eigen::Isometry3d>> cartesianGenerator(CartesianScript script, std::vector<SeenCycle>* seen = nullptr)
	{
		return std::make_unique<ScriptedGenerator<Eigen::Isometry3d>>(std::move(script), seen);
	}

	/// Joint commands that add `delta` to `start` every call and finish on call `cycles` − 1.
	inline JointScript rampFor(int cycles, Eigen::VectorXd start, double delta)
	{
		return [cycles, start, delta](int call, const ControlIterationInfo&, bool) {
			return MotionStep<Eigen::VectorXd>{call + 1 >= cycles, false, (start.array() + delta * (call + 1)).matrix()};
		};
	}

	/// Waits for the motion's future; throws when it does not become ready in time.
	inline bool waitFor(const MotionResult& result)
	{
		if (!result.future)
			throw std::runtime_error("the motion was refused");
		if (result.future->wait_for(kDeadline) != std::future_status::ready)
			throw std::runtime_error("the motion did not end in time");
		return result.future->get();
	}

	/// Exact equality that tells vectors of different sizes apart instead of comparing past the end.
	inline bool sameVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return a.size() == b.size() && a == b; }

	inline bool approxVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return a.size() == b.size() && a.isApprox(b, 1e-12); }

	/// The measured joint positions of the stream's last published state.
	inline Eigen::VectorXd publishedPositions(const FakeRobotControlStream& stream)
	{
		const auto state = stream.lastRobotState();
		return state ? state->jointState().position.measured : Eigen::VectorXd();
	}

	/// Counts published records and lets a test wait for a condition on them.
	class PublicationWatcher
	{
	public:
		explicit PublicationWatcher(FakeRobotControlStream& stream)
		{
			m_connection = stream.signalStreamData.connect([this](std::shared_ptr<const Vantorel::StreamData> data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				std::lock_guard<std::mutex> lock(m_mutex);
				++m_count;
				if (record && record->robotState())
					m_last = record->robotState()->jointState().position.measured;
				m_changed.notify_all();
			});
		}
		~PublicationWatcher() { m_connection->disconnect(); }

		/// Waits until `condition(count, last positions)` holds; false after the deadline.
		bool waitUntil(const std::function<bool(int, const Eigen::VectorXd&)>& condition)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, kDeadline, [&] { return condition(m_count, m_last); });
		}
		int count() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_count;
		}

	private:
		mutable std::mutex m_mutex;
		std::condition_variable m_changed;
		int m_count = 0;
		Eigen::VectorXd m_last;
		std::shared_ptr<Vantorel::SignalConnection> m_connection;
	};
}
