/*
 * Builds a robot from a URDF and an SRDF text and answers kinematic and dynamic queries about its
 * main chain. The file loader checks sizes and reads the texts; both loaders then run the same
 * private constructor, which builds the tree, picks groups and frames, cuts out the
 * base-to-effector chain and prepares the solver and the render description. Later construction
 * steps read members set by earlier ones, so their order matters. Queries pass the stored chain to
 * the solver, and forward kinematics and velocity calls convert between its metres and the model's
 * millimetres here.
 */
#include "Model/RobotModel.h"

#include "Files/ReadFile.h"
#include "KinematicUtils.h"
#include "Model/RobotDescriptionChecks.h"
#include "Model/RobotGUIProperties.h"
#include "Model/RobotSolver.h"
#include "Model/RobotSolverAsync.h"
#include "Model/RobotTree.h"

#include <Core/Log.h>
#include <Core/PropertiesIO.h>

#include <kdl/tree.hpp>
#include <srdfdom/model.h>
#include <urdf_model/model.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kMillimetresPerMetre = 1000.0;

		// Copies the tree's segment map into a new group; the segments themselves stay shared. The
		// group is held by the model alone and is not added to the tree's group map.
		std::shared_ptr<const RobotGroup> groupOfAllSegments(const std::string& name, const RobotTree& tree)
		{
			return std::make_shared<const RobotGroup>(name, RobotSegmentMap(*tree.segments()));
		}

		// Kept out of line: GCC 12 at -O2 vectorises a pair of these conversions and drops the
		// rounding to single precision.
		[[gnu::noinline]] double roundedToSingle(double value) { return static_cast<float>(value); }

		// Scales the translation only, since a rotation has no length unit: (0.1, 0, 0.5) becomes
		// (100, 0, 500) and the orientation is unchanged. The pose is taken by value, so the
		// caller's copy stays in metres.
		Eigen::Isometry3d inMillimetres(Eigen::Isometry3d pose)
		{
			pose.translation() *= kMillimetresPerMetre;
			return pose;
		}

		// Gives nothing for a shape that is not a mesh, which the caller logs and skips. The
		// geometry pointer is dereferenced at once, so it must be non-null on entry.
		std::optional<RobotVisualDescription> meshVisual(const urdf::Visual& visual)
		{
			if (visual.geometry->type != urdf::Geometry::MESH)
				return std::nullopt;
			// The type tag tested above is what makes this unchecked downcast valid.
			const auto& mesh = static_cast<const urdf::Mesh&>(*visual.geometry);
			RobotVisualDescription description;
			description.origin = urdfPoseToVantorelMatrix(visual.origin);
			description.scale = Eigen::Vector3d(mesh.scale.x, mesh.scale.y, mesh.scale.z);
			// Without a material the colour stays empty, so a renderer can tell "no colour given"
			// from black.
			if (visual.material)
			{
				const auto& color = visual.material->color;
				description.color = Eigen::Vector4d(color.r, color.g, color.b, color.a);
			}
			description.meshFile = mesh.filename;
			return description;
		}

		/// Why the description at `location` is not read: "" when it may be. The size of a file
		/// behind the location is looked at before it is read, so that a huge file is never read
		/// whole; `read`, when given, is the size of what was read (of a location without a
		/// file, or a file that grew meanwhile).
		std::string sizeRefusal(const char* kind, const std::string& location, std::optional<std::size_t> read)
		{
			std::size_t size = read.value_or(0);
			if (!read)
			{
				const auto file = IO::resolvePathToFilesystem(location);
				std::error_code error;
				const auto onDisk = file ? std::filesystem::file_size(file->string(), error) : 0;
				// On failure this overload of file_size returns the largest possible value instead
				// of throwing. The error code is therefore tested first; otherwise a missing file
				// would be reported as a huge one. Both a failure and a location without a file
				// count as size 0.
				size = file && !error ? static_cast<std::size_t>(onDisk) : 0;
			}
			// Turns the exception of the size check into text, so that the loader can log it and
			// return null instead of throwing.
			try
			{
				DescriptionChecks::checkSize(size, std::string(kind) + " file " + location);
			}
			catch (const std::exception& e)
			{
				return e.what();
			}
			return std::string();
		}
	}

	std::string RobotModel::descriptionLocation(const std::string& root, const Vantorel::Filesystem::Path& file)
	{
		// The root stays a plain text, so that rob:// and robres:// roots work unchanged. An
		// empty root is the working directory, as for any relative path.
		return file.isAbsolute() || root.empty() ? file.string() : root + "/" + file.string();
	}

	std::unique_ptr<RobotModel> RobotModel::loadFromFiles(const std::string& root, const Vantorel::Filesystem::Path& urdf,
		const Vantorel::Filesystem::Path& srdf, const std::string& groupName, const NotableFrames& frames)
	{
		const std::string urdfName = descriptionLocation(root, urdf);
		const std::string srdfName = descriptionLocation(root, srdf);
		// Descriptions larger than any robot's are refused before they are read, and again
		// after (a location without a file, a file that grew).
		for (const auto& [kind, name] : {std::pair<const char*, const std::string&>("URDF", urdfName), {"SRDF", srdfName}})
		{
			// Both sizes are looked at before either file is read, so an oversized SRDF stops the
			// load before any URDF data is in memory.
			if (const std::string refusal = sizeRefusal(kind, name, std::nullopt); !refusal.empty())
			{
				LOG_ERROR("", refusal);
				return nullptr;
			}
		}
		const auto urdfData = IO::readFile(urdfName);
		std::string refusal = urdfData ? sizeRefusal("URDF", urdfName, urdfData->size()) : std::string();
		// The SRDF is read only once the URDF has been read and accepted. An empty srdfData can
		// therefore mean "not attempted", which the branches below have to allow for.
		const auto srdfData = urdfData && refusal.empty() ? IO::readFile(srdfName) : std::nullopt;
		if (refusal.empty() && srdfData)
			refusal = sizeRefusal("SRDF", srdfName, srdfData->size());
		if (!refusal.empty())
		{
			LOG_ERROR("", refusal);
			return nullptr;
		}
		if (!urdfData || !srdfData)
		{
			// A missing URDF is named first because the SRDF was then never tried; the SRDF is
			// named only when the URDF was read.
			LOG_ERROR("", "Could not read the URDF or SRDF file: " << (urdfData ? srdfName : urdfName));
			return nullptr;
		}
		// The constructor is private, so std::make_unique could not call it.
		return std::unique_ptr<RobotModel>(new RobotModel(Vantorel::Filesystem::Path(root), urdfData->toString(), srdfData->toString(), groupName, frames));
	}

	RobotModel RobotModel::loadFromBuffers(const std::string& root, const std::string& urdf, const std::string& srdf, const std::string& groupName,
		const NotableFrames& frames)
	{
		return RobotModel(Vantorel::Filesystem::Path(root), urdf, srdf, groupName, frames);
	}

	RobotModel::RobotModel(const Vantorel::Filesystem::Path& root, const std::string& urdf, const std::string& srdf, const std::string& groupName,
		const NotableFrames& frames)
		: m_root(root)
		, m_baseName(frames.base)
		, m_flangeName(frames.flange)
		, m_effectorName(frames.effector)
		, m_base_T_controllerBase(Eigen::Isometry3d::Identity())
		, m_flange_T_effector(Eigen::Isometry3d::Identity())
	{
		// The groups need the tree, and the frame defaults need both the tree and the chosen
		// group. The chain can be requested only when the base and effector names are final.
		m_tree = std::make_shared<RobotTree>(urdf, srdf);
		chooseGroups(groupName);
		chooseFrameDefaults();

		auto chain = m_tree->getChain(m_baseName, m_effectorName);
		if (!chain)
			throw std::runtime_error("Could not get the chain " + m_baseName + "->" + m_effectorName +
				"  specified in the SRDF from the KDL tree built from the URDF");
		m_mainChain = *chain;
		// Cached in chain order, so that name i belongs to frame i of the solver's result in
		// forwardKinematics.
		for (const auto& segment : m_mainChain->segments())
			m_mainChainNames.push_back(segment->name());
		m_treeJointCount = m_tree->numJoints(true);
		m_flangeIndex = m_mainChain->indexOfSegment(m_flangeName);
		m_effectorIndex = m_mainChain->indexOfSegment(m_effectorName);

		// The solver gets a raw pointer to the tree, which m_tree keeps alive.
		m_solver = std::make_unique<RobotSolver>(m_tree.get());
		generateDescription();
		// Needs the solver, the main chain and both frame indices, so it cannot run earlier.
		computeFixedTransforms();
		loadGuiProperties();
	}

	// The tree, solver and description live behind pointers, so the addresses they hold of one
	// another stay valid after a move. The source is left with null pointers and must not be
	// queried.
	RobotModel::RobotModel(RobotModel&& other) noexcept = default;
	RobotModel& RobotModel::operator=(RobotModel&& other) noexcept = default;
	// Members are destroyed in reverse order of declaration, so the solver goes before the model's
	// reference to the tree it points into. Keep m_tree declared above m_solver.
	RobotModel::~RobotModel() = default;

	void RobotModel::chooseFrameDefaults()
	{
		// A planning group that is one chain names the arm the user asked for: its base, and its
		// tip as both flange and effector (the tracking streams follow the flange).
		if (m_baseName.empty() && m_effectorName.empty() && m_group)
		{
			// A group of a single segment is passed over, as its base and tip would be the same
			// frame; the tree-wide defaults below apply instead.
			if (const auto chain = m_group->asChain(); chain && (*chain)->segments().size() > 1)
			{
				std::tie(m_baseName, m_effectorName) = (*chain)->boundsNames();
				// A flange named by the caller is kept even when the base and the effector come
				// from the group.
				if (m_flangeName.empty())
					m_flangeName = m_effectorName;
				return;
			}
		}
		// From here each empty name is filled on its own. With only a base given, that base is
		// kept and the effector becomes the first leaf, whatever the planning group is.
		if (m_baseName.empty())
		{
			if (const auto root = m_tree->root(true))
				m_baseName = root->name();
		}
		if (m_effectorName.empty())
		{
			const auto leafs = m_tree->leafs();
			if (!leafs.empty())
				m_effectorName = leafs.front()->name();
		}
		// A robot of one link has nothing to mount a tool on: its flange is that link, so that
		// the tracking streams follow its base rather than find no flange.
		if (m_flangeName.empty() && m_tree->numSegments() == 1 && m_baseName == m_effectorName)
			m_flangeName = m_baseName;
	}

	void RobotModel::chooseGroups(const std::string& groupName)
	{
		const RobotGroupMap& groups = *m_tree->groups();
		for (const auto& group : groups.items())
		{
			// Compares segment counts, not names, and the first match in map order wins: for a
			// tree of 7 segments and groups of 6, 7 and 7, the second group is taken.
			if (group->segments().size() == m_tree->numSegments())
			{
				m_mainGroup = group;
				break;
			}
		}
		if (!m_mainGroup)
			m_mainGroup = groupOfAllSegments("main", *m_tree);

		// An unknown group name is not an error and nothing is logged; the choice falls through to
		// the next branch. Callers that need to know can compare the name of group() with the one
		// they asked for.
		if (auto requested = m_tree->group(groupName))
			m_group = *requested;
		else if (groups.size() > 0)
			m_group = groups.root();
		else
			m_group = groupOfAllSegments("full", *m_tree);
	}

	void RobotModel::computeFixedTransforms()
	{
		// Both transforms are fixed by the kinematics; any configuration gives them, the lower limits are used.
		const Eigen::VectorXd q = validJointState(LowerLimits).position.measured;
		std::vector<Eigen::Isometry3d> frames;
		// On failure both transforms keep the identity set by the constructor, and
		// m_controllerBaseIsBase keeps its default of true.
		if (!m_solver->chainFkAll(m_mainChain, q, frames))
			return;
		m_base_T_controllerBase = inMillimetres(frames.front()).inverse();
		// The comparison is exact on purpose: forwardKinematics skips the multiplication when this
		// is true, which changes no pose only if the matrix is precisely the identity.
		m_controllerBaseIsBase = m_base_T_controllerBase.matrix() == Eigen::Matrix4d::Identity();

		// Both frames must lie on the main chain, otherwise the transform stays the identity. With
		// equal orientations, a flange at z = 0.5 m and an effector at z = 0.6 m give a
		// translation of 100 mm along z.
		if (m_flangeIndex >= 0 && m_effectorIndex >= 0)
			m_flange_T_effector =
				inMillimetres(frames[static_cast<std::size_t>(m_flangeIndex)].inverse() * frames[static_cast<std::size_t>(m_effectorIndex)]);
	}

	void RobotModel::loadGuiProperties()
	{
		// Created before the file is looked for, so guiProperties() is non-null even for a robot
		// without "properties.xml"; such a robot simply keeps the unconfigured settings.
		m_guiProperties = std::make_shared<RobotGUIProperties>();
		const auto file = IO::readFile((m_root / "properties.xml").string());
		if (!file)
			return;
		const auto properties = PropertiesIO::loadFromString(file->toString(), 0);
		m_guiProperties->configure(properties.get());
	}

	void RobotModel::generateDescription()
	{
		auto description = std::make_shared<RobotDescription>();
		// The member points to const, so the object is filled through the local non-const pointer
		// to the same description.
		m_description = description;
		const urdf::ModelInterface& urdf = *m_tree->getUrdf();
		const KDL::Tree& kdl = *m_tree->tree();

		for (const auto& segment : m_tree->segments()->items())
		{
			const RobotJoint& joint = *segment->joint();
			const int type = static_cast<int>(joint.type());
			// The enum has a fixed underlying type and can hold other values, so it is checked
			// here. The exception leaves the constructor, and no model is created.
			if (type != RobotJoint::Fixed && type != RobotJoint::Rotational && type != RobotJoint::Prismatic)
				throw std::runtime_error("Unsupported joint type");
			RobotJointDescription jointEntry;
			jointEntry.type = type;
			jointEntry.name = joint.name();
			const auto urdfJoint = urdf.getJoint(joint.name());
			jointEntry.urdfJoint = urdfJoint.get();
			if (urdfJoint && urdfJoint->limits)
			{
				// Rounding shifts most decimal values a little: 0.1 becomes about 0.1000000015, so
				// do not test these for equality with the URDF's numbers. They also keep the
				// URDF's units, metres for a prismatic joint, unlike RobotJoint::limits().
				jointEntry.limits = std::make_pair(roundedToSingle(urdfJoint->limits->lower), roundedToSingle(urdfJoint->limits->upper));
			}
			description->joints.push_back(std::move(jointEntry));

			RobotLinkDescription linkEntry;
			linkEntry.name = segment->name();
			const auto element = kdl.getSegment(segment->name());
			// The address is that of an element in the tree's own segment map, so it must not
			// outlive the tree.
			if (element != kdl.getSegments().end())
				linkEntry.treeElement = &element->second;
			const auto link = urdf.getLink(segment->name());
			linkEntry.urdfLink = link.get();
			if (link)
			{
				for (const auto& visual : link->visual_array)
				{
					// Guards the dereference in meshVisual; an incomplete visual is dropped
					// without a log entry.
					if (!visual || !visual->geometry)
						continue;
					if (auto mesh = meshVisual(*visual))
						linkEntry.visuals.push_back(std::move(*mesh));
					else
						VANTOREL_LOG(3, "", "Link " << segment->name() << " has an unsupported geometry type in the URDF specification, skipping");
				}
			}
			// Added even when the link has no visuals or is unknown to the URDF, so that joints[i]
			// and links[i] describe the same segment.
			description->links.push_back(std::move(linkEntry));
		}
	}

	// Sets the order of every joint vector built here: element i of a validJointState result
	// belongs to joint i of this list.
	std::vector<std::shared_ptr<const RobotJoint>> RobotModel::treeJoints() const { return m_tree->segments()->joints(true); }

	std::shared_ptr<const RobotTree> RobotModel::robotTree() const { return m_tree; }
	const RobotTree* RobotModel::robotTreeRef() const { return m_tree.get(); }
	std::shared_ptr<const RobotDescription> RobotModel::description() const { return m_description; }
	std::shared_ptr<const RobotDescription> RobotModel::robotDescription() const { return m_description; }
	std::shared_ptr<const RobotGUIProperties> RobotModel::guiProperties() const { return m_guiProperties; }
	const Eigen::Isometry3d& RobotModel::base_T_controllerBase() const { return m_base_T_controllerBase; }
	Eigen::Isometry3d RobotModel::flange_T_effector_original() const { return m_flange_T_effector; }

	std::string RobotModel::baseName() const { return m_baseName; }

	std::optional<std::string> RobotModel::flangeName() const
	{
		if (m_flangeName.empty())
			return std::nullopt;
		return m_flangeName;
	}

	std::string RobotModel::endEffectorName() const { return m_effectorName; }
	std::shared_ptr<const RobotGroup> RobotModel::group() const { return m_group; }
	std::optional<std::shared_ptr<const RobotGroup>> RobotModel::group(const std::string& name) const { return m_tree->group(name); }
	std::shared_ptr<const RobotGroup> RobotModel::mainGroup() const { return m_mainGroup; }
	const RobotGroupMap* RobotModel::groups() const { return m_tree->groups(); }

	std::vector<std::string> RobotModel::planningGroupNames() const
	{
		std::vector<std::string> names;
		for (const auto& group : m_tree->getSrdf()->getGroups())
			names.push_back(group.name_);
		return names;
	}

	std::map<std::string, SavedGroupState> RobotModel::groupStates() const
	{
		std::map<std::string, SavedGroupState> states;
		for (const auto& state : m_tree->getSrdf()->getGroupStates())
			states.emplace(state.name_, SavedGroupState{state.name_, state.group_, state.joint_values_});
		return states;
	}

	std::size_t RobotModel::numberOfJoints() const { return m_treeJointCount; }

	std::vector<std::string> RobotModel::jointNames(bool activeOnly) const
	{
		std::vector<std::string> names;
		// With activeOnly set this is the same list as treeJoints(), so name i labels element i of
		// a tree joint vector.
		for (const auto& joint : m_tree->segments()->joints(activeOnly))
			names.push_back(joint->name());
		return names;
	}

	JointState RobotModel::validJointState(ValidStateType type) const
	{
		const auto joints = treeJoints();
		JointState state;
		state.position.measured = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(joints.size()));
		for (std::size_t i = 0; i < joints.size(); ++i)
		{
			const auto [lower, upper] = joints[i]->limits();
			double value = 0.0;
			// Switching on the int lets an out-of-range type reach the default branch, which
			// leaves the value at 0 even if 0 lies outside the joint's limits.
			switch (static_cast<int>(type))
			{
			case LowerLimits:
				value = lower;
				break;
			case Midpoints:
				// Limits of -1 and 3 give 1.
				value = (lower + upper) * 0.5;
				break;
			case UpperLimits:
				value = upper;
				break;
			default:
				break;
			}
			state.position.measured[static_cast<Eigen::Index>(i)] = value;
		}
		return state;
	}

	JointState RobotModel::validJointState(double value) const
	{
		const auto joints = treeJoints();
		JointState state;
		state.position.measured.resize(static_cast<Eigen::Index>(joints.size()));
		for (std::size_t i = 0; i < joints.size(); ++i)
		{
			const auto [lower, upper] = joints[i]->limits();
			// Written so that a NaN value gives the lower limit.
			const double atLeastLower = value > lower ? value : lower;
			// The upper limit is applied last. With limits -2 and 2, a value of 5 passes the lower
			// test and is cut to 2, while NaN has already become -2. If the limits were reversed,
			// the upper one would win.
			state.position.measured[static_cast<Eigen::Index>(i)] = upper > atLeastLower ? atLeastLower : upper;
		}
		return state;
	}

	std::optional<RobotArmCartesianState> RobotModel::forwardKinematics(const Eigen::VectorXd& q) const
	{
		// Only the length of a whole-tree vector is accepted here, even when the main chain has
		// fewer joints.
		if (q.size() != static_cast<Eigen::Index>(numberOfJoints()))
		{
			LOG_ERROR("RobotArmCartesianState", "Wrong number of joint positions!");
			LOG_ERROR("RobotArmCartesianState", q.size() << " != " << numberOfJoints());
			return std::nullopt;
		}

		RobotArmCartesianState state;
		// Every frame of the main chain in one pass; a thread's buffer is reused by its next call.
		thread_local std::vector<Eigen::Isometry3d> frames;
		// If the solver fails, the links stay empty and the result is still a state, only without
		// flange and effector poses. Callers must test those two as well as the returned optional.
		if (m_solver->chainFkAll(m_mainChain, q, frames))
		{
			state.links.reserve(m_mainChainNames.size());
			for (std::size_t i = 0; i < m_mainChainNames.size() && i < frames.size(); ++i)
			{
				Eigen::Isometry3d& pose = frames[i];
				// Changes the thread's buffer in place, so frames holds millimetres from here on.
				pose.translation() *= kMillimetresPerMetre;
				state.links.emplace_back(m_mainChainNames[i], m_controllerBaseIsBase ? pose : m_base_T_controllerBase * pose);
			}
		}

		// The frames' places on the main chain are fixed at load time; no search by name.
		const auto linkAt = [&state](int index) -> std::optional<Eigen::Isometry3d> {
			// Covers both an index of -1, for a frame that is not on the chain, and the empty list
			// left by a failed solve.
			if (index < 0 || static_cast<std::size_t>(index) >= state.links.size())
				return std::nullopt;
			return state.links[static_cast<std::size_t>(index)].second;
		};
		// A missing flange is only logged: the state is still returned with its link poses.
		state.base_T_flange = linkAt(m_flangeIndex);
		if (!state.base_T_flange)
			VANTOREL_LOG(1, "", "The robot model doesn't specify a flange frame, can't perform forward kinematics");
		state.base_T_effector = linkAt(m_effectorIndex);
		if (!state.base_T_effector)
			VANTOREL_LOG(1, "", "The robot model doesn't specify an effector frame, can't perform forward kinematics");
		return state;
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> RobotModel::inverseKinematics(const Eigen::Isometry3d& target, Eigen::VectorXd seed) const
	{
		// The midpoints of the tree's joints, narrowed to the chain's like any tree vector.
		if (seed.size() == 0)
			seed = validJointState(Midpoints).position.measured;
		return m_solver->chainIkPos(m_mainChain, target, seed);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> RobotModel::inverseKinematicsVel(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular,
		const Eigen::VectorXd& q) const
	{
		Eigen::Matrix<double, 6, 1> twist;
		// Linear part first, then angular. Only the linear part changes unit: 250 mm/s becomes
		// 0.25 m/s, and rad/s passes through.
		twist << linear / kMillimetresPerMetre, angular;
		return m_solver->chainIkVel(m_mainChain, twist, q);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> RobotModel::inverseKinematicsVel(const Eigen::Matrix4d& velocity, const Eigen::VectorXd& q) const
	{
		// An angular velocity is the rotation vector of the step; Euler angles of a small
		// turn are not small (a -0.01 rad turn about x reads as (π - 0.01, π, -π)).
		const Eigen::AngleAxisd rotation(Eigen::Matrix3d(velocity.topLeftCorner<3, 3>()));
		// A step of 0.02 rad about z with translation (5, 0, 0) gives 5 mm/s along x and (0, 0,
		// 0.02) rad/s. Without rotation the angle is 0, so the axis does not matter. A matrix
		// cannot tell a turn from the shorter one the other way round, so a step must stay below
		// half a turn.
		return inverseKinematicsVel(Eigen::Vector3d(velocity.topRightCorner<3, 1>()), rotation.angle() * rotation.axis(), q);
	}

	Utils::Expected<Jacobian, ErrorFrontEnd> RobotModel::computeJacobian(const Eigen::VectorXd& q) const
	{
		// The length of q is not checked here, unlike in forwardKinematics; the solver receives it
		// as it is and its error is passed on. The gravity and Coriolis calls do the same.
		return m_solver->chainJac(m_mainChain, q);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> RobotModel::computeGravity(const Eigen::VectorXd& q) const
	{
		return m_solver->chainGravity(m_mainChain, q);
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> RobotModel::computeCoriolis(const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const
	{
		return m_solver->chainCoriolis(m_mainChain, q, qdot);
	}

	// Separate from m_solver, which the model's own queries use.
	std::unique_ptr<RobotSolver> RobotModel::generateSolver() const { return std::make_unique<RobotSolver>(m_tree.get()); }

	std::unique_ptr<RobotSolverAsync> RobotModel::generateSolverAsync() const { return std::make_unique<RobotSolverAsync>(m_tree.get()); }
}
