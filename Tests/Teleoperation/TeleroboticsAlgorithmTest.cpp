// Tele-operation: goals from a scripted master, checked against closed forms, and the robot's
// motion on the simulated Panda sampled and checked against the hard rate limits.

#include "IO/TeleroboticsAlgorithm.h"

#include "FakeRobotControlStream.h"
#include "Files/PathHandler.h"
#include "Controllers/StreamingMotionGenerator.h"
#include "Franka/FakeFrankaControlStream.h"
#include <Support/Robotics/SimulatedPanda.h>
#include "JointPositionMotionGenerator.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/DateTime.h>
#include <Lib/DataList.h>
#include <Support/CapturingLogSink.h>
#include <Support/PassiveRobotStream.h>
#include <Support/ScriptedTrackingStream.h>
#include <Support/TinyRobot.h>
#include <Support/WaitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;
using Vantorel::Testing::ScriptedTrackingStream;

namespace
{
	constexpr double kPi = 3.14159265358979323846;
	constexpr double kDeg = kPi / 180.0;
	constexpr auto kDeadline = std::chrono::seconds(60);

	/// The Panda's "ready" pose, well inside its workspace.
	Eigen::VectorXd readyPose()
	{
		Eigen::VectorXd q(7);
		q << 0.0, -kPi / 4.0, 0.0, -3.0 * kPi / 4.0, 0.0, kPi / 2.0, kPi / 4.0;
		return q;
	}

	Eigen::Isometry3d translation(double x, double y, double z)
	{
		return Eigen::Isometry3d(Eigen::Translation3d(x, y, z));
	}

