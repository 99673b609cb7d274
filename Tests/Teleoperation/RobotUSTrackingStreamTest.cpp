// The ultrasound-probe stream on the simulated Panda: one instrument, the effector pose turned a
// quarter about x, and the calibration it carries.

#include "IO/RobotUSTrackingStream.h"

#include "Franka/FakeFrankaControlStream.h"
#include <Support/Robotics/SimulatedPanda.h>
#include "RobotInstance.h"
#include "RobotState.h"

#include <Lib/DataList.h>
#include <Lib/InstrumentCalibrationDataComponent.h>
#include <Stream/TrackingStreamData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

using namespace Vantorel::Robotics;

namespace
{
	// Keeps the instrument list of every tracking record the stream emits, in order of arrival, so
	// `records.back()` is the newest.
	struct Published : Vantorel::SignalReceiver
	{
		explicit Published(Vantorel::TrackingStream& stream)
		{
			stream.signalStreamData.connect(this, [this](const std::shared_ptr<const Vantorel::StreamData>& data) {
				// The cast yields null for a null pointer or another kind of stream data, and such
				// records are skipped.
				if (const auto* tracking = dynamic_cast<const Vantorel::TrackingStreamData*>(data.get()))
					records.push_back(tracking->instruments());
			});
		}
		std::vector<std::vector<Vantorel::TrackingInstrument>> records;
	};
}

TEST(RobotUSTrackingStream, OneProbeInstrumentAtTheEffectorTurnedAQuarterAboutX)
{
	const Eigen::Matrix3d quarter = Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
	// The rotation gets a tolerance because cos(pi/2) is not exactly zero in floating point; the
	// translation must be exactly zero.
	EXPECT_TRUE(RobotUSTrackingStream::computeOffset().linear().isApprox(quarter, 1e-15));
	EXPECT_TRUE(RobotUSTrackingStream::computeOffset().translation().isZero(0.0));

	Vantorel::Testing::SimulatedPanda robot;
	ASSERT_TRUE(robot.init());
	RobotUSTrackingStream stream(&robot, "Robot US Tracking Stream");
	Published published(stream);
	ASSERT_TRUE(stream.open());
	ASSERT_TRUE(stream.start());
	const auto instruments = stream.instruments();
	ASSERT_EQ(instruments.size(), 1u);
	EXPECT_EQ(instruments[0].id.identifier, "usc");
	EXPECT_EQ(instruments[0].id.name, "uscenter");
	EXPECT_TRUE(stream.components().empty()) << "built from a pointer: no calibration";

	// Put the world where the effector is: the probe is then exactly the offset.
	auto instance = std::const_pointer_cast<RobotInstance>(robot.robotInstance());
	// Read before the base is moved, so that the same joint values can be set again below.
	const Eigen::VectorXd q = robot.jointPositions();
	const Eigen::Isometry3d base_T_effector = *instance->forwardKinematics(q)->base_T_effector;
	// The effector's world pose is world_T_base * base_T_effector, here the inverse times the pose
	// itself, which is the identity.
	instance->set_world_T_base(base_T_effector.inverse());
	// The joints keep their values; setting them again makes the stream emit a record with the new
	// base. It is read without waiting, so it must arrive before this call returns.
	robot.setJointPositions(q);
	ASSERT_FALSE(published.records.empty());
	const Eigen::Matrix4d atIdentity = published.records.back().at(0).matrix;
	EXPECT_TRUE(atIdentity.isApprox(RobotUSTrackingStream::computeOffset().matrix(), 1e-12)) << atIdentity;
	EXPECT_EQ(published.records.back().at(0).quality, 1.0);

	// Multiplied from the left, the shift is along the world axes: the effector lands at (10, 20,
	// 30) unrotated, and the offset adds only its quarter turn.
	instance->set_world_T_base(Eigen::Translation3d(10.0, 20.0, 30.0) * base_T_effector.inverse());
	robot.setJointPositions(q);
	const Eigen::Matrix4d shifted = published.records.back().at(0).matrix;
	// Rotation and translation are compared apart because `isApprox` is relative to the norm: a
	// translation of length 37.4 would loosen the check on the rotation.
	const Eigen::Matrix3d shiftedRotation = shifted.topLeftCorner<3, 3>();
	const Eigen::Vector3d shiftedTranslation = shifted.topRightCorner<3, 1>();
	EXPECT_TRUE(shiftedRotation.isApprox(RobotUSTrackingStream::computeOffset().linear(), 1e-12));
	EXPECT_TRUE(shiftedTranslation.isApprox(Eigen::Vector3d(10.0, 20.0, 30.0), 1e-9)) << shiftedTranslation.transpose();
	stream.close();
}

TEST(RobotUSTrackingStream, FromADataListItCarriesTheIdentityCalibration)
{
	Vantorel::Testing::SimulatedPanda robot;
	ASSERT_TRUE(robot.init());
	Vantorel::DataList data;
	data.add(&robot);
	EXPECT_TRUE(RobotUSTrackingStream::isCompatible(data));
	RobotUSTrackingStream stream(data, "Robot US Tracking Stream");
	const auto* calibration = stream.components().dataComponent<Vantorel::InstrumentCalibrationDataComponent>();
	ASSERT_NE(calibration, nullptr);
	ASSERT_EQ(calibration->calibrations().size(), 1u);
	// The key ends in "uscenter", the instrument name checked in the test above.
	const auto identity = calibration->calibration("*-uscenter");
	ASSERT_TRUE(identity);
	// Compared exactly, without a tolerance.
	EXPECT_EQ(identity->matrix, Eigen::Matrix4d::Identity());
	EXPECT_EQ(identity->error, 0.0);
}
