/*
 * Converts values between Eigen and KDL types without checking them. The frame overloads share two
 * templates, since Isometry3d and Affine3d both give access to a matrix with the same layout.
 * Six-vectors keep the linear part first in both directions, so a round trip preserves the order.
 */
#include "Model/KDLConversions.h"

namespace Vantorel::Robotics
{
	KDL::Rotation toKDL(const Eigen::Quaterniond& q) { return KDL::Rotation::Quaternion(q.x(), q.y(), q.z(), q.w()); }

	Eigen::Quaterniond toEigenQuaternion(const KDL::Rotation& r)
	{
		double x, y, z, w;
		r.GetQuaternion(x, y, z, w);
		// Eigen's constructor takes w first, while KDL hands it out last.
		return Eigen::Quaterniond(w, x, y, z);
	}

	namespace
	{
		template <typename Transform>
		KDL::Frame frameFrom(const Transform& t)
		{
			const auto& m = t.matrix();
			// KDL takes the nine entries row by row. Scale or shear in an Affine3d would be copied
			// along, so its linear part must be a pure rotation.
			KDL::Rotation r(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2));
			return KDL::Frame(r, KDL::Vector(m(0, 3), m(1, 3), m(2, 3)));
		}

		template <typename Transform>
		Transform transformFrom(const KDL::Frame& f)
		{
			Transform t;
			// The loops fill only the top three rows; the bottom row 0 0 0 1 comes from here.
			t.matrix().setIdentity();
			for (int r = 0; r < 3; ++r)
			{
				for (int c = 0; c < 3; ++c)
					t.matrix()(r, c) = f.M(r, c);
				t.matrix()(r, 3) = f.p(r);
			}
			return t;
		}
	}

	KDL::Frame toKDL(const Eigen::Isometry3d& t) { return frameFrom(t); }
	KDL::Frame toKDL(const Eigen::Affine3d& t) { return frameFrom(t); }
	Eigen::Isometry3d toEigenIsometry(const KDL::Frame& f) { return transformFrom<Eigen::Isometry3d>(f); }
	Eigen::Affine3d toEigenAffine(const KDL::Frame& f) { return transformFrom<Eigen::Affine3d>(f); }

	KDL::Twist toKDLTwist(const Eigen::Matrix<double, 6, 1>& v) { return KDL::Twist(KDL::Vector(v[0], v[1], v[2]), KDL::Vector(v[3], v[4], v[5])); }

	Eigen::Matrix<double, 6, 1> toEigen(const KDL::Twist& t)
	{
		Eigen::Matrix<double, 6, 1> v;
		v << t.vel.x(), t.vel.y(), t.vel.z(), t.rot.x(), t.rot.y(), t.rot.z();
		return v;
	}

	KDL::Vector toKDL(const Eigen::Vector3d& v) { return KDL::Vector(v.x(), v.y(), v.z()); }
	Eigen::Vector3d toEigen(const KDL::Vector& v) { return Eigen::Vector3d(v.x(), v.y(), v.z()); }

	KDL::Wrench toKDLWrench(const Eigen::Matrix<double, 6, 1>& w) { return KDL::Wrench(KDL::Vector(w[0], w[1], w[2]), KDL::Vector(w[3], w[4], w[5])); }

	Eigen::Matrix<double, 6, 1> toEigen(const KDL::Wrench& w)
	{
		Eigen::Matrix<double, 6, 1> v;
		v << w.force.x(), w.force.y(), w.force.z(), w.torque.x(), w.torque.y(), w.torque.z();
		return v;
	}
}
