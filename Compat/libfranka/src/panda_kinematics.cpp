/*
 * Holds the arm's geometry, inertial data and joint limits, and computes frames, Jacobians and
 * joint torques from them. Both the frames and the dynamics build on the same fixed joint
 * transforms, so a change to the geometry table reaches them together. The functions keep no state
 * between calls. The conversions at the end carry matrices to and from plain arrays, column by
 * column.
 */
#include "panda_kinematics.h"

#include <cmath>

namespace franka::detail
{
	const Vector7 kQMin = (Vector7() << -2.8973, -1.7628, -2.8973, -3.0718, -2.8973, -0.0175, -2.8973).finished();
	// The fourth entry is negative, so zero is outside joint 4's range and an all-zero q is not an
	// allowed position.
	const Vector7 kQMax = (Vector7() << 2.8973, 1.7628, 2.8973, -0.0698, 2.8973, 3.7525, 2.8973).finished();
	const Vector7 kDqMax = (Vector7() << 2.1750, 2.1750, 2.1750, 2.1750, 2.6100, 2.6100, 2.6100).finished();
	const Vector7 kDdqMax = (Vector7() << 15, 7.5, 10, 12.5, 15, 20, 20).finished();
	const Vector7 kDddqMax = (Vector7() << 7500, 3750, 5000, 6250, 7500, 10000, 10000).finished();

	namespace
	{
		constexpr double kHalfPi = 1.5707963267948966;

		/// Modified DH parameters (a, d, α) of joints 1 to 7: joint frame i is the frame i−1
		/// moved by Tx(a)·Rx(α)·Tz(d), then turned by Rz(q_i).
		struct Dh
		{
			double a, d, alpha;
		};
		constexpr std::array<Dh, 7> kDh{{
			{0.0, 0.333, 0.0},
			{0.0, 0.0, -kHalfPi},
			{0.0, 0.316, kHalfPi},
			{0.0825, 0.0, kHalfPi},
			{-0.0825, 0.384, -kHalfPi},
			{0.0, 0.0, kHalfPi},
			{0.088, 0.0, kHalfPi},
		}};
		// Metres along joint 7's z axis. It places the flange and also shifts a load from flange
		// to link coordinates, so both uses must share it.
		constexpr double kFlangeOffset = 0.107;

		/// Published inertial data of links 1 to 7: mass, centre of mass and inertia about it
		/// (ixx, ixy, ixz, iyy, iyz, izz), all in the link's own frame.
		struct Inertial
		{
			double mass;
			std::array<double, 3> com;
			std::array<double, 6> inertia;
		};
		constexpr std::array<Inertial, 7> kLinks{{
			{2.7907, {0.00033, -0.02204, -0.04762}, {0.01564782655, 0.00000531236, -0.00003676721, 0.01439883526, -0.00248480843, 0.00500443991}},
			{2.5420, {0.00038, -0.09211, 0.01908}, {0.01662427728, 0.00003086077, 0.00000835940, 0.00462501261, 0.00355899830, 0.01545124526}},
			{2.2513, {0.05152, 0.01696, -0.02971}, {0.00631741992, 0.00097309955, 0.00292525834, 0.00866285493, 0.00093469224, 0.00657804051}},
			{2.2037, {-0.05113, 0.05825, 0.01698}, {0.00784585566, -0.00339591957, 0.00158704074, 0.00649543136, -0.00181477884, 0.01003079917}},
			{2.2855, {-0.00005, 0.03730, -0.09280}, {0.02297014781, -0.00000949345, -0.00002063156, 0.02095060919, 0.00382345782, 0.00430606551}},
			{1.353, {0.06572, -0.00371, 0.00153}, {0.00087964522, -0.00021487814, -0.00011911662, 0.00277796968, 0.00001274322, 0.00286701969}},
			{0.35973, {0.00089, -0.00044, 0.05491}, {0.00019541063, 0.00000165231, 0.00000148826, 0.00019210361, -0.00000131132, 0.00017936256}},
		}};

