#include "Model/RobotSolverKDL.h"

#include "Errors.h"
#include "KinematicUtils.h"
#include "Model/KDLConversions.h"
#include "Model/RobotTreeKDL.h"

#include <Core/Log.h>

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

		/// Every solver of one chain, built on the bundle's own copy of the KDL chain.
		struct ChainSolvers
		{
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
			for (; element != tree.getRootSegment(); element = GetTreeElementParent(element->second))
				pose = GetTreeElementSegment(element->second).pose(0.0) * pose;
			return pose;
		}

		template <typename T>
		SolverResult<T> simpleFailure(const std::string& text, int line)
		{
			return makeError(SimpleErrorMessage(text, __FILE__, line));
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

		// The tree joint vector's layout, fixed by the tree: which entries are prismatic
		// (millimetres in the model, metres in KDL) and the lower limits (the default seed).
		std::vector<std::shared_ptr<const RobotJoint>> treeJoints;
		std::vector<bool> prismatic;
		Eigen::VectorXd lowerLimits;

		ChainSolvers* chainSolvers(const ChainBounds& bounds);
		GroupSolvers* groupSolvers(const std::string& name, std::string& failure);

		/// Model units (millimetres) to KDL units (metres) for a tree joint vector.
		Eigen::VectorXd toKDLUnits(const Eigen::VectorXd& q) const
		{
			Eigen::VectorXd out = q;
			for (Eigen::Index i = 0; i < out.size() && i < static_cast<Eigen::Index>(prismatic.size()); ++i)
				if (prismatic[i])
					out[i] *= kMetresPerMillimetre;
			return out;
		}

		Eigen::VectorXd toModelUnits(const Eigen::VectorXd& q) const
		{
			Eigen::VectorXd out = q;
			for (Eigen::Index i = 0; i < out.size() && i < static_cast<Eigen::Index>(prismatic.size()); ++i)
				if (prismatic[i])
					out[i] /= kMetresPerMillimetre;
			return out;
		}
	};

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
		auto bundle = std::make_unique<ChainSolvers>();
		bundle->chain = *kdlChain;
		// The KDL chain starts below the base segment, so the base's own joint is not one of its joints.
		std::vector<std::shared_ptr<const RobotJoint>> joints;
		const auto segments = (*robotChain)->segments();
		for (size_t i = 1; i < segments.size(); ++i)
			if (segments[i]->joint()->isActive())
				joints.push_back(segments[i]->joint());
		bundle->movableJoints = static_cast<unsigned int>(joints.size());
		bundle->lowerLimits.resize(bundle->movableJoints);
		bundle->upperLimits.resize(bundle->movableJoints);
		for (unsigned int i = 0; i < joints.size(); ++i)
		{
			auto [lower, upper] = tree->jointLimits(joints[i]->name());
			if (joints[i]->type() == RobotJoint::Prismatic)
			{
				lower *= kMetresPerMillimetre;
				upper *= kMetresPerMillimetre;
			}
			bundle->lowerLimits(i) = lower;
			bundle->upperLimits(i) = upper;
		}
		bundle->ik = std::make_unique<TRAC_IK::TRAC_IK>(bundle->chain, bundle->lowerLimits, bundle->upperLimits, 0.01, 1e-5, TRAC_IK::Speed);
		bundle->ikVel = std::make_unique<KDL::ChainIkSolverVel_wdls>(bundle->chain, 1e-4, 150);
		bundle->fk = std::make_unique<KDL::ChainFkSolverPos_recursive>(bundle->chain);
		bundle->jac = std::make_unique<KDL::ChainJntToJacSolver>(bundle->chain);
		bundle->dynamics = std::make_unique<KDL::ChainDynParam>(bundle->chain, KDL::Vector(0.0, 0.0, -9.81));
		bundle->dynamicsRefusal = tree->dynamicsRefusal(bundle->chain);

		std::lock_guard<std::mutex> lock(chainMapMutex);
		auto inserted = chains.emplace(bounds, std::move(bundle));
		return inserted.first->second.get();
	}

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
		if (static_cast<int>(groupJoints.size()) != last - first + 1 || bundle->subTree->getNrOfJoints() != groupJoints.size())
		{
			// The sub-tree's joints are solved as one run of the tree joint vector.
			failure = "The movable joints of group " + name + " are not one contiguous run of the tree";
			return nullptr;
		}
		bundle->firstJoint = first;
		bundle->endJoint = last + 1;

		KDL::JntArray lower(static_cast<unsigned int>(groupJoints.size()));
		KDL::JntArray upper(static_cast<unsigned int>(groupJoints.size()));
		for (size_t i = 0; i < groupJoints.size(); ++i)
		{
			const double scale = groupJoints[i]->type() == RobotJoint::Prismatic ? kMetresPerMillimetre : 1.0;
			lower(static_cast<unsigned int>(i)) = groupJoints[i]->limits().first * scale;
			upper(static_cast<unsigned int>(i)) = groupJoints[i]->limits().second * scale;
		}
		std::vector<std::string> endpoints;
		for (const auto& tip : segments.endpoints())
			endpoints.push_back(tip->name());

		bundle->fk = std::make_unique<KDL::TreeFkSolverPos_recursive>(*bundle->subTree);
		bundle->ikVel = std::make_unique<KDL::TreeIkSolverVel_wdls>(*bundle->subTree, endpoints);
		bundle->ik = std::make_unique<KDL::TreeIkSolverPos_NR_JL>(*bundle->subTree, endpoints, lower, upper, *bundle->fk, *bundle->ikVel, 100, 1e-6);

		std::lock_guard<std::mutex> lock(groupMapMutex);
		auto inserted = groups.emplace(name, std::move(bundle));
		return inserted.first->second.get();
	}

	RobotSolverKDL::RobotSolverKDL(const RobotTreeKDL* tree)
		: RobotSolverImpl(tree), m_state(std::make_unique<RobotSolverKDLState>())
	{
		m_state->tree = tree;
		m_state->treeFk = std::make_unique<KDL::TreeFkSolverPos_recursive>(*tree->tree());
		m_state->treeJoints = tree->getSegments()->joints(true);
		m_state->lowerLimits.resize(static_cast<Eigen::Index>(m_state->treeJoints.size()));
		for (size_t i = 0; i < m_state->treeJoints.size(); ++i)
		{
			m_state->prismatic.push_back(m_state->treeJoints[i]->type() == RobotJoint::Prismatic);
			m_state->lowerLimits[static_cast<Eigen::Index>(i)] = m_state->treeJoints[i]->limits().first;
		}
	}

	RobotSolverKDL::~RobotSolverKDL() = default;

	SolverResult<Eigen::Isometry3d> RobotSolverKDL::segmentFk(const std::string& segment, const Eigen::VectorXd& q) const
	{
		if (q.size() < static_cast<Eigen::Index>(m_state->treeJoints.size()))
			return simpleFailure<Eigen::Isometry3d>("Wrong number of joint positions for the tree: " + std::to_string(q.size()) + " < " +
					std::to_string(m_state->treeJoints.size()),
				__LINE__);
		KDL::JntArray joints;
		vectorToJointArray(m_state->toKDLUnits(q), joints);
		KDL::Frame frame = KDL::Frame::Identity();
		int code;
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
		pose.translation() *= 1000.0;
		return pose;
	}

	SolverResult<std::map<std::string, Eigen::Isometry3d>> RobotSolverKDL::treeFk(const Eigen::VectorXd& q) const
	{
		std::map<std::string, Eigen::Isometry3d> poses;
		for (const auto& name : m_state->tree->getSegments()->names())
		{
			auto pose = segmentFk(name, q);
			if (!pose)
				return Utils::makeUnexpected(std::move(pose).error());
			poses.emplace(name, *pose);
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

		const Eigen::VectorXd seedModel = seed ? *seed : m_state->lowerLimits;
		if (seedModel.size() < static_cast<Eigen::Index>(m_state->treeJoints.size()))
			return simpleFailure<Eigen::VectorXd>("Wrong number of joint positions in the seed", __LINE__);
		Eigen::VectorXd working = m_state->toKDLUnits(seedModel);

		KDL::JntArray initial;
		vectorToJointArray(working.segment(solvers->firstJoint, solvers->endJoint - solvers->firstJoint), initial);

		auto base = segmentFk(solvers->subTree->getRootSegment()->first, seedModel);
		if (!base)
			return Utils::makeUnexpected(std::move(base).error());
		const Eigen::Isometry3d rootInverse = base->inverse();

		KDL::Frames frames;
		for (const auto& [name, target] : targets)
		{
			Eigen::Isometry3d local = rootInverse * target;
			local.translation() *= kMetresPerMillimetre;
			frames[name] = toKDL(local);
		}

		KDL::JntArray solution(initial.rows());
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->ikMutex);
			code = static_cast<int>(solvers->ik->CartToJnt(initial, frames, solution));
		}
		if (code < 0)
			return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::groupIk", "IK failed with error: ");

		Eigen::VectorXd solved;
		jointArrayToVector(solution, solved);
		working.segment(solvers->firstJoint, solved.size()) = solved;
		return m_state->toModelUnits(working);
	}

	SolverResult<Eigen::Isometry3d> RobotSolverKDL::chainFkPos(const ChainBounds& chain, const Eigen::VectorXd& q, const int& segmentNr) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::Isometry3d>("Invalid chain in tree", __LINE__);
		KDL::JntArray joints;
		vectorToJointArray(q, joints);
		KDL::Frame frame = KDL::Frame::Identity();
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->fkMutex);
			code = solvers->fk->JntToCart(joints, frame, segmentNr);
		}
		if (code < 0)
			return kdlFailure<Eigen::Isometry3d>(code, "RobotSolverKDL::chainFkPos", "FK failed with error: ");
		return toEigenIsometry(frame);
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainIkPos(const ChainBounds& chain, const Eigen::Isometry3d& target,
		const std::optional<Eigen::VectorXd>& seed, const std::optional<Eigen::Matrix<double, 6, 1>>& tolerance) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::VectorXd>("Invalid chain in tree", __LINE__);

		// Without a seed, start from the chain's own lower limits (metres for prismatic joints):
		// the tree's full joint vector would not match the chain's size.
		KDL::JntArray initial;
		if (seed)
			vectorToJointArray(*seed, initial);
		else
			initial = solvers->lowerLimits;

		Eigen::Isometry3d targetMetres = target;
		targetMetres.translation() *= kMetresPerMillimetre;
		const KDL::Frame frame = toKDL(targetMetres);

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
		Eigen::VectorXd result;
		jointArrayToVector(solution, result);
		return result;
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainIkVel(const ChainBounds& chain, const Eigen::Matrix<double, 6, 1>& twist, const Eigen::VectorXd& q) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::VectorXd>("Invalid chain in tree", __LINE__);
		KDL::JntArray joints;
		vectorToJointArray(q, joints);
		KDL::JntArray velocities(joints.rows());
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->ikVelMutex);
			code = solvers->ikVel->CartToJnt(joints, toKDLTwist(twist), velocities);
		}
		if (code < 0)
			return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainIkVel", "IK Vel failed with error: ");
		Eigen::VectorXd result;
		jointArrayToVector(velocities, result);
		return result;
	}

	SolverResult<Jacobian> RobotSolverKDL::chainJac(const ChainBounds& chain, const Eigen::VectorXd& q) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Jacobian>("Invalid chain in tree", __LINE__);
		KDL::JntArray joints;
		vectorToJointArray(q, joints);
		KDL::Jacobian jacobian(joints.rows());
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->jacMutex);
			code = solvers->jac->JntToJac(joints, jacobian, -1);
		}
		if (code != 0)
			return kdlFailure<Jacobian>(code, "RobotSolverKDL::chainJac", "Jacobian computation failed with error: ");
		return Jacobian(jacobian.data);
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainCoriolis(const ChainBounds& chain, const Eigen::VectorXd& q, const Eigen::VectorXd& qdot) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::VectorXd>("Invalid chain in tree", __LINE__);
		if (solvers->dynamicsRefusal)
			return simpleFailure<Eigen::VectorXd>(*solvers->dynamicsRefusal, __LINE__);
		KDL::JntArray joints, velocities;
		vectorToJointArray(q, joints);
		vectorToJointArray(qdot, velocities);
		KDL::JntArray torques(joints.rows());
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->dynamicsMutex);
			code = solvers->dynamics->JntToCoriolis(joints, velocities, torques);
		}
		if (code != 0)
			return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainCoriolis", "Coriolis forces computation failed with error: ");
		Eigen::VectorXd result;
		jointArrayToVector(torques, result);
		return result;
	}

	SolverResult<Eigen::VectorXd> RobotSolverKDL::chainGravity(const ChainBounds& chain, const Eigen::VectorXd& q) const
	{
		ChainSolvers* solvers = m_state->chainSolvers(chain);
		if (!solvers)
			return simpleFailure<Eigen::VectorXd>("Invalid chain in tree", __LINE__);
		if (solvers->dynamicsRefusal)
			return simpleFailure<Eigen::VectorXd>(*solvers->dynamicsRefusal, __LINE__);
		KDL::JntArray joints;
		vectorToJointArray(q, joints);
		KDL::JntArray torques(joints.rows());
		int code;
		{
			std::lock_guard<std::mutex> lock(solvers->dynamicsMutex);
			code = solvers->dynamics->JntToGravity(joints, torques);
		}
		if (code != 0)
			return kdlFailure<Eigen::VectorXd>(code, "RobotSolverKDL::chainGravity", "Gravity term computation failed with error: ");
		Eigen::VectorXd result;
		jointArrayToVector(torques, result);
		return result;
	}
}