	Eigen::Isometry3d rotationZ(double radians)
	{
		return Eigen::Isometry3d(Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitZ()));
	}

	double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
	{
		return Eigen::AngleAxisd(a.transpose() * b).angle();
	}

	/// A loop clock that lets the motion loop run only as many cycles as the test allows (or
	/// freely once opened), each lasting exactly one period: the master's samples then fall
	/// exactly every ten cycles, however busy the machine is.
	class GatedLoopClock : public FakeRobotControlStream::LoopClock
	{
	public:
		std::chrono::steady_clock::time_point now() const override { return kStart + std::chrono::nanoseconds(m_sinceStart.load()); }
		void sleepUntil(std::chrono::steady_clock::time_point deadline) const override
		{
			{
				std::unique_lock<std::mutex> lock(m_mutex);
				m_changed.wait(lock, [&] { return m_free || m_allowed > 0; });
				if (!m_free)
					--m_allowed;
			}
			const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - kStart).count();
			if (target > m_sinceStart.load())
				m_sinceStart.store(target);
		}
		void allow(int cycles)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_allowed += cycles;
			m_changed.notify_all();
		}
		void setFree(bool free)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_free = free;
			m_allowed = 0;
			m_changed.notify_all();
		}

	private:
		static inline const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
		mutable std::atomic<std::int64_t> m_sinceStart{0};
		mutable std::mutex m_mutex;
		mutable std::condition_variable m_changed;
		mutable int m_allowed = 0;
		bool m_free = false;
	};

	/// The simulated Panda at 1 kHz on a gated clock.
	class GatedPanda : public FakeFrankaControlStream
	{
	public:
		GatedPanda()
		{
			IO::registerDefaultPathHandlers();
			setLoopClock(gate);
		}
		~GatedPanda() override
		{
			gate->setFree(true);
			shutDown();
		}
		const std::shared_ptr<GatedLoopClock> gate = std::make_shared<GatedLoopClock>();
	};

	/// Collects the goals an algorithm emits.
	struct GoalLog : Vantorel::SignalReceiver
	{
		explicit GoalLog(TeleroboticsAlgorithm& algorithm)
		{
			algorithm.goalPoseSignal.connect(this, [this](const Eigen::Matrix4d& goal) {
				std::lock_guard<std::mutex> lock(mutex);
				goals.push_back(goal);
			});
		}
		std::vector<Eigen::Matrix4d> all() const
		{
			std::lock_guard<std::mutex> lock(mutex);
			return goals;
		}
		mutable std::mutex mutex;
		std::vector<Eigen::Matrix4d> goals;
	};

	/// The flange poses (base frame) of every state the motion loop publishes: one per control
	/// cycle, since the stream's own worker is never started here.
	class FlangeRecorder : public Vantorel::SignalReceiver
	{
	public:
		explicit FlangeRecorder(RobotStateStream& robot)
		{
			robot.signalStreamData.connect(this, [this](const std::shared_ptr<const Vantorel::StreamData>& data) {
				const auto* record = dynamic_cast<const RobotStateStreamData*>(data.get());
				const auto pose = record && record->robotState() ? record->robotState()->base_T_flange() : std::nullopt;
				if (!pose)
					return;
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					m_poses.push_back(*pose);
					m_joints.push_back(record->robotState()->jointState().position.measured);
				}
				m_changed.notify_all();
			});
		}
		~FlangeRecorder() { disconnectAll(); }

		std::size_t size() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_poses.size();
		}
		std::vector<Eigen::Isometry3d> poses() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_poses;
		}
		/// The joint positions of every recorded state.
		std::vector<Eigen::VectorXd> joints() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_joints;
		}
		Eigen::Isometry3d last() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_poses.back();
		}
		/// Waits until `count` states were recorded.
		bool waitFor(std::size_t count) const
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, kDeadline, [&] { return m_poses.size() >= count; });
		}
		/// Waits until the flange has not moved for `cycles` states.
		bool waitForRest(std::size_t cycles) const
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_changed.wait_for(lock, kDeadline, [&] {
				if (m_poses.size() < cycles + 1)
					return false;
				const auto& last = m_poses.back();
				for (std::size_t i = m_poses.size() - cycles - 1; i < m_poses.size(); ++i)
					if (!m_poses[i].isApprox(last, 1e-12))
						return false;
				return true;
			});
		}

	private:
		mutable std::mutex m_mutex;
		mutable std::condition_variable m_changed;
		std::vector<Eigen::Isometry3d> m_poses;
		std::vector<Eigen::VectorXd> m_joints;
	};

	/// The simulated Panda at 1 kHz in its ready pose, a scripted master, the algorithm.
	class Teleoperation : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(robot.init());
			robot.setJointPositions(readyPose());
			algorithm = std::make_unique<TeleroboticsAlgorithm>(&master, &robot);
			goals = std::make_unique<GoalLog>(*algorithm);
		}
		void TearDown() override
		{
			robot.gate->setFree(true);
			robot.stopMotion();
			algorithm.reset();
		}

		/// Lets the robot run freely until `condition` holds, then gates it again.
		template <typename Condition>
		bool runFreelyUntil(Condition condition)
		{
			robot.gate->setFree(true);
			const bool met = condition();
			robot.gate->setFree(false);
			return met;
		}

		Eigen::Isometry3d flange() const { return *robot.lastData()->robotState()->base_T_flange(); }

		/// Starts the motion and enables; then two still samples take the references.
		void startFollowing()
		{
			algorithm->compute();
			ASSERT_EQ(algorithm->status(), 0);
			algorithm->enabled = true;
			master.publish(Eigen::Isometry3d::Identity());
			master.publish(Eigen::Isometry3d::Identity());
			ASSERT_EQ(goals->all().size(), 1u);
		}

		/// One master sample every ten control cycles (100 Hz of the robot's 1 kHz); the
		/// algorithm's clock advances alike.
		void publishAt100Hz(const Eigen::Isometry3d& pose, bool active = true)
		{
			const std::size_t target = recorder.size() + 10;
			robot.gate->allow(10);
			ASSERT_TRUE(recorder.waitFor(target));
			clock.advance(10);
			master.publish(pose, active);
		}

		/// The robot's loop runs on a stepping clock; the algorithm's clock follows the samples.
		Vantorel::DateTime::ScopedClockOverride clock{1'000'000};
		ScriptedTrackingStream master;
		GatedPanda robot;
		FlangeRecorder recorder{robot};
		std::unique_ptr<TeleroboticsAlgorithm> algorithm;
		std::unique_ptr<GoalLog> goals;
	};

	/// Speeds and accelerations of the recorded flange, differenced over 10 ms (ten states).
	struct Rates
	{
		double translationalVelocity = 0.0;
		double rotationalVelocity = 0.0;
		double translationalAcceleration = 0.0;
	};

	/// The angular velocity (world frame, rad/s) between two orientations `dt` apart.
	Eigen::Vector3d angularVelocity(const Eigen::Matrix3d& from, const Eigen::Matrix3d& to, double dt)
	{
		const Eigen::AngleAxisd turn(to * from.transpose());
		return turn.axis() * (turn.angle() / dt);
	}

	/// The largest rotational acceleration of the recorded flange, differenced over 10 ms.
	double peakRotationalAcceleration(const std::vector<Eigen::Isometry3d>& poses)
	{
		double peak = 0.0;
		const double dt = 0.010;
		for (std::size_t i = 0; i + 20 < poses.size(); ++i)
		{
			const Eigen::Vector3d w0 = angularVelocity(poses[i].linear(), poses[i + 10].linear(), dt);
			const Eigen::Vector3d w1 = angularVelocity(poses[i + 10].linear(), poses[i + 20].linear(), dt);
			peak = std::max(peak, (w1 - w0).norm() / dt);
		}
		return peak;
	}

	/// The fastest joint speed from one state to the next (1 ms) and the largest joint
	/// acceleration, differenced over 10 ms; both over every joint.
	std::pair<double, double> peakJointRates(const std::vector<Eigen::VectorXd>& q)
	{
		double speed = 0.0, acceleration = 0.0;
		for (std::size_t i = 0; i + 1 < q.size(); ++i)
			speed = std::max(speed, (q[i + 1] - q[i]).cwiseAbs().maxCoeff() / 0.001);
		for (std::size_t i = 0; i + 20 < q.size(); ++i)
			acceleration = std::max(acceleration, (q[i + 20] - 2.0 * q[i + 10] + q[i]).cwiseAbs().maxCoeff() / (0.010 * 0.010));
		return {speed, acceleration};
	}

	/// The hard limits of the plug-in's settings, and the joint limits tele-operation derives
	/// from them; the Panda's own limits (2.175 rad/s, 7.5 rad/s² for its slowest joints) are wider.
	constexpr double kMaxSpeed = 50.0, kMaxAcceleration = 50.0;
	constexpr double kMaxAngularSpeed = 30.0 * kDeg, kMaxAngularAcceleration = 30.0 * kDeg;
	constexpr double kMaxJointSpeed = kMaxAngularSpeed, kMaxJointAcceleration = 10.0 * kMaxJointSpeed;

	Rates peakRates(const std::vector<Eigen::Isometry3d>& poses)
	{
		Rates peak;
		const double dt = 0.010;
		for (std::size_t i = 0; i + 20 < poses.size(); ++i)
		{
			const Eigen::Vector3d p0 = poses[i].translation(), p1 = poses[i + 10].translation(), p2 = poses[i + 20].translation();
			peak.translationalVelocity = std::max(peak.translationalVelocity, (p1 - p0).norm() / dt);
			peak.rotationalVelocity = std::max(peak.rotationalVelocity, angleBetween(poses[i].linear(), poses[i + 10].linear()) / dt);
			peak.translationalAcceleration = std::max(peak.translationalAcceleration, (p2 - 2.0 * p1 + p0).norm() / (dt * dt));
		}
		return peak;
	}
}

