#pragma once
// The parsed URDF/SRDF pair behind a RobotTree and the queries every implementation answers.

#include "Model/RobotChain.h"
#include "Model/RobotGroup.h"
#include "Model/RobotItemMap.h"
#include "Model/RobotSegmentMap.h"

#include <srdfdom/model.h>
#include <urdf_model/model.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantorel::Robotics
{
	/// Parses a URDF text and an SRDF text and keeps both models; the concrete tree builds
	/// the description items from them. Copies share the parsed models. Built on one
	/// thread, read-only afterwards.
	class RobotTreeImpl
	{
	public:
		/// Throws std::runtime_error "Could not parse URDF" or "Could not parse SRDF", or with the
		/// reason why the description is refused before or after parsing (DescriptionChecks).
		RobotTreeImpl(const std::string& urdf, const std::string& srdf);
		RobotTreeImpl(const RobotTreeImpl&) = default;
		RobotTreeImpl(RobotTreeImpl&&) = default;
		RobotTreeImpl& operator=(const RobotTreeImpl&) = default;
		RobotTreeImpl& operator=(RobotTreeImpl&&) = default;
		virtual ~RobotTreeImpl();

		/// The chain from base to tip (base segment first), or empty when the tree has none.
		virtual std::optional<std::shared_ptr<const RobotChain>> getChain(const std::pair<std::string, std::string>& bounds) const = 0;
		/// Every segment, root included, in depth-first pre-order.
		virtual const RobotSegmentMap* getSegments() const = 0;
		/// Every SRDF group that could be built, in SRDF order.
		virtual const RobotGroupMap* getGroups() const = 0;

		const urdf::ModelInterface* urdf() const { return m_urdf.get(); }
		const srdf::Model* srdf() const { return m_srdf.get(); }

		/// Orders names by their index in the map; names outside it fall back to string
		/// order (mixing the two gives no consistent order, so a map built with it must hold
		/// only listed names). Names of equal index are one key.
		static RobotNameComparer createComparer(std::unordered_map<std::string, int> index);
		/// Orders names by their position in the list; a repeated name keeps its first position.
		static RobotNameComparer createComparer(std::vector<std::string> names);

	protected:
		/// A copy of the first SRDF group of that name; empty (and an error logged) when none.
		std::optional<srdf::Model::Group> getSrdfGroup(const std::string& name) const;

	private:
		std::shared_ptr<urdf::ModelInterface> m_urdf;
		std::shared_ptr<srdf::Model> m_srdf;
	};
}
