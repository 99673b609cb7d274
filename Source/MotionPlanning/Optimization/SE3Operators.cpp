/*
 * Adapts the SE(3) chart maps and a squared pose error to the function interface, checking the
 * Jacobian's shape first and refusing by returning false. Chart and Parametrization let the SE3
 * routines fill a member work matrix and copy it to J after success, so a failed evaluation leaves
 * J as it was. Error and ErrorTo share Detail::poseError, which yields the value alone or the
 * value with six derivatives. The work matrices are mutable state behind const methods.
 */
#include "MotionPlanning/Optimization/SE3Operators.h"

#include "MotionPlanning/SE3.h"

namespace Vantorel::Robotics::MotionPlanning::Optimization::SE3Operators
{
	namespace Detail
	{
		// Equal rotations give s = 3; a quarter turn between them gives s = 1 and a rotation term
		// of (3 - 1)^2 = 4, a half turn s = -1 and 16. The rotation part of the row is 0 at equal
		// rotations, but also at a half turn, where M is symmetric and its trace against a skew
		// generator vanishes.
		double poseError(const Eigen::Isometry3d& pose, const Eigen::Isometry3d& target, double* row)
		{
			// linear() returns a block expression, so this reference binds to a 3 x 3 copy that
			// lives until the function returns.
			const Eigen::Matrix3d& R = pose.linear();
			const Eigen::Matrix3d& RT = target.linear();
			const double s = R.cwiseProduct(RT).sum();
			const Eigen::Vector3d d = pose.translation() - target.translation();
			const double e = (3.0 - s) * (3.0 - s) + d.squaredNorm();
			if (row != nullptr)
			{
				const double c = 2.0 * (3.0 - s);
				const Eigen::Matrix3d M = RT * R.transpose();
				row[0] = 2.0 * d[0];
				row[1] = 2.0 * d[1];
				row[2] = 2.0 * d[2];
				// Perturbing R on the left by the skew G_k changes s by tr((G_k R)^T RT) = -tr(G_k
				// M). That minus cancels the one in 3 - s, hence the plain factor c.
				row[3] = c * (MotionPlanning::SE3::generatorX() * M).trace();
				row[4] = c * (MotionPlanning::SE3::generatorY() * M).trace();
				row[5] = c * (MotionPlanning::SE3::generatorZ() * M).trace();
			}
			return e;
		}
	}

	namespace
	{
		bool isSixBySix(const AbstractFunctionBase::DenseJacobianRef& J)
		{
			return J.rows() == 6 && J.cols() == 6;
		}

		Eigen::MatrixXd& workMatrix(std::optional<Eigen::MatrixXd>& buffer)
		{
			// The zeros are set once; later calls get the matrix as the last evaluation left it.
			if (!buffer)
				buffer.emplace(Eigen::MatrixXd::Zero(6, 6));
			return *buffer;
		}

		void copyInto(const Eigen::MatrixXd& buffer, AbstractFunctionBase::DenseJacobianRef& J)
		{
			for (Eigen::Index i = 0; i < J.rows(); ++i)
				for (Eigen::Index j = 0; j < J.cols(); ++j)
					J(i, j) = buffer(i, j);
		}
	}

	// --- Chart

	Chart::Chart()
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(6, 6)
	{
	}

	Chart::Chart(Chart&& other)
		: AbstractFunctionBase(other)
		, AbstractFunctionDenseDifferential(other)
		, m_buffer(std::move(other.m_buffer))
	{
		// A moved-from optional still counts as filled. Without the reset, workMatrix would hand
		// out the moved-from matrix instead of making a new 6 x 6 one.
		other.m_buffer.reset();
	}

	Chart::~Chart() = default;

	bool Chart::valueImpl(const Eigen::Isometry3d& x, Eigen::Ref<Eigen::VectorXd>& y) const
	{
		return MotionPlanning::SE3::chart(x, y);
	}