namespace
{
	/// Checks the recorded motion against the hard limits: flange speed and acceleration,
	/// turning rate and its change, every joint's speed and acceleration, every joint within
	/// its position limits.
	void expectWithinTheLimits(const std::vector<Eigen::Isometry3d>& poses, const std::vector<Eigen::VectorXd>& joints, const RobotInstance& robot)
	{
		const Rates peak = peakRates(poses);
		EXPECT_LE(peak.translationalVelocity, kMaxSpeed * 1.02);
		EXPECT_LE(peak.translationalAcceleration, kMaxAcceleration * 1.02);
		EXPECT_LE(peak.rotationalVelocity, kMaxAngularSpeed * 1.02);
		EXPECT_LE(peakRotationalAcceleration(poses), kMaxAngularAcceleration * 1.05);
		const auto [jointSpeed, jointAcceleration] = peakJointRates(joints);
		EXPECT_LE(jointSpeed, kMaxJointSpeed * 1.0001);
		EXPECT_LE(jointAcceleration, kMaxJointAcceleration * 1.02);
		const Eigen::VectorXd lower = robot.robotModelRef()->validJointState(RobotModel::LowerLimits).position.measured;
		const Eigen::VectorXd upper = robot.robotModelRef()->validJointState(RobotModel::UpperLimits).position.measured;
		for (const auto& q : joints)
		{
			ASSERT_TRUE((q.array() >= lower.array()).all()) << q.transpose();
			ASSERT_TRUE((q.array() <= upper.array()).all()) << q.transpose();
		}
	}

	/// Whether the last `count` poses are one and the same.
	bool stillAtTheEnd(const std::vector<Eigen::Isometry3d>& poses, std::size_t count)
	{
		for (std::size_t i = poses.size() - count; i < poses.size(); ++i)
			if (!poses[i].isApprox(poses.back(), 1e-12))
				return false;
		return true;
	}
}

// --- Goals from samples (no motion) ---

TEST_F(Teleoperation, GoalsFollowTheInstrumentRelativeToItsReference)
{
	const Eigen::Isometry3d slaveReference = flange();
	// The instrument's reference orientation is arbitrary: the motion is measured from it.
	const Eigen::Isometry3d masterReference = Eigen::Translation3d(5.0, -3.0, 40.0) * Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized());
	master.publish(masterReference);
	EXPECT_TRUE(goals->all().empty()) << "the first sample only stores the master reference";

	master.publish(masterReference);
	master.publish(masterReference);
	ASSERT_EQ(goals->all().size(), 2u);
	for (const auto& goal : goals->all())
		EXPECT_TRUE(goal.isApprox(slaveReference.matrix(), 1e-12)) << "a still instrument keeps the goal on the slave reference";

	// 10 mm along the master's x: 10 mm along the base x, orientation kept.
	master.publish(Eigen::Translation3d(10.0, 0.0, 0.0) * masterReference);
	Eigen::Matrix4d expected = slaveReference.matrix();
	expected(0, 3) += 10.0;
	EXPECT_TRUE(goals->all().back().isApprox(expected, 1e-9)) << goals->all().back();

	// 90° about the instrument's own z: 90° about the flange's z at the reference, position kept.
	master.publish(masterReference * rotationZ(kPi / 2.0));
	const Eigen::Matrix4d turned = (slaveReference * rotationZ(kPi / 2.0)).matrix();
	EXPECT_TRUE(goals->all().back().isApprox(turned, 1e-9)) << goals->all().back();
}

