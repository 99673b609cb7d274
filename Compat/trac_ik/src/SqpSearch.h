#pragma once
// The SQP search: NLopt's SLSQP on the squared pose error with the joint limits as bounds.

#include "ChainKinematics.h"
#include "JointRanges.h"
#include "NewtonStep.h"
#include "PoseTarget.h"
#include "SearchRace.h"

#include <nlopt.h>

#include <cstdint>
#include <random>
#include <vector>

namespace TRAC_IK::Internal
{
	/// Minimises half the squared (bounded) pose error over the joints within their limits.
	/// Unlike the Newton search it slides along active limits instead of stalling on them.
	/// Each attempt ends at a solution, a local minimum or an evaluation cap; the next one
	/// starts from a random configuration. Thread rules: one run at a time; owns its kinematics
	/// and its optimiser.
	class SqpSearch
	{
	public:
		SqpSearch(const KDL::Chain& chain, const JointRanges& ranges);
		~SqpSearch();
		SqpSearch(const SqpSearch&) = delete;
		SqpSearch& operator=(const SqpSearch&) = delete;

		/// Runs attempts, the first from `seed` and the rest from random configurations drawn
		/// with `randomSeed`, until the race ends it. Its clock starts at `startTime`.
		void run(const Eigen::VectorXd& seed, const PoseTarget& target, SearchRace& race, std::uint64_t randomSeed, long startTime);

	private:
		static double objective(unsigned n, const double* x, double* gradient, void* data);
		double evaluate(const double* x, double* gradient);

		ChainKinematics m_kinematics;
		const JointRanges& m_ranges;
		SolutionPolisher m_polisher;
		nlopt_opt m_optimiser;
		std::mt19937_64 m_random;

		// State of the running attempt, read by the objective.
		const PoseTarget* m_target = nullptr;
		SearchRace* m_race = nullptr;
		long m_clock = 0;
		bool m_stopped = false;
		bool m_solved = false;

		Eigen::VectorXd m_q;
		Eigen::VectorXd m_x;
		Jacobian m_jacobian;
		Vector6d m_solutionError;
		Eigen::VectorXd m_solution;
		Jacobian m_solutionJacobian;
	};
}
