/*
 * Collects random poses in one sequence that compute extends and takeOutput gives away.
 */
#include "MotionPlanning/RandomTrackingSequence.h"

#include "MotionPlanning/SE3.h"

namespace Vantorel::Robotics::MotionPlanning
{
	RandomTrackingSequence::RandomTrackingSequence() : m_output(std::make_unique<Vantorel::TrackingSequence>(std::string())) {}

	RandomTrackingSequence::~RandomTrackingSequence() = default;

	bool RandomTrackingSequence::createCompatible(const Vantorel::DataList&, Vantorel::Algorithm** algorithm)
	{
		if (algorithm)
			*algorithm = new RandomTrackingSequence();
		return true;
	}

	void RandomTrackingSequence::compute()
	{
		// Two runs with 5 points each before takeOutput leave 10 poses.
		for (unsigned long long i = 0; i < numberOfPoints.value(); ++i)
			m_output->add(SE3::random().matrix());
		setStatus(StatusSuccess);
	}

	Vantorel::OwningDataList RandomTrackingSequence::takeOutput()
	{
		Vantorel::OwningDataList list;
		list.add(std::move(m_output));
		// The move gave the sequence away; compute dereferences m_output, so a new one must exist
		// before the next run.
		m_output = std::make_unique<Vantorel::TrackingSequence>(std::string());
		return list;
	}
}
