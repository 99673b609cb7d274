/*
 * Turns an SRDF document into the model's lists in one pass per kind of entry. Text goes through
 * the parser to the document overload and from there to the element overload, which clears the
 * model and runs the four loaders. Each loader builds an entry in a local variable and appends it
 * only once it is complete, so a bad entry is dropped whole while its siblings still load and the
 * call still returns true. The URDF is consulted only for warnings. All text is copied into
 * strings, so the model does not depend on the document afterwards.
 */
#include "srdfdom/model.h"

#include <console_bridge/console.h>

#include <locale>
#include <sstream>

namespace srdf
{
	namespace
	{
		// Attribute text, or null when the attribute is missing or empty.
		const char* requiredAttribute(const tinyxml2::XMLElement* element, const char* attribute)
		{
			// The returned pointer belongs to the XML document, so callers copy it into a string
			// before the document goes away.
			const char* value = element->Attribute(attribute);
			return value && *value ? value : nullptr;
		}

		bool hasLink(const urdf::ModelInterface& urdfModel, const std::string& name)
		{
			return urdfModel.links_.count(name) > 0;
		}

		bool hasJoint(const urdf::ModelInterface& urdfModel, const std::string& name)
		{
			return urdfModel.joints_.count(name) > 0;
		}

		void warnUnknownLink(const urdf::ModelInterface& urdfModel, const std::string& name, const std::string& where)
		{
			// This only logs; the caller stores the name either way.
			if (!hasLink(urdfModel, name))
				CONSOLE_BRIDGE_logWarn("Link '%s' named in %s is not in the URDF", name.c_str(), where.c_str());
		}

		void warnUnknownJoint(const urdf::ModelInterface& urdfModel, const std::string& name, const std::string& where)
		{
			if (!hasJoint(urdfModel, name))
				CONSOLE_BRIDGE_logWarn("Joint '%s' named in %s is not in the URDF", name.c_str(), where.c_str());
		}

		// Whitespace-separated numbers in the C locale, so that a user's locale cannot turn
		// "0.5" into 0 or 5. Empty, or anything that is not a number, is a failure.
		bool parseValues(const char* text, std::vector<double>& values)
		{
			std::istringstream stream(text);
			stream.imbue(std::locale::classic());
			values.clear();
			double value;
			// The loop ends on the first failed read. With "0.5 1.2" that happens at the end of
			// the text, so eof is set and two values are accepted; with "0.5 abc" it stops at the
			// "a" before the end, eof is not set and the whole text is refused.
			while (stream >> value)
				values.push_back(value);
			return stream.eof() && !values.empty();
		}

		// Fills one group from its element; false when a member lacks its name.
		bool readGroup(const urdf::ModelInterface& urdfModel, const tinyxml2::XMLElement* groupXml, Model::Group& group)
		{
			const std::string where = "group '" + group.name_ + "'";
			// Children of the three lists are taken in document order, and elements of other kinds
			// are skipped without a message.
			for (const tinyxml2::XMLElement* child = groupXml->FirstChildElement(); child; child = child->NextSiblingElement())
			{
				const std::string kind = child->Name();
				if (kind == "link" || kind == "joint" || kind == "group")
				{
					const char* name = requiredAttribute(child, "name");
					if (!name)
					{
						CONSOLE_BRIDGE_logError("A %s of %s has no name", kind.c_str(), where.c_str());
						// The group may already hold earlier members here, so the caller must
						// discard it on false.
						return false;
					}
					if (kind == "link")
					{
						warnUnknownLink(urdfModel, name, where);
						group.links_.emplace_back(name);
					}
					else if (kind == "joint")
					{
						warnUnknownJoint(urdfModel, name, where);
						group.joints_.emplace_back(name);
					}
					else
						group.subgroups_.emplace_back(name);
				}
				else if (kind == "chain")
				{
					const char* base = requiredAttribute(child, "base_link");
					const char* tip = requiredAttribute(child, "tip_link");
					if (!base || !tip)
					{
						CONSOLE_BRIDGE_logError("A chain of %s lacks its base_link or tip_link", where.c_str());
						return false;
					}
					warnUnknownLink(urdfModel, base, where);
					warnUnknownLink(urdfModel, tip, where);
					group.chains_.emplace_back(base, tip);
				}
			}
			return true;
		}
	}

	bool Model::initString(const urdf::ModelInterface& urdfModel, const std::string& xmlString)
	{
		tinyxml2::XMLDocument document;
		if (document.Parse(xmlString.c_str(), xmlString.size()) != tinyxml2::XML_SUCCESS)
		{
			// The element overload, which normally does the clearing, is not reached on this path,
			// so results of an earlier call have to be removed here.
			clear();
			CONSOLE_BRIDGE_logError("Could not parse the SRDF XML document: %s", document.ErrorStr());
			return false;
		}
		return initXml(urdfModel, &document);
	}

	bool Model::initXml(const urdf::ModelInterface& urdfModel, tinyxml2::XMLDocument* xml)
	{
		if (!xml || xml->Error())
		{
			clear();
			CONSOLE_BRIDGE_logError("Could not parse the SRDF XML document");
			return false;
		}
		// A document without a root element passes null on, which the element overload rejects.
		return initXml(urdfModel, xml->RootElement());
	}

