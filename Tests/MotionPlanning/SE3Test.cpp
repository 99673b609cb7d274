// The pose chart and parametrisation, checked against Eigen's angle-axis maps, closed forms of
// the SO(3) Jacobians and central differences under the left perturbation.

#include "MotionPlanning/SE3.h"

#include "Support/AllocationCounter.h"

#include <Support/CapturingLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using namespace Vantorel::Robotics::MotionPlanning;
using Vantorel::Testing::AllocationCounter;
using Vantorel::Testing::CapturingLogSink;

namespace
{
	constexpr double Pi = 3.14159265358979323846;
	using Matrix6 = Eigen::Matrix<double, 6, 6>;
	using Vector6 = Eigen::Matrix<double, 6, 1>;

	// The product of this matrix with u is the cross product of v and u. The stream fills it row
	// by row.
	Eigen::Matrix3d skew(const Eigen::Vector3d& v)
	{
		Eigen::Matrix3d k;
		k << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
		return k;
	}

	/// exp([w]x) through Eigen's angle-axis.
	Eigen::Matrix3d exponential(const Eigen::Vector3d& w)
	{
		const double angle = w.norm();
		// Without this case a zero vector would give 0 / 0 and a NaN axis.
		if (angle == 0.0)
			return Eigen::Matrix3d::Identity();
		return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
	}

	/// The rotation vector of R through Eigen's angle-axis.
	Eigen::Vector3d logarithm(const Eigen::Matrix3d& r)
	{
		// Used only on rotations within about 1e-5 of the identity, far from a half turn, where
		// the sign of the axis becomes ambiguous.
		const Eigen::AngleAxisd aa(r);
		return aa.angle() * aa.axis();
	}

	// The matrix is taken as it is, without a check that it is a rotation; some cases rely on that
	// to pass other matrices.
	Eigen::Isometry3d pose(const Eigen::Vector3d& t, const Eigen::Matrix3d& r)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		p.linear() = r;
		p.translation() = t;
		return p;
	}

	/// Coordinates with a rotation of angle theta about a random axis and a random translation.
	Vector6 coordinatesWithAngle(std::mt19937& generator, double theta)
	{
		std::normal_distribution<double> normal;
		std::uniform_real_distribution<double> uniform(-2.0, 2.0);
		// Three independent normal values, once normalised, give a direction without a preferred
		// axis.
		Eigen::Vector3d axis(normal(generator), normal(generator), normal(generator));
		axis.normalize();
		Vector6 x;
		// Coordinates are the translation first, then the rotation vector, whose length is the
		// angle.
		x << uniform(generator), uniform(generator), uniform(generator), theta * axis;
		return x;
	}

	/// Angles log-uniform in (1e-6, 3.1): the small ones matter as much as the large.
	double drawAngle(std::mt19937& generator)
	{
		// Drawing the exponent uniformly makes every decade equally likely; a uniform angle would
		// fall below 1e-3 about once in 3000 draws. The ends stay just inside 1e-6 and the refused
		// 3.1.
		std::uniform_real_distribution<double> exponent(std::log(1.0001e-6), std::log(3.0999));
		return std::exp(exponent(generator));
	}

	Matrix6 chartJacobian(const Eigen::Isometry3d& p)
	{
		Vector6 x;
		Matrix6 j;
		// EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
		// returning void.
		EXPECT_TRUE(SE3::chart(p, x, j));
		return j;
	}

	Matrix6 parametrizationJacobian(const Vector6& x)
	{
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		Matrix6 j;
		EXPECT_TRUE(SE3::parametrization(x, p, j));
		return j;
	}

	/// Both pose Jacobians are block diagonal with an identity translation block, exactly.
	void expectBlockStructure(const Matrix6& j)
	{
		// The translation is carried over unchanged and does not mix with the rotation, unlike in
		// the full SE(3) logarithm, so the coupling blocks must be exactly zero.
		const Eigen::Matrix3d translation = j.topLeftCorner(3, 3);
		EXPECT_EQ(translation, Eigen::Matrix3d::Identity());
		EXPECT_EQ(j.topRightCorner(3, 3).cwiseAbs().maxCoeff(), 0.0);
		EXPECT_EQ(j.bottomLeftCorner(3, 3).cwiseAbs().maxCoeff(), 0.0);
	}
}

