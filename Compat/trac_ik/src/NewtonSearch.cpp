/*
 * Searches for a pose by repeated damped steps from the seed, then from random configurations.
 * `run` prepares m_q and `attempt` improves it in place until it solves, stalls or is stopped by
 * the race. Each kinematics evaluation in `attempt` is preceded by a `tick`, which advances the
 * clock that the race compares. A solution is polished before it is offered.
 */
#include "NewtonSearch.h"

#include <algorithm>

namespace TRAC_IK::Internal
{
	namespace
	{
		// Damping is added to J J^T (m^2): small enough for quadratic convergence away from
		// singularities, grown tenfold on every rejected step.
		constexpr double kInitialDamping = 1e-4;
		// The floor keeps a long run of accepted steps from shrinking the damping to nothing.
		constexpr double kMinimumDamping = 1e-9;
		constexpr double kMaximumDamping = 1e2;
		// An attempt that has not shrunk its error by a tenth within this many evaluations is
		// stuck in a local minimum or against a limit.
		constexpr int kPatience = 8;
		constexpr int kMaximumIterations = 60;
	}

	NewtonSearch::NewtonSearch(const KDL::Chain& chain, const JointRanges& ranges) :
		m_kinematics(chain), m_ranges(ranges), m_polisher(ranges.size()), m_q(ranges.size()), m_candidate(ranges.size()),
		m_step(ranges.size()), m_jacobian(6, ranges.size()), m_candidateJacobian(6, ranges.size())
	{
	}

	void NewtonSearch::run(const Eigen::VectorXd& seed, const PoseTarget& target, SearchRace& race, std::uint64_t randomSeed)
	{
		// Reseeding and resetting the clock make a run independent of earlier ones on the same
		// object.
		m_random.seed(randomSeed);
		m_clock = 0;
		m_q = seed;
		m_ranges.enforce(m_q);
		// A solved attempt also leads to another one. In Speed mode the next `tick` then ends the
		// run, because this clock has passed the winner's.
		while (attempt(target, race) != Outcome::Stopped)
			m_ranges.sample(m_random, seed, m_q);
	}

	bool NewtonSearch::tick(SearchRace& race)
	{
		return race.keepGoing(SearchId::Newton, m_clock++);
	}

	NewtonSearch::Outcome NewtonSearch::attempt(const PoseTarget& target, SearchRace& race)
	{
		if (!tick(race))
			return Outcome::Stopped;
		Vector6d error = target.error(m_kinematics.poseAndJacobian(m_q, m_jacobian));
		double errorNorm = error.squaredNorm();
		double damping = kInitialDamping;
		double progressMark = errorNorm;
		int sinceProgress = 0;
		for (int iteration = 0; iteration < kMaximumIterations; ++iteration)
		{
			if (target.reached(error))
			{
				// Polishing is charged as one evaluation, so the solution is offered at a later
				// clock reading than the one that found it.
				if (!tick(race))
					return Outcome::Stopped;
				m_polisher.polish(m_kinematics, m_ranges, target, m_q, m_jacobian, error);
				race.offer(SearchId::Newton, m_clock, m_q, m_jacobian);
				return Outcome::Solved;
			}
			dampedStep(m_jacobian, error, damping, m_step);
			m_candidate = m_q + m_step;
			m_ranges.enforce(m_candidate);
			if (!tick(race))
				return Outcome::Stopped;
			const Vector6d candidateError = target.error(m_kinematics.poseAndJacobian(m_candidate, m_candidateJacobian));
			const double candidateNorm = candidateError.squaredNorm();
			if (candidateNorm < errorNorm)
			{
				// Configuration, Jacobian and error must change together, since the next step is
				// computed from all three. Swapping reuses the buffers; a rejected candidate is
				// simply overwritten.
				m_q.swap(m_candidate);
				m_jacobian.swap(m_candidateJacobian);
				error = candidateError;
				errorNorm = candidateNorm;
				damping = std::max(damping * 0.1, kMinimumDamping);
			}
			else
			{
				// The same point is tried again with a shorter step. From 1e-4, about seven
				// rejections in a row exceed the maximum and end the attempt.
				damping *= 10.0;
				if (damping > kMaximumDamping)
					return Outcome::Stalled;
			}
			// The norms are squared, so 0.81 stands for 0.9 of the error itself. Slow gains add up
			// against the mark, and the ninth evaluation in a row without reaching it gives up.
			if (errorNorm < 0.81 * progressMark)
			{
				progressMark = errorNorm;
				sinceProgress = 0;
			}
			else if (++sinceProgress > kPatience)
				return Outcome::Stalled;
		}
		return Outcome::Stalled;
	}
}
