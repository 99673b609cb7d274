#pragma once
// Position inverse kinematics of a KDL chain within joint limits, a time budget and a tolerance.
//
// Two searches race on two threads for one call: a damped Newton search (clamped or wrapped
// to the joint limits, restarted from random configurations when it stalls) on the calling
// thread, and an SQP search over the squared pose error (NLopt SLSQP with the limits as bounds)
// on a worker thread that the solver owns. The solve type says which answer is returned.
//
// Units are KDL's: metres and radians. Revolute joints whose limits span a full turn or more,
// or whose two limits are equal ("continuous"), wrap instead of stopping at a limit; their
// results are the turn-equivalents closest to the seed that lie within the limits.
//
// Thread rules: one object answers one call at a time (concurrent calls on the same object
// wait for each other); distinct objects work in parallel, each owning its kinematics.

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include <cstdint>
#include <memory>

namespace TRAC_IK
{
	/// Which of the solutions found within the time budget CartToJnt returns.
	enum SolveType
	{
		/// The first solution found; the call returns as soon as one exists.
		Speed,
		/// The solution closest to the seed (Euclidean in joint space), after the whole budget.
		Distance,
		/// The solution with the largest manipulability sqrt(det(J J^T)), after the whole budget.
		Manip1,
		/// The solution with the largest ratio of smallest to largest singular value of the
		/// Jacobian (the best-conditioned one), after the whole budget.
		Manip2
	};

	class SolverImpl;

	/// Position IK solver of one chain. Construction checks the chain and the limits; an
	/// invalid pair makes every CartToJnt return -1.
	class TRAC_IK
	{
	public:
		/// `q_min` and `q_max` hold one entry per movable joint of `chain`, in chain order;
		/// `maxtime` is the time budget of one call in seconds; `eps` the tolerance on each
		/// component of the pose error (metres, radians).
		TRAC_IK(const KDL::Chain& chain, const KDL::JntArray& q_min, const KDL::JntArray& q_max,
			double maxtime = 0.005, double eps = 1e-5, SolveType type = Speed);
		~TRAC_IK();
		TRAC_IK(const TRAC_IK&) = delete;
		TRAC_IK& operator=(const TRAC_IK&) = delete;

		/// Joint values that put the chain's tip at `p_in` (base frame), starting from `q_init`.
		/// `bounds` is a per-component tolerance on the error twist (linear part in metres, then
		/// angular part in radians, base frame): a component within its bound counts as reached.
		/// Returns the number of distinct solutions found (at least 1) with `q_out` set, -3 when
		/// none was found in time (or `q_init` has the wrong size or a non-finite value, or the
		/// target is not finite), -1 when the solver was not constructed with a valid chain and
		/// limits. `q_out` is left unchanged on failure.
		int CartToJnt(const KDL::JntArray& q_init, const KDL::Frame& p_in, KDL::JntArray& q_out,
			const KDL::Twist& bounds = KDL::Twist::Zero());

		/// Seeds the random restarts. Each call restarts its random sequences from this seed, so
		/// the same query answers the same way as long as it is solved within the budget.
		void setRandomSeed(std::uint64_t seed);

	private:
		std::unique_ptr<SolverImpl> m_impl;
	};
}