	bool Model::initXml(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml)
	{
		// Clearing before the check keeps a repeated call from appending to old entries and leaves
		// the model empty on failure.
		clear();
		if (!robotXml || std::string(robotXml->Name()) != "robot")
		{
			CONSOLE_BRIDGE_logError("Could not find the 'robot' element in the SRDF");
			return false;
		}
		if (const char* name = robotXml->Attribute("name"))
			m_name = name;
		else
			CONSOLE_BRIDGE_logWarn("The SRDF's robot element has no name");
		// A name mismatch is only a warning, and the comparison is skipped when either side has no
		// name.
		if (!urdfModel.getName().empty() && !m_name.empty() && m_name != urdfModel.getName())
			CONSOLE_BRIDGE_logWarn("The SRDF describes the robot '%s', the URDF the robot '%s'", m_name.c_str(), urdfModel.getName().c_str());

		// No loader reads what another has stored, so a group named by a state or an end effector
		// is not checked against the loaded groups.
		loadGroups(urdfModel, robotXml);
		loadGroupStates(urdfModel, robotXml);
		loadEndEffectors(urdfModel, robotXml);
		loadPassiveJoints(urdfModel, robotXml);
		return true;
	}

	void Model::clear()
	{
		m_name.clear();
		m_groups.clear();
		m_groupStates.clear();
		m_endEffectors.clear();
		m_passiveJoints.clear();
	}

	void Model::loadGroups(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml)
	{
		for (tinyxml2::XMLElement* groupXml = robotXml->FirstChildElement("group"); groupXml; groupXml = groupXml->NextSiblingElement("group"))
		{
			const char* name = requiredAttribute(groupXml, "name");
			if (!name)
			{
				CONSOLE_BRIDGE_logError("A group of the SRDF has no name");
				continue;
			}
			Group group;
			group.name_ = name;
			// The group is moved into the list only after all its members were read; a group
			// without members is valid and kept.
			if (readGroup(urdfModel, groupXml, group))
				m_groups.push_back(std::move(group));
		}
	}

	void Model::loadGroupStates(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml)
	{
		for (tinyxml2::XMLElement* stateXml = robotXml->FirstChildElement("group_state"); stateXml; stateXml = stateXml->NextSiblingElement("group_state"))
		{
			const char* name = requiredAttribute(stateXml, "name");
			const char* group = requiredAttribute(stateXml, "group");
			if (!name || !group)
			{
				CONSOLE_BRIDGE_logError("A group_state of the SRDF lacks its name or group");
				continue;
			}
			GroupState state;
			state.name_ = name;
			state.group_ = group;
			const std::string where = "group_state '" + state.name_ + "'";
			bool valid = true;
			// One bad joint discards the whole state, so that no caller gets a configuration with
			// some joints silently left out. A state without joints is kept with an empty map.
			for (tinyxml2::XMLElement* jointXml = stateXml->FirstChildElement("joint"); jointXml && valid; jointXml = jointXml->NextSiblingElement("joint"))
			{
				const char* jointName = requiredAttribute(jointXml, "name");
				// The plain lookup is enough here because parseValues refuses an empty text as
				// well.
				const char* value = jointXml->Attribute("value");
				std::vector<double> values;
				if (!jointName || !value || !parseValues(value, values))
				{
					CONSOLE_BRIDGE_logError("A joint of %s lacks its name or a numeric value", where.c_str());
					valid = false;
					break;
				}
				warnUnknownJoint(urdfModel, jointName, where);
				// Assigning through the map means that a joint listed twice keeps the values of
				// its last entry.
				state.joint_values_[jointName] = std::move(values);
			}
			if (valid)
				m_groupStates.push_back(std::move(state));
		}
	}

	void Model::loadEndEffectors(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml)
	{
		for (tinyxml2::XMLElement* effectorXml = robotXml->FirstChildElement("end_effector"); effectorXml; effectorXml = effectorXml->NextSiblingElement("end_effector"))
		{
			const char* name = requiredAttribute(effectorXml, "name");
			const char* parentLink = requiredAttribute(effectorXml, "parent_link");
			const char* group = requiredAttribute(effectorXml, "group");
			if (!name || !parentLink || !group)
			{
				CONSOLE_BRIDGE_logError("An end_effector of the SRDF lacks its name, parent_link or group");
				continue;
			}
			EndEffector effector;
			effector.name_ = name;
			effector.parent_link_ = parentLink;
			effector.component_group_ = group;
			// This attribute is optional; a missing one and an empty one both leave parent_group_
			// empty.
			if (const char* parentGroup = effectorXml->Attribute("parent_group"))
				effector.parent_group_ = parentGroup;
			// Only the parent link is compared with the URDF, as the two group names refer to the
			// SRDF itself.
			warnUnknownLink(urdfModel, effector.parent_link_, "end_effector '" + effector.name_ + "'");
			m_endEffectors.push_back(std::move(effector));
		}
	}

	void Model::loadPassiveJoints(const urdf::ModelInterface& urdfModel, tinyxml2::XMLElement* robotXml)
	{
		for (tinyxml2::XMLElement* jointXml = robotXml->FirstChildElement("passive_joint"); jointXml; jointXml = jointXml->NextSiblingElement("passive_joint"))
		{
			const char* name = requiredAttribute(jointXml, "name");
			if (!name)
			{
				CONSOLE_BRIDGE_logError("A passive_joint of the SRDF has no name");
				continue;
			}
			warnUnknownJoint(urdfModel, name, "passive_joint");
			// Repeated names are not merged, so a joint declared twice appears twice in the list.
			m_passiveJoints.push_back({name});
		}
	}
}
