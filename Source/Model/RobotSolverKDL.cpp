/*
 * Computes forward and inverse kinematics, Jacobians and dynamics with KDL and TRAC-IK. A query
 * checks its joint vector's length, converts model units to KDL's, computes and converts the
 * answer where needed. Solvers for a chain or group are built on first use and cached in the
 * shared state. The cache maps have their own locks, and further mutexes guard the scratch data
 * that solvers keep between calls. Tree and group queries use the tree joint vector; chain queries
 * accept either form. The description tree is read whenever a new bundle is built, so it must
 * outlive this object.
 */
#include "Model/RobotSolverKDL.h"

#include "Errors.h"
#include "KinematicUtils.h"
#include "Model/ChainJointLayout.h"
#include "Model/KDLConversions.h"
#include "Model/RobotTreeKDL.h"

#include <Core/Log.h>

#include <Eigen/SVD>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolvervel_wdls.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/treefksolverpos_recursive.hpp>
#include <kdl/treeiksolverpos_nr_jl.hpp>
#include <kdl/treeiksolvervel_wdls.hpp>
#include <trac_ik/trac_ik.hpp>

#include <mutex>

namespace Vantorel::Robotics
{
	namespace
	{
		constexpr double kMetresPerMillimetre = 1e-3;

		/// The one place where prismatic joint values change unit: millimetres (and mm/s) on the
		/// model's side of the solver, metres (and m/s) inside KDL. Revolute values pass unchanged.
		class JointUnits
		{
		public:
			JointUnits() = default;
			explicit JointUnits(const std::vector<std::shared_ptr<const RobotJoint>>& joints)
			{
				// One factor per joint in the given order, so an index into this table must come
				// from the same joint list: chain position for a chain, tree position for the
				// tree.
				for (const auto& joint : joints)
					m_toKDL.push_back(joint->type() == RobotJoint::Prismatic ? kMetresPerMillimetre : 1.0);
			}

			// A prismatic 250 mm becomes 250 * 0.001 = 0.25 m here, and toModel divides by the
			// same factor to give 250 again; a revolute 1.57 passes with factor 1.
			double toKDL(double value, std::size_t joint) const { return value * m_toKDL[joint]; }
			double toModel(double value, std::size_t joint) const { return value / m_toKDL[joint]; }

			/// A model-unit vector of these joints (exactly their number) into a KDL array.
			void toKDL(const Eigen::Ref<const Eigen::VectorXd>& q, KDL::JntArray& out) const
			{
				if (out.rows() != static_cast<unsigned int>(q.size()))
					out.resize(static_cast<unsigned int>(q.size()));
				for (Eigen::Index i = 0; i < q.size(); ++i)
					out(static_cast<unsigned int>(i)) = toKDL(q[i], static_cast<std::size_t>(i));
			}

			/// A chain's values out of a chain or tree vector (the layout must accept its length).
			void toKDL(const ChainJointLayout& layout, const Eigen::Ref<const Eigen::VectorXd>& q, KDL::JntArray& out) const
			{
				const auto rows = static_cast<unsigned int>(layout.chainSize());
				if (out.rows() != rows)
					out.resize(rows);
				for (unsigned int i = 0; i < rows; ++i)
					out(i) = toKDL(layout.chainEntry(q, i), i);
			}

			Eigen::VectorXd toModel(const KDL::JntArray& values) const
			{
				Eigen::VectorXd out(static_cast<Eigen::Index>(values.rows()));
				for (unsigned int i = 0; i < values.rows(); ++i)
					out[i] = toModel(values(i), i);
				return out;
			}

		private:
			std::vector<double> m_toKDL;
		};

		/// Every solver of one chain, built on the bundle's own copy of the KDL chain.
		struct ChainSolvers
		{
			ChainSolvers(const RobotChain& robotChain, const std::vector<std::shared_ptr<const RobotJoint>>& treeJoints)
				: layout(robotChain, treeJoints), units(layout.joints())
			{
			}