TEST(SE3Chart, RoundTripsAndJacobiansAreInverseOverTheWholeRange)
{
	std::mt19937 generator(7);
	for (int draw = 0; draw < 10000; ++draw)
	{
		const double theta = drawAngle(generator);
		const Vector6 x = coordinatesWithAngle(generator, theta);
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		Matrix6 jp;
		ASSERT_TRUE(SE3::parametrization(x, p, jp)) << theta;
		Vector6 back;
		Matrix6 jc;
		ASSERT_TRUE(SE3::chart(p, back, jc));
		// Comparing coordinates works because the angle stays below pi, where a rotation has only
		// one rotation vector that short.
		EXPECT_LT((back - x).cwiseAbs().maxCoeff(), 1e-11) << "theta " << theta;
		EXPECT_LT((jc * jp - Matrix6::Identity()).cwiseAbs().maxCoeff(), 1e-10) << "theta " << theta;
		expectBlockStructure(jc);
		expectBlockStructure(jp);

		// The chart's rotation block is the inverse left Jacobian in closed form.
		const Eigen::Vector3d w = x.tail<3>();
		const Eigen::Matrix3d k = skew(w);
		// For small angles the bracket is a difference of huge terms, near 1e12 each at theta =
		// 1e-6. Its rounding error of about 1e-4 is then scaled by k * k, about 1e-12, and so
		// disappears.
		const Eigen::Matrix3d inverseLeft = Eigen::Matrix3d::Identity() - 0.5 * k +
			(1.0 / (theta * theta) - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta))) * (k * k);
		EXPECT_LT((jc.bottomRightCorner<3, 3>() - inverseLeft).cwiseAbs().maxCoeff(), 1e-10) << "theta " << theta;
		// Stops at the first bad draw, so that one defect does not print thousands of failures.
		if (HasFailure())
			break;
	}
}

TEST(SE3Chart, JacobiansMatchCentralDifferencesUnderTheLeftPerturbation)
{
	// The truncation error is of order h^2 = 1e-10 and the rounding error about 1e-16 / h = 1e-11,
	// both well under the 1e-7 tolerance.
	constexpr double h = 1e-5;
	std::mt19937 generator(11);
	// The upper end leaves room for the step: x plus or minus h must stay under the refused 3.1,
	// and the perturbed pose must not cross pi, where the rotation vector jumps.
	std::uniform_real_distribution<double> angle(1e-3, 3.05);
	for (int draw = 0; draw < 300; ++draw)
	{
		const Vector6 x = coordinatesWithAngle(generator, angle(generator));
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		ASSERT_TRUE(SE3::parametrization(x, p));

		// d chart / d(dt, dphi): perturb the pose.
		Matrix6 chartDifferences;
		for (int i = 0; i < 6; ++i)
		{
			Vector6 forward;
			Vector6 backward;
			for (const double sign : {1.0, -1.0})
			{
				Eigen::Vector3d dt = Eigen::Vector3d::Zero();
				Eigen::Vector3d dphi = Eigen::Vector3d::Zero();
				(i < 3 ? dt[i] : dphi[i - 3]) = sign * h;
				// The small rotation multiplies from the left and the translation step is simply
				// added. Multiplying from the right would define a different Jacobian.
				const Eigen::Isometry3d perturbed = pose(p.translation() + dt, exponential(dphi) * p.linear());
				ASSERT_TRUE(SE3::chart(perturbed, sign > 0 ? forward : backward));
			}
			chartDifferences.col(i) = (forward - backward) / (2.0 * h);
		}
		EXPECT_LT((chartJacobian(p) - chartDifferences).cwiseAbs().maxCoeff(), 1e-7) << x.transpose();

		// d(dt, dphi) / d coordinates: perturb the coordinates, measure on the left.
		Matrix6 parametrizationDifferences;
		for (int i = 0; i < 6; ++i)
		{
			Eigen::Isometry3d plus = Eigen::Isometry3d::Identity();
			Eigen::Isometry3d minus = Eigen::Isometry3d::Identity();
			ASSERT_TRUE(SE3::parametrization(x + h * Vector6::Unit(i), plus));
			ASSERT_TRUE(SE3::parametrization(x - h * Vector6::Unit(i), minus));
			parametrizationDifferences.col(i).head<3>() = (plus.translation() - minus.translation()) / (2.0 * h);
			// Each logarithm measures a turn relative to the unperturbed rotation, about +h and -h
			// times the column, so their difference over 2h is the column.
			parametrizationDifferences.col(i).tail<3>() =
				(logarithm(plus.linear() * p.linear().transpose()) - logarithm(minus.linear() * p.linear().transpose())) / (2.0 * h);
		}
		EXPECT_LT((parametrizationJacobian(x) - parametrizationDifferences).cwiseAbs().maxCoeff(), 1e-7) << x.transpose();
		if (HasFailure())
			break;
	}
}