	bool Chart::valueAndDifferentialDenseImpl(const Eigen::Isometry3d& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const
	{
		if (!isSixBySix(J))
			return false;
		Eigen::MatrixXd& buffer = workMatrix(m_buffer);
		if (!MotionPlanning::SE3::chart(x, y, MotionPlanning::SE3::JacobianView(std::in_place, buffer)))
			return false;
		copyInto(buffer, J);
		return true;
	}

	Any Chart::codomainBufferImpl() const
	{
		// eval() turns the lazy zero expression into a real VectorXd, the type that the buffer has
		// to hold.
		return makeAny(Eigen::VectorXd::Zero(6).eval());
	}

	// --- Parametrization

	Parametrization::Parametrization()
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(6, 6)
	{
	}

	Parametrization::Parametrization(Parametrization&& other)
		: AbstractFunctionBase(other)
		, AbstractFunctionDenseDifferential(other)
		, m_buffer(std::move(other.m_buffer))
	{
		other.m_buffer.reset();
	}

	Parametrization::~Parametrization() = default;

	bool Parametrization::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y) const
	{
		return MotionPlanning::SE3::parametrization(x, y);
	}

	bool Parametrization::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Isometry3d& y, DenseJacobianRef& J) const
	{
		if (!isSixBySix(J))
			return false;
		Eigen::MatrixXd& buffer = workMatrix(m_buffer);
		if (!MotionPlanning::SE3::parametrization(x, y, MotionPlanning::SE3::JacobianView(std::in_place, buffer)))
			return false;
		copyInto(buffer, J);
		return true;
	}

	Any Parametrization::codomainBufferImpl() const
	{
		return makeAny(Eigen::Isometry3d(Eigen::Isometry3d::Identity()));
	}

	// --- Error

	Error::Error()
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(12, 1)
	{
	}

	Error::~Error() = default;

	bool Error::valueImpl(const ConstViewOf<PosePair>& x, double& e) const
	{
		e = Detail::poseError(std::get<0>(x).get(), std::get<1>(x).get(), nullptr);
		return true;
	}

	bool Error::valueAndDifferentialDenseImpl(const ConstViewOf<PosePair>& x, double& e, DenseJacobianRef& J) const
	{
		if (J.rows() != 1 || J.cols() != 12)
			return false;
		if (!value(x, e))
			return false;
		double first[6];
		double second[6];
		Detail::poseError(std::get<0>(x).get(), std::get<1>(x).get(), first);
		// Swapping the arguments makes the second pose the perturbed one. The halves are
		// opposites: t1 = (1, 0, 0) and t2 = 0 give first[0] = 2 and second[0] = -2, and the swap
		// transposes M, which flips the sign of the rotation traces.
		Detail::poseError(std::get<1>(x).get(), std::get<0>(x).get(), second);
		for (int k = 0; k < 6; ++k)
		{
			J(0, k) = first[k];
			J(0, 6 + k) = second[k];
		}
		return true;
	}

	Any Error::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}

	// --- ErrorTo

	ErrorTo::ErrorTo(const Eigen::Isometry3d& target)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(6, 1)
		, m_target(target)
	{
	}

	ErrorTo::~ErrorTo() = default;

	bool ErrorTo::valueImpl(const Eigen::Isometry3d& x, double& e) const
	{
		e = Detail::poseError(x, m_target, nullptr);
		return true;
	}

	bool ErrorTo::valueAndDifferentialDenseImpl(const Eigen::Isometry3d& x, double& e, DenseJacobianRef& J) const
	{
		if (J.rows() != 1 || J.cols() != 6)
			return false;
		double row[6];
		// One call gives both value and row, since the target is constant and needs no
		// derivatives.
		e = Detail::poseError(x, m_target, row);
		for (int k = 0; k < 6; ++k)
			J(0, k) = row[k];
		return true;
	}

	Any ErrorTo::codomainBufferImpl() const
	{
		return makeAny(0.0);
	}
}
