#pragma once
// Checks of a robot description that run before it is parsed or converted, so that a hostile
// or broken file is refused with a reason instead of crashing the host or loading a model that
// only gives NaN.

#include <srdfdom/model.h>
#include <urdf_model/model.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Vantorel::Robotics::DescriptionChecks
{
	/// The deepest nesting of XML elements a URDF or SRDF may have (the root element is level 1).
	/// Real descriptions nest a handful of levels; the XML parsers recurse once per level.
	constexpr int kMaxXmlDepth = 100;
	/// The most links on one path from the URDF's root link to a leaf. The KDL conversion and
	/// the KDL tree solvers recurse once per link.
	constexpr int kMaxChainLinks = 1000;
	/// The most levels of SRDF groups that contain each other as subgroups (a group without
	/// subgroups is level 1). Building a group recurses once per level.
	constexpr int kMaxGroupNesting = 100;
	/// The largest magnitude of a joint limit (metres or radians) and of a coordinate of a joint
	/// origin (metres). Larger values overflow once converted to millimetres, to single precision
	/// or to a midpoint.
	constexpr double kMaxMagnitude = 1e6;
	/// The largest robot description (URDF or SRDF text) that is read or parsed: 4 MiB. Robot
	/// descriptions are kilobytes to a few megabytes (their meshes are files of their own); the
	/// parsers need many times the text's size in memory, so a larger text is refused before.
	constexpr std::size_t kMaxDescriptionBytes = 4 * 1024 * 1024;

	/// Throws std::runtime_error naming `what` ("URDF", "the URDF file rob://a.urdf"), its size
	/// and the limit when `bytes` exceeds kMaxDescriptionBytes.
	void checkSize(std::size_t bytes, const std::string& what);

	/// Parses URDF text the one way every reader of descriptions here does: the size, the nesting
	/// depth (checkXmlDepth), urdfdom, then checkUrdf. Throws std::runtime_error with the reason;
	/// never returns null.
	std::shared_ptr<urdf::ModelInterface> parseCheckedUrdf(const std::string& text);

	/// Throws std::runtime_error when `text` nests elements deeper than kMaxXmlDepth; `kind`
	/// ("URDF", "SRDF") names the file in the message. A linear scan that does not recurse and
	/// ends every construct where the URDF reader ends it; it also refuses what it could not
	/// end as the reader does (an XML declaration that is not a plain list of name="value"
	/// pairs, text declared UTF-8 that is not). Other faults are left to the parser to reject.
	void checkXmlDepth(const std::string& text, const std::string& kind);

	/// Throws std::runtime_error naming the link or joint when the parsed URDF cannot be made a
	/// tree safely or would give non-finite kinematics: a link with more than one parent joint,
	/// joints that form a loop, more than kMaxChainLinks links on one path, a movable joint with
	/// a zero axis, position limits that are not finite, exceed kMaxMagnitude or have the lower
	/// above the upper one, a joint origin that is not finite or exceeds kMaxMagnitude.
	/// Iterative, so it is safe on the descriptions it refuses.
	void checkUrdf(const urdf::ModelInterface& model);

	/// Throws std::runtime_error naming a group that lies too deep when SRDF groups nest as subgroups
	/// deeper than kMaxGroupNesting. Iterative; subgroup cycles and unknown subgroups are left to
	/// the tree, which does not build the groups concerned.
	void checkSrdf(const srdf::Model& model);

	/// The links whose inertial data are not physical (negative or non-finite mass, an inertia
	/// tensor that is not finite, not positive semi-definite or whose principal moments break
	/// the triangle inequality) or could not be read from `urdfText` (the text the model was
	/// parsed from: a value that is not a number leaves the parsed link massless), each with the
	/// reason, by link name. A massless link with zero inertia is physical.
	std::map<std::string, std::string> unphysicalInertias(const urdf::ModelInterface& model, const std::string& urdfText);
}