TEST(SE3Chart, IdentityUnitAnglesAndARoundedTrace)
{
	// Outputs start at 7 so that an entry the chart leaves unwritten shows up.
	Vector6 x = Vector6::Constant(7.0);
	Matrix6 j = Matrix6::Constant(7.0);
	ASSERT_TRUE(SE3::chart(Eigen::Isometry3d::Identity(), x, j));
	EXPECT_EQ(x, Vector6::Zero());
	EXPECT_EQ(j, Matrix6::Identity());

	// eval() turns the unit-vector expressions into plain vectors; a braced list needs a single
	// element type.
	for (const Eigen::Vector3d& axis : {Eigen::Vector3d::UnitX().eval(), Eigen::Vector3d::UnitY().eval(), Eigen::Vector3d::UnitZ().eval(),
			 Eigen::Vector3d(1.0, -2.0, 0.5).normalized()})
	{
		const Eigen::Vector3d t(0.3, -0.2, 1.5);
		ASSERT_TRUE(SE3::chart(pose(t, Eigen::AngleAxisd(1.0, axis).toRotationMatrix()), x));
		EXPECT_EQ(Eigen::Vector3d(x.head<3>()), t);
		EXPECT_NEAR(x.tail<3>().norm(), 1.0, 1e-14);
		EXPECT_LT((x.tail<3>() - axis).cwiseAbs().maxCoeff(), 1e-14) << axis.transpose();
	}

	// A rotation whose trace rounds above 3: clamped, no rotation.
	Eigen::Matrix3d nearlyIdentity = Eigen::Matrix3d::Identity();
	// Each diagonal entry rounds to about 1 + 4.4e-16, so (trace - 1) / 2 comes out just above 1,
	// where acos gives NaN.
	nearlyIdentity.diagonal() += Eigen::Vector3d::Constant(4e-16);
	nearlyIdentity(0, 1) = 1e-17;
	ASSERT_TRUE(SE3::chart(pose(Eigen::Vector3d::Zero(), nearlyIdentity), x, j));
	EXPECT_EQ(x.tail<3>(), Eigen::Vector3d::Zero());
	EXPECT_EQ(j, Matrix6::Identity());
}

TEST(SE3Chart, HalfTurnsKeepTheirAxis)
{
	Vector6 x;
	Matrix6 j;
	// A half turn about x. Its matrix is symmetric, so the antisymmetric part, which gives the
	// axis at other angles, is zero here.
	ASSERT_TRUE(SE3::chart(pose(Eigen::Vector3d::Zero(), Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal()), x, j));
	EXPECT_NEAR(std::abs(x[3]), Pi, 1e-15);
	EXPECT_EQ(x.segment<2>(4), Eigen::Vector2d::Zero());
	EXPECT_TRUE(j.allFinite());

	const Eigen::Vector3d diagonal = Eigen::Vector3d(1.0, 1.0, 0.0).normalized();
	ASSERT_TRUE(SE3::chart(pose(Eigen::Vector3d::Zero(), Eigen::AngleAxisd(Pi, diagonal).toRotationMatrix()), x));
	// Plus and minus pi times the axis are the same half turn, so either sign is accepted. x[3]
	// can decide because the axis has a nonzero x component.
	const double sign = x[3] < 0.0 ? -1.0 : 1.0;
	EXPECT_LT((x.tail<3>() - sign * Pi * diagonal).cwiseAbs().maxCoeff(), 1e-14) << x.transpose();

	// Angles from 3 to pi, the end points and the places where sin(theta) loses the axis.
	std::mt19937 generator(13);
	std::uniform_real_distribution<double> angle(3.0, Pi);
	std::normal_distribution<double> normal;
	for (int draw = 0; draw < 10000; ++draw)
	{
		// Drawn even when one of the five fixed angles replaces it, so the generator advances
		// equally in every pass.
		double theta = angle(generator);
		if (draw < 5)
			theta = std::vector<double>{3.0, Pi - 1e-2, Pi - 1e-4, Pi - 1e-8, Pi}[static_cast<std::size_t>(draw)];
		const Eigen::Vector3d axis = Eigen::Vector3d(normal(generator), normal(generator), normal(generator)).normalized();
		const Eigen::Matrix3d r = Eigen::AngleAxisd(theta, axis).toRotationMatrix();
		ASSERT_TRUE(SE3::chart(pose(Eigen::Vector3d::Zero(), r), x, j));
		ASSERT_TRUE(x.allFinite()) << theta;
		EXPECT_TRUE(j.allFinite()) << theta;
		// Rotations are compared, not vectors: close to pi the vector may come back with the
		// opposite sign.
		EXPECT_LT((exponential(x.tail<3>()) - r).cwiseAbs().maxCoeff(), 1e-9) << "theta " << theta << " pi - theta " << Pi - theta;
		if (HasFailure())
			break;
	}
}

