#pragma once
// What the two searches of one IK call share: the deadline, the solutions and who may go on.

#include "ChainKinematics.h"
#include "JointRanges.h"

#include <trac_ik/trac_ik.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace TRAC_IK::Internal
{
	enum class SearchId
	{
		Newton = 0,
		Sqp = 1
	};

	/// The referee of one CartToJnt call.
	///
	/// Each search keeps its own clock that counts evaluations of the kinematics (weighted by
	/// their cost), not wall time. In Speed mode the winner is the solution found at the
	/// earliest clock reading (ties go to the Newton search), and a search stops as soon as its
	/// clock passes the winner's. The answer therefore does not depend on how the threads were
	/// scheduled, only on the random seed, as long as the deadline does not cut in. The other
	/// modes collect distinct solutions until the deadline and keep the best by their score.
	///
	/// Thread rules: `keepGoing` and `offer` may be called from both search threads at once;
	/// `begin` and `result` only while no search runs.
	class SearchRace
	{
	public:
		using Clock = std::chrono::steady_clock;

		explicit SearchRace(const JointRanges& ranges);

		/// Starts a call. `onHandoff` runs once, on the Newton search's thread, when that search's
		/// clock reaches `handoff` with no solution yet.
		void begin(SolveType type, Clock::time_point deadline, const Eigen::VectorXd& seed, long handoff, std::function<void()> onHandoff);

		/// Whether search `id` may go on to an evaluation at its clock reading `time`.
		bool keepGoing(SearchId id, long time);

		/// A solution found by search `id` at `time`, with the Jacobian at it.
		void offer(SearchId id, long time, const Eigen::VectorXd& q, const Jacobian& jacobian);

		/// The clock reading at which the companion search starts.
		long handoff() const { return m_handoff; }

		/// The chosen solution (turn-equivalents brought near the seed) and how many distinct
		/// solutions were found; empty when there is none.
		std::optional<Eigen::VectorXd> result(int& count) const;

	private:
		static long long key(SearchId id, long time) { return 2LL * time + static_cast<long long>(id); }
		double score(const Eigen::VectorXd& q, const Jacobian& jacobian) const;

		const JointRanges& m_ranges;
		SolveType m_type = Speed;
		Clock::time_point m_deadline;
		Eigen::VectorXd m_seed;
		long m_handoff = 0;
		bool m_handedOff = false;
		std::function<void()> m_onHandoff;

		std::atomic<long long> m_winnerKey;
		std::mutex m_mutex;
		std::vector<Eigen::VectorXd> m_solutions;
		std::optional<std::size_t> m_best;
		double m_bestScore = 0.0;
	};
}
