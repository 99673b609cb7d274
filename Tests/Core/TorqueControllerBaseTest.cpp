/*
 * Checks the contract between torque controllers, their parameters and their dynamics, using small
 * controllers derived from the library's bases. A typical test hands parameters and dynamics to a
 * controller, calls init with a Panda state, then runs one cycle and inspects the returned step.
 * init has to succeed before requestStop is accepted. Dynamics are either borrowed by reference,
 * and must then outlive the controller, or moved in and destroyed with it. The last two tests use
 * the parameters alone.
 */
#include "ControlIterationInfo.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"
#include "TorqueControllerBases.h"

#include <Core/Properties.h>

#include <Support/CapturingLogSink.h>
#include <Support/ResourceFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Vantorel::Robotics;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	const std::string kFrankaRoot = std::string(VANTOREL_SOURCE_DIR) + "/Resources/Robots/franka/franka_description";
	const Eigen::VectorXd kPandaReady = (Eigen::VectorXd(7) << 0, -M_PI / 4, 0, -3 * M_PI / 4, 0, M_PI / 2, M_PI / 4).finished();

	std::shared_ptr<const RobotInstance> pandaInstance()
	{
		// The function-local static loads the model on the first call; later calls share that one
		// const instance instead of parsing again.
		static const auto instance = std::make_shared<const RobotInstance>(std::make_shared<const RobotModel>(RobotModel::loadFromBuffers(
			kFrankaRoot, Vantorel::Testing::pandaArmUrdf(), Vantorel::Testing::pandaArmSrdf(), "panda_arm", {"panda_link0", "panda_link8", "panda_link8"})));
		return instance;
	}

	RobotState pandaState(const Eigen::VectorXd& q = kPandaReady)
	{
		JointState joints;
		joints.position.measured = q;
		return RobotState(pandaInstance(), joints);
	}

	struct GainParameters : TorqueControllerParametersBase<GainParameters>
	{
		// Passing this registers the parameter with its owner, so configure and parameter find it
		// by name; saturateTau is registered before it.
		Vantorel::Parameter<double> gain{"gain", 2.0, this};
	};

	/// Borrows the clone support of `GainParameters` without being one.
	struct ImpostorParameters : TorqueControllerParametersBase<GainParameters>
	{
	};

	/// Dynamics with a fixed native gravity vector that report their own destruction.
	class MarkedDynamics : public DynamicsInterfaceWithFallback
	{
	public:
		// The flag is optional, but a flag that is given has to outlive the dynamics, since the
		// destructor writes through the pointer.
		explicit MarkedDynamics(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
		~MarkedDynamics() override
		{
			if (m_destroyed)
				*m_destroyed = true;
		}
		Vantorel::Utils::Expected<Eigen::VectorXd, ErrorFrontEnd> computeGravityNative(const RobotState& state) override
		{
			// A seven-joint state yields seven fives. The explicit VectorXd evaluates Eigen's lazy
			// Constant expression before it is wrapped as the result.
			return Eigen::VectorXd(Eigen::VectorXd::Constant(state.jointState().position.measured.size(), 5.0));
		}

	private:
		bool* m_destroyed;
	};

	/// Zero torques until stopped, then a finished step.
	class ProbePureController : public PureTorqueController
	{
	public:
		using PureTorqueController::PureTorqueController;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo&) override
		{
			// The stop flag is read anew in each call, so the first cycle after requestStop
			// already reports a finished step.
			return {m_stopRequested.load(), false, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m_numberOfJoints))};
		}

		bool acceptInit = true;
		int initCalls = 0;
		// Recorded inside initImpl, so it shows that the joint count was in place before the hook
		// ran, not merely after init returned.
		std::size_t jointsSeenByInitImpl = 0;

		bool initialized() const { return m_initialized; }
		bool stopRequested() const { return m_stopRequested.load(); }
		const RobotState* initialState() const { return m_initialState.get(); }

	protected:
		bool initImpl() override
		{
			++initCalls;
			jointsSeenByInitImpl = m_numberOfJoints;
			// Also demands the stored state, so an init that ran this hook before copying the
			// state would be refused here.
			return acceptInit && m_initialState;
		}
	};

	/// Gravity compensation plus a spring towards a joint set-point, through the dynamics given.
	class SpringController : public JointSetpointTorqueController
	{
	public:
		using JointSetpointTorqueController::JointSetpointTorqueController;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info, const Eigen::VectorXd& setpoint) override
		{
			// If gravity cannot be computed the step is finished and its command is empty, so a
			// caller has to look at finished before using the command.
			const auto gravity = m_dynamics.computeGravity(*info.state);
			if (!gravity)
				return {true, true, Eigen::VectorXd()};
			// The unchecked cast holds because initImpl has already refused any other parameter
			// type.
			const double gain = static_cast<const GainParameters&>(*m_parameters).gain;
			return {false, false, gravity.value() + gain * (setpoint - info.state->jointState().position.measured)};
		}

	protected:
		bool initImpl() override { return dynamic_cast<GainParameters*>(m_parameters.get()) != nullptr; }
	};

	/// Pulls towards a pose; only its shape matters here.
	class PoseController : public CartesianSetpointTorqueController
	{
	public:
		using CartesianSetpointTorqueController::CartesianSetpointTorqueController;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo&, const Eigen::Isometry3d& setpoint) override
		{
			return {false, false, Eigen::VectorXd::Constant(static_cast<Eigen::Index>(m_numberOfJoints), setpoint.translation().x())};
		}

	protected:
		bool initImpl() override { return true; }
	};

	/// A controller that owns its dynamics (the second base constructor).
	class OwningController : public TorqueControllerBase
	{
	public:
		using TorqueControllerBase::TorqueControllerBase;
		DynamicsInterface& dynamics() { return m_dynamics; }

	protected:
		bool initImpl() override { return true; }
	};

	// Callers pass a temporary state in the same expression as the controller call, so the state
	// lives until the step has been computed.
	ControlIterationInfo firstCycle(const RobotState& state)
	{
		ControlIterationInfo info;
		info.init();
		info.update(state, std::chrono::steady_clock::now());
		return info;
	}
}

