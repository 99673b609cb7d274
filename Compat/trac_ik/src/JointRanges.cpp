/*
 * Turns raw joint limits into per-joint rules and applies them to configurations. `make` validates
 * the limits and classifies each joint once; the other methods only read the resulting flags.
 * Searches use `sample` for a start and `enforce` after a step, while `bringNear` picks the turn
 * to report. Joint order is chain order throughout, with fixed joints left out.
 */
#include "JointRanges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TRAC_IK::Internal
{
	namespace
	{
		constexpr double kTurn = 6.283185307179586;
		constexpr double kHalfTurn = 3.141592653589793;

		bool isRevolute(KDL::Joint::JointType type)
		{
			return type == KDL::Joint::RotAxis || type == KDL::Joint::RotX || type == KDL::Joint::RotY || type == KDL::Joint::RotZ;
		}

		// Needs a range of at least one turn, otherwise no equivalent angle may exist inside it.
		// With limits -3.14 to 3.14, a value of 4 lies 0.86 above, which rounds up to one turn and
		// gives about -2.28.
		double wrapInto(double value, double lower, double upper)
		{
			if (value > upper)
				value -= kTurn * std::ceil((value - upper) / kTurn);
			if (value < lower)
				value += kTurn * std::ceil((lower - value) / kTurn);
			// Rounding can leave a value a hair outside a range of exactly one turn.
			return std::clamp(value, lower, upper);
		}

		double uniform(std::mt19937_64& random, double lower, double upper)
		{
			return std::uniform_real_distribution<double>(lower, upper)(random);
		}
	}

	std::optional<JointRanges> JointRanges::make(const KDL::Chain& chain, const KDL::JntArray& lower, const KDL::JntArray& upper)
	{
		const unsigned int joints = chain.getNrOfJoints();
		if (joints == 0 || lower.rows() != joints || upper.rows() != joints)
			return std::nullopt;
		JointRanges result;
		for (const KDL::Segment& segment : chain.segments)
		{
			const KDL::Joint::JointType type = segment.getJoint().getType();
			if (type == KDL::Joint::None)
				continue;
			// The number of ranges stored so far is the movable joint's index, which keeps the
			// limits aligned when fixed joints lie between.
			const unsigned int i = static_cast<unsigned int>(result.m_ranges.size());
			JointRange range;
			range.lower = lower(i);
			range.upper = upper(i);
			if (std::isnan(range.lower) || std::isnan(range.upper) || range.lower > range.upper)
				return std::nullopt;
			range.revolute = isRevolute(type);
			range.unlimited = range.lower == range.upper;
			// An infinite limit also passes this test, since the span is then infinite. A sliding
			// joint does not wrap, even when it is unlimited.
			range.wraps = range.revolute && (range.unlimited || range.upper - range.lower >= kTurn);
			result.m_ranges.push_back(range);
		}
		return result;
	}

	void JointRanges::enforce(Eigen::VectorXd& q) const
	{
		for (int i = 0; i < size(); ++i)
		{
			const JointRange& range = (*this)[i];
			if (range.unlimited)
				continue;
			q[i] = range.wraps ? wrapInto(q[i], range.lower, range.upper) : std::clamp(q[i], range.lower, range.upper);
		}
	}

	void JointRanges::sample(std::mt19937_64& random, const Eigen::VectorXd& seed, Eigen::VectorXd& q) const
	{
		for (int i = 0; i < size(); ++i)
		{
			const JointRange& range = (*this)[i];
			double lower = range.lower;
			double upper = range.upper;
			// With limits -4 to 4 and a seed of 3, the centre is clamped to 4 - 3.14 = 0.86, so
			// the draw covers about -2.28 to 4: a full turn that stays inside the limits.
			if (range.wraps)
			{
				// One turn is every angle once; centre it on the seed where the limits allow.
				const double centre = range.unlimited ? seed[i] : std::clamp(seed[i], lower + kHalfTurn, upper - kHalfTurn);
				lower = centre - kHalfTurn;
				upper = centre + kHalfTurn;
			}
			else if (range.unlimited || !std::isfinite(lower) || !std::isfinite(upper))
			{
				// Only joints that are not revolute get here, as a revolute one with an infinite
				// limit wraps. A lower limit of 0, no upper one and a seed of 0.5 give the
				// interval 0 to 1.5.
				lower = range.unlimited ? seed[i] - 1.0 : std::max(lower, seed[i] - 1.0);
				upper = range.unlimited ? seed[i] + 1.0 : std::min(upper, seed[i] + 1.0);
			}
			q[i] = uniform(random, lower, upper);
		}
	}

	void JointRanges::bringNear(const Eigen::VectorXd& seed, Eigen::VectorXd& q) const
	{
		for (int i = 0; i < size(); ++i)
		{
			const JointRange& range = (*this)[i];
			if (!range.wraps)
				continue;
			// Rounds the gap to whole turns: from 0.5 towards a seed of 7 the gap is 1.03 turns,
			// so one turn is added, giving about 6.78.
			double candidate = q[i] + kTurn * std::round((seed[i] - q[i]) / kTurn);
			if (!range.unlimited)
			{
				if (candidate > range.upper)
					candidate -= kTurn;
				if (candidate < range.lower)
					candidate += kTurn;
				// If one turn back does not land inside the limits, the value found by the search
				// is kept.
				if (candidate > range.upper || candidate < range.lower)
					continue;
			}
			q[i] = candidate;
		}
	}

	void JointRanges::optimiserBounds(std::vector<double>& lower, std::vector<double>& upper) const
	{
		lower.resize(m_ranges.size());
		upper.resize(m_ranges.size());
		for (std::size_t i = 0; i < m_ranges.size(); ++i)
		{
			// Equal limits mean a free joint here, but an optimiser would take equal bounds as a
			// joint fixed at that value.
			const bool free = m_ranges[i].unlimited;
			lower[i] = free ? -std::numeric_limits<double>::infinity() : m_ranges[i].lower;
			upper[i] = free ? std::numeric_limits<double>::infinity() : m_ranges[i].upper;
		}
	}
}
