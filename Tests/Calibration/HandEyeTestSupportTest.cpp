// The hand-eye test support on the simulated Panda: the robot side reaches what it is asked
// for and stops when told, the synthetic camera sees the marker where geometry puts it, and
// the camera side encodes its captures.

#include "Support/Robotics/HandEyeRobotSide.h"
#include "Support/Robotics/SimulatedPanda.h"
#include "Support/Robotics/SteppingLoopClock.h"
#include "Support/Robotics/SyntheticCameraSide.h"
#include "Support/Robotics/SyntheticCameraTrackingStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Vantorel;
using namespace Vantorel::Testing;
using Vantorel::Robotics::HandEyeCalibrationPatternGenerator;

namespace
{
	double angleDeg(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
	{
		return Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle() * 180.0 / M_PI;
	}

	/// A stepping clock whose motion loop waits at its sleeps until the test releases it: the
	/// test acts after the motion's first cycle, however the machine schedules the threads. A
	/// clock never released lets the loop go on after a minute, so such a test fails instead of
	/// hanging.
	class HeldSteppingClock : public SteppingLoopClock
	{
	public:
		void sleepUntil(std::chrono::steady_clock::time_point deadline) const override
		{
			{
				std::unique_lock<std::mutex> lock(m_mutex);
				if (!m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_released; }))
					m_released = true;
			}
			SteppingLoopClock::sleepUntil(deadline);
		}

		void release()
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_released = true;
			}
			m_changed.notify_all();
		}

	private:
		mutable std::mutex m_mutex;
		mutable std::condition_variable m_changed;
		mutable bool m_released = false;
	};

	/// A pose `dx` mm beside the flange at "ready", turned `deg` about the flange's x axis.
	Eigen::Isometry3d besideReady(const HandEyeRobotSide& robot, double dx, double deg)
	{
		Eigen::Isometry3d pose = *robot.flangePoseOf(pandaReadyJoints());
		pose.translation().x() += dx;
		return pose * Eigen::AngleAxisd(deg * M_PI / 180.0, Eigen::Vector3d::UnitX());
	}
}

TEST(HandEyeTestSupport, RobotSideReachesPosesAndReportsThePublishedFlange)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	HandEyeRobotSide robot(*panda);

	// Independent of our solver: the flange at "ready" has its z axis pointing down.
	const Eigen::Isometry3d ready = *robot.lastFlangePose();
	EXPECT_NEAR(ready.linear().col(2).z(), -1.0, 1e-9);

	const Eigen::Isometry3d target = besideReady(robot, 20.0, 5.0);
	EXPECT_TRUE(robot.moveToPose(target, true));
	const auto flange = robot.lastFlangePose();
	ASSERT_TRUE(flange);
	EXPECT_LT((flange->translation() - target.translation()).norm(), HandEyeRobotSide::kReachedMm);
	EXPECT_LT(angleDeg(*flange, target), HandEyeRobotSide::kReachedDeg);
	EXPECT_TRUE(flange->isApprox(*robot.flangePoseOf(panda->jointPositions()), 1e-12));
	// The arm model has no tool: the effector is the flange.
	EXPECT_TRUE(robot.lastEffectorPose()->isApprox(*flange, 1e-12));
	ASSERT_EQ(robot.moves().size(), 1u);
	EXPECT_TRUE(robot.moves()[0].captureMove);
	EXPECT_FALSE(panda->isMoving());

	Eigen::Isometry3d unreachable = ready;
	unreachable.translation().x() += 5000.0;
	EXPECT_FALSE(robot.moveToPose(unreachable, false));
	EXPECT_TRUE(robot.moves().back().unsolved);
}

TEST(HandEyeTestSupport, RobotSideStopsARunningMotionAndRefusesMovesUntilReset)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	HandEyeRobotSide robot(*panda);
	// Asked on the moving thread while the motion's loop is held after its first cycle: the
	// generator brakes and the motion ends long before the 40 mm are covered.
	const auto clock = std::make_shared<HeldSteppingClock>();
	panda->setLoopClock(clock);
	robot.setMotionStartedHook([&robot, clock](int) {
		robot.requestMotionStop();
		clock->release();
	});
	const Eigen::Isometry3d target = besideReady(robot, 40.0, 0.0);
	EXPECT_FALSE(robot.moveToPose(target, true));
	EXPECT_FALSE(panda->isMoving());
	EXPECT_GT((robot.lastFlangePose()->translation() - target.translation()).norm(), 30.0);

	robot.setMotionStartedHook(nullptr);
	EXPECT_FALSE(robot.moveToPose(target, true));
	EXPECT_TRUE(robot.moves().back().refusedAfterStop);
	robot.resetMotionStop();
	EXPECT_TRUE(robot.moveToPose(target, true));
}

