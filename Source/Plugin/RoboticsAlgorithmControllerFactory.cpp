/*
 * Picks the panel for an algorithm by trying a fixed chain of dynamic casts and building the
 * controller of the first type that matches. Some types get a controller of the plug-in, others a
 * panel of the host or the generic DefaultAlgorithmController. Only the relative calibration needs
 * further set-up, because its generic panel is extended with a marker widget before it is
 * returned. An algorithm that matches no test ends at the final null.
 */
#include "Plugin/RoboticsAlgorithmControllerFactory.h"

#include "Calibration/HandEyeCalibrationAlgorithm.h"
#include "Calibration/HandEyeEvaluationAlgorithm.h"
#include "Calibration/RelativeCalibrationAlgorithm.h"
#include "Franka/FrankaManagerAlgorithm.h"
#include "Franka/FrankaManagerController.h"
#include "IO/GenericSocketTestingAlgorithm.h"
#include "IO/GenericSocketTestingController.h"
#include "IO/TeleroboticsAlgorithm.h"
#include "IO/TeleroboticsController.h"
#include "MotionPlanning/RandomTrackingSequence.h"
#include "MotionPlanning/SE3Interpolator.h"
#include "Plugin/CreateRobotStreamAlgorithm.h"
#include "Plugin/CreateRobotStreamController.h"
#include "Plugin/LoadRobotModelAlgorithm.h"
#include "Plugin/LoadRobotModelController.h"
#include "Plugin/ManageRobotStreamAlgorithm.h"
#include "Plugin/ManageRobotStreamController.h"
#include "Plugin/TrackingStreamAlgorithms.h"

#include <Gui/DefaultAlgorithmController.h>
#include <Gui/LiveHandEyeCalibrationController.h>
#include <Gui/LiveHandEyeEvaluationController.h>
#include <Gui/MarkerConfigurationWidget.h>
#include <Gui/StreamControllerBase.h>
#include <Lib/Algorithm.h>

namespace Vantorel::Robotics
{
	RoboticsAlgorithmControllerFactory::RoboticsAlgorithmControllerFactory() : AlgorithmControllerFactory(NAME) {}

	RoboticsAlgorithmControllerFactory::~RoboticsAlgorithmControllerFactory() = default;

	std::unique_ptr<AlgorithmController> RoboticsAlgorithmControllerFactory::create(Algorithm* algorithm) const
	{
		// A dynamic_cast of null yields null, so a null algorithm would fail every test below and
		// reach the same result; returning here only skips the chain.
		if (!algorithm)
			return nullptr;
		// Tested in this order, first match wins: a class derived from a later one must come
		// before it. The keyboard stream gets the host's stream panel (its key bindings are set
		// there); the other tracking-stream algorithms get no panel from this factory.
		if (auto* create = dynamic_cast<CreateRobotStreamAlgorithm*>(algorithm))
			return std::make_unique<CreateRobotStreamController>(create);
		// The cast serves purely as a type test here: the controller is given the base pointer,
		// unlike in the branch above, which passes the derived one on.
		if (dynamic_cast<ManageRobotStreamAlgorithm*>(algorithm))
			return std::make_unique<ManageRobotStreamController>(algorithm);
		if (dynamic_cast<LoadRobotModelAlgorithm*>(algorithm))
			return std::make_unique<LoadRobotModelController>(algorithm);
		if (auto* franka = dynamic_cast<FrankaManagerAlgorithm*>(algorithm))
			return std::make_unique<FrankaManagerController>(franka);
		// The host's own panels, on the host algorithms the plug-in's classes derive from.
		if (auto* calibration = dynamic_cast<HandEyeCalibrationAlgorithm*>(algorithm))
			return std::make_unique<Vantorel::LiveHandEyeCalibrationController>(calibration);
		if (auto* evaluation = dynamic_cast<HandEyeEvaluationAlgorithm*>(algorithm))
			return std::make_unique<Vantorel::LiveHandEyeEvaluationController>(evaluation);
		if (auto* relative = dynamic_cast<RelativeCalibrationAlgorithm*>(algorithm))
		{
			auto controller = std::make_unique<DefaultAlgorithmController>(algorithm, std::string(), false, false);
			// The widget edits the algorithm's own marker configuration, not a copy of it.
			auto* marker = new MarkerConfigurationWidget(nullptr);
			// Taking the address compiles only because markerConfig() returns a reference. The
			// widget works on that object directly, so the algorithm has to outlive the panel.
			marker->init(&relative->markerConfig());
			controller->setCustomWidget("markerConfiguration", marker);
			controller->setConfigureOnChanged(true);
			controller->setSplitCamelCase(true);
			// The variable keeps the concrete controller type up to this point because the setters
			// above are called on it; the return moves it into a unique_ptr to the base class.
			return controller;
		}
		if (dynamic_cast<GenericSocketTestingAlgorithm*>(algorithm))
			return std::make_unique<GenericSocketTestingController>(algorithm);
		if (auto* teleoperation = dynamic_cast<TeleroboticsAlgorithm*>(algorithm))
			return std::make_unique<TeleroboticsController>(teleoperation);
		// The alias stands for one exact instantiation,
		// CreateStreamIoAlgorithm<KeyboardTrackingStream, true, false>. The same template with
		// other flags would be an unrelated type and would not match here.
		if (auto* keyboard = dynamic_cast<CreateKeyboardTrackingStreamAlgorithm*>(algorithm))
			return std::make_unique<StreamControllerBase>(keyboard, true);
		if (dynamic_cast<MotionPlanning::RandomTrackingSequence*>(algorithm) || dynamic_cast<MotionPlanning::SE3Interpolator*>(algorithm))
			return std::make_unique<DefaultAlgorithmController>(algorithm, std::string(), false, false);
		// A valid algorithm can end here too: the joystick stream algorithm, for example, is
		// registered by the plug-in but named by no test above. Callers therefore cannot take null
		// to mean that the argument was null.
		return nullptr;
	}
}
