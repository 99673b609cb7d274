#pragma once
// Algorithms and an application for the widget tests.

#include <Core/Parameter.h>
#include <Core/Properties.h>
#include <Lib/Algorithm.h>
#include <Lib/ApplicationController.h>
#include <Lib/Data.h>
#include <Lib/DataModel.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vantorel::Testing
{
	enum class MotionMode : int
	{
		Slow = 0,
		Fast = 1,
		Precise = 2
	};

	/// A bool, a double, a string and an enumeration; compute makes a data object named after
	/// "robotName", or throws when "robotName" is "throw".
	class FourParameterAlgorithm : public Algorithm
	{
	public:
		FourParameterAlgorithm()
		{
			mode.setType(PropertiesDetail::Enumeration);
			mode.setAttribute("values", "Slow, Fast, Precise");
		}

		void compute() override
		{
			setStatus(StatusFailure);
			++computeCount;
			if (robotName.value() == "throw")
				throw std::runtime_error("robot unreachable");
			m_output = std::make_unique<Data>(robotName.value());
			setStatus(StatusSuccess);
		}
		OwningDataList takeOutput() override { return OwningDataList(std::move(m_output)); }

		Parameter<bool> enabled{"enabled", true, this};
		Parameter<double> maxVelocity{"maxVelocity", 0.25, this};
		Parameter<std::string> robotName{"robotName", "Panda", this};
		Parameter<MotionMode> mode{"mode", MotionMode::Fast, this};
		int computeCount = 0;

	private:
		std::unique_ptr<Data> m_output;
	};

	/// An algorithm whose configuration carries a child set besides its parameters, the way
	/// stream-creation algorithms keep their stream properties.
	class GroupedAlgorithm : public Algorithm
	{
	public:
		GroupedAlgorithm()
		{
			streamProperties.setParam("ip", std::string("sim-panda-a"));
			streamProperties.setParamAttribute("ip", "label", "Robot IP address");
			streamProperties.setParam("port", 1337);
		}
		void compute() override { setStatus(StatusSuccess); }
		void configuration(Properties* properties) const override
		{
			Algorithm::configuration(properties);
			if (properties)
				properties->addSubProperties(streamProperties)->setName("Stream Properties");
		}
		void configure(const Properties* properties) override
		{
			Algorithm::configure(properties);
			++configureCount;
			if (const Properties* group = properties ? properties->subProperties("Stream Properties") : nullptr)
				streamProperties = *group;
		}

		Parameter<int> count{"count", 3, this};
		Properties streamProperties{"Stream Properties"};
		int configureCount = 0;
	};

	/// Records what controllers ask of the application.
	class RecordingApplication : public ApplicationController
	{
	public:
		DataModel& dataModel() override { return model; }
		Algorithm* addAlgorithm(std::unique_ptr<Algorithm> algorithm, int) override
		{
			added.push_back(std::move(algorithm));
			return added.back().get();
		}
		void closeAlgorithm(Algorithm* algorithm) override { closed.push_back(algorithm); }

		DataModel model;
		std::vector<std::unique_ptr<Algorithm>> added;
		std::vector<Algorithm*> closed;
	};
}
