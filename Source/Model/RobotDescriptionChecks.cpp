#include "Model/RobotDescriptionChecks.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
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

		/// The position just past a declaration such as <!DOCTYPE ...[ ... ]>, or npos.
		std::size_t declarationEnd(const std::string& text, std::size_t from)
		{
			int brackets = 0;
			for (std::size_t i = from; i < text.size(); ++i)
			{
				if (text[i] == '[')
					++brackets;
				else if (text[i] == ']')
					--brackets;
				else if (text[i] == '>' && brackets <= 0)
					return i + 1;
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

	void checkXmlDepth(const std::string& text, const std::string& kind)
	{
		int depth = 0;
		std::size_t i = text.find('<');
		while (i != std::string::npos && i < text.size())
		{
			std::size_t next;
			if (startsAt(text, i, "<!--"))
				next = pastToken(text, i + 4, "-->");
			else if (startsAt(text, i, "<![CDATA["))
				next = pastToken(text, i + 9, "]]>");
			else if (startsAt(text, i, "<?"))
				next = pastToken(text, i + 2, "?>");
			else if (startsAt(text, i, "<!"))
				next = declarationEnd(text, i + 2);
			else
			{
				const std::size_t end = tagEnd(text, i + 1);
				if (end == std::string::npos)
					return;
				if (text[i + 1] == '/')
					--depth;
				else if (text[end - 1] != '/')
				{
					if (++depth > kMaxXmlDepth)
						refuse("The " + kind + " nests XML elements deeper than " + std::to_string(kMaxXmlDepth) + " levels");
				}
				next = end + 1;
			}
			if (next == std::string::npos)
				return;
			i = text.find('<', next);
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

	std::map<std::string, std::string> unphysicalInertias(const urdf::ModelInterface& model)
	{
		std::map<std::string, std::string> faults;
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
