/*
 * Runs one of three pose interpolations on a private copy of a tracking sequence. The factory
 * checks the input and builds the object, compute picks the sampler from the enumeration property
 * and fills the output, and takeOutput moves that output to the caller. A null output is the
 * samplers' sign of failure, which compute turns into the status.
 */
#include "MotionPlanning/SE3Interpolator.h"

#include "MotionPlanning/TrackingSequenceInterpolators.h"

#include <Core/Log.h>
#include <Core/Properties.h>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		const char* const Category = "Robotics.MotionPlanning.Algorithms";
		constexpr double SamplingStep = 0.01;
	}

	SE3Interpolator::SE3Interpolator(const Vantorel::TrackingSequence& input)
		: m_input(std::make_unique<Vantorel::TrackingSequence>(input))
		, m_output(std::make_unique<Vantorel::TrackingSequence>(std::string()))
	{
		interpolationMethod.setLabel("Interpolation Method");
		interpolationMethod.setType(Vantorel::PropertiesDetail::Enumeration);
		// Listed in the order of the enumerators' values 0, 1 and 2; keep both in step when a
		// method is added.
		interpolationMethod.setAttribute("values", "BSpline,MinVelNorm,MinVelJerk");
	}

	SE3Interpolator::~SE3Interpolator() = default;

	bool SE3Interpolator::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		const auto* sequence = dynamic_cast<const Vantorel::TrackingSequence*>(data.get(0));
		if (!sequence)
			return false;
		if (algorithm)
			*algorithm = new SE3Interpolator(*sequence);
		return true;
	}

	void SE3Interpolator::compute()
	{
		if (m_input->size() < 2)
		{
			VANTOREL_LOG(4, Category, "Cannot interpolate one point");
			setStatus(StatusFailure);
			return;
		}
		// Cleared before the switch, so that a value matching no case ends in the failure below
		// instead of passing the previous result off as new.
		m_output.reset();
		switch (interpolationMethod.value())
		{
		case BSpline:
			m_output = Vantorel::trackingSequenceInterpolator(*m_input, SamplingStep);
			break;
		case MinVelNorm:
			m_output = Vantorel::trackingSequenceInterpolatorWithMinVelInChart(*m_input, SamplingStep);
			break;
		case MinVelJerk:
			m_output = Vantorel::trackingSequenceInterpolatorWithMinVelJerkInChart(*m_input, k.value(), SamplingStep);
			break;
		}
		// Without a sequence the compute must not read as a success (the host starts at "not
		// computed", and the command line treats anything but 0 as a failure).
		if (!m_output)
		{
			VANTOREL_LOG(4, Category, "The interpolation produced no trajectory");
			setStatus(StatusFailure);
			return;
		}
		setStatus(StatusSuccess);
	}

	Vantorel::OwningDataList SE3Interpolator::takeOutput()
	{
		Vantorel::OwningDataList list;
		list.add(std::move(m_output));
		// The move left a null pointer; with this, a second call without a compute hands over an
		// empty sequence.
		m_output = std::make_unique<Vantorel::TrackingSequence>(std::string());
		return list;
	}
}
