#pragma once
// The joint limits of a chain and the rules for keeping, sampling and reporting joint values.

#include <Eigen/Core>
#include <kdl/chain.hpp>
#include <kdl/jntarray.hpp>

#include <optional>
#include <random>
#include <vector>

namespace TRAC_IK::Internal
{
	/// Limits of one movable joint (radians or metres).
	struct JointRange
	{
		double lower = 0.0;
		double upper = 0.0;
		bool revolute = true;
		/// Equal limits: the joint has none at all.
		bool unlimited = false;
		/// A revolute joint whose limits span a full turn or more (or none): it never needs to
		/// stop at a limit, because a turn-equivalent of any angle lies within them.
		bool wraps = false;
	};

	/// The limits of all movable joints of a chain, in chain order.
	class JointRanges
	{
	public:
		/// Empty when the sizes differ from the chain's movable joints, the chain has none, a
		/// limit is NaN or a lower limit exceeds its upper one.
		static std::optional<JointRanges> make(const KDL::Chain& chain, const KDL::JntArray& lower, const KDL::JntArray& upper);

		int size() const { return static_cast<int>(m_ranges.size()); }
		const JointRange& operator[](int i) const { return m_ranges[static_cast<std::size_t>(i)]; }

		/// Brings every value back within its limits: wrapping joints by whole turns, the others by clamping.
		void enforce(Eigen::VectorXd& q) const;

		/// A uniformly random configuration within the limits; joints without useful limits
		/// are sampled over one turn (revolute) or one metre either side (prismatic) of `seed`.
		void sample(std::mt19937_64& random, const Eigen::VectorXd& seed, Eigen::VectorXd& q) const;

		/// Replaces each wrapping joint's value by its turn-equivalent within the limits that is
		/// closest to `seed`.
		void bringNear(const Eigen::VectorXd& seed, Eigen::VectorXd& q) const;

		/// Whether joint `i` sits on a limit that `step` pushes it against.
		bool blocks(int i, double q, double step) const
		{
			const JointRange& range = m_ranges[static_cast<std::size_t>(i)];
			if (range.unlimited || range.wraps)
				return false;
			return (q <= range.lower && step < 0.0) || (q >= range.upper && step > 0.0);
		}

		/// The bounds an optimiser may use: the limits, or infinite ones for unlimited joints.
		void optimiserBounds(std::vector<double>& lower, std::vector<double>& upper) const;

	private:
		std::vector<JointRange> m_ranges;
	};
}
