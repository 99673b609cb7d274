#pragma once
// Bounds of a polynomial over a whole interval that stay linear in its nodal values.
//
// On [a, b] a polynomial of degree m is a convex combination of its m + 1 Bernstein
// coefficients (the Bernstein basis is non-negative and sums to 1), so its values lie between
// the smallest and the largest coefficient, everywhere on [a, b] and not only at some points.
// The coefficients themselves depend linearly on the values at the Gauss–Lobatto nodes. On a
// piece of width h they differ from the values by O(h^2) times the second derivative, so
// splitting the interval into equal pieces makes the bound as tight as wanted.

#include "MotionPlanning/Collocation.h"

#include <cstddef>

namespace Vantorel::Robotics::MotionPlanning::Collocation
{
	/// The pieces per sub-interval that the velocity and acceleration bounds use unless told
	/// otherwise. On a piece of relative width h a coefficient exceeds the polynomial's largest
	/// value by at most about h^2 / 8 times its second derivative there: for the velocity of a
	/// minimum-jerk move (a rest-to-rest quintic) that is 0.16 % of its peak at worst, and
	/// nothing when the peak falls on the end of a piece, as it does for an even count.
	constexpr std::size_t defaultBernsteinPieces = 16;

	/// The matrix that maps the n values of a polynomial at the Gauss–Lobatto points of [-1, 1]
	/// to its Bernstein coefficients of degree n - 1 on `pieces` equal parts of [-1, 1]:
	/// pieces (n - 1) + 1 rows and n columns. Part q has its coefficients in rows q (n - 1) to
	/// (q + 1)(n - 1); neighbouring parts share the row of their common end, whose coefficient
	/// is the value there. Throws std::invalid_argument for n or pieces of 0.
	RowMajorMatrix bernsteinCoefficientMatrix(std::size_t n, std::size_t pieces);

	/// Rows of `bernsteinCoefficientMatrix`: pieces (n - 1) + 1.
	std::size_t bernsteinCoefficientCount(std::size_t n, std::size_t pieces);
}
