#include "Model/RobotTreeImpl.h"

#include "Model/RobotDescriptionChecks.h"

#include <Core/Log.h>

#include <urdf_parser/urdf_parser.h>

#include <stdexcept>

namespace Vantorel::Robotics
{
	RobotTreeImpl::RobotTreeImpl(const std::string& urdf, const std::string& srdf)
	{
		// The XML parsers recurse once per nesting level and the tree conversion once per link:
		// both are bounded before they run, as is the size of the texts.
		DescriptionChecks::checkSize(srdf.size(), "SRDF");
		DescriptionChecks::checkXmlDepth(srdf, "SRDF");
		m_urdf = DescriptionChecks::parseCheckedUrdf(urdf);
		auto srdfModel = std::make_shared<srdf::Model>();
		if (!srdfModel->initString(*m_urdf, srdf))
			throw std::runtime_error("Could not parse SRDF");
		DescriptionChecks::checkSrdf(*srdfModel);
		m_srdf = std::move(srdfModel);
	}

	RobotTreeImpl::~RobotTreeImpl() = default;

	RobotNameComparer RobotTreeImpl::createComparer(std::unordered_map<std::string, int> index)
	{
		// Shared so that copying a map (and with it its comparator) does not copy the index.
		auto shared = std::make_shared<const std::unordered_map<std::string, int>>(std::move(index));
		return [shared](const std::string& a, const std::string& b)
		{
			const auto ia = shared->find(a);
			if (ia != shared->end())
			{
				const auto ib = shared->find(b);
				if (ib != shared->end())
					return ia->second < ib->second;
			}
			return a < b;
		};
	}

	RobotNameComparer RobotTreeImpl::createComparer(std::vector<std::string> names)
	{
		std::unordered_map<std::string, int> index;
		index.reserve(names.size());
		for (std::size_t i = 0; i < names.size(); ++i)
			index.emplace(std::move(names[i]), static_cast<int>(i));
		return createComparer(std::move(index));
	}

	std::optional<srdf::Model::Group> RobotTreeImpl::getSrdfGroup(const std::string& name) const
	{
		for (const auto& group : m_srdf->getGroups())
		{
			if (group.name_ == name)
				return group;
		}
		VANTOREL_LOG(4, "", "This should never happen: SRDF groups and subgroups should be in sync.");
		return std::nullopt;
	}
}
