#include <trac_ik/trac_ik.hpp>

#include "CompanionThread.h"
#include "JointRanges.h"
#include "NewtonSearch.h"
#include "PoseTarget.h"
#include "SearchRace.h"
#include "SqpSearch.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace TRAC_IK
{
	namespace
	{
		using namespace Internal;

		constexpr std::uint64_t kDefaultRandomSeed = 0x5eed'1c0f'fee5'0001ULL;
		// Evaluations the Newton search spends alone in Speed mode: most targets near the seed
		// are solved within them, and waking the second search would only cost time.
		constexpr long kSpeedHandoff = 24;

		std::uint64_t mix(std::uint64_t value)
		{
			// splitmix64: decorrelates the two searches' generators drawn from one seed.
			value += 0x9e3779b97f4a7c15ULL;
			value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
			value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
			return value ^ (value >> 31);
		}

		bool isFinite(const KDL::Frame& frame)
		{
			for (int i = 0; i < 3; ++i)
			{
				if (!std::isfinite(frame.p[i]))
					return false;
			}
			for (double value : frame.M.data)
			{
				if (!std::isfinite(value))
					return false;
			}
			return true;
		}

		struct CompanionWait
		{
			Internal::CompanionThread& companion;
			~CompanionWait() { companion.waitIdle(); }
		};
	}

	class SolverImpl
	{
	public:
		SolverImpl(const KDL::Chain& chain, const KDL::JntArray& lower, const KDL::JntArray& upper, double maxTime, double eps, SolveType type) :
			m_ranges(JointRanges::make(chain, lower, upper)), m_maxTime(maxTime), m_eps(eps), m_type(type)
		{
			if (!(maxTime > 0.0) || !(eps > 0.0))
				m_ranges.reset();
			if (!m_ranges)
				return;
			m_race.emplace(*m_ranges);
			m_newton.emplace(chain, *m_ranges);
			m_sqp.emplace(chain, *m_ranges);
		}

		~SolverImpl()
		{
			// The companion may still use the searches; it has to stop before they go.
			m_companion.reset();
		}

		int cartToJnt(const KDL::JntArray& init, const KDL::Frame& target, KDL::JntArray& result, const KDL::Twist& bounds)
		{
			std::lock_guard<std::mutex> lock(m_callMutex);
			if (!m_ranges)
				return -1;
			const int joints = m_ranges->size();
			if (static_cast<int>(init.rows()) != joints || !init.data.allFinite() || !isFinite(target))
				return -3;
			for (int i = 0; i < 6; ++i)
			{
				if (std::isnan(bounds[i]))
					return -3;
			}
			m_seed = init.data;
			m_target.emplace(target, bounds, m_eps);
			const long handoff = m_type == Speed ? kSpeedHandoff : 0;
			// A day bounds budgets that the clock's integer nanoseconds could not hold.
			const std::chrono::duration<double> budget(std::min(m_maxTime, 86400.0));
			const auto deadline = SearchRace::Clock::now() + std::chrono::duration_cast<SearchRace::Clock::duration>(budget);
			m_race->begin(m_type, deadline, m_seed, handoff, [this] { m_companion->start([this] { runSqp(); }); });
			{
				// Even if the Newton search throws, the companion must be done with this call's
				// state before the next call replaces it.
				const CompanionWait wait{*m_companion};
				m_newton->run(m_seed, *m_target, *m_race, mix(m_randomSeed));
			}

			int count = 0;
			const std::optional<Eigen::VectorXd> solution = m_race->result(count);
			if (!solution)
				return -3;
			result.data = *solution;
			return count;
		}

		void setRandomSeed(std::uint64_t seed)
		{
			std::lock_guard<std::mutex> lock(m_callMutex);
			m_randomSeed = seed;
		}

	private:
		void runSqp()
		{
			m_sqp->run(m_seed, *m_target, *m_race, mix(m_randomSeed ^ 0xa5a5a5a5a5a5a5a5ULL), m_race->handoff());
		}

		std::mutex m_callMutex;
		std::optional<JointRanges> m_ranges;
		double m_maxTime;
		double m_eps;
		SolveType m_type;
		std::uint64_t m_randomSeed = kDefaultRandomSeed;
		std::optional<SearchRace> m_race;
		std::optional<NewtonSearch> m_newton;
		std::optional<SqpSearch> m_sqp;
		Eigen::VectorXd m_seed;
		std::optional<PoseTarget> m_target;
		std::optional<CompanionThread> m_companion{std::in_place};
	};

	TRAC_IK::TRAC_IK(const KDL::Chain& chain, const KDL::JntArray& q_min, const KDL::JntArray& q_max, double maxtime, double eps, SolveType type) :
		m_impl(std::make_unique<SolverImpl>(chain, q_min, q_max, maxtime, eps, type))
	{
	}

	TRAC_IK::~TRAC_IK() = default;

	int TRAC_IK::CartToJnt(const KDL::JntArray& q_init, const KDL::Frame& p_in, KDL::JntArray& q_out, const KDL::Twist& bounds)
	{
		return m_impl->cartToJnt(q_init, p_in, q_out, bounds);
	}

	void TRAC_IK::setRandomSeed(std::uint64_t seed)
	{
		m_impl->setRandomSeed(seed);
	}
}