TEST(TorqueControllerBaseTest, InitWithoutParametersIsRefusedWithOneMessage)
{
	MarkedDynamics dynamics;
	ProbePureController controller(nullptr, dynamics);
	const RobotState state = pandaState();
	CapturingLogSink log;

	// The null parameters are noticed before the state is copied and before initImpl runs, hence
	// the null initialState and zero initCalls below.
	EXPECT_FALSE(controller.init(state));

	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "MotionGenerator");
	EXPECT_EQ(messages[0].message, "No parameters provided");
	EXPECT_EQ(controller.parameters(), nullptr);
	EXPECT_EQ(controller.initialState(), nullptr);
	EXPECT_EQ(controller.initCalls, 0);
	EXPECT_FALSE(controller.requestStop());
}

TEST(TorqueControllerBaseTest, InitCopiesTheStateAndTakesTheJointCountFromTheModel)
{
	MarkedDynamics dynamics;
	ProbePureController controller(std::make_unique<GainParameters>(), dynamics);
	{
		// The caller's state dies with this block while the controller is used further on, so
		// keeping a pointer instead of a copy would dangle.
		const RobotState state = pandaState();
		ASSERT_TRUE(controller.init(state));
		EXPECT_NE(controller.initialState(), &state);
	}
	EXPECT_EQ(controller.jointsSeenByInitImpl, 7u);
	ASSERT_NE(controller.initialState(), nullptr);
	EXPECT_EQ(controller.initialState()->jointState().position.measured, kPandaReady);

	const auto step = controller(firstCycle(pandaState()));
	EXPECT_EQ(step.command, Eigen::VectorXd::Zero(7));
}

TEST(TorqueControllerBaseTest, StopNeedsASuccessfulInit)
{
	MarkedDynamics dynamics;
	ProbePureController controller(std::make_unique<GainParameters>(), dynamics);

	// Too early a stop is refused and leaves the flag clear, so it does not linger into the init
	// that follows.
	EXPECT_FALSE(controller.requestStop());
	EXPECT_FALSE(controller.stopRequested());

	ASSERT_TRUE(controller.init(pandaState()));
	EXPECT_TRUE(controller.requestStop());
	EXPECT_TRUE(controller.stopRequested());
	EXPECT_TRUE(controller(firstCycle(pandaState())).finished);
}

TEST(TorqueControllerBaseTest, RefusedInitImplLeavesTheControllerUnusable)
{
	MarkedDynamics dynamics;
	ProbePureController controller(std::make_unique<GainParameters>(), dynamics);
	controller.acceptInit = false;

	EXPECT_FALSE(controller.init(pandaState()));
	EXPECT_FALSE(controller.initialized());
	EXPECT_FALSE(controller.requestStop());
	EXPECT_FALSE(controller.stopRequested());

	// A later successful init makes it usable; a later refusal makes it unusable again.
	controller.acceptInit = true;
	EXPECT_TRUE(controller.init(pandaState()));
	EXPECT_TRUE(controller.initialized());
	// The controller is already initialised here, so the refusal has to clear the flag of the
	// earlier success.
	controller.acceptInit = false;
	EXPECT_FALSE(controller.init(pandaState()));
	EXPECT_FALSE(controller.initialized());
	EXPECT_EQ(controller.initCalls, 3);
}

TEST(TorqueControllerBaseTest, StateWithoutModelIsRefused)
{
	MarkedDynamics dynamics;
	ProbePureController controller(std::make_unique<GainParameters>(), dynamics);
	CapturingLogSink log;
	JointState joints;
	joints.position.measured = kPandaReady;
	// The joint positions are valid and the instance alone is null, so the refusal comes from the
	// missing model.
	const RobotState orphan(nullptr, joints);

	EXPECT_FALSE(controller.init(orphan));
	EXPECT_EQ(controller.initCalls, 0);
	EXPECT_FALSE(controller.requestStop());
}