TEST_F(Teleoperation, InstrumentLookupIsExactAndTakesTheFirstOfTwins)
{
	CapturingLogSink log;
	algorithm->instrumentName = "twin";
	Vantorel::TrackingInstrument first, second, other;
	first.id = Vantorel::TrackerID("a", "", "twin");
	first.matrix = translation(0, 0, 0).matrix();
	second.id = Vantorel::TrackerID("b", "", "twin");
	second.matrix = translation(500, 0, 0).matrix();
	other.id = Vantorel::TrackerID("c", "", "Twin");
	for (auto* instrument : {&first, &second, &other})
	{
		instrument->active = true;
		instrument->quality = 1.0;
	}
	master.publishInstruments({other});
	EXPECT_EQ(log.count("Failed to find tracking instrument"), 1) << "a name that differs in case does not match";
	master.publishInstruments({first, second});
	first.matrix = translation(1, 0, 0).matrix();
	second.matrix = translation(700, 0, 0).matrix();
	master.publishInstruments({first, second});
	ASSERT_EQ(goals->all().size(), 1u);
	EXPECT_NEAR(goals->all().back()(0, 3) - flange().translation().x(), 1.0, 1e-9) << "the first of two equal names is followed";
}

TEST(TeleoperationWithoutState, NoSlaveStateLogsAndTriesAgain)
{
	CapturingLogSink log;
	ScriptedTrackingStream master;
	Vantorel::Testing::PassiveRobotStream slave("Test Robot", RobotStreamType::State, "Passive");
	TeleroboticsAlgorithm algorithm(&master, &slave);
	GoalLog goals(algorithm);
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Isometry3d::Identity());
	EXPECT_EQ(log.count("Failed to retrieve robot last pose"), 2);
	EXPECT_TRUE(goals.all().empty());

	// Without joint streaming nothing starts.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 3);
	EXPECT_EQ(log.count("The slave stream doesn't support any required control interface"), 1);

	TeleroboticsAlgorithm orphan(nullptr, &slave);
	orphan.compute();
	EXPECT_EQ(orphan.status(), 3);
	EXPECT_EQ(log.count("Missing input stream"), 1);
}

TEST_F(Teleoperation, EnabledWithoutAStreamingGeneratorTurnsOff)
{
	CapturingLogSink log;
	algorithm->enabled = true;
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Isometry3d::Identity());
	EXPECT_EQ(log.count("Motion enabled but no motion generator is active"), 1);
	EXPECT_FALSE(algorithm->enabled.value());
	master.publish(Eigen::Isometry3d::Identity());
	EXPECT_EQ(goals->all().size(), 2u) << "goals still reach the controller";

	// A joint motion that runs for a while is not a streaming generator.
	JointPositionMotionGenerator::Parameters parameters;
	parameters.target = readyPose();
	parameters.target[0] += 0.5;
	parameters.rateLimits = {50.0, 0.01, 50.0, 0.01};
	auto* joints = robot.controlInterface<JointStreamingControlInterface>();
	const MotionResult result = joints->startMotion(std::make_unique<JointPositionMotionGenerator>(std::move(parameters)));
	ASSERT_TRUE(result.future.has_value());
	algorithm->enabled = true;
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Isometry3d::Identity());
	EXPECT_EQ(log.count("Motion enabled but the active motion generator is not compatible"), 1);
	EXPECT_FALSE(algorithm->enabled.value());
}

namespace
{
	/// A simulated robot with a three-joint arm: the limited generator refuses it.
	class ThreeJointRobot : public FakeRobotControlStream
	{
	public:
		ThreeJointRobot()
			: FakeRobotControlStream("Test Robot", "Three joints")
		{
		}
		~ThreeJointRobot() override { shutDown(); }

	protected:
		void initRobotInstance() override
		{
			auto model = std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", Vantorel::Testing::TinyRobot::urdf(),
				Vantorel::Testing::TinyRobot::srdf(), "arm", {"base_link", "tool", "tool"}));
			RobotStateStream::init(std::make_shared<RobotInstance>(model));
		}
	};
}

TEST(TeleoperationCompatibility, CreateCompatibleAndRefusedMotions)
{
	ScriptedTrackingStream master, second;
	Vantorel::Testing::SimulatedPanda panda;
	Vantorel::Testing::PassiveRobotStream stateOnly("Test Robot", RobotStreamType::State, "Passive");
	const auto list = [](std::initializer_list<Vantorel::Data*> items) {
		Vantorel::DataList data;
		for (auto* item : items)
			data.add(item);
		return data;
	};
	EXPECT_FALSE(TeleroboticsAlgorithm::createCompatible(list({&panda})));
	EXPECT_FALSE(TeleroboticsAlgorithm::createCompatible(list({&master, &panda, &second})));
	EXPECT_FALSE(TeleroboticsAlgorithm::createCompatible(list({&master, &second})));
	EXPECT_FALSE(TeleroboticsAlgorithm::createCompatible(list({&master, &stateOnly})));
	EXPECT_TRUE(TeleroboticsAlgorithm::createCompatible(list({&panda, &master})));
	Vantorel::Algorithm* made = nullptr;
	ASSERT_TRUE(TeleroboticsAlgorithm::createCompatible(list({&master, &panda}), &made));
	ASSERT_NE(dynamic_cast<TeleroboticsAlgorithm*>(made), nullptr);
	delete made;

	// A three-joint slave refuses the motion: reported, nothing moves.
	CapturingLogSink log;
	ThreeJointRobot tiny;
	ASSERT_TRUE(tiny.init());
	const Eigen::VectorXd before = tiny.jointPositions();
	TeleroboticsAlgorithm algorithm(&master, &tiny);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(log.count("The slave stream refused the tele-operation motion"), 1);
	EXPECT_TRUE(tiny.jointPositions().isApprox(before, 0.0));
}