			// Declaration order matters: members are initialised in this order, and units reads
			// layout.joints().
			ChainJointLayout layout;
			JointUnits units;
			// The solvers below are built on this object, so it has to be filled before them and
			// must not change or move afterwards.
			KDL::Chain chain;
			KDL::JntArray lowerLimits;
			KDL::JntArray upperLimits;
			unsigned int movableJoints = 0;
			std::mutex ikMutex;
			std::unique_ptr<TRAC_IK::TRAC_IK> ik;
			std::mutex ikVelMutex;
			std::unique_ptr<KDL::ChainIkSolverVel_wdls> ikVel;
			std::mutex fkMutex;
			std::unique_ptr<KDL::ChainFkSolverPos_recursive> fk;
			std::mutex jacMutex;
			std::unique_ptr<KDL::ChainJntToJacSolver> jac;
			// One mutex for gravity and Coriolis, because both use the same ChainDynParam.
			std::mutex dynamicsMutex;
			std::unique_ptr<KDL::ChainDynParam> dynamics;
			/// Set when a link of the chain has inertial data that are not physical.
			std::optional<std::string> dynamicsRefusal;
		};

		/// Position IK of one planning group on a KDL sub-tree holding only its segments.
		struct GroupSolvers
		{
			std::unique_ptr<KDL::Tree> subTree;
			std::mutex ikMutex;
			std::unique_ptr<KDL::TreeIkSolverPos_NR_JL> ik;
			std::mutex fkMutex;
			std::unique_ptr<KDL::TreeFkSolverPos_recursive> fk;
			std::mutex ikVelMutex;
			std::unique_ptr<KDL::TreeIkSolverVel_wdls> ikVel;
			// The group's joints as a half-open range of tree joint indices: joints 2, 3 and 4
			// give firstJoint 2 and endJoint 5.
			int firstJoint = 0;
			int endJoint = 0;
		};

		template <typename T>
		SolverResult<T> kdlFailure(int code, const char* category, const char* prefix)
		{
			ErrorKDL error(code);
			VANTOREL_LOG(4, category, prefix << error.message());
			return makeError(error);
		}

		/// The pose of a segment relative to the root of a tree without movable joints, or empty
		/// when the tree has no such segment. KDL's tree solver reads a joint value even for a
		/// fixed joint, which a tree without joints does not have.
		std::optional<KDL::Frame> fixedTreePose(const KDL::Tree& tree, const std::string& segment)
		{
			auto element = tree.getSegment(segment);
			if (element == tree.getSegments().end())
				return std::nullopt;
			KDL::Frame pose = KDL::Frame::Identity();
			// Walks from the segment up to the root, putting each parent's transform in front: for
			// root-a-b the pose is first b's, then a * b. The root's own segment is left out.
			for (; element != tree.getRootSegment(); element = GetTreeElementParent(element->second))
				pose = GetTreeElementSegment(element->second).pose(0.0) * pose;
			return pose;
		}

		template <typename T>
		SolverResult<T> simpleFailure(const std::string& text, int line)
		{
			return makeError(SimpleErrorMessage(text, __FILE__, line));
		}

		Utils::Unexpected<ErrorFrontEnd> treeLengthError(const std::string& what, Eigen::Index size, std::size_t treeSize)
		{
			return makeError(SimpleErrorMessage(
				what + " has " + std::to_string(size) + " values; the tree has " + std::to_string(treeSize) + " movable joints", __FILE__, __LINE__));
		}
	}

	struct RobotSolverKDLState
	{
		const RobotTreeKDL* tree = nullptr;
		std::mutex treeFkMutex;
		std::unique_ptr<KDL::TreeFkSolverPos_recursive> treeFk;
		std::mutex groupMapMutex;
		std::mutex chainMapMutex;
		std::map<std::string, std::unique_ptr<GroupSolvers>> groups;
		std::map<ChainBounds, std::unique_ptr<ChainSolvers>> chains;

		// The tree joint vector's layout, fixed by the tree: its joints, their units and their
		// lower limits (the default seed, model units).
		std::vector<std::shared_ptr<const RobotJoint>> treeJoints;
		JointUnits treeUnits;
		Eigen::VectorXd lowerLimits;

		ChainSolvers* chainSolvers(const ChainBounds& bounds);
		GroupSolvers* groupSolvers(const std::string& name, std::string& failure);

