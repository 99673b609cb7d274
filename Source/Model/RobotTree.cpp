/*
 * Answers questions about a robot by passing them to the RobotTreeKDL made in the constructor,
 * which does the parsing and building. Segment, joint and group queries go through the maps that
 * object holds, whereas a chain is built anew on each request. No other state is kept here, so the
 * answers depend only on the two texts.
 */
#include "Model/RobotTree.h"

#include "Model/RobotTreeKDL.h"

#include <stdexcept>

namespace Vantorel::Robotics
{
	RobotTree::RobotTree(const std::string& urdf, const std::string& srdf) : m_impl(std::make_unique<RobotTreeKDL>(urdf, srdf))
	{
	}

	RobotTree::~RobotTree() = default;

	std::optional<std::shared_ptr<const RobotChain>> RobotTree::getChain(const std::string& base, const std::string& tip) const
	{
		return m_impl->getChain({base, tip});
	}

	// Asks for the chain again by its two end names and discards the result, so a chain that is
	// not valid also logs an error.
	bool RobotTree::isChainValid(const std::shared_ptr<const RobotChain>& chain) const
	{
		if (!chain)
			return false;
		return m_impl->getChain(chain->boundsNames()).has_value();
	}

	const RobotSegmentMap* RobotTree::segments() const
	{
		return m_impl->getSegments();
	}

	std::optional<std::shared_ptr<const RobotSegment>> RobotTree::segment(const std::string& name) const
	{
		return segments()->item(name);
	}

	unsigned int RobotTree::numSegments() const
	{
		return static_cast<unsigned int>(segments()->size());
	}

	unsigned int RobotTree::numJoints(bool activeOnly) const
	{
		return static_cast<unsigned int>(segments()->joints(activeOnly).size());
	}

	std::vector<std::shared_ptr<const RobotSegment>> RobotTree::leafs() const
	{
		return segments()->leafs();
	}

	std::shared_ptr<const RobotSegment> RobotTree::root(bool firstLinkByName) const
	{
		const urdf::ModelInterface* model = getUrdf();
		std::string name;
		if (firstLinkByName)
		{
			if (model->links_.empty())
				throw std::out_of_range("The URDF model holds no link");
			// The links sit in a map sorted by name: with links "world" and "arm" this picks
			// "arm", even when "world" is the root link.
			name = model->links_.begin()->first;
		}
		else
		{
			const auto rootLink = model->getRoot();
			if (!rootLink)
				return nullptr;
			name = rootLink->name;
		}
		return segment(name).value_or(nullptr);
	}

	const RobotGroupMap* RobotTree::groups() const
	{
		return m_impl->getGroups();
	}

	std::optional<std::shared_ptr<const RobotGroup>> RobotTree::group(const std::string& name) const
	{
		return groups()->item(name);
	}

	const urdf::ModelInterface* RobotTree::getUrdf() const
	{
		return m_impl->urdf();
	}

	const srdf::Model* RobotTree::getSrdf() const
	{
		return m_impl->srdf();
	}

	KDL::Tree* RobotTree::tree() const
	{
		// The constructor makes nothing but a RobotTreeKDL.
		return static_cast<const RobotTreeKDL*>(m_impl.get())->tree();
	}
}