// --- Motion on the simulated Panda ---

TEST_F(Teleoperation, FollowsASlowMasterCloselyAndSettlesOnTheGoal)
{
	const Eigen::Isometry3d start = flange();
	startFollowing();
	const std::size_t first = recorder.size();
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	double worstTranslation = 0.0, worstRotation = 0.0;
	const auto track = [&] {
		const Eigen::Isometry3d goal(goals->all().back());
		const Eigen::Isometry3d now = recorder.last();
		worstTranslation = std::max(worstTranslation, (goal.translation() - now.translation()).norm());
		worstRotation = std::max(worstRotation, angleBetween(goal.linear(), now.linear()));
	};
	// 60 mm along x at 15 mm/s, then 20° about z at 10°/s.
	for (int k = 1; k <= 400; ++k)
	{
		pose.translation().x() = 0.15 * k;
		publishAt100Hz(pose);
		track();
	}
	for (int k = 1; k <= 200; ++k)
	{
		pose.linear() = Eigen::AngleAxisd(0.1 * k * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		publishAt100Hz(pose);
		track();
	}
	EXPECT_LE(worstTranslation, 4.0);
	EXPECT_LE(worstRotation, 3.0 * kDeg);
	// Still for 2 s more.
	for (int k = 0; k < 200; ++k)
		publishAt100Hz(pose);
	Eigen::Isometry3d expected = start;
	expected.translation().x() += 60.0;
	expected.linear() = start.linear() * rotationZ(20.0 * kDeg).linear();
	EXPECT_LE((recorder.last().translation() - expected.translation()).norm(), 0.2);
	EXPECT_LE(angleBetween(recorder.last().linear(), expected.linear()), 0.1 * kDeg);

	const auto poses = recorder.poses();
	const Rates peak = peakRates({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()});
	EXPECT_LE(peak.translationalVelocity, 50.0 * 1.02);
	EXPECT_LE(peak.rotationalVelocity, 30.0 * kDeg * 1.02);
}

TEST_F(Teleoperation, AFastMasterNeverDrivesTheRobotBeyondTheHardLimits)
{
	const Eigen::Isometry3d start = flange();
	startFollowing();
	const std::size_t first = recorder.size();
	Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
	const auto holdUntilReached = [&](const Eigen::Isometry3d& expected) {
		for (int k = 0; k < 1500; ++k)
		{
			publishAt100Hz(pose);
			const Eigen::Isometry3d now = recorder.last();
			if ((now.translation() - expected.translation()).norm() < 0.2 && angleBetween(now.linear(), expected.linear()) < 0.1 * kDeg)
				return true;
		}
		return false;
	};
	// 100 mm at 500 mm/s.
	for (int k = 1; k <= 20; ++k)
	{
		pose.translation().x() = 5.0 * k;
		publishAt100Hz(pose);
	}
	Eigen::Isometry3d expected = start;
	expected.translation().x() += 100.0;
	EXPECT_TRUE(holdUntilReached(expected));
	// 90° at 300°/s about the instrument's z.
	for (int k = 1; k <= 30; ++k)
	{
		pose.linear() = Eigen::AngleAxisd(3.0 * k * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		publishAt100Hz(pose);
	}
	expected.linear() = start.linear() * rotationZ(kPi / 2.0).linear();
	EXPECT_TRUE(holdUntilReached(expected));
	// A 200 mm jump in one sample.
	pose.translation().x() += 200.0;
	expected.translation().x() += 200.0;
	EXPECT_TRUE(holdUntilReached(expected));

	const auto poses = recorder.poses();
	const Rates peak = peakRates({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()});
	EXPECT_LE(peak.translationalVelocity, 50.0 * 1.02);
	EXPECT_LE(peak.rotationalVelocity, 30.0 * kDeg * 1.02);
	EXPECT_LE(peak.translationalAcceleration, 50.0 * 1.02);
	EXPECT_GT(peak.translationalVelocity, 45.0) << "the robot did move at the limit";
	const auto joints = recorder.joints();
	expectWithinTheLimits({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()},
		{joints.begin() + static_cast<std::ptrdiff_t>(first), joints.end()}, *robot.robotInstance());
}

TEST_F(Teleoperation, LostOrInactiveInputBrakesAndDisablesAndReenablingNeverJumps)
{
	for (const bool inactive : {false, true})
	{
		SCOPED_TRACE(inactive ? "inactive instrument" : "no samples");
		CapturingLogSink log;
		robot.stopMotion();
		ASSERT_TRUE(runFreelyUntil([&] { return Vantorel::Testing::waitUntil([&] { return !robot.isMoving(); }); }));
		goals->goals.clear();
		startFollowing();
		const std::size_t first = recorder.size();
		const Eigen::Isometry3d start = flange();
		Eigen::Isometry3d pose = translation(40.0, 0.0, 0.0);
		publishAt100Hz(pose);
		const Eigen::Isometry3d staleGoal(goals->all().back());
		// The master falls silent (or reports the instrument inactive) until the robot rests.
		if (inactive)
		{
			for (int k = 0; k < 300; ++k)
				publishAt100Hz(pose, false);
		}
		ASSERT_TRUE(runFreelyUntil([&] { return recorder.waitForRest(200); }));
		clock.advance(1000);
		const Eigen::Isometry3d rest = recorder.last();
		EXPECT_LT((rest.translation() - start.translation()).x(), (staleGoal.translation() - start.translation()).x() - 1.0)
			<< "the robot rests short of the stale goal";
		EXPECT_GT((rest.translation() - start.translation()).x(), 0.0);
		if (!inactive)
		{
			EXPECT_EQ(log.count("Tracking input lost; tele-operation disabled"), 0) << "noticed when samples resume at the latest";
		}
		// Samples resume: disabled, with the message, the robot still.
		publishAt100Hz(pose);
		EXPECT_EQ(log.count("Tracking input lost; tele-operation disabled"), 1);
		EXPECT_FALSE(algorithm->enabled.value());
		for (int k = 0; k < 20; ++k)
			publishAt100Hz(translation(80.0, 0.0, 0.0));
		EXPECT_TRUE(recorder.last().isApprox(rest, 1e-12));
		// Enabled again: the first goal is where the flange is.
		const std::size_t before = goals->all().size();
		algorithm->enabled = true;
		publishAt100Hz(pose);
		publishAt100Hz(pose);
		ASSERT_EQ(goals->all().size(), before + 1);
		EXPECT_TRUE(Eigen::Isometry3d(goals->all().back()).isApprox(rest, 1e-6));
		for (int k = 0; k < 50; ++k)
			publishAt100Hz(pose);
		EXPECT_LE((recorder.last().translation() - rest.translation()).norm(), 1e-3) << "enabling with a still instrument moves nothing";

		const auto poses = recorder.poses();
		const Rates peak = peakRates({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()});
		EXPECT_LE(peak.translationalVelocity, 50.0 * 1.02);
		EXPECT_LE(peak.translationalAcceleration, 50.0 * 1.02);
	}
}

TEST_F(Teleoperation, AGoalBeyondReachIsApproachedWithinTheLimitsSaidOnceAndLeftWhenItComesBack)
{
	CapturingLogSink log;
	const Eigen::Isometry3d start = flange();
	startFollowing();
	const std::size_t first = recorder.size();
	// 1000 mm forward and 300 mm up, held for 15 s: far beyond the arm's reach.
	for (int k = 0; k < 1500; ++k)
		publishAt100Hz(translation(1000.0, 0.0, 300.0));
	const Eigen::Vector3d reached = recorder.last().translation() - start.translation();
	EXPECT_GT(reached.x(), 100.0) << "the flange went towards the goal: " << reached.transpose();
	EXPECT_GT(reached.z(), 0.0) << reached.transpose();
	EXPECT_EQ(log.count("goal out of reach"), 1) << "said once";
	EXPECT_EQ(log.countContaining("No inverse-kinematics solution"), 0) << "braked in time, not stopped dead";
	EXPECT_TRUE(stillAtTheEnd(recorder.poses(), 2000)) << "held at the edge";

	// The goal comes back within reach: followed there.
	Eigen::Isometry3d expected = start;
	expected.translation().x() += 100.0;
	bool arrived = false;
	for (int k = 0; k < 3000 && !arrived; ++k)
	{
		publishAt100Hz(translation(100.0, 0.0, 0.0));
		arrived = (recorder.last().translation() - expected.translation()).norm() < 0.2;
	}
	EXPECT_TRUE(arrived) << (recorder.last().translation() - start.translation()).transpose();
	EXPECT_LE(angleBetween(recorder.last().linear(), start.linear()), 0.1 * kDeg);

	const auto poses = recorder.poses();
	const auto joints = recorder.joints();
	expectWithinTheLimits({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()},
		{joints.begin() + static_cast<std::ptrdiff_t>(first), joints.end()}, *robot.robotInstance());
}

TEST_F(Teleoperation, HeldAtTheEdgeAMasterThatJumpsBackWithinReachIsFollowed)
{
	CapturingLogSink log;
	const Eigen::Isometry3d start = flange();
	startFollowing();
	const std::size_t first = recorder.size();
	// Beyond reach for 8 s: braked and held at the edge.
	for (int k = 0; k < 800; ++k)
		publishAt100Hz(translation(1000.0, 0.0, 300.0));
	const Eigen::Vector3d held = recorder.last().translation() - start.translation();
	ASSERT_GT(held.x(), 100.0) << held.transpose();
	ASSERT_EQ(log.count("goal out of reach"), 1);
	// Then in one sample back within reach, and still there.
	const Eigen::Vector3d back = Eigen::Vector3d(100.0, 0.0, 0.0);
	bool arrived = false;
	for (int k = 0; k < 1200 && !arrived; ++k)
	{
		publishAt100Hz(translation(back.x(), back.y(), back.z()));
		arrived = (recorder.last().translation() - start.translation() - back).norm() < 0.2;
	}
	EXPECT_TRUE(arrived) << "held at " << held.transpose() << ", now at " << (recorder.last().translation() - start.translation()).transpose();
	const auto poses = recorder.poses();
	const auto joints = recorder.joints();
	expectWithinTheLimits({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()},
		{joints.begin() + static_cast<std::ptrdiff_t>(first), joints.end()}, *robot.robotInstance());
}

/// A master turned `total` degrees about its z axis at 40°/s: the flange follows the way it
/// turns, never back, and where the joints end before the goal it brakes and holds.
class TurningMaster : public Teleoperation, public ::testing::WithParamInterface<double>
{
};

INSTANTIATE_TEST_SUITE_P(Teleoperation, TurningMaster, ::testing::Values(-240.0, -420.0));

TEST_P(TurningMaster, IsFollowedTheWayItTurnsAndHeldWhereTheJointsEnd)
{
	// -240° is within the joints' reach about the flange's axis; -420° is not.
	const double total = GetParam();
	{
		CapturingLogSink log;
		startFollowing();
		const Eigen::Isometry3d start = flange();
		const std::size_t first = recorder.size();
		// Turned about the instrument's z at 40°/s, then still for 6 s.
		Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
		const int samples = static_cast<int>(std::lround(-total / 0.4));
		for (int k = 1; k <= samples; ++k)
		{
			pose.linear() = Eigen::AngleAxisd(-0.4 * k * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix();
			publishAt100Hz(pose);
		}
		for (int k = 0; k < 600; ++k)
			publishAt100Hz(pose);

		// The flange's turn about its own z axis at the start, unwrapped state by state.
		const auto poses = recorder.poses();
		double turned = 0.0, previous = 0.0, backwards = 0.0, offAxis = 0.0, drift = 0.0;
		for (std::size_t i = first; i < poses.size(); ++i)
		{
			const Eigen::Matrix3d relative = start.linear().transpose() * poses[i].linear();
			const double angle = std::atan2(relative(1, 0), relative(0, 0));
			const double step = std::remainder(angle - previous, 2.0 * kPi);
			previous = angle;
			turned += step;
			backwards += std::max(0.0, step);
			offAxis = std::max(offAxis, angleBetween(relative, Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix()));
			drift = std::max(drift, (poses[i].translation() - start.translation()).norm());
		}
		// Turning back a hair while settling on the goal is all that is allowed.
		EXPECT_LE(backwards, 0.05 * kDeg) << "the flange never turns back";
		EXPECT_LT(turned, -180.0 * kDeg) << "followed past half a turn: " << turned / kDeg << "°";
		EXPECT_GE(turned, total * kDeg - 0.05 * kDeg) << turned / kDeg << "°";
		EXPECT_LE(offAxis, 0.01 * kDeg);
		EXPECT_LE(drift, 0.01);
		if (total == -240.0)
		{
			EXPECT_NEAR(turned, total * kDeg, 0.05 * kDeg);
			EXPECT_EQ(log.count("goal out of reach"), 0);
		}
		else
		{
			// A joint reached its limit on the way: braked there and held.
			EXPECT_EQ(log.count("goal out of reach"), 1);
			EXPECT_TRUE(stillAtTheEnd(poses, 1000));
		}
		EXPECT_EQ(log.countContaining("No inverse-kinematics solution"), 0);
		const auto joints = recorder.joints();
		expectWithinTheLimits({poses.begin() + static_cast<std::ptrdiff_t>(first), poses.end()},
			{joints.begin() + static_cast<std::ptrdiff_t>(first), joints.end()}, *robot.robotInstance());
	}
}

namespace
{
	/// A joint-space streaming generator of another module: it holds the robot and keeps the
	/// joint goals it is handed.
	class JointGoalKeeper : public MotionGenerator<Eigen::VectorXd>, public StreamingMotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
		};
		JointGoalKeeper() : MotionGenerator<Eigen::VectorXd>(std::make_unique<Parameters>()) {}

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo&) override { return {m_stopRequested.load(), false, m_hold}; }
		bool updateGoal(const Eigen::VectorXd& goal) override
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_goals.push_back(goal);
			return true;
		}
		bool decelerateToZeroVelocity() override { return true; }
		bool endMotionWhenGoalReached() const override { return false; }
		bool setEndMotionWhenGoalReached(bool) const override { return true; }
		std::vector<Eigen::VectorXd> goals() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_goals;
		}

	protected:
		bool initImpl() override
		{
			m_hold = m_initialState->jointState().position.commandedOrDesiredOrMeasured();
			return true;
		}

	private:
		Eigen::VectorXd m_hold;
		mutable std::mutex m_mutex;
		std::vector<Eigen::VectorXd> m_goals;
	};
}

