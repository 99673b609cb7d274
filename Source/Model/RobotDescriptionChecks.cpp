#include "Model/RobotDescriptionChecks.h"

#include <Eigen/Eigenvalues>

#include <tinyxml2.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <locale>
#include <set>
#include <unordered_map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Vantorel::Robotics::DescriptionChecks
{
	namespace
	{
		[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

		bool startsAt(const std::string& text, std::size_t at, const char* token)
		{
			return text.compare(at, std::strlen(token), token) == 0;
		}

		/// The position just past `token` at or after `from`, or npos.
		std::size_t pastToken(const std::string& text, std::size_t from, const char* token)
		{
			const std::size_t found = text.find(token, from);
			return found == std::string::npos ? found : found + std::strlen(token);
		}

		/// The position of the '>' that ends the tag opened at `from`, skipping quoted
		/// attribute values, or npos.
		std::size_t tagEnd(const std::string& text, std::size_t from)
		{
			char quote = 0;
			for (std::size_t i = from; i < text.size(); ++i)
			{
				const char c = text[i];
				if (quote)
				{
					if (c == quote)
						quote = 0;
				}
				else if (c == '"' || c == '\'')
					quote = c;
				else if (c == '>')
					return i;
			}
			return std::string::npos;
		}

		/// The position just past the first '>' at or after `from`, or npos.
		std::size_t pastFirstGreater(const std::string& text, std::size_t from)
		{
			const std::size_t found = text.find('>', from);
			return found == std::string::npos ? found : found + 1;
		}

		bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

		/// Letters as the URDF reader takes them: ASCII letters and every byte from 127 up.
		bool isNameStart(char c)
		{
			const auto u = static_cast<unsigned char>(c);
			return u >= 127 || std::isalpha(u) || c == '_';
		}

		bool isNameChar(char c)
		{
			const auto u = static_cast<unsigned char>(c);
			return u >= 127 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
		}

		bool startsAtIgnoringCase(const std::string& text, std::size_t at, const char* token)
		{
			const std::size_t n = std::strlen(token);
			if (text.size() - std::min(at, text.size()) < n)
				return false;
			for (std::size_t k = 0; k < n; ++k)
			{
				if (std::tolower(static_cast<unsigned char>(text[at + k])) != std::tolower(static_cast<unsigned char>(token[k])))
					return false;
			}
			return true;
		}

		/// How the URDF reader decodes the text: byte by byte until an XML declaration or a
		/// byte-order mark says UTF-8, after which a lead byte takes its continuation bytes
		/// along whatever they are.
		enum class Encoding
		{
			Unknown,
			Utf8,
			Other
		};

		/// Ends an XML declaration "<?xml" at `from` and reads its encoding. The URDF reader ends
		/// a declaration at a '>' that lies outside the values it reads, and reads the values
		/// only of some names, so a '>' or a quote in the wrong place moves its end away from
		/// the first '>'. A declaration that is not a plain list of name="value" pairs ending in
		/// "?>", with values free of quotes, '=' and '&', is refused; for those the first '>'
		/// is the end for the reader too.
		std::size_t xmlDeclarationEnd(const std::string& text, std::size_t from, const std::string& kind, std::string& encoding)
		{
			const std::size_t end = text.find('>', from);
			const auto unreadable = [&]() {
				refuse("The " + kind + " has an XML declaration that is not a list of name=\"value\" pairs ending in ?>");
			};
			if (end == std::string::npos || text[end - 1] != '?')
				unreadable();
			std::size_t i = from + 5;
			while (i < end - 1 && isNameChar(text[i]))
				++i;
			while (true)
			{
				const std::size_t beforeSpace = i;
				while (i < end - 1 && isSpace(text[i]))
					++i;
				if (i == end - 1)
					return end + 1;
				if (i == beforeSpace || !isNameStart(text[i]))
					unreadable();
				const std::size_t nameStart = i;
				while (i < end - 1 && isNameChar(text[i]))
					++i;
				const bool isEncoding = startsAtIgnoringCase(text, nameStart, "encoding");
				while (i < end - 1 && isSpace(text[i]))
					++i;
				if (text[i] != '=')
					unreadable();
				++i;
				while (i < end - 1 && isSpace(text[i]))
					++i;
				const char quote = text[i];
				if (quote != '"' && quote != '\'')
					unreadable();
				const std::size_t valueStart = ++i;
				while (i < end - 1 && text[i] != '"' && text[i] != '\'' && text[i] != '=' && text[i] != '&' && text[i] != '<')
					++i;
				if (text[i] != quote)
					unreadable();
				if (isEncoding)
					encoding = text.substr(valueStart, i - valueStart);
				++i;
			}
		}

		/// The byte at which a UTF-8 lead byte is followed by fewer continuation bytes than it
		/// announces, or npos. The URDF reader would take the ASCII byte after such a lead
		/// byte (a quote, a '<') into the character and read on past it.
		std::size_t brokenUtf8(const std::string& text)
		{
			for (std::size_t i = 0; i < text.size(); ++i)
			{
				const auto lead = static_cast<unsigned char>(text[i]);
				const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
				for (std::size_t k = 1; k < length; ++k)
				{
					if (i + k >= text.size() || static_cast<unsigned char>(text[i + k]) < 0x80)
						return i;
				}
			}
			return std::string::npos;
		}

		bool finite(const urdf::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

		std::string text(const urdf::Vector3& v)
		{
			std::ostringstream out;
			out << "(" << v.x << " " << v.y << " " << v.z << ")";
			return out.str();
		}

		std::string text(double value)
		{
			std::ostringstream out;
			out << value;
			return out.str();
		}

		bool isMovable(const urdf::Joint& joint)
		{
			return joint.type == urdf::Joint::REVOLUTE || joint.type == urdf::Joint::CONTINUOUS || joint.type == urdf::Joint::PRISMATIC;
		}

		void checkStructure(const urdf::ModelInterface& model)
		{
			// urdfdom keeps only the last parent joint of a link, and the KDL conversion then
			// walks in circles: count the parents from the joints themselves.
			std::map<std::string, std::vector<std::string>> parentJoints;
			std::map<std::string, std::vector<std::string>> children;
			for (const auto& [name, joint] : model.joints_)
			{
				if (!joint)
					continue;
				parentJoints[joint->child_link_name].push_back(name);
				children[joint->parent_link_name].push_back(joint->child_link_name);
			}
			for (const auto& [link, joints] : parentJoints)
			{
				if (joints.size() > 1)
				{
					std::ostringstream names;
					for (std::size_t i = 0; i < joints.size(); ++i)
						names << (i ? ", " : "") << joints[i];
					refuse("The URDF link " + link + " has more than one parent joint (" + names.str() + "); a robot description must be a tree");
				}
			}

			const auto root = model.getRoot();
			if (!root)
				refuse("The URDF has no root link");
			// Breadth first from the root, counting the links on each path.
			std::map<std::string, int> depth{{root->name, 1}};
			std::deque<std::string> open{root->name};
			while (!open.empty())
			{
				const std::string link = open.front();
				open.pop_front();
				const int below = depth[link] + 1;
				for (const auto& child : children[link])
				{
					if (depth.count(child))
						refuse("The URDF joints form a loop through link " + child);
					if (below > kMaxChainLinks)
						refuse("The URDF has more than " + std::to_string(kMaxChainLinks) + " links on the path from " + root->name + " to " + child);
					depth.emplace(child, below);
					open.push_back(child);
				}
			}
			// With one parent per link, a link the root does not reach hangs on a loop.
			for (const auto& [name, link] : model.links_)
			{
				if (depth.count(name))
					continue;
				std::string onLoop = name;
				std::set<std::string> seen;
				while (seen.insert(onLoop).second && parentJoints.count(onLoop))
					onLoop = model.joints_.at(parentJoints[onLoop].front())->parent_link_name;
				refuse("The URDF joints form a loop through link " + onLoop);
			}
		}

		void checkJoint(const urdf::Joint& joint)
		{
			const std::string prefix = "The URDF joint " + joint.name + " ";
			const auto& origin = joint.parent_to_joint_origin_transform;
			const auto& p = origin.position;
			if (!finite(p) || std::abs(p.x) > kMaxMagnitude || std::abs(p.y) > kMaxMagnitude || std::abs(p.z) > kMaxMagnitude)
				refuse(prefix + "has the origin " + text(p) + ", which is not finite or exceeds " + text(kMaxMagnitude) + " m");
			const auto& r = origin.rotation;
			if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w))
				refuse(prefix + "has an origin rotation that is not finite");

			if (!isMovable(joint))
				return;
			const auto& a = joint.axis;
			if (!finite(a) || std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) < 1e-12)
				refuse(prefix + "has the axis " + text(a) + ", which gives no direction");

			if (joint.type == urdf::Joint::CONTINUOUS || !joint.limits)
				return;
			for (const double limit : {joint.limits->lower, joint.limits->upper})
			{
				if (!std::isfinite(limit) || std::abs(limit) > kMaxMagnitude)
					refuse(prefix + "has the limit " + text(limit) + ", which is not finite or exceeds " + text(kMaxMagnitude) + " in magnitude");
			}
			if (joint.limits->lower > joint.limits->upper)
				refuse(prefix + "has its lower limit " + text(joint.limits->lower) + " above its upper limit " + text(joint.limits->upper));
		}

		/// Why the link's inertial data are not physical; empty when they are.
		std::string inertiaFault(const urdf::Inertial& inertial)
		{
			if (!std::isfinite(inertial.mass))
				return "a mass that is not finite";
			if (inertial.mass < 0.0)
				return "a negative mass (" + text(inertial.mass) + ")";
			const auto& p = inertial.origin.position;
			const auto& r = inertial.origin.rotation;
			if (!finite(p) || std::abs(p.x) > kMaxMagnitude || std::abs(p.y) > kMaxMagnitude || std::abs(p.z) > kMaxMagnitude ||
				!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w))
				return "an inertial origin that is not finite or exceeds " + text(kMaxMagnitude) + " m";
			Eigen::Matrix3d tensor;
			tensor << inertial.ixx, inertial.ixy, inertial.ixz, inertial.ixy, inertial.iyy, inertial.iyz, inertial.ixz, inertial.iyz, inertial.izz;
			if (!tensor.allFinite())
				return "an inertia that is not finite";
			// Principal moments, ascending. The tolerance absorbs the rounding of a tensor
			// written with a few digits, relative to its largest moment.
			const Eigen::Vector3d moments = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(tensor, Eigen::EigenvaluesOnly).eigenvalues();
			if (!moments.allFinite())
				return "an inertia that is not finite";
			const double tolerance = 1e-9 * moments.cwiseAbs().maxCoeff();
			if (moments[0] < -tolerance)
				return "an inertia that is not positive semi-definite";
			if (moments[0] + moments[1] < moments[2] - tolerance)
				return "an inertia whose principal moments break the triangle inequality";
			return std::string();
		}
	}

	void checkSize(std::size_t bytes, const std::string& what)
	{
		if (bytes > kMaxDescriptionBytes)
			refuse("The " + what + " is " + std::to_string(bytes) + " bytes long, more than the " + std::to_string(kMaxDescriptionBytes / (1024 * 1024)) +
				" MB (" + std::to_string(kMaxDescriptionBytes) + " bytes) a robot description may have");
	}

	std::shared_ptr<urdf::ModelInterface> parseCheckedUrdf(const std::string& text)
	{
		checkSize(text.size(), "URDF");
		// The XML parser recurses once per nesting level and the tree conversion once per link:
		// both are bounded before they run.
		checkXmlDepth(text, "URDF");
		std::shared_ptr<urdf::ModelInterface> model = urdf::parseURDF(text);
		if (!model)
			refuse("Could not parse URDF");
		checkUrdf(*model);
		return model;
	}

	void checkXmlDepth(const std::string& text, const std::string& kind)
	{
		// Every construct ends where the URDF reader ends it, so that no element the reader
		// opens is hidden from the count: comments at "-->", CDATA at "]]>", an XML
		// declaration at its first '>' (see xmlDeclarationEnd), any other "<?", "<!" or '<'
		// not followed by a letter, and an end tag, at the first '>'; an element at the '>'
		// after its quoted attribute values.
		Encoding encoding = startsAt(text, 0, "\xEF\xBB\xBF") ? Encoding::Utf8 : Encoding::Unknown;
		int depth = 0;
		std::size_t i = text.find('<');
		while (i != std::string::npos && i < text.size())
		{
			std::size_t next;
			if (startsAtIgnoringCase(text, i, "<?xml"))
			{
				std::string declared;
				next = xmlDeclarationEnd(text, i, kind, declared);
				if (depth == 0 && encoding == Encoding::Unknown)
				{
					const bool utf8 = declared.empty() || startsAtIgnoringCase(declared, 0, "UTF-8") || startsAtIgnoringCase(declared, 0, "UTF8");
					encoding = utf8 ? Encoding::Utf8 : Encoding::Other;
				}
			}
			else if (startsAt(text, i, "<!--"))
				next = pastToken(text, i + 4, "-->");
			else if (startsAt(text, i, "<![CDATA["))
				next = pastToken(text, i + 9, "]]>");
			else if (startsAt(text, i, "</"))
			{
				// The reader accepts only the end tag of the open element; anything else
				// stops it.
				if (depth > 0)
					--depth;
				next = pastFirstGreater(text, i + 2);
			}
			else if (i + 1 < text.size() && isNameStart(text[i + 1]))
			{
				const std::size_t end = tagEnd(text, i + 1);
				if (end == std::string::npos)
					break;
				if (text[end - 1] != '/')
				{
					if (++depth > kMaxXmlDepth)
						refuse("The " + kind + " nests XML elements deeper than " + std::to_string(kMaxXmlDepth) + " levels");
				}
				next = end + 1;
			}
			else
				next = pastFirstGreater(text, i + 1);
			if (next == std::string::npos)
				break;
			i = text.find('<', next);
		}
		if (encoding == Encoding::Utf8)
		{
			const std::size_t broken = brokenUtf8(text);
			if (broken != std::string::npos)
				refuse("The " + kind + " is declared UTF-8 but is not valid UTF-8 at byte " + std::to_string(broken));
		}
	}

	void checkUrdf(const urdf::ModelInterface& model)
	{
		checkStructure(model);
		for (const auto& entry : model.joints_)
		{
			if (entry.second)
				checkJoint(*entry.second);
		}
	}

	void checkSrdf(const srdf::Model& model)
	{
		std::unordered_map<std::string, const srdf::Model::Group*> groups;
		for (const auto& group : model.getGroups())
			groups.emplace(group.name_, &group);
		// Depth first with an explicit stack; a group's level is known once its subgroups' are.
		// A group met again while it is still open closes a cycle and counts as level 0 there.
		std::unordered_map<std::string, int> level;
		for (const auto& outer : model.getGroups())
		{
			std::vector<std::pair<const srdf::Model::Group*, std::size_t>> stack{{&outer, 0}};
			std::set<std::string> open{outer.name_};
			while (!stack.empty())
			{
				auto& [group, next] = stack.back();
				if (level.count(group->name_))
				{
					open.erase(group->name_);
					stack.pop_back();
					continue;
				}
				if (next < group->subgroups_.size())
				{
					const auto found = groups.find(group->subgroups_[next++]);
					if (found != groups.end() && !level.count(found->first) && open.insert(found->first).second)
						stack.emplace_back(found->second, 0);
					continue;
				}
				int deepest = 0;
				for (const auto& name : group->subgroups_)
				{
					const auto sub = level.find(name);
					if (sub != level.end())
						deepest = std::max(deepest, sub->second);
				}
				if (deepest + 1 > kMaxGroupNesting)
					refuse("The SRDF group " + group->name_ + " nests subgroups deeper than " + std::to_string(kMaxGroupNesting) + " levels");
				level[group->name_] = deepest + 1;
				open.erase(group->name_);
				stack.pop_back();
			}
		}
	}

	namespace
	{
		/// Whether the URDF parser reads `text` as a number: all of it, in the classic locale.
		bool readsAsNumber(const char* text)
		{
			std::istringstream in(text);
			in.imbue(std::locale::classic());
			double value = 0.0;
			in >> value;
			return !in.fail() && in.eof() && std::isfinite(value);
		}

		/// Whether the URDF parser reads `text` as three numbers separated by spaces.
		bool readsAsVector(const char* text)
		{
			std::istringstream in(text);
			std::string piece;
			int count = 0;
			while (std::getline(in, piece, ' '))
			{
				if (piece.empty())
					continue;
				if (!readsAsNumber(piece.c_str()))
					return false;
				++count;
			}
			return count == 3;
		}

		/// What of the link's <inertial> element the URDF parser cannot read; empty when it
		/// reads all of it. The parser reports such a value and goes on with a massless link.
		std::string unreadableInertial(const tinyxml2::XMLElement& inertial)
		{
			const auto* mass = inertial.FirstChildElement("mass");
			if (!mass || !mass->Attribute("value"))
				return "no mass value";
			if (!readsAsNumber(mass->Attribute("value")))
				return std::string("the mass \"") + mass->Attribute("value") + "\"";
			const auto* inertia = inertial.FirstChildElement("inertia");
			if (!inertia)
				return "no inertia";
			for (const char* name : {"ixx", "ixy", "ixz", "iyy", "iyz", "izz"})
			{
				const char* value = inertia->Attribute(name);
				if (!value)
					return std::string("no inertia ") + name;
				if (!readsAsNumber(value))
					return std::string("the inertia ") + name + " \"" + value + "\"";
			}
			if (const auto* origin = inertial.FirstChildElement("origin"))
			{
				for (const char* name : {"xyz", "rpy"})
				{
					const char* value = origin->Attribute(name);
					if (value && !readsAsVector(value))
						return std::string("the inertial origin ") + name + " \"" + value + "\"";
				}
			}
			return std::string();
		}
	}

	std::map<std::string, std::string> unphysicalInertias(const urdf::ModelInterface& model, const std::string& urdfText)
	{
		std::map<std::string, std::string> faults;
		// The parsed model holds a massless link where a value could not be read: the text says
		// which.
		tinyxml2::XMLDocument document;
		if (document.Parse(urdfText.c_str(), urdfText.size()) == tinyxml2::XML_SUCCESS)
		{
			if (const auto* robot = document.FirstChildElement("robot"))
			{
				for (const auto* link = robot->FirstChildElement("link"); link; link = link->NextSiblingElement("link"))
				{
					const char* name = link->Attribute("name");
					const auto* inertial = link->FirstChildElement("inertial");
					if (!name || !inertial || !model.getLink(name))
						continue;
					const std::string unreadable = unreadableInertial(*inertial);
					if (!unreadable.empty())
						faults.emplace(name, "an inertial value that cannot be read (" + unreadable + ")");
				}
			}
		}
		for (const auto& [name, link] : model.links_)
		{
			if (!link || !link->inertial)
				continue;
			auto fault = inertiaFault(*link->inertial);
			if (!fault.empty())
				faults.emplace(name, std::move(fault));
		}
		return faults;
	}
}
