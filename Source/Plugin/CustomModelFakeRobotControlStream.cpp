#include "Plugin/CustomModelFakeRobotControlStream.h"

#include "Model/RobotModel.h"
#include "Model/RobotTree.h"
#include "RobotInstance.h"

#include <Core/Log.h>
#include <Core/Properties.h>

#include <srdfdom/model.h>
#include <urdf_model/model.h>

#include <exception>
#include <set>
#include <sstream>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "CustomModelFakeRobotControlStream";

		std::string joined(const std::set<std::string>& names)
		{
			std::ostringstream text;
			for (auto name = names.begin(); name != names.end(); ++name)
				text << (name == names.begin() ? "" : ", ") << *name;
			return text.str();
		}

		/// Why a loaded description cannot drive a robot, or nothing: a requested planning group
		/// the SRDF does not define, or links and joints that the SRDF names and the URDF lacks
		/// (the model leaves such groups out, and its frames would then be missing at run time).
		std::optional<std::string> descriptionProblem(const RobotModel& model, const std::string& requestedGroup)
		{
			const srdf::Model& srdf = *model.robotTreeRef()->getSrdf();
			const urdf::ModelInterface& urdf = *model.robotTreeRef()->getUrdf();
			std::set<std::string> links;
			std::set<std::string> joints;
			const auto needLink = [&](const std::string& name) {
				if (!urdf.getLink(name))
					links.insert(name);
			};
			bool groupDefined = requestedGroup.empty();
			for (const auto& group : srdf.getGroups())
			{
				groupDefined = groupDefined || group.name_ == requestedGroup;
				for (const auto& link : group.links_)
					needLink(link);
				for (const auto& [base, tip] : group.chains_)
				{
					needLink(base);
					needLink(tip);
				}
				for (const auto& joint : group.joints_)
					if (!urdf.getJoint(joint))
						joints.insert(joint);
			}
			for (const auto& effector : srdf.getEndEffectors())
				needLink(effector.parent_link_);
			if (!groupDefined)
				return "The SRDF defines no planning group \"" + requestedGroup + "\"";
			if (!links.empty())
				return "The SRDF names links that the URDF does not have: " + joined(links);
			if (!joints.empty())
				return "The SRDF names joints that the URDF does not have: " + joined(joints);
			return std::nullopt;
		}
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
		if (const auto problem = descriptionProblem(*model, group.value()))
		{
			// Without an instance the stream cannot start, and the load fails with this reason.
			VANTOREL_LOG(4, kCategory, "Could not load the robot model: " << *problem);
			return;
		}
		RobotStateStream::init(std::make_shared<RobotInstance>(std::shared_ptr<const RobotModel>(std::move(model))));
	}
}