		/// What every chain query does first: fetch the chain's solvers, check the joint vector's
		/// length against the chain's layout and convert it to KDL units; then `solve` runs with
		/// the solvers and the KDL joint array.
		template <typename T, typename Solve>
		SolverResult<T> chainQuery(const ChainBounds& bounds, const Eigen::VectorXd& q, Solve&& solve)
		{
			// The pointer stays valid after the map lock is released, since bundles are heap
			// objects that are never erased while the state lives.
			ChainSolvers* solvers = chainSolvers(bounds);
			if (!solvers)
				return simpleFailure<T>("Invalid chain in tree", __LINE__);
			if (!solvers->layout.accepts(q.size()))
				return solvers->layout.lengthError("The joint vector", q.size());
			KDL::JntArray joints;
			solvers->units.toKDL(solvers->layout, q, joints);
			return solve(*solvers, joints);
		}
	};

	// Looks the chain up under the lock, builds a missing bundle without it and locks again to
	// insert, so queries on finished chains are not held up. Returns null for an unknown chain;
	// nothing is cached then, and the next query tries again.
	ChainSolvers* RobotSolverKDLState::chainSolvers(const ChainBounds& bounds)
	{
		{
			std::lock_guard<std::mutex> lock(chainMapMutex);
			auto found = chains.find(bounds);
			if (found != chains.end())
				return found->second.get();
		}

		const auto robotChain = tree->getChain(bounds);
		const auto kdlChain = robotChain ? tree->getKDLChain(bounds.first, bounds.second) : std::nullopt;
		if (!robotChain || !kdlChain)
		{
			LOG_ERROR("RobotSolverKDL::initChainSolvers", "Invalid chain in tree");
			return nullptr;
		}

		// Built outside the lock: two threads may both build one, exactly one enters the map.
		auto bundle = std::make_unique<ChainSolvers>(**robotChain, treeJoints);
		bundle->chain = *kdlChain;
		const auto& joints = bundle->layout.joints();
		bundle->movableJoints = static_cast<unsigned int>(joints.size());
		// Limits are gathered in model units and converted like a joint vector: a prismatic upper
		// limit of 300 mm becomes 0.3 m, the unit TRAC-IK searches in.
		Eigen::VectorXd lower(bundle->layout.chainSize());
		Eigen::VectorXd upper(bundle->layout.chainSize());
		for (std::size_t i = 0; i < joints.size(); ++i)
			std::tie(lower[static_cast<Eigen::Index>(i)], upper[static_cast<Eigen::Index>(i)]) = tree->jointLimits(joints[i]->name());
		bundle->units.toKDL(lower, bundle->lowerLimits);
		bundle->units.toKDL(upper, bundle->upperLimits);
		// TRAC-IK gets 0.01 seconds per solve and an error bound of 1e-5; Speed returns the first
		// solution found, so the answer need not be the one nearest to the seed.
		bundle->ik = std::make_unique<TRAC_IK::TRAC_IK>(bundle->chain, bundle->lowerLimits, bundle->upperLimits, 0.01, 1e-5, TRAC_IK::Speed);
		// Singular values below 1e-4 count as zero, and 150 caps the iterations of the
		// decomposition.
		bundle->ikVel = std::make_unique<KDL::ChainIkSolverVel_wdls>(bundle->chain, 1e-4, 150);
		bundle->fk = std::make_unique<KDL::ChainFkSolverPos_recursive>(bundle->chain);
		bundle->jac = std::make_unique<KDL::ChainJntToJacSolver>(bundle->chain);
		// KDL reads gravity in the chain's base frame, so the 9.81 m/s² act along the base's
		// negative z axis whatever the base's pose in the tree.
		bundle->dynamics = std::make_unique<KDL::ChainDynParam>(bundle->chain, KDL::Vector(0.0, 0.0, -9.81));
		bundle->dynamicsRefusal = tree->dynamicsRefusal(bundle->chain);

		std::lock_guard<std::mutex> lock(chainMapMutex);
		// If another thread inserted first, emplace leaves its bundle in place and this one is
		// discarded; both threads return the stored one, so pointers handed out earlier stay good.
		auto inserted = chains.emplace(bounds, std::move(bundle));
		return inserted.first->second.get();
	}
	// Same cache scheme as chainSolvers, but a refusal also puts its reason in `failure`, which
	// groupIk logs and reports. A group is accepted when its movable joints lie side by side in
	// the tree vector and all reach the sub-tree.
	GroupSolvers* RobotSolverKDLState::groupSolvers(const std::string& name, std::string& failure)
	{
		{
			std::lock_guard<std::mutex> lock(groupMapMutex);
			auto found = groups.find(name);
			if (found != groups.end())
				return found->second.get();
		}

		const auto group = tree->getGroups()->item(name);
		if (!group)
		{
			failure = "Unknown group: " + name;
			return nullptr;
		}
		const RobotSegmentMap segments = (*group)->segments();
		const auto root = segments.root();
		if (!root)
		{
			failure = "The group " + name + " has no segments";
			return nullptr;
		}

		const KDL::Tree& whole = *tree->tree();
		auto bundle = std::make_unique<GroupSolvers>();
		// The sub-tree hangs from the parent of the group's root, so that the root segment's own
		// joint takes part in the solve. The tree's root is its own parent; addSegment then skips
		// it because the KDL tree already starts with it.
		const std::string subTreeRoot = root->parent();
		bundle->subTree = std::make_unique<KDL::Tree>(subTreeRoot);

		// Depth-first over the group's segments, following the links' children in order.
		std::function<bool(const std::shared_ptr<const RobotSegment>&)> addSegment = [&](const std::shared_ptr<const RobotSegment>& segment) {
			if (segment->name() != subTreeRoot)
			{
				const auto element = whole.getSegment(segment->name());
				if (element == whole.getSegments().end() || !bundle->subTree->addSegment(GetTreeElementSegment(element->second), segment->parent()))
					return false;
			}
			// A child outside the group ends the descent, even if segments further down belong to
			// the group; their movable joints then miss the sub-tree and the count check below
			// refuses the group.
			for (const auto& child : segment->link().children())
				if (segments.has(child->name()) && !addSegment(child))
					return false;
			return true;
		};
		if (!addSegment(root))
		{
			failure = "Could not build the sub-tree of group " + name;
			return nullptr;
		}

		int first = -1;
		int last = -1;
		for (size_t i = 0; i < treeJoints.size(); ++i)
		{
			if (segments.has(treeJoints[i]->segment()))
			{
				if (first < 0)
					first = static_cast<int>(i);
				last = static_cast<int>(i);
			}
		}
		const auto groupJoints = segments.joints(true);
		if (first < 0 || groupJoints.empty())
		{
			failure = "The group " + name + " has no movable joint";
			return nullptr;
		}
		// Equal count and span mean no foreign joint in between: indices 2, 3, 4 span 4 - 2 + 1 =
		// 3 and pass, while 2, 3, 5 span 4 for three joints and fail. The second test catches
		// joints that never reached the sub-tree.
		if (static_cast<int>(groupJoints.size()) != last - first + 1 || bundle->subTree->getNrOfJoints() != groupJoints.size())
		{
			// The sub-tree's joints are solved as one run of the tree joint vector.
			failure = "The movable joints of group " + name + " are not one contiguous run of the tree";
			return nullptr;
		}
		bundle->firstJoint = first;
		bundle->endJoint = last + 1;

		const JointUnits groupUnits(groupJoints);
		Eigen::VectorXd lowerModel(static_cast<Eigen::Index>(groupJoints.size()));
		Eigen::VectorXd upperModel(static_cast<Eigen::Index>(groupJoints.size()));
		for (size_t i = 0; i < groupJoints.size(); ++i)
			std::tie(lowerModel[static_cast<Eigen::Index>(i)], upperModel[static_cast<Eigen::Index>(i)]) = groupJoints[i]->limits();
		KDL::JntArray lower;
		KDL::JntArray upper;
		groupUnits.toKDL(lowerModel, lower);
		groupUnits.toKDL(upperModel, upper);
		std::vector<std::string> endpoints;
		for (const auto& tip : segments.endpoints())
			endpoints.push_back(tip->name());

		bundle->fk = std::make_unique<KDL::TreeFkSolverPos_recursive>(*bundle->subTree);
		bundle->ikVel = std::make_unique<KDL::TreeIkSolverVel_wdls>(*bundle->subTree, endpoints);
		// The position solver refers to fk and ikVel without owning them, so they are created
		// first and live in the same bundle. It gives up after 100 iterations; 1e-6 is its
		// accuracy.
		bundle->ik = std::make_unique<KDL::TreeIkSolverPos_NR_JL>(*bundle->subTree, endpoints, lower, upper, *bundle->fk, *bundle->ikVel, 100, 1e-6);

		std::lock_guard<std::mutex> lock(groupMapMutex);
		auto inserted = groups.emplace(name, std::move(bundle));
		return inserted.first->second.get();
	}

