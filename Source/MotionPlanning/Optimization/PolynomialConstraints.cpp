/*
 * Builds trajectory constraints by joining a function chain to its bounds. A public builder picks
 * the operator that extracts the constrained quantity, `chain` puts the conversion from nodal
 * values to a polynomial in front of it, and a small helper attaches zero bounds, owned copies of
 * a value or references to the caller's vector. Those three give equal lower and upper bounds,
 * which the NLopt optimiser routes as equalities; the velocity and acceleration limits instead get
 * a symmetric box over Bernstein coefficients.
 */
#include "MotionPlanning/Optimization/PolynomialConstraints.h"

#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/BernsteinCoefficientOperators.h"
#include "MotionPlanning/Optimization/PolynomialOperators.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Vantorel::Robotics::MotionPlanning::Optimization::PolynomialConstraints
{
	namespace Operators = Optimization::PolynomialOperators;

	namespace
	{
		using Chain = AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>;

		/// x -> polynomial on the partition -> the operators, in chain order, all owned.
		template <typename... Members>
		std::unique_ptr<Chain> chain(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::unique_ptr<Members>... members)
		{
			auto composition = std::make_unique<Chain>();
			// This stage comes first because the operators act on a polynomial, not on x. The
			// comma fold below runs left to right, so the operators are appended in argument
			// order, and each pointer gives up its ownership to the composition.
			composition->push_back(std::make_unique<Operators::VectorToPolynomial>(partition, n, d));
			(composition->push_back(std::unique_ptr<AbstractFunctionBase>(std::move(members))), ...);
			return composition;
		}

		std::vector<double> toVector(const Eigen::VectorXd& v)
		{
			// Eigen stores a VectorXd contiguously, so the pointer range covers its entries in
			// order; a vector of size 0 gives an empty result.
			return std::vector<double>(v.data(), v.data() + v.size());
		}

		/// Owned zero bounds of the chain's rows.
		SimpleConstraints zeroBounded(std::unique_ptr<Chain> function, std::size_t rows)
		{
			return SimpleConstraints(std::move(function), std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0));
		}

		/// The value vector as both bounds, referred to.
		SimpleConstraints referred(std::unique_ptr<Chain> function, const std::vector<double>& value)
		{
			// The same named vector serves as both bounds, so the rows stay equalities even when
			// the caller changes its values between evaluations.
			return SimpleConstraints(std::move(function), value, value);
		}

		/// Two owned copies of the value.
		SimpleConstraints owned(std::unique_ptr<Chain> function, const Eigen::VectorXd& value)
		{
			// Each call makes its own temporary, so the constraint does not depend on the life of
			// `value`.
			return SimpleConstraints(std::move(function), toVector(value), toVector(value));
		}

		/// The end-point operator of breakpoint j.
		std::unique_ptr<Operators::FunctionPolToVec> breakpointOperator(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t j)
		{
			const std::size_t I = partition.size();
			// Without this test, a larger j would reach the last return and ask for a junction
			// outside the partition.
			if (j > I)
				throw std::invalid_argument("waypointConstraint: breakpoint " + std::to_string(j) + " of a partition of " + std::to_string(I)
					+ " sub-intervals");
			if (j == 0)
				return std::make_unique<Operators::InitialPoint>(I, n, d);
			if (j == I)
				return std::make_unique<Operators::FinalPoint>(I, n, d);
			// j - 1 cannot wrap, since j = 0 has already returned. With I = 3, j = 2 selects
			// junction 1, the last node of sub-interval 1, while j = 0 and j = 3 use the end-point
			// operators.
			return std::make_unique<Operators::LeftJunctionPoint>(I, n, d, j - 1);
		}

		SimpleConstraints boxOfDerivative(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t order, double maximum, std::size_t pieces)
		{
			const std::size_t I = partition.size();
			// The derivative is taken first and then expressed in Bernstein coefficients. A
			// polynomial lies within the range of its coefficients, so bounding them also bounds
			// it between the nodes. The converse does not hold: a coefficient may exceed the limit
			// while the curve does not, and more pieces narrow that gap.
			auto function = chain(partition, n, d, std::make_unique<Operators::Derivative>(I, n, d, order),
				std::make_unique<Operators::BernsteinCoefficients>(I, n, d, pieces));
			// Read before the function is moved away below. The clamp keeps a negative dimension
			// from becoming a huge unsigned count. With I = 2, n = 5, d = 3 and 2 pieces there are
			// 2 (2 * 4 + 1) 3 = 54 rows.
			const std::size_t rows = static_cast<std::size_t>(std::max(function->codomainDimension(), 0));
			// The maximum must not be negative, or the lower bound would exceed the upper one. A
			// maximum of 0 makes the two equal, and the optimiser then treats these rows as
			// equalities.
			return SimpleConstraints(std::move(function), std::vector<double>(rows, -maximum), std::vector<double>(rows, maximum));
		}

		SimpleConstraints zeroDerivativeAtStart(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t order)
		{
			// The operator yields one derivative value per coordinate, hence d zero bounds. It is
			// given only the number of sub-intervals; the partition itself goes to the chain's
			// first stage.
			return zeroBounded(chain(partition, n, d, std::make_unique<Operators::InitialPointDerivative>(partition.size(), n, d, order)), d);
		}

		SimpleConstraints zeroDerivativeAtEnd(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t order)
		{
			return zeroBounded(chain(partition, n, d, std::make_unique<Operators::FinalPointDerivative>(partition.size(), n, d, order)), d);
		}
	}

	SimpleConstraints continuityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, std::size_t k)
	{
		auto function = chain(partition, n, d, std::make_unique<Operators::ContinuityError>(partition.size(), n, d, k));
		// The row count comes from the chain, so the bounds match it, and must be read before the
		// move. With I = 3, k = 2 and d = 2 there are 2 * 3 * 2 = 12 rows.
		const std::size_t rows = static_cast<std::size_t>(std::max(function->codomainDimension(), 0));
		return zeroBounded(std::move(function), rows);
	}

	SimpleConstraints initialPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, const std::vector<double>& p)
	{
		// The number of coordinates is taken from p, so p must already have its final size here.
		// The chain keeps no reference to p; only the bounds do.
		return referred(chain(partition, n, p.size(), std::make_unique<Operators::InitialPoint>(partition.size(), n, p.size())), p);
	}

	SimpleConstraints initialPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, Eigen::VectorXd p)
	{
		// Eigen sizes are signed, so the size is converted once for the operators. Since the
		// bounds are copies, p may be a temporary in this overload.
		const std::size_t d = static_cast<std::size_t>(p.size());
		return owned(chain(partition, n, d, std::make_unique<Operators::InitialPoint>(partition.size(), n, d)), p);
	}

	SimpleConstraints finalPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, const std::vector<double>& p)
	{
		return referred(chain(partition, n, p.size(), std::make_unique<Operators::FinalPoint>(partition.size(), n, p.size())), p);
	}

	SimpleConstraints finalPositionConstraint(const IntervalPartitionXd& partition, std::size_t n, Eigen::VectorXd p)
	{
		const std::size_t d = static_cast<std::size_t>(p.size());
		return owned(chain(partition, n, d, std::make_unique<Operators::FinalPoint>(partition.size(), n, d)), p);
	}

	SimpleConstraints initialDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, const std::vector<double>& v)
	{
		// The order k is the operator's last argument, after the coordinate count, although it
		// comes before v in this signature.
		return referred(chain(partition, n, v.size(), std::make_unique<Operators::InitialPointDerivative>(partition.size(), n, v.size(), k)), v);
	}

	SimpleConstraints initialDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, Eigen::VectorXd v)
	{
		const std::size_t d = static_cast<std::size_t>(v.size());
		return owned(chain(partition, n, d, std::make_unique<Operators::InitialPointDerivative>(partition.size(), n, d, k)), v);
	}

	SimpleConstraints finalDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, const std::vector<double>& v)
	{
		return referred(chain(partition, n, v.size(), std::make_unique<Operators::FinalPointDerivative>(partition.size(), n, v.size(), k)), v);
	}

	SimpleConstraints finalDerivativeConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t k, Eigen::VectorXd v)
	{
		const std::size_t d = static_cast<std::size_t>(v.size());
		return owned(chain(partition, n, d, std::make_unique<Operators::FinalPointDerivative>(partition.size(), n, d, k)), v);
	}

	SimpleConstraints initialZeroVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		// Order 1 is the first time derivative; the acceleration variants pass 2.
		return zeroDerivativeAtStart(partition, n, d, 1);
	}

	SimpleConstraints initialZeroAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		return zeroDerivativeAtStart(partition, n, d, 2);
	}

	SimpleConstraints finalZeroVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		return zeroDerivativeAtEnd(partition, n, d, 1);
	}

	SimpleConstraints finalZeroAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d)
	{
		return zeroDerivativeAtEnd(partition, n, d, 2);
	}

	SimpleConstraints waypointConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t j, const std::vector<double>& w)
	{
		// The operator is built as an argument, so a breakpoint beyond the partition throws before
		// `chain` starts composing. For an interior j only the left sub-interval's last node is
		// pinned; the first node of sub-interval j follows it only if a continuity constraint is
		// also present.
		return referred(chain(partition, n, w.size(), breakpointOperator(partition, n, w.size(), j)), w);
	}

	SimpleConstraints waypointConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t j, Eigen::VectorXd w)
	{
		const std::size_t d = static_cast<std::size_t>(w.size());
		return owned(chain(partition, n, d, breakpointOperator(partition, n, d, j)), w);
	}

	SimpleConstraints maximumVelocityConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, double vMax, std::size_t pieces)
	{
		// One scalar limit applies to each coordinate separately, so the Euclidean speed may
		// exceed vMax: with d = 2 and vMax = 1, a velocity of (1, 1) is allowed.
		return boxOfDerivative(partition, n, d, 1, vMax, pieces);
	}

	SimpleConstraints maximumAccelerationConstraint(const IntervalPartitionXd& partition, std::size_t n, std::size_t d, double aMax, std::size_t pieces)
	{
		return boxOfDerivative(partition, n, d, 2, aMax, pieces);
	}
}
