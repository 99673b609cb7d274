#include "Plugin/CustomModelFakeRobotControlStream.h"

#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/Properties.h>

#include <exception>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "CustomModelFakeRobotControlStream";
	}

	CustomModelFakeRobotControlStream::CustomModelFakeRobotControlStream(std::string robotType, const std::string& name)
		: FakeRobotControlStream(std::move(robotType), name)
	{
	}

	CustomModelFakeRobotControlStream::~CustomModelFakeRobotControlStream()
	{
		shutDown();
	}

	void CustomModelFakeRobotControlStream::configure(const Vantorel::Properties* properties)
	{
		// The base makes the instance before its own parameters are read; the description's
		// place must be known by then.
		for (Vantorel::ParameterBase* description : {static_cast<Vantorel::ParameterBase*>(&prefix), static_cast<Vantorel::ParameterBase*>(&urdf),
				 static_cast<Vantorel::ParameterBase*>(&srdf), static_cast<Vantorel::ParameterBase*>(&group)})
			description->configure(properties);
		FakeRobotControlStream::configure(properties);
	}

	void CustomModelFakeRobotControlStream::initRobotInstance()
	{
		std::unique_ptr<RobotModel> model;
		try
		{
			// Empty notable frames: the model chooses base, flange and effector itself.
			model = RobotModel::loadFromFiles(Vantorel::Filesystem::Path(prefix.value()).string(), Vantorel::Filesystem::Path(urdf.value()),
				Vantorel::Filesystem::Path(srdf.value()), group.value(), RobotModel::NotableFrames{});
		}
		catch (const std::exception& e)
		{
			// Thrown for a description that cannot be parsed; this runs inside configure and the
			// host's start, which must not be left by it.
			VANTOREL_LOG(4, kCategory, "Could not load the robot model: " << e.what());
			return;
		}
		if (!model)
			return; // the loader has logged why
		RobotStateStream::init(std::make_shared<RobotInstance>(std::shared_ptr<const RobotModel>(std::move(model))));
	}
}
