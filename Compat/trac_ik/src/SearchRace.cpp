/*
 * Decides which solution of a call counts and when its searches must stop. `begin` resets the
 * state, the searches then ask `keepGoing` before their work and report through `offer`, and
 * `result` reads the choice afterwards. m_winnerKey is atomic so that `keepGoing` can read it
 * without a lock, while m_mutex guards the solution list and the best score.
 */
#include "SearchRace.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <limits>

namespace TRAC_IK::Internal
{
	namespace
	{
		constexpr long long kNoWinner = std::numeric_limits<long long>::max();
		// Solutions closer than this (largest joint difference) are the same solution.
		constexpr double kDistinctSolutions = 1e-4;
	}

	SearchRace::SearchRace(const JointRanges& ranges) : m_ranges(ranges), m_winnerKey(kNoWinner)
	{
	}

	void SearchRace::begin(SolveType type, Clock::time_point deadline, const Eigen::VectorXd& seed, long handoff, std::function<void()> onHandoff)
	{
		// No lock is taken here, which is why no search may be running.
		m_type = type;
		m_deadline = deadline;
		m_seed = seed;
		m_handoff = handoff;
		m_handedOff = false;
		m_onHandoff = std::move(onHandoff);
		m_winnerKey.store(kNoWinner);
		m_solutions.clear();
		m_best.reset();
	}

	bool SearchRace::keepGoing(SearchId id, long time)
	{
		// The id is tested first, so only the Newton thread touches m_handedOff and the flag needs
		// no synchronisation.
		if (id == SearchId::Newton && !m_handedOff && time >= m_handoff && m_winnerKey.load(std::memory_order_relaxed) == kNoWinner)
		{
			m_handedOff = true;
			m_onHandoff();
		}
		// Keys order by time, then by search: at reading 10 Newton has 20 and the other search 21.
		// A search whose key equals the winner's stops as well.
		if (m_type == Speed && key(id, time) >= m_winnerKey.load(std::memory_order_acquire))
			return false;
		return Clock::now() < m_deadline;
	}

	void SearchRace::offer(SearchId id, long time, const Eigen::VectorXd& q, const Jacobian& jacobian)
	{
		Eigen::VectorXd solution = q;
		// Done before comparing and scoring, so turn-equivalents of one configuration count once
		// and distance is measured on the values that are returned.
		m_ranges.bringNear(m_seed, solution);
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_type == Speed)
		{
			// Tested again under the lock, because the other search may have stored an earlier
			// solution since this one's last `keepGoing`.
			if (key(id, time) >= m_winnerKey.load())
				return;
			m_winnerKey.store(key(id, time), std::memory_order_release);
			m_solutions.assign(1, std::move(solution));
			m_best = 0;
			return;
		}
		for (const Eigen::VectorXd& known : m_solutions)
		{
			if ((known - solution).cwiseAbs().maxCoeff() < kDistinctSolutions)
				return;
		}
		const double value = score(solution, jacobian);
		m_solutions.push_back(std::move(solution));
		if (!m_best || value > m_bestScore)
		{
			m_best = m_solutions.size() - 1;
			m_bestScore = value;
		}
	}

	double SearchRace::score(const Eigen::VectorXd& q, const Jacobian& jacobian) const
	{
		switch (m_type)
		{
		case Distance:
			// Negated because the highest score wins, so the solution nearest the seed comes
			// first.
			return -(q - m_seed).squaredNorm();
		case Manip1:
		{
			// The smaller product is used because the larger one is rank deficient: with seven
			// joints, the 7 x 7 form would have determinant zero. The root equals the product of
			// the singular values, and the clamp absorbs a slightly negative determinant from
			// rounding.
			const Eigen::MatrixXd product = jacobian.cols() >= 6 ? Eigen::MatrixXd(jacobian * jacobian.transpose())
															   : Eigen::MatrixXd(jacobian.transpose() * jacobian);
			return std::sqrt(std::max(0.0, product.determinant()));
		}
		case Manip2:
		{
			// The ratio runs from 0 at a singularity to 1 when all singular values are equal.
			const Eigen::VectorXd singular = Eigen::JacobiSVD<Eigen::MatrixXd>(jacobian).singularValues();
			const double largest = singular.maxCoeff();
			return largest > 0.0 ? singular.minCoeff() / largest : 0.0;
		}
		case Speed:
			break;
		}
		return 0.0;
	}

	std::optional<Eigen::VectorXd> SearchRace::result(int& count) const
	{
		// In Speed mode this is at most 1, as a better solution replaces the list.
		count = static_cast<int>(m_solutions.size());
		if (!m_best)
			return std::nullopt;
		return m_solutions[*m_best];
	}
}