TEST(SE3Parametrization, LargeOrNonFiniteRotationsAreRefusedWithOneLogLine)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3d rotation;
		std::string message;
	};
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// The limit itself is refused, and the norm decides, not the sign or a single component: (3,
	// 4, 0) has angle 5. NaN compares false with any limit, so it has to be refused too rather
	// than slip past a "too large" test.
	const std::vector<Case> cases = {
		{"3.1", Eigen::Vector3d(3.1, 0.0, 0.0), "Cannot compute Rotation, the rotation is large. theta = 3.1"},
		{"3.1 along z", Eigen::Vector3d(0.0, 0.0, -3.1), "Cannot compute Rotation, the rotation is large. theta = 3.1"},
		{"5", Eigen::Vector3d(3.0, 4.0, 0.0), "Cannot compute Rotation, the rotation is large. theta = 5"},
		{"NaN", Eigen::Vector3d(0.1, nan, 0.0), "Cannot compute Rotation, the rotation is large. theta = nan"},
		{"infinite", Eigen::Vector3d(0.0, 0.0, inf), "Cannot compute Rotation, the rotation is large. theta = inf"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CapturingLogSink sink;
		Vector6 x;
		x << 1.0, 2.0, 3.0, c.rotation;
		// Recognisable contents that are not even a rotation: a refused call must leave the pose
		// and the Jacobian exactly as they were.
		Eigen::Isometry3d p = pose(Eigen::Vector3d(9.0, 9.0, 9.0), Eigen::Matrix3d::Constant(5.0));
		const Eigen::Matrix4d before = p.matrix();
		Matrix6 j = Matrix6::Constant(7.0);
		EXPECT_FALSE(SE3::parametrization(x, p, j));
		EXPECT_EQ(p.matrix(), before);
		EXPECT_EQ(j, Matrix6::Constant(7.0));
		const auto logged = sink.messages();
		ASSERT_EQ(logged.size(), 1u);
		EXPECT_EQ(logged[0].message, c.message);
		// One level above the 3 used for a polynomial's refused indices.
		EXPECT_EQ(logged[0].level, 4);
		EXPECT_EQ(logged[0].category, "");
	}

	CapturingLogSink sink;
	Vector6 x;
	// Just under the limit: accepted, and without a message.
	x << 0.0, 0.0, 0.0, 0.0, 3.0999, 0.0;
	Eigen::Isometry3d p;
	EXPECT_TRUE(SE3::parametrization(x, p));
	EXPECT_LT((p.linear() - Eigen::AngleAxisd(3.0999, Eigen::Vector3d::UnitY()).toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-15);
	EXPECT_TRUE(sink.messages().empty());
}

TEST(SE3Parametrization, SmallAnglesUseTheFirstOrderRotationButTheFullJacobian)
{
	Vector6 x;
	x << 0.5, 0.0, -0.5, 4e-7, -3e-7, 0.0; // theta = 5e-7
	Eigen::Isometry3d p;
	Matrix6 j;
	ASSERT_TRUE(SE3::parametrization(x, p, j));
	const Eigen::Matrix3d k = skew(x.tail<3>());
	// Exact equality holds because only I + K is used at this angle. The dropped K^2 / 2 is at
	// most about 1.25e-13.
	EXPECT_EQ(p.linear(), Eigen::Matrix3d(Eigen::Matrix3d::Identity() + k));
	EXPECT_EQ(p.translation(), Eigen::Vector3d(0.5, 0.0, -0.5));
	// The K^2 / 6 term (about 1e-14 here) is present: the first-order block would miss it.
	EXPECT_LT((j.bottomRightCorner<3, 3>() - (Eigen::Matrix3d::Identity() + 0.5 * k + (k * k) / 6.0)).cwiseAbs().maxCoeff(), 1e-15);
	// The largest entry of K^2 / 6 is theta^2 / 6, about 4.2e-14, so a first-order block would
	// fail this bound.
	EXPECT_GT((j.bottomRightCorner<3, 3>() - (Eigen::Matrix3d::Identity() + 0.5 * k)).cwiseAbs().maxCoeff(), 1e-14);
	expectBlockStructure(j);
}

TEST(SE3Parametrization, WithoutTheAngleLimitEveryFiniteRotationVectorIsItsRotation)
{
	std::mt19937 generator(31);
	// Covers zero, the first-order range, the bounded map's limit, a half turn, a full turn and
	// more than one and a half turns.
	for (double theta : {0.0, 5e-7, 1.0, 3.1, Pi, 3.3, 2.0 * Pi - 0.01, 2.0 * Pi, 9.5})
	{
		SCOPED_TRACE(theta);
		const Vector6 x = coordinatesWithAngle(generator, theta);
		Eigen::Isometry3d p;
		Matrix6 j;
		CapturingLogSink sink;
		ASSERT_TRUE(SE3::parametrizationOfAnyAngle(x, p, j));
		EXPECT_TRUE(sink.messages().empty());
		// Below 1e-6 the tolerance has to admit the second-order term that the first-order
		// rotation leaves out.
		EXPECT_LT((p.linear() - exponential(x.tail<3>())).cwiseAbs().maxCoeff(), theta < 1e-6 ? 1e-12 : 1e-14);
		EXPECT_EQ(p.translation(), Eigen::Vector3d(x.head<3>()));
		expectBlockStructure(j);
		// Where the bounded map accepts the coordinates, the two agree bit for bit.
		if (theta < 3.1)
		{
			Eigen::Isometry3d bounded;
			Matrix6 boundedJacobian;
			ASSERT_TRUE(SE3::parametrization(x, bounded, boundedJacobian));
			EXPECT_EQ(bounded.matrix(), p.matrix());
			EXPECT_EQ(boundedJacobian, j);
		}
	}

	const double nan = std::numeric_limits<double>::quiet_NaN();
	// Entry 0 is a translation and entry 4 a rotation. A NaN translation leaves the angle finite,
	// so checking the angle alone would not catch it.
	for (Eigen::Index entry : {0, 4})
	{
		Vector6 bad = Vector6::Constant(0.1);
		bad[entry] = nan;
		Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
		EXPECT_FALSE(SE3::parametrizationOfAnyAngle(bad, p)) << "NaN at " << entry;
		EXPECT_EQ(p.matrix(), Eigen::Matrix4d::Identity());
	}
}

TEST(SE3Parametrization, TheNearestEquivalentRotationVectorIsWholeTurnsAway)
{
	const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
	// A unit vector, since 1 + 4 + 4 = 9; the factors in the table are therefore angles in
	// radians.
	const Eigen::Vector3d a = Eigen::Vector3d(1, 2, 2) / 3.0;
	struct Case
	{
		const char* name;
		Eigen::Vector3d omega, reference, expected;
	};
	// Whole turns are added along the rotation's own axis. From 0.5 towards 13, two turns give
	// 13.07 and one only 6.78, so two win. A zero rotation has no axis and takes the reference's:
	// 4 lies past pi, so 2 pi is nearer than 0. A reference perpendicular to the axis favours no
	// turn.
	const std::vector<Case> cases = {
		{"near already", 1.0 * a, 1.2 * a, 1.0 * a},
		{"either side of a half turn", 3.0 * z, -3.0 * z, (3.0 - 2.0 * Pi) * z},
		{"past a half turn", -3.0 * z, 3.0 * z, (2.0 * Pi - 3.0) * z},
		{"two turns on", 0.5 * a, 13.0 * a, (0.5 + 4.0 * Pi) * a},
		{"the other way", 0.5 * a, -6.0 * a, (0.5 - 2.0 * Pi) * a},
		{"no rotation, reference within half a turn", Eigen::Vector3d::Zero(), 3.0 * a, Eigen::Vector3d::Zero()},
		{"no rotation, reference past half a turn", Eigen::Vector3d::Zero(), 4.0 * a, 2.0 * Pi * a},
		{"no rotation, no reference", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
		{"reference across the axis", 1.0 * z, Eigen::Vector3d(7.0, 0.0, 0.0), 1.0 * z},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Eigen::Vector3d nearest = SE3::nearestEquivalentRotationVector(c.omega, c.reference);
		EXPECT_LT((nearest - c.expected).norm(), 1e-14);
		EXPECT_LT((exponential(nearest) - exponential(c.omega)).cwiseAbs().maxCoeff(), 1e-14) << "the same rotation";
	}
}

TEST(SE3Random, AnglesTranslationsAndNoRepeats)
{
	std::srand(5);
	// Tuples compare their doubles exactly, so only an identical draw counts as a repeat.
	std::set<std::tuple<double, double, double, double>> seen;
	for (int draw = 0; draw < 10000; ++draw)
	{
		const Eigen::Isometry3d p = SE3::random();
		const double angle = Eigen::AngleAxisd(p.linear()).angle();
		EXPECT_GE(angle, 0.0);
		// Random poses stay within the range the parametrisation covers; the slack is for rounding
		// when the angle is recovered from the matrix.
		EXPECT_LE(angle, 3.1 + 1e-12);
		EXPECT_LE(p.translation().cwiseAbs().maxCoeff(), 1.0);
		EXPECT_LT((p.linear().transpose() * p.linear() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
		EXPECT_TRUE(seen.emplace(p.translation().x(), p.translation().y(), p.translation().z(), p.linear()(0, 1)).second) << draw;
		if (HasFailure())
			break;
	}
}

TEST(SE3Generators, AreTheSkewMatricesOfTheAxes)
{
	// Multiplying u by the x generator gives the cross product of the x axis and u, which puts -1
	// at (1, 2) and +1 at (2, 1). The other two follow cyclically.
	Eigen::Matrix3d gx = Eigen::Matrix3d::Zero();
	gx(1, 2) = -1.0;
	gx(2, 1) = 1.0;
	Eigen::Matrix3d gy = Eigen::Matrix3d::Zero();
	gy(0, 2) = 1.0;
	gy(2, 0) = -1.0;
	Eigen::Matrix3d gz = Eigen::Matrix3d::Zero();
	gz(0, 1) = -1.0;
	gz(1, 0) = 1.0;
	EXPECT_EQ(SE3::generatorX(), gx);
	EXPECT_EQ(SE3::generatorY(), gy);
	EXPECT_EQ(SE3::generatorZ(), gz);
}

TEST(SE3Chart, NeitherMapAllocates)
{
	if (!AllocationCounter::available())
		GTEST_SKIP() << "allocations cannot be counted in this build";
	Eigen::VectorXd x(6);
	x << 0.1, 0.2, 0.3, 0.4, -0.5, 0.6;
	Eigen::MatrixXd j(6, 6);
	Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
	const Eigen::Isometry3d halfTurn = pose(Eigen::Vector3d::Zero(), Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal());
	// Starts only after the dynamic vectors and matrices exist, so their own allocations are not
	// counted.
	AllocationCounter counter;
	bool ok = SE3::parametrization(x, p);
	// The call stands before "&& ok", so it runs even if an earlier one failed; the other order
	// would skip it. Results are collected and checked after the count, which keeps the test
	// framework's allocations out.
	ok = SE3::parametrization(x, p, j) && ok;
	ok = SE3::chart(p, x) && ok;
	ok = SE3::chart(p, x, j) && ok;
	ok = SE3::chart(halfTurn, x, j) && ok;
	EXPECT_EQ(counter.count(), 0u);
	EXPECT_TRUE(ok);
}

TEST(SE3Chart, ViewsOfTheWrongSizeAreRefused)
{
	CapturingLogSink sink;
	Eigen::VectorXd five = Eigen::VectorXd::Constant(5, 2.0);
	Eigen::MatrixXd small = Eigen::MatrixXd::Constant(3, 3, 2.0);
	Eigen::VectorXd six = Eigen::VectorXd::Constant(6, 2.0);
	Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
	EXPECT_FALSE(SE3::chart(p, five));
	EXPECT_FALSE(SE3::chart(p, six, small));
	EXPECT_FALSE(SE3::parametrization(five, p));
	// Zero coordinates are valid, so only the 3 by 3 Jacobian view can cause this refusal.
	EXPECT_FALSE(SE3::parametrization(Eigen::VectorXd::Zero(6), p, small));
	EXPECT_EQ(five, Eigen::VectorXd::Constant(5, 2.0));
	// The coordinates had the right size but stay untouched: all sizes are checked before anything
	// is written.
	EXPECT_EQ(six, Eigen::VectorXd::Constant(6, 2.0));
	EXPECT_EQ(small, Eigen::MatrixXd::Constant(3, 3, 2.0));
	EXPECT_EQ(p.matrix(), Eigen::Matrix4d::Identity());
	// One message for each of the four refused calls.
	EXPECT_EQ(sink.messages().size(), 4u);
}
