#include "Plugin/ManageRobotStreamAlgorithm.h"

#include "RobotStateStream.h"

namespace Vantorel::Robotics
{
	ManageRobotStreamAlgorithm::ManageRobotStreamAlgorithm(RobotStateStream* stream) : m_stream(stream) {}

	bool ManageRobotStreamAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		auto* stream = dynamic_cast<RobotStateStream*>(data.get(0));
		if (!stream)
			return false;
		if (algorithm)
			*algorithm = new ManageRobotStreamAlgorithm(stream);
		return true;
	}

	void ManageRobotStreamAlgorithm::compute()
	{
		// Nothing to compute: the panel does the work. A host that runs it must see success.
		setStatus(StatusSuccess);
	}
}
