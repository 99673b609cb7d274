#pragma once
// "Robotics;Random TrackingSequence": random poses (SE3::random: translations in [-1, 1],
// rotations by at most 3.1 rad) for trying the interpolator.

#include <Core/Parameter.h>
#include <Lib/Algorithm.h>
#include <Lib/TrackingSequence.h>

#include <memory>

namespace Vantorel::Robotics::MotionPlanning
{
	/// Every compute appends "numberOfPoints" poses to the same sequence (status 0) until
	/// `takeOutput` hands it over. Threads: the host's algorithm thread.
	class RandomTrackingSequence : public Vantorel::Algorithm
	{
	public:
		RandomTrackingSequence();
		~RandomTrackingSequence() override;

		/// Every selection fits (it is not used); with `algorithm` given, creates one there.
		static bool createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm = nullptr);

		void compute() override;
		/// A list with the sequence filled so far; the algorithm starts a new empty one.
		Vantorel::OwningDataList takeOutput() override;

		Vantorel::Parameter<unsigned long long> numberOfPoints{"numberOfPoints", 1ULL, this};

	private:
		std::unique_ptr<Vantorel::TrackingSequence> m_output;
	};
}
