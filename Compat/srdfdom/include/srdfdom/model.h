#pragma once
// The semantic description of a robot (SRDF): planning groups, their named joint
// configurations, end effectors and passive joints.
//
// The reader checks the document's structure only. Names that the URDF does not know are
// kept (with a console_bridge warning): deciding what can be built from them is the caller's
// job. Entries that lack a required attribute or hold unreadable numbers are dropped with a
// console_bridge error. Not thread-safe while being initialised; read-only use afterwards
// may be concurrent.

#include <urdf_model/model.h>

#include <tinyxml2.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace srdf
{
	class Model
	{
	public:
		/// A planning group: a set of links, the parent links of some joints, chains
		/// (base link, tip link) and other groups, each list in document order.
		struct Group
		{
			std::string name_;
			std::vector<std::string> joints_;
			std::vector<std::string> links_;
			std::vector<std::pair<std::string, std::string>> chains_;
			std::vector<std::string> subgroups_;
		};

		/// A named configuration of a group: joint name to its values (one per degree of
		/// freedom, in the units the SRDF gives them).
		struct GroupState
		{
			std::string name_;
			std::string group_;
			std::map<std::string, std::vector<double>> joint_values_;
		};

		/// An end effector: the group that makes it up (component_group_), the link it is
		/// attached to and, optionally, the group that link belongs to.
		struct EndEffector
		{
			std::string name_;
			std::string parent_link_;
			std::string parent_group_;
			std::string component_group_;
		};

		/// A joint that is not actuated.
		struct PassiveJoint
		{
			std::string name_;
		};

		Model() = default;

		/// Reads an SRDF text. False on malformed XML or when the root is not <robot>; the
		/// model is then empty.
		bool initString(const urdf::ModelInterface& urdfModel, const std::string& xmlString);
		/// Reads a parsed document; same rules as initString.
		bool initXml(const urdf::ModelInterface& urdfModel, tinyxml2::XMLDocument* xml);
		/// Reads a <robot> element; false when the element is null or not <robot>.
		bool initXml(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml);

		/// The robot's name as the SRDF gives it.
		const std::string& getName() const { return m_name; }
		const std::vector<Group>& getGroups() const { return m_groups; }
		const std::vector<GroupState>& getGroupStates() const { return m_groupStates; }
		const std::vector<EndEffector>& getEndEffectors() const { return m_endEffectors; }
		const std::vector<PassiveJoint>& getPassiveJoints() const { return m_passiveJoints; }

		void clear();

	private:
		void loadGroups(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml);
		void loadGroupStates(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml);
		void loadEndEffectors(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml);
		void loadPassiveJoints(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml);

		std::string m_name;
		std::vector<Group> m_groups;
		std::vector<GroupState> m_groupStates;
		std::vector<EndEffector> m_endEffectors;
		std::vector<PassiveJoint> m_passiveJoints;
	};

	typedef std::shared_ptr<Model> ModelSharedPtr;
	typedef std::shared_ptr<const Model> ModelConstSharedPtr;
}