TEST(TeleoperationOfAnotherGenerator, AJointSpaceGeneratorOnThePandaWithHandGetsTheFlangeGoal)
{
	IO::registerDefaultPathHandlers();
	ScriptedTrackingStream master;
	FakeFrankaHandControlStream robot;
	ASSERT_TRUE(robot.init());
	robot.setJointPositions(readyPose());
	TeleroboticsAlgorithm algorithm(&master, &robot);
	GoalLog goals(algorithm);
	auto keeper = std::make_unique<JointGoalKeeper>();
	JointGoalKeeper* generator = keeper.get();
	ASSERT_TRUE(robot.controlInterface<JointStreamingControlInterface>()->startMotion(std::move(keeper)).future.has_value());
	algorithm.enabled = true;
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Isometry3d::Identity());
	master.publish(Eigen::Translation3d(10.0, -5.0, 20.0) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
	const auto joints = generator->goals();
	ASSERT_EQ(joints.size(), 2u);
	ASSERT_EQ(goals.all().size(), 2u);
	const auto instance = robot.robotInstance();
	for (std::size_t i = 0; i < joints.size(); ++i)
	{
		const Eigen::Isometry3d goal(goals.all()[i]);
		const auto cartesian = instance->forwardKinematics(joints[i]);
		ASSERT_TRUE(cartesian && cartesian->base_T_flange && cartesian->base_T_effector);
		EXPECT_LE((cartesian->base_T_flange->translation() - goal.translation()).norm(), 1e-3) << "the flange is where the goal says";
		EXPECT_LE(angleBetween(cartesian->base_T_flange->linear(), goal.linear()), 1e-6);
		// The hand's tool centre sits 103.4 mm along the flange's z, turned -45° about it.
		const Eigen::Isometry3d tcp = goal * Eigen::AngleAxisd(-kPi / 4.0, Eigen::Vector3d::UnitZ()) * Eigen::Translation3d(0.0, 0.0, 103.4);
		EXPECT_LE((cartesian->base_T_effector->translation() - tcp.translation()).norm(), 1e-3);
	}
	robot.stopMotion();
}