TEST(TorqueControllerBaseTest, ReferencedDynamicsAreUsedAndLeftAlone)
{
	bool destroyed = false;
	{
		MarkedDynamics dynamics(&destroyed);
		{
			SpringController controller(std::make_unique<GainParameters>(), dynamics);
			ASSERT_TRUE(controller.init(pandaState()));

			const Eigen::VectorXd setpoint = kPandaReady + Eigen::VectorXd::Constant(7, 0.5);
			const auto step = controller(firstCycle(pandaState()), setpoint);
			ASSERT_FALSE(step.finished);
			// Native gravity 5 from the runner's dynamics plus gain 2 × offset 0.5.
			EXPECT_TRUE(step.command.isApprox(Eigen::VectorXd::Constant(7, 6.0)));
		}
		// The controller is gone by now, the dynamics are not: a borrowed object must not be
		// deleted by its borrower.
		EXPECT_FALSE(destroyed);
	}
	EXPECT_TRUE(destroyed);
}

TEST(TorqueControllerBaseTest, OwnedDynamicsDieWithTheController)
{
	bool destroyed = false;
	{
		auto dynamics = std::make_unique<MarkedDynamics>(&destroyed);
		// Taken before the move, because the unique_ptr is null afterwards; the controller has to
		// hold this very object, not a copy.
		DynamicsInterface* const raw = dynamics.get();
		OwningController controller(std::make_unique<GainParameters>(), std::move(dynamics));
		EXPECT_EQ(&controller.dynamics(), raw);
		EXPECT_TRUE(controller.init(pandaState()));
		EXPECT_FALSE(destroyed);
	}
	EXPECT_TRUE(destroyed);

	// Without dynamics there is nothing for the reference to bind to, so the constructor throws
	// instead of leaving the refusal to init.
	EXPECT_THROW(OwningController(std::make_unique<GainParameters>(), std::unique_ptr<DynamicsInterface>()), std::invalid_argument);
}

TEST(TorqueControllerBaseTest, CartesianSetpointControllersTakeAPose)
{
	MarkedDynamics dynamics;
	PoseController controller(std::make_unique<GainParameters>(), dynamics);
	ASSERT_TRUE(controller.init(pandaState()));
	const auto step = controller(firstCycle(pandaState()), Eigen::Isometry3d(Eigen::Translation3d(3.0, 0.0, 0.0)));
	EXPECT_EQ(step.command, Eigen::VectorXd::Constant(7, 3.0));
}

TEST(TorqueControllerParametersTest, SaturateTauIsOnByDefaultAndConfigurable)
{
	GainParameters parameters;
	EXPECT_TRUE(parameters.saturateTau.value());
	EXPECT_EQ(parameters.saturateTau.label(), "Saturate tau");
	ASSERT_EQ(parameters.parameters().size(), 2u);
	EXPECT_EQ(parameters.parameters()[0]->name(), "saturateTau");
	EXPECT_EQ(parameters.parameter("saturateTau"), &parameters.saturateTau);

	Vantorel::Properties properties;
	properties.setParam("saturateTau", false);
	properties.setParam("gain", 4.5);
	parameters.configure(&properties);
	EXPECT_FALSE(parameters.saturateTau.value());
	EXPECT_EQ(parameters.gain.value(), 4.5);

	parameters.configureDefaults();
	EXPECT_TRUE(parameters.saturateTau.value());
	EXPECT_EQ(parameters.gain.value(), 2.0);
}

TEST(TorqueControllerParametersTest, CloneCopiesEveryParameterIndependently)
{
	GainParameters original;
	original.saturateTau = false;
	original.gain = 7.0;

	auto clone = original.clone();
	auto* typed = dynamic_cast<GainParameters*>(clone.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_FALSE(typed->saturateTau.value());
	EXPECT_EQ(typed->gain.value(), 7.0);
	EXPECT_EQ(typed->saturateTau.label(), "Saturate tau");
	// The current value is false but the default is still true: cloning must not turn a copied
	// value into the new default.
	EXPECT_TRUE(typed->saturateTau.defaultValue());
	// The copy's parameters belong to the copy: configuring it leaves the original alone.
	EXPECT_EQ(typed->parameter("gain"), &typed->gain);
	Vantorel::Properties properties;
	properties.setParam("gain", 1.0);
	typed->configure(&properties);
	EXPECT_EQ(typed->gain.value(), 1.0);
	EXPECT_EQ(original.gain.value(), 7.0);

	int changes = 0;
	// Listeners stay with the original: changing the clone from false to true leaves the count at
	// 0, the same change on the original makes it 1.
	auto connection = original.saturateTau.valueChanged.connect([&](const Vantorel::ParameterBase&) { ++changes; });
	typed->saturateTau = true;
	EXPECT_EQ(changes, 0);
	original.saturateTau = true;
	EXPECT_EQ(changes, 1);

	// The inherited clone would produce a GainParameters, which this object is not, so null comes
	// back instead of the wrong type.
	const ImpostorParameters impostor;
	EXPECT_EQ(impostor.clone(), nullptr);
}