TEST(HandEyeTestSupport, SyntheticCameraSeesTheMarkerThroughTheKnownTransforms)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	HandEyeRobotSide robot(*panda);
	const auto setup = SyntheticCameraTrackingStream::pandaSetup();
	SyntheticCameraTrackingStream camera(panda.get(), setup);
	EXPECT_FALSE(camera.lastMarkerPose()) << "nothing published before the stream runs";
	ASSERT_TRUE(camera.start());
	ASSERT_TRUE(robot.moveToPose(besideReady(robot, 10.0, 3.0), true));

	const auto flange = robot.lastFlangePose();
	const auto marker = camera.lastMarkerPose();
	ASSERT_TRUE(marker);
	// marker in camera = (world_T_flange · flange_T_camera)⁻¹ · world_T_marker, written out.
	const Eigen::Matrix4d expected =
		(flange->matrix() * setup.flange_T_camera.matrix()).inverse() * setup.world_T_marker.matrix();
	EXPECT_LT((marker->matrix() - expected).cwiseAbs().maxCoeff(), 1e-9);
	// The camera looks down at the marker below it.
	EXPECT_GT(marker->translation().z(), 400.0);
	const auto instrument = camera.instrumentSet().instrument(SyntheticCameraTrackingStream::MARKER_INSTRUMENT_ID);
	ASSERT_TRUE(instrument);
	EXPECT_EQ(instrument->matrix, marker->matrix());
}

TEST(HandEyeTestSupport, SeededNoiseRepeatsAndHasTheRequestedSize)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	auto setup = SyntheticCameraTrackingStream::pandaSetup();
	setup.translationNoiseMm = 1.0;
	setup.rotationNoiseRad = 0.01;
	setup.seed = 7;
	SyntheticCameraTrackingStream a(panda.get(), setup), b(panda.get(), setup);
	ASSERT_TRUE(a.start());
	ASSERT_TRUE(b.start());
	double sumSquares = 0.0;
	const int n = 200;
	Eigen::VectorXd q = pandaReadyJoints();
	for (int i = 0; i < n; ++i)
	{
		q[6] = M_PI / 4.0 + 1e-4 * (i + 1);
		panda->setJointPositions(q);
		ASSERT_TRUE(a.lastMarkerPose()->isApprox(*b.lastMarkerPose(), 0.0)) << i;
		const Eigen::Isometry3d clean = a.camera_T_marker(*a.lastFlangePose());
		sumSquares += (clean.inverse() * *a.lastMarkerPose()).translation().squaredNorm();
	}
	// Three components of deviation 1 mm: a mean square of about 3 mm².
	EXPECT_NEAR(sumSquares / n, 3.0, 0.6);
}

TEST(HandEyeTestSupport, CameraSideEncodesCapturesAndInjectsFaults)
{
	auto panda = makeReadyPanda();
	ASSERT_TRUE(panda);
	SyntheticCameraTrackingStream one(panda.get(), SyntheticCameraTrackingStream::pandaSetup());
	SyntheticCameraTrackingStream two(panda.get(), SyntheticCameraTrackingStream::pandaSetup());
	SyntheticCameraSide mono(&one), stereo(&one, &two);
	EXPECT_EQ(mono.captureMode(), HandEyeCalibrationPatternGenerator::DataCaptureMode::Mono);
	EXPECT_EQ(stereo.captureMode(), HandEyeCalibrationPatternGenerator::DataCaptureMode::Stereo);
	EXPECT_FALSE(mono.captureImages()) << "the stream has published nothing yet";

	ASSERT_TRUE(one.start());
	ASSERT_TRUE(two.start());
	panda->setJointPositions(pandaReadyJoints());
	Eigen::VectorXd q = pandaReadyJoints();
	q[6] += 0.01;
	panda->setJointPositions(q);
	ASSERT_TRUE(stereo.captureImages());
	ASSERT_TRUE(stereo.captureImages());
	for (int camera : {0, 1})
	{
		const auto image = stereo.trackedCameraImage(camera);
		ASSERT_TRUE(image);
		EXPECT_EQ(image->width(), 64);
		EXPECT_EQ(image->height(), 48);
		EXPECT_EQ(SyntheticCameraSide::captureNumberOf(*image), 2u);
		EXPECT_EQ(image->pixels()[4], camera);
		EXPECT_EQ(SyntheticCameraSide::captureNumberOf(*stereo.markerImage(camera)), 2u);
		EXPECT_TRUE(stereo.markerPose(camera));
	}
	EXPECT_NE(*stereo.trackedCameraImage(0), *stereo.trackedCameraImage(1));

	stereo.failNextCaptures(2);
	EXPECT_FALSE(stereo.captureImages());
	EXPECT_FALSE(stereo.captureImages());
	stereo.setMarkerVisible(1, false);
	EXPECT_TRUE(stereo.captureImages());
	EXPECT_TRUE(stereo.markerPose(0));
	EXPECT_FALSE(stereo.markerPose(1));
	EXPECT_EQ(stereo.captureCalls(), 5);
	EXPECT_EQ(SyntheticCameraSide::captureNumberOf(*stereo.trackedCameraImage(0)), 3u);
}