	RobotSolverKDL::RobotSolverKDL(const RobotTreeKDL* tree)
		: RobotSolverImpl(tree), m_state(std::make_unique<RobotSolverKDLState>())
	{
		// The tree layout is filled once here and only read afterwards, which lets queries use it
		// without a lock. Chain and group solvers wait for their first query.
		m_state->tree = tree;
		m_state->treeFk = std::make_unique<KDL::TreeFkSolverPos_recursive>(*tree->tree());
		m_state->treeJoints = tree->getSegments()->joints(true);
		m_state->treeUnits = JointUnits(m_state->treeJoints);
		m_state->lowerLimits.resize(static_cast<Eigen::Index>(m_state->treeJoints.size()));
		for (size_t i = 0; i < m_state->treeJoints.size(); ++i)
			m_state->lowerLimits[static_cast<Eigen::Index>(i)] = m_state->treeJoints[i]->limits().first;
	}

	RobotSolverKDL::~RobotSolverKDL() = default;

	SolverResult<Eigen::Isometry3d> RobotSolverKDL::segmentFk(const std::string& segment, const Eigen::VectorXd& q) const
	{
		if (q.size() != static_cast<Eigen::Index>(m_state->treeJoints.size()))
			return treeLengthError("The joint vector", q.size(), m_state->treeJoints.size());
		KDL::JntArray joints;
		m_state->treeUnits.toKDL(q, joints);
		KDL::Frame frame = KDL::Frame::Identity();
		int code;
		// Without movable joints q is empty, so the pose comes from the fixed transforms; a
		// missing segment gets KDL's negative out-of-range code and fails through the same path as
		// a solver error.
		if (m_state->tree->tree()->getNrOfJoints() == 0)
		{
			const auto fixed = fixedTreePose(*m_state->tree->tree(), segment);
			code = fixed ? KDL::SolverI::E_NOERROR : KDL::SolverI::E_OUT_OF_RANGE;
			frame = fixed.value_or(frame);
		}
		else
		{
			std::lock_guard<std::mutex> lock(m_state->treeFkMutex);
			code = m_state->treeFk->JntToCart(joints, frame, segment);
		}
		if (code < 0)
			return kdlFailure<Eigen::Isometry3d>(code, "RobotSolverKDL::segmentFk", "FK failed with error: ");
		Eigen::Isometry3d pose = toEigenIsometry(frame);
		// KDL works in metres and this query answers in millimetres: 0.4 m becomes 400.
		pose.translation() *= 1000.0;
		return pose;
	}