		Eigen::Matrix3d inertiaMatrix(const std::array<double, 6>& i)
		{
			Eigen::Matrix3d m;
			// The matrix is symmetric, so the six numbers fill nine places, with the off-diagonal
			// ones used twice.
			m << i[0], i[1], i[2], i[1], i[3], i[4], i[2], i[4], i[5];
			return m;
		}

		/// The fixed part of joint i's frame relative to the previous one.
		Eigen::Isometry3d jointOrigin(int i)
		{
			// Eigen's translate and rotate multiply on the right, so the steps apply in the
			// written order and d runs along the z axis already tilted by alpha. For i = 2, with d
			// = 0.316 and alpha a quarter turn, the origin lands at (0, −0.316, 0) in the previous
			// frame.
			const Dh& p = kDh[i];
			Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
			T.translate(Eigen::Vector3d(p.a, 0.0, 0.0));
			T.rotate(Eigen::AngleAxisd(p.alpha, Eigen::Vector3d::UnitX()));
			T.translate(Eigen::Vector3d(0.0, 0.0, p.d));
			return T;
		}

		/// A body of a link for the dynamics: mass, centre of mass and inertia about it in the link frame.
		struct Body
		{
			double mass;
			Eigen::Vector3d com;
			Eigen::Matrix3d inertia;
		};
	}

	std::array<Eigen::Isometry3d, 8> linkFrames(const Vector7& q)
	{
		std::array<Eigen::Isometry3d, 8> frames;
		Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
		for (int i = 0; i < 7; ++i)
		{
			// T still holds the previous joint's frame here, so the product carries the chain one
			// joint further. At q = 0 the chain ends with the flange at x = 0.088 and z = 0.333 +
			// 0.316 + 0.384 − 0.107 = 0.926.
			T = T * jointOrigin(i) * Eigen::AngleAxisd(q[i], Eigen::Vector3d::UnitZ());
			frames[i] = T;
		}
		frames[7] = T * Eigen::Translation3d(0.0, 0.0, kFlangeOffset);
		return frames;
	}

	Eigen::Isometry3d flangePose(const Vector7& q) { return linkFrames(q)[7]; }

	Jacobian zeroJacobian(const Vector7& q, const Eigen::Vector3d& O_p_frame, int joints)
	{
		const auto frames = linkFrames(q);
		Jacobian J = Jacobian::Zero();
		// A joint past `joints` does not move the point, so its column keeps the zeros: with
		// joints = 3 only columns 0 to 2 are filled.
		for (int i = 0; i < joints && i < 7; ++i)
		{
			// The joint turns about its own z axis, the third column of its rotation. A point at
			// an offset from that axis moves at z × offset per rad/s.
			const Eigen::Vector3d z = frames[i].linear().col(2);
			J.block<3, 1>(0, i) = z.cross(O_p_frame - frames[i].translation());
			J.block<3, 1>(3, i) = z;
		}
		return J;
	}

