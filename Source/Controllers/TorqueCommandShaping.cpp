#include "Controllers/TorqueCommandShaping.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Vantorel::Robotics
{
	namespace
	{
		// Full U and V, although only their first min(rows, cols) columns carry the result: thin
		// factors would change nothing but the work done on the unused columns.
		constexpr unsigned int SVD_OPTIONS = Eigen::ComputeFullU | Eigen::ComputeFullV;
	}

	void dampedPseudoInverse(const Eigen::MatrixXd& m, Eigen::MatrixXd& result, bool damped)
	{
		DampedPseudoInverse(m.rows(), m.cols()).compute(m, result, damped);
	}

	DampedPseudoInverse::DampedPseudoInverse(Eigen::Index rows, Eigen::Index cols)
	{
		resize(rows, cols);
	}

	void DampedPseudoInverse::resize(Eigen::Index rows, Eigen::Index cols)
	{
		if (rows == m_rows && cols == m_cols)
			return;
		m_rows = rows;
		m_cols = cols;
		const Eigen::Index rank = std::min(rows, cols);
		if (rank > 0)
			m_svd = Eigen::JacobiSVD<Eigen::MatrixXd>(rows, cols, SVD_OPTIONS);
		m_inverseSingularValues.resize(rank);
		m_scaledV.resize(cols, rank);
	}

	void DampedPseudoInverse::compute(const Eigen::MatrixXd& m, Eigen::MatrixXd& result, bool damped)
	{
		resize(m.rows(), m.cols());
		result.resize(m.cols(), m.rows());
		const Eigen::Index rank = std::min(m.rows(), m.cols());
		if (rank == 0)
			return;

		m_svd.compute(m, SVD_OPTIONS);
		if (m_svd.info() != Eigen::Success)
		{
			// Only a matrix with a non-finite entry gets here; its inverse is unknown, and NaN
			// says so to whoever uses it instead of a plausible-looking number.
			result.setConstant(std::numeric_limits<double>::quiet_NaN());
			return;
		}

		const double lambda = damped ? PSEUDO_INVERSE_DAMPING : 0.0;
		const auto& singularValues = m_svd.singularValues();
		for (Eigen::Index i = 0; i < rank; ++i)
		{
			const double sigma = singularValues(i);
			const double denominator = sigma * sigma + lambda * lambda;
			m_inverseSingularValues(i) = denominator > 0.0 ? sigma / denominator : 0.0;
		}
		m_scaledV.noalias() = m_svd.matrixV().leftCols(rank) * m_inverseSingularValues.asDiagonal();
		result.noalias() = m_scaledV * m_svd.matrixU().leftCols(rank).transpose();
	}

	Eigen::VectorXd limitTorqueChange(const Eigen::VectorXd& computed, const Eigen::VectorXd& reference)
	{
		if (reference.size() < computed.size())
			throw std::invalid_argument("limitTorqueChange: the reference has fewer entries than the computed torque");
		Eigen::VectorXd result(computed.size());
		for (Eigen::Index i = 0; i < computed.size(); ++i)
		{
			// std::clamp leaves a NaN difference NaN, so a broken torque is not disguised as a
			// bounded one.
			const double change = std::clamp(computed(i) - reference(i), -MAX_TORQUE_CHANGE_PER_CYCLE, MAX_TORQUE_CHANGE_PER_CYCLE);
			result(i) = reference(i) + change;
		}
		return result;
	}
}
