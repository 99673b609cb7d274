#pragma once
// The sub-interval lengths of a time partition as variables of an optimisation: a vector of n
// lengths to a partition, and a partition to its total duration. Both have dense Jacobians and
// never fail for inputs of their sizes; inputs of other sizes are refused with false, nothing
// read or written past them.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Optimization::Interval
{
	/// Partition of n sub-intervals -> the sum of its lengths; J = (1, ..., 1), 1 x n.
	class Length : public AbstractFunctionDenseDifferential<IntervalPartitionXd, double>
	{
	public:
		explicit Length(std::size_t n);
		Length(const Length& other) = default;
		~Length() override;

	private:
		/// 0 for a partition without sub-intervals.
		bool valueImpl(const IntervalPartitionXd& P, double& L) const override;
		/// False, J untouched, unless J is 1 x n.
		bool valueAndDifferentialDenseImpl(const IntervalPartitionXd& P, double& L, DenseJacobianRef& J) const override;
		/// The number 0.
		Any codomainBufferImpl() const override;

		std::size_t m_n;
	};

	/// n lengths -> a partition: the lengths of the caller's partition become v, its left
	/// limit stays and its interval becomes (left, sum of v) by the (start, length) rule, so a
	/// negative sum S gives [left + S, left]. J is the n x n identity.
	class VectorToIntervalPartition : public AbstractFunctionDenseDifferential<Eigen::VectorXd, IntervalPartitionXd>
	{
	public:
		explicit VectorToIntervalPartition(std::size_t n);
		VectorToIntervalPartition(const VectorToIntervalPartition& other) = default;
		~VectorToIntervalPartition() override;

	private:
		/// As many lengths are copied as P holds sub-intervals; false, P untouched, when v has
		/// fewer entries.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& v, IntervalPartitionXd& P) const override;
		/// False, nothing written, unless J is n x n; otherwise the value and the identity.
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& v, IntervalPartitionXd& P, DenseJacobianRef& J) const override;
		/// The partition of [0, n] into n sub-intervals of length 1.
		Any codomainBufferImpl() const override;

		std::size_t m_n;
	};
}