	SolverResult<std::map<std::string, Eigen::Isometry3d>> RobotSolverKDL::treeFk(const Eigen::VectorXd& q) const
	{
		if (q.size() != static_cast<Eigen::Index>(m_state->treeJoints.size()))
			return treeLengthError("The joint vector", q.size(), m_state->treeJoints.size());

		// One pass from the root: each segment's frame is its parent's times its own motion,
		// instead of a walk from the root per segment.
		const KDL::Tree& tree = *m_state->tree->tree();
		std::map<std::string, Eigen::Isometry3d> poses;
		std::vector<std::pair<KDL::SegmentMap::const_iterator, KDL::Frame>> pending{{tree.getRootSegment(), KDL::Frame::Identity()}};
		while (!pending.empty())
		{
			// Copied out before pop_back, since the entry is gone afterwards and emplace_back
			// below may move the vector's storage.
			const auto [element, root_T_parent] = pending.back();
			pending.pop_back();
			const KDL::Segment& segment = GetTreeElementSegment(element->second);
			const unsigned int qNr = GetTreeElementQNr(element->second);
			// qNr indexes q and the unit table alike, so the KDL tree must number its joints as
			// the tree vector does. A fixed segment has no value of its own, and q may even be
			// empty.
			const double value = segment.getJoint().getType() == KDL::Joint::None ? 0.0 : m_state->treeUnits.toKDL(q[qNr], qNr);
			const KDL::Frame root_T_segment = element == tree.getRootSegment() ? KDL::Frame::Identity() : root_T_parent * segment.pose(value);
			Eigen::Isometry3d pose = toEigenIsometry(root_T_segment);
			pose.translation() *= 1000.0;
			poses.emplace(element->first, pose);
			for (const auto& child : GetTreeElementChildren(element->second))
				pending.emplace_back(child, root_T_segment);
		}
		return poses;
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::groupIk(const std::string& group, const std::map<std::string, Eigen::Isometry3d>& targets,
		const std::optional<Eigen::VectorXd>& seed) const
	{
		std::string failure;
		GroupSolvers* solvers = m_state->groupSolvers(group, failure);
		if (!solvers)
		{
			LOG_ERROR("RobotSolverKDL::groupIk", failure);
			return simpleFailure<Eigen::VectorXd>(failure, __LINE__);
		}
		if (targets.empty())
			return simpleFailure<Eigen::VectorXd>("Inverse kinematics of group " + group + " needs at least one target", __LINE__);

		// The seed also supplies the joints outside the group, so it has to be a full tree vector,
		// unlike in chainIkPos, where a chain vector will do.
		const Eigen::VectorXd seedModel = seed ? *seed : m_state->lowerLimits;
		if (seedModel.size() != static_cast<Eigen::Index>(m_state->treeJoints.size()))
			return treeLengthError("The seed", seedModel.size(), m_state->treeJoints.size());

		const Eigen::Index first = solvers->firstJoint;
		const Eigen::Index count = solvers->endJoint - solvers->firstJoint;
		// KDL numbers the sub-tree's joints from 0, while the unit table stays indexed by tree
		// position: with firstJoint 2, initial(1) is the converted seed value 3.
		KDL::JntArray initial(static_cast<unsigned int>(count));
		for (Eigen::Index i = 0; i < count; ++i)
			initial(static_cast<unsigned int>(i)) = m_state->treeUnits.toKDL(seedModel[first + i], static_cast<std::size_t>(first + i));

		// Targets are given from the tree's root but the sub-tree solver measures from its own.
		// The joints above the group keep their seed values, so one base pose holds for the whole
		// solve.
		auto base = segmentFk(solvers->subTree->getRootSegment()->first, seedModel);
		if (!base)
			return Utils::makeUnexpected(std::move(base).error());
		const Eigen::Isometry3d rootInverse = base->inverse();

		KDL::Frames frames;
		for (const auto& [name, target] : targets)
		{
			// Both poses are in millimetres here; the scale to metres has to follow the product,
			// or the translation of rootInverse would be added in the wrong unit.
			Eigen::Isometry3d local = rootInverse * target;
			local.translation() *= kMetresPerMillimetre;
			frames[name] = toKDL(local);
		}

		KDL::JntArray solution(initial.rows());
		int code;
		{
			// This lock also covers fk and ikVel, which the position solver calls internally.
			std::lock_guard<std::mutex> lock(solvers->ikMutex);
			code = static_cast<int>(solvers->ik->CartToJnt(initial, frames, solution));
		}
		if (code < 0)
			return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::groupIk", "IK failed with error: ");

		// Starting from the seed leaves the joints outside the group unchanged in the returned
		// tree vector.
		Eigen::VectorXd result = seedModel;
		for (Eigen::Index i = 0; i < count; ++i)
			result[first + i] = m_state->treeUnits.toModel(solution(static_cast<unsigned int>(i)), static_cast<std::size_t>(first + i));
		return result;
	}

	SolverResult<Eigen::Isometry3d> RobotSolverKDL::chainFkPos(const ChainBounds& chain, const Eigen::VectorXd& q, const int& segmentNr) const
	{
		return m_state->chainQuery<Eigen::Isometry3d>(chain, q, [segmentNr](ChainSolvers& solvers, const KDL::JntArray& joints) -> SolverResult<Eigen::Isometry3d> {
			KDL::Frame frame = KDL::Frame::Identity();
			int code;
			{
				std::lock_guard<std::mutex> lock(solvers.fkMutex);
				// KDL counts frames from the base: 0 is the identity, 1 the first segment, -1 the
				// tip; a number beyond the last segment fails.
				code = solvers.fk->JntToCart(joints, frame, segmentNr);
			}
			if (code < 0)
				return kdlFailure<Eigen::Isometry3d>(code, "RobotSolverKDL::chainFkPos", "FK failed with error: ");
			// Returned in metres as KDL gives it, while segmentFk and treeFk return millimetres.
			return toEigenIsometry(frame);
		});
	}

	SolverResult<std::size_t> RobotSolverKDL::chainFkAll(const ChainBounds& chain, const Eigen::VectorXd& q, std::vector<Eigen::Isometry3d>& base_T_segments) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<std::size_t>("Invalid chain in tree", __LINE__);
		if (!solvers->layout.accepts(q.size()))
			return solvers->layout.lengthError("The joint vector", q.size());

		// One pass base to tip over the bundle's immutable chain: no solver object, so no lock,
		// and the joint values are read straight from q.
		const unsigned int segments = solvers->chain.getNrOfSegments();
		base_T_segments.resize(segments + 1);
		KDL::Frame base_T_segment = KDL::Frame::Identity();
		base_T_segments[0] = Eigen::Isometry3d::Identity();
		// Counts movable joints only, so it falls behind i at each fixed segment: with movable,
		// fixed, movable, segment 2 reads joint value 1.
		unsigned int joint = 0;
		for (unsigned int i = 0; i < segments; ++i)
		{
			const KDL::Segment& segment = solvers->chain.getSegment(i);
			double value = 0.0;
			if (segment.getJoint().getType() != KDL::Joint::None)
			{
				value = solvers->units.toKDL(solvers->layout.chainEntry(q, joint), joint);
				++joint;
			}
			base_T_segment = base_T_segment * segment.pose(value);
			// Written in place: KDL keeps its rotation row-major.
			Eigen::Matrix4d& matrix = base_T_segments[i + 1].matrix();
			for (int row = 0; row < 3; ++row)
			{
				// Row 1, column 2 comes from data[5]; Eigen's matrix is column-major, so a plain
				// block copy would transpose the rotation.
				for (int column = 0; column < 3; ++column)
					matrix(row, column) = base_T_segment.M.data[3 * row + column];
				matrix(row, 3) = base_T_segment.p.data[row];
			}
			matrix.row(3) << 0.0, 0.0, 0.0, 1.0;
		}
		return static_cast<std::size_t>(segments + 1);
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainIkPos(const ChainBounds& chain, const Eigen::Isometry3d& target,
		const std::optional<Eigen::VectorXd>& seed, const std::optional<Eigen::Matrix<double, 6, 1>>& tolerance) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::VectorXd>("Invalid chain in tree", __LINE__);

		// A seed may be the chain's own vector or the whole tree's; without one, start from the
		// chain's lower limits.
		KDL::JntArray initial;
		if (seed)
		{
			if (!solvers->layout.accepts(seed->size()))
				return solvers->layout.lengthError("The seed", seed->size());
			solvers->units.toKDL(solvers->layout, *seed, initial);
		}
		else
		{
			// Already in KDL units and unchanged once the bundle is in the map, so it is read
			// without a lock.
			initial = solvers->lowerLimits;
		}

		Eigen::Isometry3d targetMetres = target;
		targetMetres.translation() *= kMetresPerMillimetre;
		const KDL::Frame frame = toKDL(targetMetres);

		// Zero bounds ask for the target pose within the solver's own accuracy. A chain with fewer
		// than six joints cannot reach an arbitrary pose, so by default it may miss the
		// orientation by 0.01 rad about each axis.
		KDL::Twist bounds = KDL::Twist::Zero();
		if (tolerance)
			bounds = toKDLTwist(*tolerance);
		else if (solvers->movableJoints < 6)
			bounds.rot = KDL::Vector(0.01, 0.01, 0.01);

		KDL::JntArray solution(solvers->movableJoints);
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->ikMutex);
			code = solvers->ik->CartToJnt(initial, frame, solution, bounds);
		}
		if (code < 0)
			return makeError(ErrorTracIK(code));
		return solvers->units.toModel(solution);
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainIkVel(const ChainBounds& chain, const Eigen::Matrix<double, 6, 1>& twist, const Eigen::VectorXd& q) const
	{
		return m_state->chainQuery<Eigen::VectorXd>(chain, q, [&twist](ChainSolvers& solvers, const KDL::JntArray& joints) -> SolverResult<Eigen::VectorXd> {
			KDL::JntArray velocities(joints.rows());
			if (joints.rows() < 6)
			{
				// KDL's weighted damped solver needs at least six joints (its decomposition
				// asserts otherwise); a shorter chain gets the least-squares answer of its Jacobian.
				KDL::Jacobian jacobian(joints.rows());
				int code;
				{
					std::lock_guard<std::mutex> lock(solvers.jacMutex);
					code = solvers.jac->JntToJac(joints, jacobian, -1);
				}
				if (code < 0)
					return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainIkVel", "IK Vel failed with error: ");
				const Eigen::MatrixXd j = jacobian.data;
				// The SVD gives the smallest joint velocities that minimise the twist error; the
				// part of the twist the chain cannot follow is left as residual, not reported as a
				// failure.
				velocities.data = j.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(twist);
			}
			else
			{
				int code;
				{
					std::lock_guard<std::mutex> lock(solvers.ikVelMutex);
					code = solvers.ikVel->CartToJnt(joints, toKDLTwist(twist), velocities);
				}
				// Positive KDL codes are warnings, such as a degraded answer near a singularity,
				// and pass; negative ones fail.
				if (code < 0)
					return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainIkVel", "IK Vel failed with error: ");
			}
			return solvers.units.toModel(velocities);
		});
	}

	SolverResult<Jacobian> RobotSolverKDL::chainJac(const ChainBounds& chain, const Eigen::VectorXd& q) const
	{
		return m_state->chainQuery<Jacobian>(chain, q, [](ChainSolvers& solvers, const KDL::JntArray& joints) -> SolverResult<Jacobian> {
			KDL::Jacobian jacobian(joints.rows());
			int code;
			{
				std::lock_guard<std::mutex> lock(solvers.jacMutex);
				code = solvers.jac->JntToJac(joints, jacobian, -1);
			}
			// Any nonzero code fails, here and in the dynamics queries, so a KDL warning is an
			// error, unlike in chainIkVel.
			if (code != 0)
				return kdlFailure<Jacobian>(code, "RobotSolverKDL::chainJac", "Jacobian computation failed with error: ");
			// The columns keep KDL's units: a prismatic column is per m/s of joint speed, so model
			// velocities in mm/s need the factor 0.001 before they are multiplied in.
			return Jacobian(jacobian.data);
		});
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainCoriolis(const ChainBounds& chain, const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const
	{
		return m_state->chainQuery<Eigen::VectorXd>(chain, q, [&qdot](ChainSolvers& solvers, const KDL::JntArray& joints) -> SolverResult<Eigen::VectorXd> {
			// Checked before any solve, because torques computed from non-physical inertial data
			// could still look plausible.
			if (solvers.dynamicsRefusal)
				return simpleFailure<Eigen::VectorXd>(*solvers.dynamicsRefusal, __LINE__);
			// chainQuery has checked q only. qdot may take either form independently of q, for
			// instance a tree vector beside a chain vector.
			if (!solvers.layout.accepts(qdot.size()))
				return solvers.layout.lengthError("The joint velocity vector", qdot.size());
			KDL::JntArray velocities;
			solvers.units.toKDL(solvers.layout, qdot, velocities);
			KDL::JntArray torques(joints.rows());
			int code;
			{
				std::lock_guard<std::mutex> lock(solvers.dynamicsMutex);
				code = solvers.dynamics->JntToCoriolis(joints, velocities, torques);
			}
			if (code != 0)
				return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainCoriolis", "Coriolis forces computation failed with error: ");
			Eigen::VectorXd result;
			// Copied without toModel: the values are joint torques and forces, not positions, and
			// dividing a prismatic entry by 0.001 would inflate it a thousandfold.
			jointArrayToVector(torques, result);
			return result;
		});
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainGravity(const ChainBounds& chain, const Eigen::VectorXd& q) const
	{
		return m_state->chainQuery<Eigen::VectorXd>(chain, q, [](ChainSolvers& solvers, const KDL::JntArray& joints) -> SolverResult<Eigen::VectorXd> {
			if (solvers.dynamicsRefusal)
				return simpleFailure<Eigen::VectorXd>(*solvers.dynamicsRefusal, __LINE__);
			KDL::JntArray torques(joints.rows());
			int code;
			{
				std::lock_guard<std::mutex> lock(solvers.dynamicsMutex);
				code = solvers.dynamics->JntToGravity(joints, torques);
			}
			if (code != 0)
				return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainGravity", "Gravity term computation failed with error: ");
			Eigen::VectorXd result;
			// Unscaled for the same reason as in chainCoriolis.
			jointArrayToVector(torques, result);
			return result;
		});
	}
}