	Vector7 inverseDynamics(const Vector7& q, const Vector7& dq, const Vector7& ddq, const Eigen::Vector3d& gravity, const Load& load)
	{
		// Rotation R_i and origin p_i of link i in link i−1.
		std::array<Eigen::Matrix3d, 7> R;
		std::array<Eigen::Vector3d, 7> p;
		for (int i = 0; i < 7; ++i)
		{
			const Eigen::Isometry3d origin = jointOrigin(i);
			R[i] = origin.linear() * Eigen::AngleAxisd(q[i], Eigen::Vector3d::UnitZ()).toRotationMatrix();
			p[i] = origin.translation();
		}
		// The second slot is for the load and is used on link 7 alone. bodyCount says how many
		// slots are filled; the rest hold no usable values.
		std::array<std::array<Body, 2>, 7> bodies;
		std::array<int, 7> bodyCount{};
		for (int i = 0; i < 7; ++i)
		{
			const Inertial& l = kLinks[i];
			bodies[i][0] = {l.mass, Eigen::Vector3d(l.com[0], l.com[1], l.com[2]), inertiaMatrix(l.inertia)};
			bodyCount[i] = 1;
		}
		// The flange frame has the orientation of link 7; the load rides on that link.
		if (load.mass > 0.0)
		{
			bodies[6][1] = {load.mass, load.F_x_C + Eigen::Vector3d(0.0, 0.0, kFlangeOffset), load.inertia};
			bodyCount[6] = 2;
		}

		const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
		std::array<Eigen::Vector3d, 7> w, dw, a, f, n;
		// The base accelerates upwards against gravity, which gives every body its weight.
		Eigen::Vector3d wPrev = Eigen::Vector3d::Zero(), dwPrev = Eigen::Vector3d::Zero(), aPrev = -gravity;
		for (int i = 0; i < 7; ++i)
		{
			// R[i] takes link coordinates to the parent's, so its transpose brings the parent's
			// motion into link i.
			const Eigen::Matrix3d Rt = R[i].transpose();
			w[i] = Rt * wPrev + dq[i] * z;
			// The cross product is there because the parent's rotation swings this joint's axis
			// round while the joint turns.
			dw[i] = Rt * dwPrev + (Rt * wPrev).cross(dq[i] * z) + ddq[i] * z;
			// The joint's origin is a fixed point of the parent, so its acceleration comes from
			// the parent's rates, not from w[i] and dw[i].
			a[i] = Rt * (aPrev + dwPrev.cross(p[i]) + wPrev.cross(wPrev.cross(p[i])));
			f[i].setZero();
			n[i].setZero();
			for (int b = 0; b < bodyCount[i]; ++b)
			{
				const Body& body = bodies[i][b];
				const Eigen::Vector3d ac = a[i] + dw[i].cross(body.com) + w[i].cross(w[i].cross(body.com));
				const Eigen::Vector3d F = body.mass * ac;
				f[i] += F;
				// The first two terms are the moment about the centre of mass, and the last moves
				// it to the link's origin, where the joint acts.
				n[i] += body.inertia * dw[i] + w[i].cross(body.inertia * w[i]) + body.com.cross(F);
			}
			wPrev = w[i];
			dwPrev = dw[i];
			aPrev = a[i];
		}
		Vector7 tau;
		// Runs from the tip to the base, because f[i + 1] and n[i + 1] must already include the
		// links beyond them before they are passed on.
		for (int i = 6; i >= 0; --i)
		{
			if (i < 6)
			{
				const Eigen::Vector3d fChild = R[i + 1] * f[i + 1];
				f[i] += fChild;
				n[i] += R[i + 1] * n[i + 1] + p[i + 1].cross(fChild);
			}
			// The joint supplies only the moment about its own axis; the structure bears the rest.
			tau[i] = n[i].dot(z);
		}
		return tau;
	}

	Eigen::Vector3d rotationVector(const Eigen::Matrix3d& R)
	{
		const Eigen::AngleAxisd aa(R);
		// With no rotation the angle is 0, so the result is the zero vector whatever axis Eigen
		// picks.
		return aa.axis() * aa.angle();
	}

	Eigen::Isometry3d toIsometry(const std::array<double, 16>& m)
	{
		Eigen::Isometry3d T;
		// The numbers are taken unchecked, and the translation sits in m[12] to m[14]. They must
		// form a rigid transform, as Eigen inverts an Isometry3d by transposing its rotation.
		T.matrix() = Eigen::Map<const Eigen::Matrix4d>(m.data());
		return T;
	}

	std::array<double, 16> toArray(const Eigen::Isometry3d& T)
	{
		std::array<double, 16> m;
		Eigen::Map<Eigen::Matrix4d>(m.data()) = T.matrix();
		return m;
	}

	Vector7 toVector(const std::array<double, 7>& a) { return Eigen::Map<const Vector7>(a.data()); }

	std::array<double, 7> toArray(const Vector7& v)
	{
		std::array<double, 7> a;
		Eigen::Map<Vector7>(a.data()) = v;
		return a;
	}
}
