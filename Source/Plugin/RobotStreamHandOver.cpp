/*
 * Moves the stream into the data model first, then opens the management algorithm on it there.
 */
#include "Plugin/RobotStreamHandOver.h"

#include "RobotStateStream.h"

#include <Lib/ApplicationController.h>
#include <Lib/DataModel.h>
#include <Lib/FactoryRegistry.h>

#include <string>

namespace Vantorel::Robotics
{
	void handOverRobotStream(Vantorel::OwningDataList output, Vantorel::ApplicationController* application)
	{
		std::unique_ptr<RobotStateStream> stream = output.extractFirst<RobotStateStream>();
		if (!stream || !application)
			return;
		// Takes the raw pointer before the move below empties `stream`; the object itself lives on
		// in the data model.
		const Vantorel::DataList selection{stream.get()};
		application->dataModel().add(std::move(stream), std::string(), nullptr);
		if (auto management = Vantorel::FactoryRegistry::get().instantiateAlgorithm(MANAGE_ROBOT_STREAM_ALGORITHM_ID, selection))
			application->addAlgorithm(std::move(management), 0);
	}
}
