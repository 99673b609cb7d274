#include "MotionPlanning/ShortTurnRotationVectors.h"

#include "MotionPlanning/SE3.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantorel::Robotics::MotionPlanning::SE3
{
	namespace
	{
		constexpr double TwoPi = 6.283185307179586476925286766559;
		/// Candidates kept per orientation: enough for the few ways round that can compete.
		constexpr std::size_t KeptCandidates = 6;

		Eigen::Matrix3d rotationOf(const Eigen::Vector3d& v)
		{
			const double angle = v.norm();
			if (angle == 0.0)
				return Eigen::Matrix3d::Identity();
			return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
		}

		double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
		{
			// From the quaternion rather than the trace: accurate for small angles too.
			const Eigen::Quaterniond q(a.transpose() * b);
			return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
		}

		struct Candidate
		{
			Eigen::Vector3d vector;
			/// The least sum of turns of a path of candidates ending here, and the index of its
			/// candidate for the orientation before (-1 for the first).
			double cost = 0.0;
			int from = -1;
		};

		/// v and the vectors a whole turn further and back along its axis (for no rotation,
		/// along `direction` when that is not zero).
		void appendWithNeighbours(const Eigen::Vector3d& v, const Eigen::Vector3d& direction, std::vector<Candidate>& out)
		{
			const double norm = v.norm();
			Eigen::Vector3d axis = norm > 0.0 ? Eigen::Vector3d(v / norm) : Eigen::Vector3d::Zero();
			if (norm == 0.0 && direction.norm() > 0.0)
				axis = direction.normalized();
			for (const Eigen::Vector3d& c : {v, Eigen::Vector3d(v + TwoPi * axis), Eigen::Vector3d(v - TwoPi * axis)})
			{
				const bool known = std::any_of(out.begin(), out.end(), [&](const Candidate& k) { return (k.vector - c).norm() < 1e-9; });
				if (!known)
					out.push_back(Candidate{c});
			}
		}
	}

	double straightPathTurn(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
	{
		constexpr int steps = 16;
		double turn = 0.0;
		Eigen::Matrix3d previous = rotationOf(a);
		for (int s = 1; s <= steps; ++s)
		{
			const Eigen::Matrix3d next = rotationOf(a + (b - a) * (static_cast<double>(s) / steps));
			turn += angleBetween(previous, next);
			previous = next;
		}
		return turn;
	}

	std::vector<Eigen::Vector3d> shortTurnRotationVectors(const std::vector<Eigen::Vector3d>& vectors)
	{
		if (vectors.size() < 2 || std::any_of(vectors.begin(), vectors.end(), [](const Eigen::Vector3d& v) { return !v.allFinite(); }))
			return vectors;

		std::vector<std::vector<Candidate>> layers(vectors.size());
		appendWithNeighbours(vectors[0], Eigen::Vector3d::Zero(), layers[0]);
		for (std::size_t i = 1; i < vectors.size(); ++i)
		{
			const std::vector<Candidate>& before = layers[i - 1];
			std::vector<Candidate>& here = layers[i];
			for (const Candidate& b : before)
				appendWithNeighbours(nearestEquivalentRotationVector(vectors[i], b.vector), b.vector, here);
			for (Candidate& c : here)
			{
				c.cost = std::numeric_limits<double>::infinity();
				for (std::size_t j = 0; j < before.size(); ++j)
				{
					const double cost = before[j].cost + straightPathTurn(before[j].vector, c.vector);
					if (cost < c.cost)
					{
						c.cost = cost;
						c.from = static_cast<int>(j);
					}
				}
			}
			if (here.size() > KeptCandidates)
			{
				std::nth_element(here.begin(), here.begin() + KeptCandidates, here.end(), [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
				here.resize(KeptCandidates);
			}
		}

		std::vector<Eigen::Vector3d> chosen(vectors.size());
		const std::vector<Candidate>& last = layers.back();
		int at = static_cast<int>(std::min_element(last.begin(), last.end(), [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; }) - last.begin());
		for (std::size_t i = vectors.size(); i-- > 0;)
		{
			chosen[i] = layers[i][static_cast<std::size_t>(at)].vector;
			at = layers[i][static_cast<std::size_t>(at)].from;
		}
		return chosen;
	}
}
