/*
 * Builds the inputs of a controller test from plain values: makeState turns them into a robot
 * state on a Panda instance, makeCycle wraps that state with its timing for one controller call,
 * and StubDynamics answers the dynamics queries made during it. An emptied optional travels
 * through as missing data or as an error, which lets tests provoke failures.
 */
#include "ControllerTestFixture.h"

#include "Support/AllocationCounter.h"
#include "Model/RobotModel.h"

#include <Support/ResourceFiles.h>

#include <mutex>

namespace Vantorel::Testing
{
	using namespace Robotics;

	// The const model is loaded on the first call and shared; each call wraps it in a new
	// instance. If loading throws, call_once lets a later call try again.
	std::shared_ptr<RobotInstance> pandaInstance()
	{
		static std::once_flag once;
		static std::shared_ptr<const RobotModel> model;
		std::call_once(once, [] {
			const std::string root = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
			model = std::make_shared<RobotModel>(
				RobotModel::loadFromBuffers(root, pandaArmUrdf(), pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"}));
		});
		return std::make_shared<RobotInstance>(model);
	}

	StubDynamics::StubDynamics(Eigen::Index n)
		: coriolis(Eigen::VectorXd::Zero(n))
		, jacobian(Jacobian::Zero(6, n))
		, gravity(Eigen::VectorXd::Zero(n))
	{
		// The min keeps the block inside matrices with fewer than six columns; with n = 7 the last
		// column stays zero, so joint 7 gets no part of a wrench.
		jacobian->leftCols(std::min<Eigen::Index>(6, n)).setIdentity();
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> StubDynamics::computeCoriolis(const RobotState&, Source source)
	{
		AllocationCounter::Excluded excluded;
		// Recorded before the check, so a failing call updates it too.
		lastSource = source;
		if (!coriolis)
			return makeError(SimpleErrorMessage("no Coriolis in this test", __FILE__, __LINE__));
		return *coriolis;
	}

	Utils::Expected<DynamicsInterface::Jacobian, ErrorFrontEnd> StubDynamics::computeJacobian(const RobotState&, Source source)
	{
		AllocationCounter::Excluded excluded;
		lastSource = source;
		if (!jacobian)
			return makeError(SimpleErrorMessage("no Jacobian in this test", __FILE__, __LINE__));
		return *jacobian;
	}

	Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> StubDynamics::computeGravity(const RobotState&, Source source)
	{
		AllocationCounter::Excluded excluded;
		lastSource = source;
		if (!gravity)
			return makeError(SimpleErrorMessage("no gravity in this test", __FILE__, __LINE__));
		return *gravity;
	}

	RobotState makeState(const StateValues& values, std::shared_ptr<RobotInstance> instance)
	{
		JointState joints;
		joints.position.measured = values.positions;
		if (values.velocities)
			joints.velocity = JointQuantities{*values.velocities, std::nullopt, std::nullopt};
		if (values.torques)
			joints.torque = JointQuantities{*values.torques, std::nullopt, std::nullopt};
		joints.tauDesiredWithoutGravity = values.tauDesiredWithoutGravity;

		std::optional<CartesianFrames> frames;
		// A commanded pose without a measured one is dropped, since it is read in this branch
		// only.
		if (values.base_T_effector)
		{
			CartesianState effector;
			effector.pose.measured = *values.base_T_effector;
			effector.pose.commanded = values.base_T_effectorCommanded;
			frames = CartesianFrames{std::nullopt, effector};
		}
		return RobotState(std::move(instance), joints, frames, 0, 0);
	}

	ControlIterationInfo makeCycle(const RobotState& state, double elapsed, std::optional<Eigen::VectorXd> tauDesired)
	{
		ControlIterationInfo info;
		info.state = state;
		info.elapsed = elapsed;
		// Any positive elapsed time gives 1 ms, whatever the gap to the test's previous call.
		info.dt = elapsed > 0.0 ? 0.001 : 0.0;
		info.iteration = static_cast<std::int32_t>(elapsed * 1000.0);
		info.tauDesired = std::move(tauDesired);
		return info;
	}

	Eigen::Isometry3d pose(const Eigen::Vector3d& translation, const Eigen::Quaterniond& rotation)
	{
		Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
		result.translation() = translation;
		// Normalised first, as a quaternion off unit length would not give a pure rotation.
		result.linear() = rotation.normalized().toRotationMatrix();
		return result;
	}
}
