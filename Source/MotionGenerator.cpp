/*
 * Runs the life cycle shared by the typed generators: init stores the start state, then lets the
 * derived initImpl decide whether requestStop will be accepted.
 */
#include "MotionGenerator.h"

#include "RobotState.h"

#include <Core/Log.h>

namespace Vantorel::Robotics
{
	MotionGeneratorParametersInterface::~MotionGeneratorParametersInterface() = default;

	template <typename T>
	MotionGenerator<T>::MotionGenerator(std::unique_ptr<MotionGeneratorParametersInterface> parameters)
		: m_parameters(std::move(parameters))
	{
	}

	// Members not listed take their in-class defaults, so keepCycleMessages must also be called
	// again on a copy.
	template <typename T>
	MotionGenerator<T>::MotionGenerator(const MotionGenerator& other)
		: MotionGeneratorBase(other)
		, m_initialState(other.m_initialState ? std::make_unique<RobotState>(*other.m_initialState) : nullptr)
		, m_parameters(other.m_parameters ? other.m_parameters->clone() : nullptr)
	{
	}

	// Defined here because deleting m_initialState needs the complete RobotState, which the header
	// only declares.
	template <typename T>
	MotionGenerator<T>::~MotionGenerator() = default;

	template <typename T>
	bool MotionGenerator<T>::init(const RobotState& state)
	{
		if (!m_parameters)
		{
			VANTOREL_LOG(4, "MotionGenerator", "No parameters provided");
			return false;
		}
		m_initialState = std::make_unique<RobotState>(state);
		m_initialized = initImpl();
		return m_initialized;
	}

	template <typename T>
	bool MotionGenerator<T>::requestStop()
	{
		if (!m_initialized)
			return false;
		// The previous value is ignored, so a repeated request also returns true.
		m_stopRequested.exchange(true);
		return true;
	}

	template class MotionGenerator<Eigen::VectorXd>;
	template class MotionGenerator<Eigen::Isometry3d>;
}
