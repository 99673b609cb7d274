// The dynamics model of the simulated Panda, checked against identities that hold for any
// rigid-body model rather than against its own recursion.

#include "SimulatedPandaFixture.h"

#include <franka/model.h>

using namespace FrankaTesting;

namespace
{
	franka::RobotState stateAt(const std::array<double, 7>& q, const std::array<double, 7>& dq = {})
	{
		franka::RobotState s;
		s.q = q;
		s.dq = dq;
		s.F_T_EE = kIdentity;
		s.EE_T_K = kIdentity;
		return s;
	}

	double at(const std::array<double, 49>& m, int row, int col) { return m[7 * col + row]; }
}

TEST_F(SimulatedPandaTest, CoriolisTermsAreTheChristoffelSumsOfTheMassMatrix)
{
	auto robot = connect();
	const franka::Model model = robot->loadModel();
	const std::array<double, 7> q{0.3, -0.5, 0.4, -2.0, 0.2, 1.8, 0.6};
	const std::array<double, 7> dq{0.5, -0.8, 0.6, 0.9, -0.7, 1.1, -1.2};
	// dM/dq_k by central differences.
	std::array<std::array<double, 49>, 7> dM;
	const double h = 1e-6;
	for (int k = 0; k < 7; ++k)
	{
		auto plus = q, minus = q;
		plus[k] += h;
		minus[k] -= h;
		const auto Mp = model.mass(stateAt(plus));
		const auto Mm = model.mass(stateAt(minus));
		for (int i = 0; i < 49; ++i)
			dM[k][i] = (Mp[i] - Mm[i]) / (2 * h);
	}
	const auto c = model.coriolis(stateAt(q, dq));
	for (int i = 0; i < 7; ++i)
	{
		double expected = 0.0;
		for (int j = 0; j < 7; ++j)
			for (int k = 0; k < 7; ++k)
				expected += (at(dM[k], i, j) - 0.5 * at(dM[i], j, k)) * dq[j] * dq[k];
		EXPECT_NEAR(c[i], expected, 1e-6) << "joint " << i + 1;
	}
	// Symmetric and positive on the diagonal.
	const auto M = model.mass(stateAt(q));
	for (int i = 0; i < 7; ++i)
	{
		EXPECT_GT(at(M, i, i), 0.0);
		for (int j = 0; j < 7; ++j)
			EXPECT_NEAR(at(M, i, j), at(M, j, i), 1e-12);
	}
}

TEST_F(SimulatedPandaTest, GravityHoldsTheArmAndALoadByTheLoadsJacobian)
{
	auto robot = connect();
	const franka::Model model = robot->loadModel();
	const std::array<double, 7> q{0.3, -0.5, 0.4, -2.0, 0.2, 1.8, 0.6};
	const auto bare = model.gravity(q, 0.0, {0, 0, 0});
	// The first axis is vertical: gravity has no torque about it.
	EXPECT_NEAR(bare[0], 0.0, 1e-12);
	const auto none = model.gravity(q, 0.0, {0, 0, 0}, {0, 0, 0});
	for (double t : none)
		EXPECT_EQ(t, 0.0);

	// A point load m at c in the flange frame adds -Jᵀ·m·g, J the Jacobian of that point.
	const double m = 1.5;
	const std::array<double, 3> c{0.02, -0.01, 0.08};
	const auto loaded = model.gravity(q, m, c);
	auto s = stateAt(q);
	s.F_T_EE = translation(c[0], c[1], c[2]);
	const auto J = model.zeroJacobian(franka::Frame::kEndEffector, s);
	for (int i = 0; i < 7; ++i)
		EXPECT_NEAR(loaded[i] - bare[i], -J[6 * i + 2] * m * -9.81, 1e-9) << "joint " << i + 1;

	// The arm's measured torques are the gravity torques of its load.
	robot->setLoad(m, c, {0, 0, 0, 0, 0, 0, 0, 0, 0});
	arm->setJointPositions(q);
	const franka::RobotState state = robot->readOnce();
	const auto expected = model.gravity(state);
	for (int i = 0; i < 7; ++i)
		EXPECT_NEAR(state.tau_J[i], expected[i], 1e-12);
	EXPECT_NEAR(expected[1], loaded[1], 1e-12);
}

TEST_F(SimulatedPandaTest, TheJacobianMapsJointVelocitiesToTheEffectorsTwist)
{
	auto robot = connect();
	const franka::Model model = robot->loadModel();
	auto s = stateAt({0.3, -0.5, 0.4, -2.0, 0.2, 1.8, 0.6});
	s.F_T_EE = translation(0.0, 0.0, 0.1034);
	const auto J = model.zeroJacobian(franka::Frame::kEndEffector, s);
	const double h = 1e-7;
	for (int k = 0; k < 7; ++k)
	{
		auto plus = s, minus = s;
		plus.q[k] += h;
		minus.q[k] -= h;
		const auto Tp = model.pose(franka::Frame::kEndEffector, plus);
		const auto Tm = model.pose(franka::Frame::kEndEffector, minus);
		for (int r = 0; r < 3; ++r)
			EXPECT_NEAR(J[6 * k + r], (Tp[12 + r] - Tm[12 + r]) / (2 * h), 1e-7) << "column " << k << " row " << r;
	}
	// Joint frames move only with the joints before them.
	const auto J3 = model.zeroJacobian(franka::Frame::kJoint3, s);
	for (int k = 3; k < 7; ++k)
		for (int r = 0; r < 6; ++r)
			EXPECT_EQ(J3[6 * k + r], 0.0);
}
