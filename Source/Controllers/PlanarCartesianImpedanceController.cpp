#include "Controllers/PlanarCartesianImpedanceController.h"

#include "RobotState.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	namespace
	{
		/// The translational stiffness (x, y, z) for a normal stiffness along `normalAxis` and the
		/// in-plane stiffnesses in axis order; an axis out of range counts as Z (`initImpl`
		/// refuses it anyway).
		Eigen::Vector3d translationalStiffness(double normalStiffness, const Eigen::Vector2d& planarStiffness, Axis normalAxis)
		{
			switch (normalAxis)
			{
			case Axis::X:
				return {normalStiffness, planarStiffness[0], planarStiffness[1]};
			case Axis::Y:
				return {planarStiffness[0], normalStiffness, planarStiffness[1]};
			default:
				return {planarStiffness[0], planarStiffness[1], normalStiffness};
			}
		}

		std::unique_ptr<CartesianImpedanceController::Parameters> innerParameters(const TorqueControllerParametersInterface* parameters)
		{
			auto inner = std::make_unique<CartesianImpedanceController::Parameters>();
			if (const auto* planar = dynamic_cast<const PlanarCartesianImpedanceController::Parameters*>(parameters))
			{
				inner->translationalStiffness =
					translationalStiffness(planar->normalStiffness, planar->planarStiffness, planar->normalAxis);
				inner->rotationalStiffness = planar->rotationalStiffness;
				inner->referenceFrame = planar->referenceFrame;
			}
			return inner;
		}
	}

	PlanarCartesianImpedanceController::PlanarCartesianImpedanceController(std::unique_ptr<TorqueControllerParametersInterface> parameters,
		DynamicsInterface& dynamics)
		: CartesianSetpointTorqueController(std::move(parameters), dynamics)
		, m_inner(std::make_unique<CartesianImpedanceController>(innerParameters(m_parameters.get()), dynamics))
	{
	}

	PlanarCartesianImpedanceController::~PlanarCartesianImpedanceController() = default;

	bool PlanarCartesianImpedanceController::initImpl()
	{
		const auto* parameters = dynamic_cast<const Parameters*>(m_parameters.get());
		if (!parameters)
			return false;
		// Only an exact 0 is refused: a NaN passes here and is refused by the inner controller,
		// which accepts no stiffness that is not finite.
		if (parameters->normalStiffness == 0.0)
		{
			VANTOREL_LOG(4, "PlanarCartesianImpedanceController",
				"The stiffness on the normal axis can't be zero for stability reasons; it can be set to really small values, depending on the robot");
			return false;
		}
		if (!isAxis(parameters->normalAxis))
		{
			VANTOREL_LOG(4, "PlanarCartesianImpedanceController", "The normal axis must be X, Y or Z, not " << static_cast<int>(parameters->normalAxis));
			return false;
		}
		return m_inner->init(*m_initialState);
	}

	MotionStep<Eigen::VectorXd> PlanarCartesianImpedanceController::operator()(const ControlIterationInfo& info, const Eigen::Isometry3d& setpoint)
	{
		return (*m_inner)(info, setpoint);
	}
}
