#pragma once
// The minimum-time joint trajectory of a Panda through given waypoints, built from the
// library's pieces only; shared by the tests and the timing benchmark.
//
// Variables: the I sub-interval lengths. Constraints: the lengths -> a partition -> the
// quintic C4 spline through the waypoints (n = 6) -> its first (second) derivative -> its
// Bernstein coefficients on equal pieces of every sub-interval, bounded row by row by the
// joint's velocity (acceleration) limit, so that the limits hold on the whole trajectory.
// Cost: the total duration. Solved with SLSQP, which the many rows of the bounds need (see
// OptimizerNLopt::Algorithm).

#include "MotionPlanning/BernsteinCoefficients.h"
#include "MotionPlanning/Optimization/AbstractFunctionComposition.h"
#include "MotionPlanning/Optimization/BernsteinCoefficientOperators.h"
#include "MotionPlanning/Optimization/BSplineInterpolation.h"
#include "MotionPlanning/Optimization/ConstraintsStack.h"
#include "MotionPlanning/Optimization/IntervalFunctions.h"
#include "MotionPlanning/Optimization/OptimizerNLopt.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionConversions.h"
#include "MotionPlanning/Optimization/PolynomialWithIntervalPartitionOperators.h"
#include "MotionPlanning/Optimization/SimpleConstraints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization::Testing
{
	namespace Variable = PolynomialWithIntervalPartition;

	constexpr std::size_t PandaJoints = 7;
	constexpr std::size_t SplinePoints = 6;

	/// The Panda's published joint limits: rad/s and rad/s².
	inline Eigen::VectorXd pandaVelocityLimits()
	{
		return (Eigen::VectorXd(7) << 2.175, 2.175, 2.175, 2.175, 2.61, 2.61, 2.61).finished();
	}
	inline Eigen::VectorXd pandaAccelerationLimits()
	{
		return (Eigen::VectorXd(7) << 15.0, 7.5, 10.0, 12.5, 15.0, 20.0, 20.0).finished();
	}

	/// Bounds sign * limit for every coefficient of a derivative: row r is joint r mod d.
	inline std::vector<double> coefficientRowBounds(const Eigen::VectorXd& limits, std::size_t I, double sign)
	{
		const std::size_t d = static_cast<std::size_t>(limits.size());
		std::vector<double> bounds(I * Collocation::bernsteinCoefficientCount(SplinePoints, Collocation::defaultBernsteinPieces) * d);
		for (std::size_t r = 0; r < bounds.size(); ++r)
			bounds[r] = sign * limits[static_cast<Eigen::Index>(r % d)];
		return bounds;
	}

	/// lengths -> the coefficients of the spline's k-th derivative, within [-limit, limit].
	inline SimpleConstraints splineDerivativeBound(const std::vector<Eigen::VectorXd>& waypoints, std::size_t k, const Eigen::VectorXd& limits)
	{
		const std::size_t I = waypoints.size() - 1;
		const std::size_t d = static_cast<std::size_t>(limits.size());
		auto chain = std::make_unique<AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>>();
		chain->push_back(std::make_unique<Interval::VectorToIntervalPartition>(I));
		chain->push_back(std::make_unique<Variable::BSplineInterpolation>(waypoints, SplinePoints));
		chain->push_back(std::make_unique<Variable::Derivative>(I, SplinePoints, d, k));
		chain->push_back(std::make_unique<Variable::BernsteinCoefficients>(I, SplinePoints, d, Collocation::defaultBernsteinPieces));
		return SimpleConstraints(std::move(chain), coefficientRowBounds(limits, I, -1.0), coefficientRowBounds(limits, I, 1.0));
	}

	/// The whole problem, alive as long as its optimiser needs it.
	class MinimumTimeProblem
	{
	public:
		MinimumTimeProblem(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& velocityLimits, const Eigen::VectorXd& accelerationLimits)
			: m_waypoints(waypoints)
			, m_velocity(splineDerivativeBound(waypoints, 1, velocityLimits))
			, m_acceleration(splineDerivativeBound(waypoints, 2, accelerationLimits))
		{
			m_limits.push_back(m_velocity);
			m_limits.push_back(m_acceleration);
			const std::size_t I = waypoints.size() - 1;
			m_duration.push_back(std::make_unique<Interval::VectorToIntervalPartition>(I));
			m_duration.push_back(std::make_unique<Interval::Length>(I));
			const auto n = static_cast<Eigen::Index>(I);
			m_optimizer = std::make_unique<OptimizerNLopt>(
				Eigen::VectorXd::Constant(n, 0.01), Eigen::VectorXd::Constant(n, 100.0), m_duration, m_limits, OptimizerNLopt::Algorithm::Slsqp);
		}

		/// Minimises the duration from lengths, which receive the result.
		Optimizer::Result solve(Eigen::Ref<Eigen::VectorXd> lengths) { return m_optimizer->solve(lengths); }
		const OptimizerNLopt& optimizer() const { return *m_optimizer; }
		OptimizerNLopt& optimizer() { return *m_optimizer; }

		/// The spline through the waypoints on these lengths.
		std::optional<Polynomial> spline(const Eigen::VectorXd& lengths) const
		{
			return Variable::BSplineInterpolation(m_waypoints, SplinePoints).value(IntervalPartitionXd(0.0, lengths));
		}

	private:
		std::vector<Eigen::VectorXd> m_waypoints;
		SimpleConstraints m_velocity;
		SimpleConstraints m_acceleration;
		ConstraintsStack m_limits;
		AbstractFunctionComposition<Eigen::VectorXd, double> m_duration;
		std::unique_ptr<OptimizerNLopt> m_optimizer;
	};

	/// The largest |coefficient of the k-th derivative| / limit over every joint and piece: an
	/// upper bound of the largest |k-th derivative| / limit on the whole trajectory.
	inline double largestCoefficientRatio(const Polynomial& p, std::size_t k, const Eigen::VectorXd& limits)
	{
		const std::size_t I = p.intervalPartition().size();
		const auto d = static_cast<std::size_t>(limits.size());
		const Variable::BernsteinCoefficients coefficients(I, SplinePoints, d, Collocation::defaultBernsteinPieces);
		const auto values = coefficients.value(p.derivative(k));
		double largest = std::numeric_limits<double>::infinity();
		if (!values)
			return largest;
		largest = 0.0;
		for (Eigen::Index r = 0; r < values->size(); ++r)
			largest = std::max(largest, std::abs((*values)[r]) / limits[r % limits.size()]);
		return largest;
	}

	/// The largest |k-th derivative| / limit over samples every step seconds, end included.
	inline double largestSampledRatio(const Polynomial& p, std::size_t k, const Eigen::VectorXd& limits, double step)
	{
		const Polynomial derivative = p.derivative(k);
		const double start = p.interval().leftLimit();
		const double end = p.interval().rightLimit();
		Eigen::VectorXd value(limits.size());
		double largest = 0.0;
		for (double t = start;; t += step)
		{
			const double at = std::min(t, end);
			if (derivative.value(at, value))
				largest = std::max(largest, (value.cwiseAbs().array() / limits.array()).maxCoeff());
			if (at >= end)
				break;
		}
		return largest;
	}

	/// The lengths scaled by one factor so that the spline's coefficients meet every limit, the
	/// largest one exactly: the spline's shape does not depend on a common scale, so the
	/// velocities scale with 1/s and the accelerations with 1/s².
	inline std::optional<Eigen::VectorXd> scaledToLimits(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& lengths,
		const Eigen::VectorXd& velocityLimits, const Eigen::VectorXd& accelerationLimits)
	{
		const auto p = Variable::BSplineInterpolation(waypoints, SplinePoints).value(IntervalPartitionXd(0.0, lengths));
		if (!p)
			return std::nullopt;
		const double velocityRatio = largestCoefficientRatio(*p, 1, velocityLimits);
		const double accelerationRatio = largestCoefficientRatio(*p, 2, accelerationLimits);
		return Eigen::VectorXd(lengths * std::max(velocityRatio, std::sqrt(accelerationRatio)));
	}

	/// W waypoints drawn with the C library generator from `seed`, uniform in the middle 80 % of
	/// the Panda's joint ranges.
	inline std::vector<Eigen::VectorXd> randomPandaWaypoints(std::size_t W, unsigned seed)
	{
		const Eigen::VectorXd lower = (Eigen::VectorXd(7) << -2.8973, -1.7628, -2.8973, -3.0718, -2.8973, -0.0175, -2.8973).finished();
		const Eigen::VectorXd upper = (Eigen::VectorXd(7) << 2.8973, 1.7628, 2.8973, -0.0698, 2.8973, 3.7525, 2.8973).finished();
		const Eigen::VectorXd middle = (lower + upper) / 2.0;
		const Eigen::VectorXd halfWidth = (upper - lower) * 0.4;
		std::srand(seed);
		std::vector<Eigen::VectorXd> waypoints;
		for (std::size_t i = 0; i < W; ++i)
			waypoints.push_back(middle + halfWidth.cwiseProduct(Eigen::VectorXd::Random(7)));
		return waypoints;
	}
}
