#pragma once
// The damped Newton search with joint limits and random restarts.

#include "ChainKinematics.h"
#include "JointRanges.h"
#include "NewtonStep.h"
#include "PoseTarget.h"
#include "SearchRace.h"

#include <cstdint>
#include <random>

namespace TRAC_IK::Internal
{
	/// Levenberg-Marquardt iterations on the pose error, each step clamped (or, for wrapping
	/// joints, wrapped) to the joint limits. An attempt that stops making progress, for instance
	/// against a limit or near a singularity, is abandoned for a random configuration.
	/// Thread rules: one run at a time; owns its kinematics.
	class NewtonSearch
	{
	public:
		NewtonSearch(const KDL::Chain& chain, const JointRanges& ranges);

		/// Runs attempts, the first from `seed` and the rest from random configurations drawn
		/// with `randomSeed`, until the race ends it. Its clock starts at 0.
		void run(const Eigen::VectorXd& seed, const PoseTarget& target, SearchRace& race, std::uint64_t randomSeed);

	private:
		enum class Outcome
		{
			Solved,
			Stalled,
			Stopped
		};

		/// One attempt from m_q.
		Outcome attempt(const PoseTarget& target, SearchRace& race);
		bool tick(SearchRace& race);

		ChainKinematics m_kinematics;
		const JointRanges& m_ranges;
		SolutionPolisher m_polisher;
		std::mt19937_64 m_random;
		long m_clock = 0;
		Eigen::VectorXd m_q;
		Eigen::VectorXd m_candidate;
		Eigen::VectorXd m_step;
		Jacobian m_jacobian;
		Jacobian m_candidateJacobian;
	};
}
