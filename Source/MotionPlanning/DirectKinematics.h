#pragma once
// The forward kinematics of a serial chain of a URDF robot as a differentiable function:
// joint positions (chain order; radians, metres for prismatic joints) -> the tip link's pose
// in the base link's frame (metres), with KDL's geometric Jacobian as its dense differential:
// rows 0-2 the linear velocity of the tip origin, rows 3-5 the angular velocity, both in the
// base frame. That is the (dt, dphi) tangent of the SE(3) chart, so the function composes with
// `SE3Operators::Chart` and the other pose functions.
//
// `PolynomialDirectKinematics` applies it at every node of a joint trajectory.
//
// The domain dimension is the number of joints on the chain from the base link to the tip
// link (joints elsewhere in the description are not variables). A description that cannot be
// parsed or converted, or links without a chain between them, give a function of domain 0
// whose every evaluation fails. Evaluations allocate nothing; the solvers keep scratch state,
// so one object is evaluated by one thread at a time (copies are independent).

#include "MotionPlanning/Optimization/AbstractFunction.h"
#include "MotionPlanning/Optimization/PolynomialSE3Operators.h"

#include <Eigen/Geometry>

#include <cstddef>
#include <memory>
#include <string>

namespace Vantorel::Robotics::MotionPlanning
{
	class DirectKinematics : public Optimization::AbstractFunctionDenseDifferential<Eigen::VectorXd, Eigen::Isometry3d>
	{
	public:
		/// Parses the URDF text and takes the chain baseLink -> tipLink. Failures are logged
		/// (level 4, category "Robotics.MotionPlanning.DirectKinematics").
		DirectKinematics(const std::string& urdfText, const std::string& baseLink, const std::string& tipLink);
		/// Parses the source's text again: the copy shares no solver with it.
		DirectKinematics(const DirectKinematics& other);
		~DirectKinematics() override;

		/// False, T unchanged, when q's length differs from the chain's joint count (KDL's
		/// size-mismatch error is logged) or the function has no chain.
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Isometry3d& T) const override;
		/// The same, and J (6 x joints, else false) the geometric Jacobian.
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Isometry3d& T, DenseJacobianRef& J) const override;

	private:
		/// The identity pose.
		Optimization::Any codomainBufferImpl() const override;

		struct Impl;
		std::unique_ptr<Impl> m_impl;
	};

	/// A joint-space polynomial of `intervals` pieces with `points` nodes each -> the pose
	/// trajectory of the tip, node by node (`SE3Operators::PolynomialLift` owning its
	/// `DirectKinematics`).
	class PolynomialDirectKinematics : public Optimization::SE3Operators::PolynomialLift
	{
	public:
		PolynomialDirectKinematics(const std::string& urdfText, const std::string& baseLink, const std::string& tipLink, std::size_t intervals, std::size_t points);
		~PolynomialDirectKinematics() override;
	};
}
