// One control cycle of the Cartesian impedance controller on the Panda arm (7 joints), the
// damped pseudo-inverse's singular value decomposition included:
//   - ImpedanceStep/GivenDynamics: the controller's own work, with dynamics terms that a
//     robot's model library hands over ready (the Panda's native model does);
//   - ImpedanceStep/ModelDynamics: the same cycle with the Coriolis torques and the Jacobian
//     computed by our robot model (KDL), as for a robot without a native model.
// The counter "steps_per_1ms" is how many such cycles fit in one period of the Panda's 1 kHz
// loop; the cycle itself allocates nothing but its command (ControlCycleAllocationTest).

#include "Controllers/CartesianImpedanceController.h"
#include "ControlIterationInfo.h"
#include "DynamicsInterface.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Vantorel::Robotics;

namespace
{
	const Eigen::VectorXd kReady = (Eigen::VectorXd(7) << 0.1, -0.785, 0.05, -2.356, 0.02, 1.571, 0.785).finished();

	std::shared_ptr<RobotInstance> panda()
	{
		static const std::shared_ptr<const RobotModel> model = [] {
			const std::string root = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
			std::shared_ptr<const RobotModel> loaded =
				RobotModel::loadFromFiles(root, "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "panda_arm", {"panda_link0", "panda_link8", "panda_link8"});
			if (!loaded)
				throw std::runtime_error("the Panda's files cannot be read under " + root);
			return loaded;
		}();
		return std::make_shared<RobotInstance>(model);
	}

	/// The Panda moving through its ready pose, with the effector pose reported as the robot does.
	RobotState pandaState(const std::shared_ptr<RobotInstance>& instance)
	{
		JointState joints;
		joints.position.measured = kReady;
		joints.velocity = JointQuantities{Eigen::VectorXd::LinSpaced(7, -0.1, 0.1), std::nullopt, std::nullopt};
		joints.tauDesiredWithoutGravity = Eigen::VectorXd::Constant(7, 0.2);
		const RobotState unreported(instance, joints);
		CartesianState effector;
		effector.pose.measured = *unreported.base_T_effector();
		return RobotState(instance, joints, CartesianFrames{std::nullopt, effector}, 0, 0);
	}

	/// Terms computed once by the model and handed over by value each cycle.
	class GivenDynamics : public DynamicsInterface
	{
	public:
		explicit GivenDynamics(const RobotState& state)
		{
			DynamicsInterfaceWithFallback model;
			m_coriolis = *model.computeCoriolis(state);
			m_jacobian = *model.computeJacobian(state);
			m_gravity = *model.computeGravity(state);
		}
		Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeCoriolis(const RobotState&, Source) override { return m_coriolis; }
		Vantorel::Utils::Expected<Jacobian, ErrorFrontEnd> computeJacobian(const RobotState&, Source) override { return m_jacobian; }
		Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravity(const RobotState&, Source) override { return m_gravity; }

	private:
		Eigen::VectorXd m_coriolis;
		Jacobian m_jacobian;
		Eigen::VectorXd m_gravity;
	};

	void runImpedanceSteps(benchmark::State& state, DynamicsInterface& dynamics, const RobotState& robotState)
	{
		auto parameters = std::make_unique<CartesianImpedanceController::Parameters>();
		CartesianImpedanceController controller(std::move(parameters), dynamics);
		if (!controller.init(robotState))
		{
			state.SkipWithError("the controller refused the Panda's state");
			return;
		}
		ControlIterationInfo info;
		info.init();
		info.update(robotState, std::chrono::steady_clock::now());
		info.tauDesired = Eigen::VectorXd::Zero(7);
		// 2 mm and a few degrees from the current pose, so that every term of the law works.
		const Eigen::Isometry3d setpoint = robotState.robotInstanceRef()->world_T_base() * *robotState.base_T_effector() *
			Eigen::Translation3d(2, -1, 1) * Eigen::AngleAxisd(0.05, Eigen::Vector3d(1, 1, 0).normalized());

		const auto start = std::chrono::steady_clock::now();
		for (auto _ : state)
		{
			auto step = controller(info, setpoint);
			benchmark::DoNotOptimize(step.command.data());
			if (step.error)
			{
				state.SkipWithError("the controller reported an error");
				return;
			}
		}
		// How many such cycles fit in one period, from the wall-clock time of the whole run.
		const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
		state.counters["steps_per_1ms"] = static_cast<double>(state.iterations()) / elapsed.count();
	}

	void ImpedanceStepGivenDynamics(benchmark::State& state)
	{
		const RobotState robotState = pandaState(panda());
		GivenDynamics dynamics(robotState);
		runImpedanceSteps(state, dynamics, robotState);
	}

	void ImpedanceStepModelDynamics(benchmark::State& state)
	{
		const RobotState robotState = pandaState(panda());
		DynamicsInterfaceWithFallback dynamics;
		runImpedanceSteps(state, dynamics, robotState);
	}
}

BENCHMARK(ImpedanceStepGivenDynamics)->Name("ImpedanceStep/GivenDynamics")->Unit(benchmark::kMicrosecond);
BENCHMARK(ImpedanceStepModelDynamics)->Name("ImpedanceStep/ModelDynamics")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
