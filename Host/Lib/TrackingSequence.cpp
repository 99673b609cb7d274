/*
 * Stores timed poses in the order added; a pose without a time gets 0, and removing from an empty
 * sequence does nothing.
 */
#include <Lib/TrackingSequence.h>

namespace Vantorel
{
	TrackingSequence::TrackingSequence(const std::string& name) : Data(name) {}

	Data::Kind TrackingSequence::kind() const { return Kind::TrackingSequence; }

	void TrackingSequence::add(const Eigen::Matrix4d& matrix, double timestamp) { m_samples.emplace_back(matrix, timestamp); }

	void TrackingSequence::add(const Eigen::Matrix4d& matrix) { add(matrix, 0.0); }

	void TrackingSequence::removeLast()
	{
		if (!m_samples.empty())
			m_samples.pop_back();
	}
}
