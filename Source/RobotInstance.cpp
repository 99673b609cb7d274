/*
 * Represents one placed robot on top of a shared model: it holds the base pose in the world, the
 * tool override, a probe pose, attached objects and the active joint group, and uses them to turn
 * joint vectors into poses and poses into joint vectors. World targets are first brought into the
 * robot's own frames and then handed to the synchronous solver, the asynchronous one or the model.
 * One mutex guards the base pose, the override and the active group; their getters copy under it,
 * and their setters emit signals after releasing it.
 */
#include "RobotInstance.h"

#include "Errors.h"
#include "JointTrajectoryDataComponent.h"
#include "Model/ChainJointLayout.h"
#include "Model/RobotModel.h"
#include "Model/RobotSolver.h"
#include "Model/RobotSolverAsync.h"
#include "Model/RobotTree.h"

#include <Core/Log.h>
#include <Core/Properties.h>
#include <Core/StringUtils.h>
#include <Lib/TrackingSequence.h>

#include <cmath>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kWorld_T_Base = "World_T_Base";
		const char* const kFlange_T_Effector = "Flange_T_Effector";
		const char* const kFlange_T_USProbe = "Flange_T_USProbe";
		const char* const kAttachedObjects = "AttachedObjects";
		const char* const kAttachedObject = "AttachedObject";
		const char* const kFlange_T_AttachedObject = "Flange_T_AttachedObject";
		const char* const kAttachedObjectMeshPath = "AttachedObjectMeshPath";

		// The stored matrix is taken over without a check that it is rigid. It has to be, because
		// Eigen inverts an Isometry3d by transposing its rotation part, which is wrong for a
		// matrix with scale or shear.
		std::optional<Eigen::Isometry3d> readPose(const Vantorel::Properties& properties, const std::string& key)
		{
			Eigen::Matrix4d matrix;
			if (!properties.param(key, matrix))
				return std::nullopt;
			Eigen::Isometry3d pose;
			pose.matrix() = matrix;
			return pose;
		}

		void writePose(Vantorel::Properties& properties, const std::string& key, const Eigen::Isometry3d& pose)
		{
			properties.setParam(key, Eigen::Matrix4d(pose.matrix()));
		}

		/// Exact comparison in which a NaN coefficient always differs.
		bool samePose(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
		{
			for (Eigen::Index i = 0; i < 16; ++i)
				if (!(a.matrix().data()[i] == b.matrix().data()[i]))
					return false;
			return true;
		}

		/// The solver's answer as the asynchronous callbacks receive it, its error included: a
		/// caller that asked for a goal must be able to say why there is none.
		void passSolution(const RobotInstance::IkCallback& callback, const RobotSolverAsync::IkResult& result)
		{
			callback(std::optional<RobotInstance::IkResult>(result));
		}

		// Leaves the choice of a start to the asynchronous solver when the seed is empty. The
		// synchronous calls fill in the model's midpoints instead, through `seedOrMidpoints`.
		std::optional<Eigen::VectorXd> seedOrSolverDefault(const Eigen::VectorXd& seed)
		{
			if (seed.size() == 0)
				return std::nullopt;
			return seed;
		}
	}

	// A quarter turn about x without an offset: the probe's y axis lies along the effector's z
	// axis, and the probe's z axis along the effector's negative y axis.
	const Eigen::Isometry3d RobotInstance::DEFAULT_EFFECTOR_T_USPROBE(Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitX()));

	// The model must not be null, as the initialisers dereference it. `makeActiveGroup` also reads
	// `m_model`, so that member has to be declared before `m_active`.
	RobotInstance::RobotInstance(std::shared_ptr<const RobotModel> model)
		: m_model(std::move(model))
		, m_active(makeActiveGroup(m_model->group()))
		, m_solver(m_model->generateSolver())
		, m_solverAsync(m_model->generateSolverAsync())
	{
		m_solverAsync->start();
	}

	RobotInstance::~RobotInstance()
	{
		// Stopped while the members still exist, because the callbacks made by
		// `forwardKinematicsAsync` hold `this` and read the model, the override and the attached
		// objects.
		m_solverAsync->stop();
	}

	void RobotInstance::configure(const Vantorel::Properties* properties)
	{
		Configurable::configure(properties);
		if (!properties)
			return;
		// A key that is absent leaves the current value as it is. The setters take the mutex
		// themselves, so they must be called without holding it.
		if (const auto pose = readPose(*properties, kWorld_T_Base))
			set_world_T_base(*pose);
		if (const auto pose = readPose(*properties, kFlange_T_Effector))
			set_flange_T_effector_override(pose);
		if (const auto pose = readPose(*properties, kFlange_T_USProbe))
		{
			// The tool key is read first, so an explicit tool wins over one derived from the
			// probe. The derived tool is flange_T_usprobe * effector_T_usprobe^-1, which makes the
			// probe sit at exactly `DEFAULT_EFFECTOR_T_USPROBE` when seen from the tool.
			m_flange_T_usprobe = pose;
			// A probe mounted without a tool setting defines the tool: deliberately silent, as it
			// is part of restoring a saved configuration.
			std::lock_guard<std::mutex> lock(m_mutex);
			if (!m_flange_T_effector_override)
				m_flange_T_effector_override = *pose * DEFAULT_EFFECTOR_T_USPROBE.inverse();
		}
		if (const Vantorel::Properties* objects = properties->subProperties(kAttachedObjects))
		{
			for (const Vantorel::Properties* child : objects->subProperties())
			{
				// Matches by prefix because `configuration` numbers the children: AttachedObject0,
				// AttachedObject1 and so on. Children with other names are ignored, and one
				// without a pose keeps the default pose of `AttachedObject`.
				if (!Vantorel::String::startsWith(child->name(), kAttachedObject))
					continue;
				AttachedObject object;
				if (const auto pose = readPose(*child, kFlange_T_AttachedObject))
					object.flange_T_attachedObject = *pose;
				child->param(kAttachedObjectMeshPath, object.meshPath);
				m_attachedObjects.push_back(object);
			}
		}
	}

	void RobotInstance::configuration(Vantorel::Properties* properties) const
	{
		Configurable::configuration(properties);
		if (!properties)
			return;
		writePose(*properties, kWorld_T_Base, world_T_base());
		// Written only when an override exists, so that the model's own tool is not stored as if
		// it had been set by hand.
		if (const auto override_ = flange_T_effector_override())
			writePose(*properties, kFlange_T_Effector, *override_);
		if (m_flange_T_usprobe)
			writePose(*properties, kFlange_T_USProbe, *m_flange_T_usprobe);
		Vantorel::Properties* objects = properties->addSubProperties(kAttachedObjects);
		for (std::size_t i = 0; i < m_attachedObjects.size(); ++i)
		{
			Vantorel::Properties* child = objects->addSubProperties(kAttachedObject + std::to_string(i));
			writePose(*child, kFlange_T_AttachedObject, m_attachedObjects[i].flange_T_attachedObject);
			child->setParam(kAttachedObjectMeshPath, m_attachedObjects[i].meshPath);
		}
	}

	Eigen::Isometry3d RobotInstance::world_T_base() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_world_T_base;
	}

	void RobotInstance::set_world_T_base(const Eigen::Isometry3d& world_T_base)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// An unchanged pose ends here without a signal, so listeners that write the same value
			// back do not start an endless exchange.
			if (samePose(world_T_base, m_world_T_base))
				return;
			m_world_T_base = world_T_base;
		}
		// Emitted outside the lock: a directly called listener may read `world_T_base()`, which
		// would deadlock on the non-recursive mutex if it were still held.
		world_T_baseChanged.emitSignal(world_T_base);
	}

	std::optional<Eigen::Isometry3d> RobotInstance::flange_T_effector_override() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_flange_T_effector_override;
	}

	Eigen::Isometry3d RobotInstance::flange_T_effector() const
	{
		const auto override_ = flange_T_effector_override();
		// The override replaces the model's tool pose, it is not added to it. An empty override
		// therefore means the model's own tool.
		return override_ ? *override_ : m_model->flange_T_effector_original();
	}

	// Passing an empty optional returns to the model's tool. Unlike `set_world_T_base`, this emits
	// on each call, even when the value is the same.
	void RobotInstance::set_flange_T_effector_override(const std::optional<Eigen::Isometry3d>& override_)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_flange_T_effector_override = override_;
		}
		flange_T_effector_overrideChanged.emitSignal(override_);
	}

	void RobotInstance::addAttachedObject(const AttachedObject& object)
	{
		m_attachedObjects.push_back(object);
	}

	std::shared_ptr<const RobotInstance::ActiveGroup> RobotInstance::makeActiveGroup(std::shared_ptr<const RobotGroup> group) const
	{
		auto active = std::make_shared<ActiveGroup>();
		active->group = std::move(group);
		// Chain and layout are set together or both stay null. Code that has checked `chain` may
		// therefore use `layout` without another check.
		if (const auto chain = active->group->asChain())
		{
			active->chain = *chain;
			active->layout = std::make_shared<const ChainJointLayout>(**chain, m_model->robotTreeRef()->segments()->joints(true));
		}
		return active;
	}

	std::shared_ptr<const RobotInstance::ActiveGroup> RobotInstance::active() const
	{
		// Hands out a shared snapshot that is not modified after publication. A calculation that
		// took it keeps a matching group, chain and layout even if `setActiveGroup` swaps in
		// another meanwhile.
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_active;
	}

	std::shared_ptr<const RobotGroup> RobotInstance::activeGroup() const { return active()->group; }

	std::shared_ptr<const ChainJointLayout> RobotInstance::activeChainLayout() const { return active()->layout; }

	bool RobotInstance::setActiveGroup(const std::string& name, const RobotState* /*state*/)
	{
		// An unknown name leaves the active group untouched and emits nothing. For a known one,
		// the new snapshot is built completely before the lock is taken, so the lock covers just
		// the pointer swap.
		auto group = m_model->group(name);
		if (!group)
			return false;
		auto next = makeActiveGroup(std::move(*group));
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_active = std::move(next);
		}
		activeGroupChanged.emitSignal();
		return true;
	}

	bool RobotInstance::validJointPosition(const Eigen::VectorXd& q) const
	{
		return static_cast<std::size_t>(q.size()) == m_model->numberOfJoints();
	}

	RobotArmCartesianState RobotInstance::constructCartesianState(const std::map<std::string, Eigen::Isometry3d>& poses) const
	{
		// One reading of the override for the whole state, whatever another thread sets meanwhile.
		const std::optional<Eigen::Isometry3d> override_ = flange_T_effector_override();
		RobotArmCartesianState state;
		state.links.reserve(poses.size());
		// The solver's poses start at the controller base. Multiplying from the left by this fixed
		// transform re-expresses each link in the robot's base frame.
		const Eigen::Isometry3d& base_T_controllerBase = m_model->base_T_controllerBase();
		for (const auto& [name, controllerBase_T_link] : poses)
			state.links.emplace_back(name, base_T_controllerBase * controllerBase_T_link);

		if (const auto flangeName = m_model->flangeName())
		{
			state.base_T_flange = state.base_T_namedLink(*flangeName);
			if (!state.base_T_flange)
				VANTOREL_LOG(1, "", "The robot model doesn't specify a flange frame, can't perform forward kinematics");
		}
		// This route reaches the tool through the nominal end effector and serves models for which
		// no flange pose is found. It undoes the model's tool and applies the override: with
		// offsets of 0.1 and 0.25 along the same axis and no rotation, the effector lies 0.15
		// beyond the nominal one.
		if (const auto base_T_nominal = state.base_T_namedLink(m_model->endEffectorName()))
		{
			Eigen::Isometry3d nominal_T_effector = Eigen::Isometry3d::Identity();
			if (override_)
				nominal_T_effector = m_model->flange_T_effector_original().inverse() * *override_;
			state.base_T_effector = *base_T_nominal * nominal_T_effector;
		}
		else
		{
			VANTOREL_LOG(1, "", "The robot model doesn't specify an effector frame, can't perform forward kinematics");
		}

		// With a flange pose the effector is computed again directly from it, replacing the value
		// from the nominal link. Attached objects are fixed to the flange and are left out of the
		// state without it.
		if (state.base_T_flange)
		{
			state.attachedObjects.reserve(m_attachedObjects.size());
			for (const auto& object : m_attachedObjects)
				state.attachedObjects.push_back(*state.base_T_flange * object.flange_T_attachedObject);
			state.base_T_effector = *state.base_T_flange * (override_ ? *override_ : m_model->flange_T_effector_original());
		}
		return state;
	}

	std::optional<RobotArmCartesianState> RobotInstance::forwardKinematics(const Eigen::VectorXd& q) const
	{
		// The vector must cover the joints of the whole model, not just those of the active group,
		// because the solver evaluates the full tree.
		if (!validJointPosition(q))
			return std::nullopt;
		const auto poses = m_solver->treeFk(q);
		if (!poses)
			return std::nullopt;
		return constructCartesianState(poses.value());
	}

	void RobotInstance::forwardKinematicsAsync(const FkCallback& callback, const Eigen::VectorXd& q)
	{
		// The override and the attached objects are read when the answer arrives, not when the
		// request is made. A tool change in between therefore shows in the delivered state.
		m_solverAsync->requestFk(
			activeGroup(),
			[this, callback](const RobotSolverAsync::FkResult& poses) {
				if (poses)
					callback(constructCartesianState(poses.value()));
				else
					callback(std::nullopt);
			},
			q);
	}

	Eigen::Isometry3d RobotInstance::solverTarget(const Eigen::Isometry3d& world_T_target) const
	{
		// Inverts world_T_controllerBase to get the target as the solver sees it. With the base at
		// x = 1 in the world, no rotation and an identity controller base, a target at x = 1.5
		// becomes x = 0.5.
		return (world_T_base() * m_model->base_T_controllerBase()).inverse() * world_T_target;
	}

	Eigen::VectorXd RobotInstance::seedOrMidpoints(Eigen::VectorXd seed) const
	{
		if (seed.size() == 0)
			return m_model->validJointState(RobotModel::Midpoints).position.measured;
		return seed;
	}

	RobotInstance::IkResult RobotInstance::inverseKinematics(const Eigen::Isometry3d& world_T_target, Eigen::VectorXd seed)
	{
		const Eigen::Isometry3d target = solverTarget(world_T_target);
		seed = seedOrMidpoints(std::move(seed));
		// Taken once, so that the check and the solver call see the same chain even if another
		// thread changes the active group.
		const auto group = active();
		if (!group->chain)
			return makeError(SimpleErrorMessage("RobotInstance::inverseKinematics: The active group is not a chain.", __FILE__, __LINE__));
		return m_solver->chainIkPos(group->chain, target, seed);
	}

	RobotInstance::IkResult RobotInstance::inverseKinematicsForTree(const Eigen::Isometry3d& world_T_target, const Eigen::VectorXd& q)
	{
		const auto group = active();
		if (!group->chain)
			return makeError(SimpleErrorMessage("RobotInstance::inverseKinematics: The active group is not a chain.", __FILE__, __LINE__));
		// `q` is both the seed and the source for the joints outside the chain, so its length must
		// be that of the tree. An empty vector gets no midpoints here; it is an error unless the
		// tree has no joints.
		if (q.size() != group->layout->treeSize())
			return group->layout->lengthError("The tree joint vector", q.size());
		const auto solution = m_solver->chainIkPos(group->chain, solverTarget(world_T_target), q);
		if (!solution)
			return solution;
		// The solver answers for the chain; the layout combines that with `q` into a vector for
		// the tree.
		return group->layout->merged(*solution, q);
	}

	RobotInstance::IkResult RobotInstance::inverseKinematics(const std::map<std::string, Eigen::Isometry3d>& world_T_targets, Eigen::VectorXd seed)
	{
		// Each named target is converted on its own and keeps its name, by which the group solver
		// assigns it. No chain is required here, so this form also serves groups that branch.
		std::map<std::string, Eigen::Isometry3d> targets;
		for (const auto& [name, world_T_target] : world_T_targets)
			targets.emplace(name, solverTarget(world_T_target));
		return m_solver->groupIk(activeGroup(), targets, seedOrMidpoints(std::move(seed)));
	}

	void RobotInstance::inverseKinematicsAsync(const IkCallback& callback, const Eigen::Isometry3d& world_T_effector, const Eigen::VectorXd& seed) const
	{
		// Example for the target below, without rotations and with the base at the world origin: a
		// model tool of 0.1 along z, an override of 0.2 and an effector target at z = 1.0 put the
		// flange at 0.8 and the nominal effector at 0.9, which is the pose requested.
		const auto group = active();
		if (!group->chain)
		{
			// The synchronous form reports this as its error; the callback form has only "failed".
			VANTOREL_LOG(4, "RobotInstance", "RobotInstance::inverseKinematicsAsync: The active group is not a chain.");
			callback(std::nullopt);
			return;
		}
		// The nominal effector's pose that puts the (possibly overridden) effector on the target.
		const Eigen::Isometry3d base_T_nominal =
			world_T_base().inverse() * world_T_effector * flange_T_effector().inverse() * m_model->flange_T_effector_original();
		m_solverAsync->requestIk(
			group->chain, [callback](const RobotSolverAsync::IkResult& result) { passSolution(callback, result); }, base_T_nominal,
			seedOrSolverDefault(seed));
	}

	void RobotInstance::inverseKinematicsAsync(const IkCallback& callback, const std::map<std::string, Eigen::Isometry3d>& world_T_targets,
		const Eigen::VectorXd& seed) const
	{
		std::map<std::string, Eigen::Isometry3d> targets;
		for (const auto& [name, world_T_target] : world_T_targets)
			targets.emplace(name, solverTarget(world_T_target));
		m_solverAsync->requestIk(
			activeGroup(), [callback](const RobotSolverAsync::IkResult& result) { passSolution(callback, result); }, targets,
			seedOrSolverDefault(seed));
	}

	RobotInstance::IkResult RobotInstance::inverseKinematicsVel(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular,
		const Eigen::VectorXd& q) const
	{
		// Velocities are free vectors, so just the rotation of the base matters and its position
		// is dropped. If the base is turned by 90 degrees about the world's z axis, a world
		// velocity of (1, 0, 0) becomes (0, -1, 0) in the base frame.
		const Eigen::Matrix3d base_R_world = world_T_base().inverse().linear();
		return m_model->inverseKinematicsVel(base_R_world * linear, base_R_world * angular, q);
	}

	RobotInstance::IkResult RobotInstance::inverseKinematicsVel(const Eigen::Matrix4d& delta, const Eigen::VectorXd& q) const
	{
		// Both factors are pure rotations in 4x4 form. The left one turns the motion from world
		// into base axes; the right one has no translation and so leaves the translation column
		// alone. Without an override the right factor is the identity, up to rounding.
		Eigen::Matrix4d base_R_world = Eigen::Matrix4d::Identity();
		base_R_world.topLeftCorner<3, 3>() = world_T_base().inverse().linear();
		// Turns the motion of the (possibly overridden) effector into that of the nominal one.
		Eigen::Matrix4d effector_R_nominal = Eigen::Matrix4d::Identity();
		effector_R_nominal.topLeftCorner<3, 3>() = flange_T_effector().inverse().linear() * m_model->flange_T_effector_original().linear();
		const Eigen::Matrix4d velocity = base_R_world * delta * effector_R_nominal;
		return m_model->inverseKinematicsVel(velocity, q);
	}

	Vantorel::Utils::Expected<Eigen::Matrix<double, 6, Eigen::Dynamic>, ErrorFrontEnd> RobotInstance::computeJacobian(const Eigen::VectorXd& q) const
	{
		return m_model->computeJacobian(q);
	}

	std::shared_ptr<Vantorel::TrackingSequence> RobotInstance::createTrajectory(const std::vector<Eigen::VectorXd>& positions,
		const std::vector<double>& timestamps) const
	{
		// Surplus time stamps are accepted and ignored; too few would make the loop read past
		// their end.
		if (timestamps.size() < positions.size())
		{
			VANTOREL_LOG(4, "RobotInstance",
				"Cannot create a trajectory of " << positions.size() << " joint positions with " << timestamps.size() << " time stamps");
			return nullptr;
		}
		auto sequence = std::make_shared<Vantorel::TrackingSequence>(std::string());
		// The component receives all positions, including those for which no pose is added below,
		// so the sequence can hold fewer poses than joint positions.
		sequence->components().addDataComponent(std::make_unique<JointTrajectoryDataComponent>(this, positions));
		const std::string effectorName = m_model->endEffectorName();
		for (std::size_t i = 0; i < positions.size(); ++i)
		{
			// Fails for a vector of the wrong length or when the solver gives no poses. Such a
			// position is skipped, and the shared index keeps the later poses paired with their
			// own time stamps.
			const auto state = forwardKinematics(positions[i]);
			if (!state)
				continue;
			// Records the model's nominal end effector relative to the robot's base. Neither the
			// tool override nor the base pose in the world enters these poses.
			if (const auto base_T_nominal = state->base_T_namedLink(effectorName))
				sequence->add(base_T_nominal->matrix(), timestamps[i]);
		}
		return sequence;
	}
}
