#include "SqpSearch.h"

#include <new>

namespace TRAC_IK::Internal
{
	namespace
	{
		// A local minimum shows as steps that no longer change the joints or the error.
		constexpr double kStepTolerance = 1e-12;
		constexpr double kErrorTolerance = 1e-20;
		constexpr int kEvaluationsPerAttempt = 80;
		// An evaluation here costs about two Newton iterations (the quadratic subproblem comes on
		// top of the kinematics). Counting it so keeps the two clocks close to wall time, so a
		// Newton solution seldom has to wait for this search to catch up.
		constexpr long kEvaluationCost = 2;
	}

	SqpSearch::SqpSearch(const KDL::Chain& chain, const JointRanges& ranges) :
		m_kinematics(chain), m_ranges(ranges), m_polisher(ranges.size()),
		m_optimiser(nlopt_create(NLOPT_LD_SLSQP, static_cast<unsigned>(ranges.size()))), m_q(ranges.size()),
		m_x(ranges.size()), m_jacobian(6, ranges.size()), m_solution(ranges.size()), m_solutionJacobian(6, ranges.size())
	{
		if (!m_optimiser)
			throw std::bad_alloc();
		std::vector<double> lower;
		std::vector<double> upper;
		ranges.optimiserBounds(lower, upper);
		nlopt_set_lower_bounds(m_optimiser, lower.data());
		nlopt_set_upper_bounds(m_optimiser, upper.data());
		nlopt_set_min_objective(m_optimiser, &SqpSearch::objective, this);
		nlopt_set_xtol_abs1(m_optimiser, kStepTolerance);
		nlopt_set_ftol_abs(m_optimiser, kErrorTolerance);
		nlopt_set_maxeval(m_optimiser, kEvaluationsPerAttempt);
	}

	SqpSearch::~SqpSearch()
	{
		nlopt_destroy(m_optimiser);
	}

	void SqpSearch::run(const Eigen::VectorXd& seed, const PoseTarget& target, SearchRace& race, std::uint64_t randomSeed, long startTime)
	{
		m_random.seed(randomSeed);
		m_target = &target;
		m_race = &race;
		m_clock = startTime;
		m_stopped = false;
		m_q = seed;
		m_ranges.enforce(m_q);
		// The clock check guards against an optimiser that refuses to start and so never
		// evaluates the objective, which would otherwise restart forever.
		while (!m_stopped && race.keepGoing(SearchId::Sqp, m_clock))
		{
			m_solved = false;
			m_x = m_q;
			double value = 0.0;
			nlopt_optimize(m_optimiser, m_x.data(), &value);
			if (m_solved && !m_stopped)
			{
				const long now = m_clock;
				m_clock += kEvaluationCost;
				if (!race.keepGoing(SearchId::Sqp, now))
					break;
				m_polisher.polish(m_kinematics, m_ranges, target, m_solution, m_solutionJacobian, m_solutionError);
				race.offer(SearchId::Sqp, m_clock, m_solution, m_solutionJacobian);
			}
			m_ranges.sample(m_random, seed, m_q);
		}
	}

	double SqpSearch::objective(unsigned, const double* x, double* gradient, void* data)
	{
		return static_cast<SqpSearch*>(data)->evaluate(x, gradient);
	}

	double SqpSearch::evaluate(const double* x, double* gradient)
	{
		const long now = m_clock;
		m_clock += kEvaluationCost;
		if (m_solved || !m_race->keepGoing(SearchId::Sqp, now))
		{
			m_stopped = !m_solved;
			nlopt_force_stop(m_optimiser);
			return 0.0;
		}
		const Eigen::Map<const Eigen::VectorXd> q(x, m_q.size());
		const Vector6d error = m_target->error(m_kinematics.poseAndJacobian(q, m_jacobian));
		if (m_target->reached(error))
		{
			m_solved = true;
			m_solution = q;
			m_solutionJacobian = m_jacobian;
			m_solutionError = error;
			nlopt_force_stop(m_optimiser);
		}
		if (gradient)
			Eigen::Map<Eigen::VectorXd>(gradient, m_q.size()).noalias() = -m_jacobian.transpose() * error;
		return 0.5 * error.squaredNorm();
	}
}
