// A control cycle of the Cartesian impedance controller allocates only what its interfaces hand
// over by value: the command it returns (and, inside the dynamics interface, the terms it
// returns, which are not counted here).

#include "Controllers/CartesianImpedanceController.h"

#include "Support/AllocationCounter.h"
#include "ControllerTestFixture.h"

#include <gtest/gtest.h>

using namespace Vantorel::Robotics;
using namespace Vantorel::Testing;

TEST(ControlCycleAllocationTest, CountingSeesEigenAndOperatorNew)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	AllocationCounter counter;
	Eigen::VectorXd vector(100);
	auto pointer = std::make_unique<int>(1);
	{
		AllocationCounter::Excluded excluded;
		Eigen::MatrixXd notCounted(10, 10);
	}
	EXPECT_EQ(counter.count(), 2u);
}

TEST(ControlCycleAllocationTest, AnImpedanceCycleAllocatesOnlyItsCommand)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	StubDynamics dynamics;
	dynamics.jacobian = DynamicsInterface::Jacobian::Random(6, 7);
	dynamics.coriolis = Eigen::VectorXd::Constant(7, 0.1);
	for (const ReferenceFrame frame : {ReferenceFrame::Effector, ReferenceFrame::Base})
	{
		for (const bool saturate : {true, false})
		{
			auto parameters = std::make_unique<CartesianImpedanceController::Parameters>();
			parameters->referenceFrame = frame;
			parameters->saturateTau = saturate;
			CartesianImpedanceController controller(std::move(parameters), dynamics);
			StateValues values;
			values.base_T_effector = pose({300, 10, 500}, Eigen::Quaterniond(Eigen::AngleAxisd(2.5, Eigen::Vector3d(1, 0, 1).normalized())));
			values.velocities = Eigen::VectorXd::LinSpaced(7, -0.2, 0.2);
			ASSERT_TRUE(controller.init(makeState(values)));
			const ControlIterationInfo info = makeCycle(makeState(values), 0.001);
			const Eigen::Isometry3d setpoint = pose({305, 0, 498});

			// The first cycle may still settle lazily built storage; the following ones must not.
			controller(info, setpoint);
			for (int i = 0; i < 3; ++i)
			{
				std::size_t allocations = 0;
				{
					AllocationCounter counter;
					const auto step = controller(info, setpoint);
					allocations = counter.count();
					ASSERT_FALSE(step.error);
				}
				EXPECT_EQ(allocations, 1u) << "frame " << static_cast<int>(frame) << ", saturate " << saturate;
			}
		}
	}
}
