#pragma once
// Keeps the robot where it is, until stopped or for a limited time.

#include "MotionGenerator.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Vantorel::Robotics
{
	/// Commands the robot's current joint positions in every cycle (those of the cycle, not
	/// those at `init`), so that the robot stays where it is. Ends on `requestStop` or, with a
	/// `duration`, in the first cycle after that many seconds; never reports an error.
	/// `init` refuses a state whose joint count differs from the model's, and a NaN duration
	/// (logged, level 4, "HoldJointPositionMotionGenerator").
	class HoldJointPositionMotionGenerator : public MotionGenerator<Eigen::VectorXd>
	{
	public:
		struct Parameters : MotionGeneratorParametersBase<Parameters>
		{
			/// Seconds; empty holds until stopped.
			std::optional<double> duration;
		};

		explicit HoldJointPositionMotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters);
		/// Keeps a clone of the parameters.
		explicit HoldJointPositionMotionGenerator(Parameters&& parameters);
		HoldJointPositionMotionGenerator(const HoldJointPositionMotionGenerator& other);
		/// Copies, like the copy constructor: the source keeps its parameters.
		HoldJointPositionMotionGenerator(HoldJointPositionMotionGenerator&& other);
		~HoldJointPositionMotionGenerator() override;

		MotionStep<Eigen::VectorXd> operator()(const ControlIterationInfo& info) override;

	protected:
		bool initImpl() override;
	};
}
