#pragma once
// Cartesian interpolation for robots that take only joint set-points.

#include "CartesianInterpolationMotionGenerator.h"
#include "MotionGenerator.h"

#include <Eigen/Core>

#include <memory>

namespace Vantorel::Robotics
{
	/// Runs a `CartesianInterpolationMotionGenerator` inside and turns each of its effector
	/// poses into joint positions by one inverse kinematics per cycle (the instance's
	/// synchronous solver, seeded with the current joints so that consecutive solutions stay
	/// close). The effector pose honours the instance's tool override.
	///
	/// A failed interpolation or inverse kinematics ends the motion with an error step that
	/// holds the current joint positions, logged at level 4 with an empty category. A stop
	/// request is forwarded to the inner generator.
	class CartesianInterpolationJointMotionGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		using Parameters = CartesianInterpolationMotionGenerator::Parameters;

		/// The base keeps a clone of the parameters, the inner generator the given ones.
		explicit CartesianInterpolationJointMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		/// Keeps a clone of the parameters.
		explicit CartesianInterpolationJointMotionGenerator(Parameters&& parameters);
		/// The copy gets a copy of the inner generator.
		CartesianInterpolationJointMotionGenerator(const CartesianInterpolationJointMotionGenerator& other);
		~CartesianInterpolationJointMotionGenerator() override;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

	protected:
		bool initImpl() override;

	private:
		std::unique_ptr<CartesianInterpolationMotionGenerator> m_inner;
	};
}
