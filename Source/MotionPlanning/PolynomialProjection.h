#pragma once
// Operations that turn one piecewise polynomial into another: the projection onto
// polynomials that are smooth across their junctions, and the same function on a
// uniformly refined partition.

#include "MotionPlanning/Polynomial.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::PolynomialOperators
{
	/// p corrected so that its values and time derivatives up to order k agree from both
	/// sides at every junction: the smallest correction in the norm v' M^-1 v, M being the
	/// integral norm matrix (nodes with a larger quadrature weight absorb more of it).
	/// Keeps the partition, point count and dimension. Returns false and leaves p unchanged
	/// when the system cannot be solved: k >= the number of points per piece (those
	/// conditions are void and the system singular), a failed factorisation, a non-finite
	/// result (for instance from zero lengths), or a result whose junctions still jump by
	/// more than rounding.
	bool projectOnContinuitySubspace(Polynomial& p, std::size_t k);
	/// The same on a copy; an unchanged copy when the projection is refused.
	Polynomial projectOnContinuitySubspace(const Polynomial& p, std::size_t k);

	/// The same function on the partition with every sub-interval cut into m equal parts
	/// (m < 2: a copy), with p's point count and dimension.
	Polynomial densifyDomainUniformly(const Polynomial& p, std::size_t m);
}
