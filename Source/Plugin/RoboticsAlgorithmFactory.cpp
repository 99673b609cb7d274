#include "Plugin/RoboticsAlgorithmFactory.h"

#include "Calibration/HandEyeCalibrationAlgorithm.h"
#include "Calibration/HandEyeEvaluationAlgorithm.h"
#include "Calibration/RelativeCalibrationAlgorithm.h"
#include "Franka/FrankaManagerAlgorithm.h"
#include "IO/GenericSocketTestingAlgorithm.h"
#include "MotionPlanning/RandomTrackingSequence.h"
#include "MotionPlanning/SE3Interpolator.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/TrackingStreamAlgorithms.h"

namespace Vantorel::Robotics
{
	RoboticsAlgorithmFactory::RoboticsAlgorithmFactory() : AlgorithmFactory(NAME)
	{
		// The order below is the order of the host's algorithm menus, and the identifiers are
		// what other code and saved workspaces open the algorithms by: change neither.
		registerAlgorithm<CreateRobotStreamAlgorithm>("CreateRobotStream", "Robotics;Create Robot Stream", 0);
		registerAlgorithm<ManageRobotStreamAlgorithm>("ManageRobotStream", "Robotics;Manage Robot Stream", 0);
		registerAlgorithm<CreateRobotTrackingStreamAlgorithm>("CreateRobotTrackingStream", "Robotics;Create Robot Tracking Stream", 0);
		registerAlgorithm<GenericSocketTestingAlgorithm>("RawSocketTesting", "IO;Raw Socket Testing", 0);
		// Full stops in the identifier: it is known as "Robotics.Vantorel.IO.KeyboardTrackingStream".
		registerAlgorithm<CreateKeyboardTrackingStreamAlgorithm>("Vantorel.IO.KeyboardTrackingStream", "IO;Keyboard Tracking Stream", 0);
		registerAlgorithm<LoadRobotModelAlgorithm>("LoadRobotModel", "Robotics;Load Robot Model", 0);
		// The identifier holds a space: it is known as "Robotics.Manage Franka".
		registerAlgorithm<FrankaManagerAlgorithm>("Manage Franka", "Robotics;Manage Franka", 0);
		registerAlgorithm<HandEyeCalibrationAlgorithm>("HandEyeCalibration", "Robotics;Hand-eye Calibration", 0);
		registerAlgorithm<HandEyeEvaluationAlgorithm>("HandEyeEvaluation", "Robotics;Hand-eye Evaluation", 0);
		registerAlgorithm<RelativeCalibrationAlgorithm>("RelativeCalibration", "Robotics;Relative Calibration Algorithm", 0);
		registerAlgorithm<CreateJoystickTrackingStreamAlgorithm>("JoystickStream", "IO;Joystick Tracking Stream", 0);
		registerAlgorithm<CreateRobotUSTrackingStreamAlgorithm>("CreateRobotUSTrackingStream", "Robotics;Create Robot US Tracking Stream", 0);
		registerAlgorithm<MotionPlanning::RandomTrackingSequence>("RandomTrackingSequence", "Robotics;Random TrackingSequence", 0);
		registerAlgorithm<MotionPlanning::SE3Interpolator>("TrackingSequenceInterpolator", "Robotics;TrackingSequence Interpolator", 0);
	}

	RoboticsAlgorithmFactory::~RoboticsAlgorithmFactory() = default;
}
