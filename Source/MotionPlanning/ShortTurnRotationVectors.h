#pragma once
// Rotation vectors for a sequence of orientations that an interpolation in rotation-vector
// coordinates joins the short way round.
//
// Every rotation has the rotation vectors (theta + 2 pi k) a for its angle theta, its axis a
// and every whole k. Between two chosen vectors the interpolation runs (nearly) straight, and a
// straight path between two vectors turns at least by the angle of the relative rotation, but
// may turn much more: near the shells |v| = 2 pi k the map to rotations is degenerate, so a
// path that passes close to one sweeps through a whole turn, also between two vectors that lie
// close in R^3. Choosing each vector nearest to the one before is therefore not enough; the
// vectors are chosen by how far the straight paths between them turn.

#include <Eigen/Core>

#include <vector>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	/// How far the rotation turns along the straight path from rotation vector a to rotation
	/// vector b (radians, the path's length on the rotation group, summed over 16 equal steps):
	/// at least the angle between the two rotations, at most |b - a|.
	double straightPathTurn(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

	/// For rotation vectors of a sequence of orientations (any of each rotation's vectors), the
	/// vectors of the same rotations, each whole turns about its axis away from the given one,
	/// whose straight paths from one to the next turn the least in sum (a shortest path over a
	/// few candidates per orientation: the ones nearest to each kept candidate before it and a
	/// turn either side of those, of which the six cheapest are kept). A sequence that keeps
	/// turning about one axis keeps growing its angle; one whose consecutive orientations lie
	/// close together is joined by paths that turn little more than the angles between them.
	/// Non-finite vectors are returned as given.
	std::vector<Eigen::Vector3d> shortTurnRotationVectors(const std::vector<Eigen::Vector3d>& vectors);
}
