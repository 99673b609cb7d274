/*
 * Turns a vector of sub-interval lengths into a time partition and a partition into its total
 * duration, with constant Jacobians. In both classes the differential checks J's shape first and
 * then reuses valueImpl, so value and Jacobian requests give the same result.
 */
#include "MotionPlanning/Optimization/IntervalFunctions.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization::Interval
{
	// --- Length

	Length::Length(std::size_t n)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(static_cast<int>(n), 1)
		, m_n(n)
	{
	}

	Length::~Length() = default;

	bool Length::valueImpl(const IntervalPartitionXd& P, double& L) const
	{
		L = P.sum();
		return true;
	}

	bool Length::valueAndDifferentialDenseImpl(const IntervalPartitionXd& P, double& L, DenseJacobianRef& J) const
	{
		if (J.rows() != 1 || J.cols() != static_cast<Eigen::Index>(m_n))
			return false;
		valueImpl(P, L);
		// The duration is a plain sum, so its derivative by each length is 1.
		J.setOnes();
		return true;
	}

	Any Length::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	// --- VectorToIntervalPartition

	VectorToIntervalPartition::VectorToIntervalPartition(std::size_t n)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(static_cast<int>(n), static_cast<int>(n))
		, m_n(n)
	{
	}

	VectorToIntervalPartition::~VectorToIntervalPartition() = default;

	bool VectorToIntervalPartition::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& v, IntervalPartitionXd& P) const
	{
		const std::size_t count = P.size();
		if (static_cast<std::size_t>(v.size()) < count)
			return false;
		// The Ref is first bound to the partition's own lengths; the assignment after it then
		// writes through into P.
		Eigen::Ref<Eigen::VectorXd> lengths = P;
		lengths = v.head(static_cast<Eigen::Index>(count));
		const double left = P.interval().leftLimit();
		// The sum is taken after the lengths are replaced: left limit 1 and v = (2, 3) give start
		// 1 and length 5, so the interval is [1, 6].
		P.interval() = MotionPlanning::Interval(left, P.sum());
		return true;
	}

	bool VectorToIntervalPartition::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& v, IntervalPartitionXd& P, DenseJacobianRef& J) const
	{
		const Eigen::Index n = static_cast<Eigen::Index>(m_n);
		if (J.rows() != n || J.cols() != n)
			return false;
		if (!valueImpl(v, P))
			return false;
		// Each length is one entry of v unchanged, hence the identity.
		J.setIdentity();
		return true;
	}

	Any VectorToIntervalPartition::codomainBufferImpl() const
	{
		// valueImpl takes its count from P, so the buffer must already have m_n sub-intervals to
		// receive all of v.
		return makeAny(IntervalPartitionXd(0.0, static_cast<double>(m_n), static_cast<int>(m_n)));
	}
}