TEST_F(Teleoperation, AMovedAndTurnedBaseStillMovesAlongTheBaseAxes)
{
	Eigen::Isometry3d world_T_base = Eigen::Translation3d(100.0, 200.0, 0.0) * Eigen::AngleAxisd(kPi / 2.0, Eigen::Vector3d::UnitZ());
	std::const_pointer_cast<RobotInstance>(robot.robotInstance())->set_world_T_base(world_T_base);
	robot.setJointPositions(readyPose());
	const Eigen::Isometry3d start = flange();
	startFollowing();
	for (int k = 0; k < 200; ++k)
		publishAt100Hz(translation(10.0, 0.0, 0.0));
	const Eigen::Vector3d moved = recorder.last().translation() - start.translation();
	EXPECT_NEAR(moved.x(), 10.0, 0.2);
	EXPECT_NEAR(moved.y(), 0.0, 0.2);
	EXPECT_NEAR(moved.z(), 0.0, 0.2);
}

TEST(TeleoperationLifetime, DestroyedWhileAFastMasterPublishesAndMotionsEnd)
{
	// A 1 kHz master thread races the algorithm's end and the motion's end; run under the
	// sanitizers as well.
	for (int round = 0; round < 3; ++round)
	{
		ScriptedTrackingStream master;
		Vantorel::Testing::SimulatedPanda robot;
		ASSERT_TRUE(robot.init());
		robot.setJointPositions(readyPose());
		auto algorithm = std::make_unique<TeleroboticsAlgorithm>(&master, &robot);
		algorithm->compute();
		algorithm->enabled = true;
		std::atomic<bool> stop{false};
		std::atomic<int> published{0};
		std::thread masterThread([&] {
			for (int k = 0; !stop.load(); ++k)
			{
				master.publish(translation(0.01 * (k % 100), 0.0, 0.0));
				++published;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		});
		const auto waitPublished = [&](int count) {
			const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
			while (published.load() < count && std::chrono::steady_clock::now() < giveUp)
				std::this_thread::yield();
		};
		waitPublished(50);
		robot.stopMotion(); // the motion ends while goals arrive
		waitPublished(100);
		if (round % 2 == 0)
			algorithm.reset(); // destroyed while the master publishes
		waitPublished(150);
		stop.store(true);
		masterThread.join();
		algorithm.reset();
		EXPECT_GE(published.load(), 150);
	}
}
