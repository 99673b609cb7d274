/*
 * Builds, draws and hit-tests the handles for moving and turning something in a 3-D view: arrows,
 * flat rings and a ball. `GlAxisTransformerObject` does the common work: it composes the handle's
 * frame from manipulator matrix, offset and optional direction, draws the triangles and carries a
 * world ray into the local frame. The derived classes supply the shape through
 * `appendTrianglesLocked`, `hitLocal` and `extentLocked`, all in local coordinates around the
 * origin. The base calls these three with `stateMutex()` held, so they read members directly; a
 * locking getter there would deadlock. `m_placementMutex` is taken before `stateMutex()`, never
 * the other way round.
 */
#include "GL/GlTransformers.h"

#include "GL/SceneProgram.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>

#include <algorithm>
#include <cmath>

namespace Vantorel
{
	namespace
	{
		constexpr double kPi = 3.14159265358979323846;
		// Handles draw into the near tenth of the depth range: in front of every scene object
		// that is not almost at the camera's near plane, yet still depth-sorted among themselves.
		constexpr float kHandleDepthFar = 0.1f;
		constexpr double kShaftRadius = 2.5;
		constexpr double kHeadRadius = 7.0;
		// Share of the arrow's length taken by the cone: a 100 mm arrow has a 75 mm shaft and a 25
		// mm head.
		constexpr double kHeadShare = 0.25;
		// How far beside a ring's edges a press still takes it, millimetres.
		constexpr double kRingTolerance = 1.5;

		/// Two unit vectors that complete `axis` to a right-handed frame.
		void basis(const Eigen::Vector3d& axis, Eigen::Vector3d& u, Eigen::Vector3d& v)
		{
			// Needs `axis` at unit length, otherwise `v` isn't a unit vector either. The order u,
			// v, axis is right-handed, which makes angles run counter-clockwise seen from the tip
			// of `axis`; the triangle windings below build on that.
			u = axis.unitOrthogonal();
			v = axis.cross(u);
		}

		// Appends to both arrays together, so position i and normal i belong to the same vertex;
		// `draw3D` walks them with one index.
		void triangle(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals, const Eigen::Vector3d& a,
			const Eigen::Vector3d& b, const Eigen::Vector3d& c, const Eigen::Vector3d& na, const Eigen::Vector3d& nb, const Eigen::Vector3d& nc)
		{
			positions.insert(positions.end(), {a, b, c});
			normals.insert(normals.end(), {na, nb, nc});
		}

		/// A closed arrow from `from` along `axis` (unit): shaft, then a cone head.
		void appendArrow(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals, const Eigen::Vector3d& axis,
			double from, double length)
		{
			// Each of the 16 segments spans 22.5 degrees and adds five triangles: two for the
			// shaft, one each for tail cap, head base and cone. That makes 80 per arrow.
			constexpr int kSegments = 16;
			Eigen::Vector3d u, v;
			basis(axis, u, v);
			const double shaftEnd = from + length * (1 - kHeadShare);
			const double tip = from + length;
			const double headLength = tip - shaftEnd;
			for (int i = 0; i < kSegments; ++i)
			{
				const double a0 = 2 * kPi * i / kSegments, a1 = 2 * kPi * (i + 1) / kSegments;
				const Eigen::Vector3d r0 = std::cos(a0) * u + std::sin(a0) * v;
				const Eigen::Vector3d r1 = std::cos(a1) * u + std::sin(a1) * v;
				// Shaft side and tail cap.
				const Eigen::Vector3d s00 = from * axis + kShaftRadius * r0, s01 = from * axis + kShaftRadius * r1;
				const Eigen::Vector3d s10 = shaftEnd * axis + kShaftRadius * r0, s11 = shaftEnd * axis + kShaftRadius * r1;
				triangle(positions, normals, s00, s01, s11, r0, r1, r1);
				triangle(positions, normals, s00, s11, s10, r0, r1, r0);
				// The corners run r1 before r0, opposite to the side faces, so that the cap's
				// front faces backwards along the axis like its normal.
				triangle(positions, normals, from * axis, s01, s00, -axis, -axis, -axis);
				// Head base and cone.
				const Eigen::Vector3d h0 = shaftEnd * axis + kHeadRadius * r0, h1 = shaftEnd * axis + kHeadRadius * r1;
				triangle(positions, normals, shaftEnd * axis, h1, h0, -axis, -axis, -axis);
				// The cone's normal leans towards the tip by radius over height: with a 25 mm head
				// it is 7 / 25 = 0.28 axis for 1 radial. This is perpendicular to the line from
				// rim to tip.
				const double slope = kHeadRadius / headLength;
				const Eigen::Vector3d n0 = (r0 + slope * axis).normalized(), n1 = (r1 + slope * axis).normalized();
				// The tip has no normal of its own; the mean of the two edge normals is used for
				// this segment.
				triangle(positions, normals, h0, h1, tip * axis, n0, n1, (n0 + n1).normalized());
			}
		}

		/// The ray parameter where the ray comes closest to the segment from `a` to `b`, when
		/// that closest distance is at most `radius`.
		std::optional<double> hitSegment(const Eigen::ParametrizedLine<double, 3>& ray, const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius)
		{
			// Expects a unit ray direction, since the formula below leaves out d·d. Example: a ray
			// from (40, 5, 100) along -z and a segment from the origin to (100, 0, 0) give s = 40
			// and t = 100. The two points are 5 apart, so a radius of 7 is a hit.
			const Eigen::Vector3d segment = b - a;
			const double length = segment.norm();
			if (!(length > 0))
				return std::nullopt;
			const Eigen::Vector3d u = segment / length;
			const Eigen::Vector3d d = ray.direction();
			const Eigen::Vector3d w = a - ray.origin();
			const double b_ = u.dot(d);
			// The squared sine of the angle between ray and segment. Near 0 they are parallel and
			// every s is equally close, so s stays at 0, the end `a`, instead of dividing by
			// almost nothing.
			const double denominator = 1 - b_ * b_;
			double s = 0;
			if (denominator > 1e-12)
				s = (b_ * d.dot(w) - u.dot(w)) / denominator;
			// The solution is for an endless line; clamping brings it back to the segment, and t
			// is then worked out again for the clamped point. A t below 0 would lie behind the
			// ray's origin and becomes 0.
			s = std::clamp(s, 0.0, length);
			const Eigen::Vector3d onSegment = a + s * u;
			const double t = std::max(0.0, d.dot(onSegment - ray.origin()));
			if ((ray.pointAt(t) - onSegment).norm() > radius)
				return std::nullopt;
			return t;
		}

		Eigen::AlignedBox3d boxAround(const Eigen::Isometry3d& frame, double extent)
		{
			Eigen::AlignedBox3d box;
			// Returns an empty box for a frame or size that isn't finite, so one bad handle can't
			// spoil a box merged from several objects.
			if (!frame.matrix().allFinite() || !std::isfinite(extent))
				return box;
			const Eigen::AlignedBox3d local(Eigen::Vector3d::Constant(-extent), Eigen::Vector3d::Constant(extent));
			for (int corner = 0; corner < 8; ++corner)
				box.extend(frame * local.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner)));
			return box;
		}
	}

	// ---- GlAxisTransformerObject ----

	GlAxisTransformerObject::GlAxisTransformerObject(int axis) : m_axis(axis >= 0 && axis <= 2 ? axis : -1), m_color(axisColor(m_axis)) {}

	GlAxisTransformerObject::~GlAxisTransformerObject()
	{
		// Views must let go before the buffer is given up, or a running draw could still use
		// `m_buffer`.
		leaveViews();
		GL::releaseLater(m_buffer, 0);
	}

	Eigen::Vector3f GlAxisTransformerObject::axisColor(int axis)
	{
		switch (axis)
		{
			case 0:
				return Eigen::Vector3f(0.9f, 0.15f, 0.15f);
			case 1:
				return Eigen::Vector3f(0.15f, 0.8f, 0.15f);
			case 2:
				return Eigen::Vector3f(0.2f, 0.35f, 0.95f);
			// Also the colour for -1, the value the constructor stores for an axis outside 0 to 2.
			default:
				return Eigen::Vector3f(0.85f, 0.85f, 0.85f);
		}
	}

	void GlAxisTransformerObject::setDirection(const std::optional<Eigen::Matrix3d>& directions)
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		m_direction = directions;
		place();
	}

	std::optional<Eigen::Matrix3d> GlAxisTransformerObject::direction() const
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		return m_direction;
	}

	void GlAxisTransformerObject::setOffset(const Eigen::Isometry3d& offset)
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		m_offset = offset;
		place();
	}

	Eigen::Isometry3d GlAxisTransformerObject::offset() const
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		return m_offset;
	}

	void GlAxisTransformerObject::setManipulatorMatrix(const Eigen::Matrix4d& manipulator)
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		m_manipulator = manipulator;
		place();
	}

	Eigen::Matrix4d GlAxisTransformerObject::manipulatorMatrix() const
	{
		std::lock_guard<std::mutex> lock(m_placementMutex);
		return m_manipulator;
	}

	// Runs with `m_placementMutex` held by the setter that called it. Publishing through
	// `setMatrix` under that lock means that of two setters on different threads the later one
	// also leaves the final matrix.
	void GlAxisTransformerObject::place()
	{
		Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
		// A set direction replaces the manipulator's rotation for the handle's orientation alone;
		// the position below still goes through the whole manipulator matrix. A manipulator moved
		// to (100, 0, 0) without rotation and an offset of (0, 0, 20) put the handle at (100, 0,
		// 20).
		const Eigen::Matrix3d rotation = m_direction ? *m_direction : Eigen::Matrix3d(m_manipulator.topLeftCorner<3, 3>());
		frame.topLeftCorner<3, 3>() = rotation * m_offset.linear();
		frame.topRightCorner<3, 1>() = (m_manipulator * m_offset.translation().homogeneous()).head<3>();
		setMatrix(frame);
	}

	Eigen::Isometry3d GlAxisTransformerObject::frame() const { return Eigen::Isometry3d(matrix()); }

	Eigen::Vector3d GlAxisTransformerObject::worldAxis() const
	{
		// The frame's columns are its axes in world coordinates. A handle without an axis answers
		// with its z column.
		const Eigen::Vector3d axis = matrix().block<3, 1>(0, m_axis >= 0 ? m_axis : 2);
		return axis.normalized();
	}

	void GlAxisTransformerObject::setHighlighted(bool highlighted)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_highlighted = highlighted;
	}

	bool GlAxisTransformerObject::isHighlighted() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_highlighted;
	}

	void GlAxisTransformerObject::setColor(const Eigen::Vector3f& color)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_color = color;
	}

	Eigen::Vector3f GlAxisTransformerObject::color() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_color;
	}

	// Gives the distance along the ray to the handle, or nothing for a miss, a hidden handle or
	// values that aren't finite. Callers can compare the distances of several handles to find the
	// nearest.
	std::optional<double> GlAxisTransformerObject::hit(const Eigen::ParametrizedLine<double, 3>& ray) const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		if (!visibleLocked() || !matrixLocked().allFinite() || !ray.origin().allFinite() || !ray.direction().allFinite())
			return std::nullopt;
		const Eigen::Isometry3d frame(matrixLocked());
		const Eigen::Isometry3d inverse = frame.inverse();
		// A rigid frame keeps lengths, so the local ray's parameter is the world one.
		const Eigen::Vector3d direction = inverse.linear() * ray.direction();
		// Written as a negated comparison so that NaN is refused as well as a zero direction,
		// which couldn't be normalised.
		if (!(direction.norm() > 0))
			return std::nullopt;
		const Eigen::ParametrizedLine<double, 3> local(inverse * ray.origin(), direction.normalized());
		return hitLocal(local);
	}

	void GlAxisTransformerObject::draw3D(const GL::ViewState& viewState, bool, bool, bool)
	{
		std::vector<Eigen::Vector3d> positions, normals;
		Eigen::Matrix4d frame;
		GL::SurfaceStyle style;
		{
			std::lock_guard<std::mutex> lock(stateMutex());
			if (!visibleLocked())
				return;
			frame = matrixLocked();
			// The shape is generated anew at each draw, so a changed length or radius shows at
			// once with no version to keep.
			appendTrianglesLocked(positions, normals);
			style.diffuse = m_highlighted ? highlightColor() : m_color;
		}
		if (!viewState.program || !viewState.program->isValid() || positions.empty() || !frame.allFinite())
			return;
		QOpenGLFunctions* f = viewState.program->functions();
		if (!f || !QOpenGLContext::currentContext())
			return;
		// With equal ambient and diffuse colour the handle keeps its hue where it turns away from
		// the light.
		style.ambient = style.diffuse;
		style.shading = GL::Shading::Uniform;
		std::vector<float> vertices;
		vertices.reserve(positions.size() * GL::kFloatsPerVertex);
		for (std::size_t i = 0; i < positions.size(); ++i)
		{
			const float values[GL::kFloatsPerVertex] = {static_cast<float>(positions[i].x()), static_cast<float>(positions[i].y()),
				static_cast<float>(positions[i].z()), static_cast<float>(normals[i].x()), static_cast<float>(normals[i].y()),
				static_cast<float>(normals[i].z()), 1, 1, 1, 0, 0};
			vertices.insert(vertices.end(), values, values + GL::kFloatsPerVertex);
		}
		// Has to be undone right after the draw: the depth range is context state, and objects
		// drawn later would otherwise land in the handles' near tenth too.
		f->glDepthRangef(0.0f, kHandleDepthFar);
		GL::drawVertices(viewState, frame, style, GL_TRIANGLES, vertices, m_buffer);
		f->glDepthRangef(0.0f, 1.0f);
	}

	Eigen::AlignedBox3d GlAxisTransformerObject::worldBounds() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return boxAround(Eigen::Isometry3d(matrixLocked()), extentLocked());
	}

	// ---- GlTranslationTransformer ----

	GlTranslationTransformer::GlTranslationTransformer(int axis) : GlAxisTransformerObject(axis) {}

	// The base destructor leaves the views as well, but by then the arrow's members and overrides
	// are gone; leaving here keeps a concurrent draw from calling into them.
	GlTranslationTransformer::~GlTranslationTransformer() { leaveViews(); }

	void GlTranslationTransformer::setAxialOffset(double offset)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_axialOffset = offset;
	}

	double GlTranslationTransformer::axialOffset() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_axialOffset;
	}

	void GlTranslationTransformer::setDoubleHeaded(bool doubleHeaded)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_doubleHeaded = doubleHeaded;
	}

	bool GlTranslationTransformer::isDoubleHeaded() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_doubleHeaded;
	}

	void GlTranslationTransformer::setLength(double length)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_length = length;
	}

	double GlTranslationTransformer::length() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_length;
	}

	void GlTranslationTransformer::appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const
	{
		// `!(m_length > 0)` also catches NaN. `hitLocal` repeats the same conditions, so an arrow
		// that isn't drawn can't be picked.
		if (axis() < 0 || !std::isfinite(m_axialOffset) || !(m_length > 0) || !std::isfinite(m_length))
			return;
		const Eigen::Vector3d direction = Eigen::Vector3d::Unit(axis());
		appendArrow(positions, normals, direction, m_axialOffset, m_length);
		// The second arrow mirrors the first through the origin: with an offset of 20 and a length
		// of 80 they cover 20 to 100 and -20 to -100, leaving a gap of 40 between the tails.
		if (m_doubleHeaded)
			appendArrow(positions, normals, -direction, m_axialOffset, m_length);
	}

	std::optional<double> GlTranslationTransformer::hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const
	{
		if (axis() < 0 || !std::isfinite(m_axialOffset) || !(m_length > 0) || !std::isfinite(m_length))
			return std::nullopt;
		const Eigen::Vector3d direction = Eigen::Vector3d::Unit(axis());
		// The whole arrow is picked as thick as its head, 7 mm around the axis, which makes the
		// 2.5 mm shaft easier to hit.
		std::optional<double> best = hitSegment(ray, m_axialOffset * direction, (m_axialOffset + m_length) * direction, kHeadRadius);
		if (m_doubleHeaded)
		{
			const auto other = hitSegment(ray, -m_axialOffset * direction, -(m_axialOffset + m_length) * direction, kHeadRadius);
			if (other && (!best || *other < *best))
				best = other;
		}
		return best;
	}

	// Farthest reach from the origin along the axis plus the head's radius: offset 20 and length
	// 80 give 107.
	double GlTranslationTransformer::extentLocked() const { return std::abs(m_axialOffset) + std::max(m_length, 0.0) + kHeadRadius; }

	// ---- GlRotationTransformer ----

	GlRotationTransformer::GlRotationTransformer(int axis) : GlAxisTransformerObject(axis) {}

	GlRotationTransformer::~GlRotationTransformer() { leaveViews(); }

	void GlRotationTransformer::setInnerRadius(double radius)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_innerRadius = radius;
	}

	double GlRotationTransformer::innerRadius() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_innerRadius;
	}

	void GlRotationTransformer::setOuterRadius(double radius)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_outerRadius = radius;
	}

	double GlRotationTransformer::outerRadius() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_outerRadius;
	}

	void GlRotationTransformer::appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const
	{
		// The radii may be set in either order; the smaller one serves as the inner edge. An inner
		// radius of 0 gives a full disc.
		const double inner = std::max(0.0, std::min(m_innerRadius, m_outerRadius));
		const double outer = std::max(m_innerRadius, m_outerRadius);
		if (axis() < 0 || !std::isfinite(inner) || !std::isfinite(outer) || !(outer > 0))
			return;
		constexpr int kSegments = 64;
		const Eigen::Vector3d normal = Eigen::Vector3d::Unit(axis());
		Eigen::Vector3d u, v;
		basis(normal, u, v);
		for (int i = 0; i < kSegments; ++i)
		{
			const double a0 = 2 * kPi * i / kSegments, a1 = 2 * kPi * (i + 1) / kSegments;
			const Eigen::Vector3d r0 = std::cos(a0) * u + std::sin(a0) * v;
			const Eigen::Vector3d r1 = std::cos(a1) * u + std::sin(a1) * v;
			// The ring is flat and has no thickness: two triangles for each of 64 segments, with
			// the axis as the normal throughout.
			triangle(positions, normals, inner * r0, outer * r0, outer * r1, normal, normal, normal);
			triangle(positions, normals, inner * r0, outer * r1, inner * r1, normal, normal, normal);
		}
	}

	std::optional<double> GlRotationTransformer::hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const
	{
		if (axis() < 0)
			return std::nullopt;
		const Eigen::Vector3d normal = Eigen::Vector3d::Unit(axis());
		const double along = ray.direction().dot(normal);
		// Seen edge-on the ring has no area to take.
		if (std::abs(along) < 1e-9)
			return std::nullopt;
		// Meets the ray with the ring's plane through the origin. From (60, 0, 100) along -z with
		// axis 2, `along` is -1 and t is 100, at radius 60. A negative t means the plane lies
		// behind the ray's origin.
		const double t = -ray.origin().dot(normal) / along;
		if (!(t >= 0))
			return std::nullopt;
		const Eigen::Vector3d point = ray.pointAt(t);
		const double radius = (point - point.dot(normal) * normal).norm();
		const double inner = std::min(m_innerRadius, m_outerRadius), outer = std::max(m_innerRadius, m_outerRadius);
		// With radii 50 and 60 a press between 48.5 and 61.5 takes the ring.
		if (radius < inner - kRingTolerance || radius > outer + kRingTolerance)
			return std::nullopt;
		return t;
	}

	double GlRotationTransformer::extentLocked() const { return std::max(std::abs(m_innerRadius), std::abs(m_outerRadius)); }

	// ---- GlInPlaneTransformer ----

	GlInPlaneTransformer::GlInPlaneTransformer() : GlAxisTransformerObject(-1) {}

	GlInPlaneTransformer::~GlInPlaneTransformer() { leaveViews(); }

	void GlInPlaneTransformer::setRadius(double radius)
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		m_radius = radius;
	}

	double GlInPlaneTransformer::radius() const
	{
		std::lock_guard<std::mutex> lock(stateMutex());
		return m_radius;
	}

	void GlInPlaneTransformer::appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const
	{
		if (!(m_radius > 0) || !std::isfinite(m_radius))
			return;
		constexpr int kRings = 12, kSegments = 16;
		auto corner = [](int ring, int segment) {
			const double theta = kPi * ring / kRings, phi = 2 * kPi * segment / kSegments;
			return Eigen::Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
		};
		for (int ring = 0; ring < kRings; ++ring)
			for (int segment = 0; segment < kSegments; ++segment)
			{
				// Corners run from the +z pole (ring 0) down to the -z pole. At the poles one of
				// the quad's two triangles shrinks to practically no area, which draws nothing and
				// needs no special case.
				const Eigen::Vector3d a = corner(ring, segment), b = corner(ring + 1, segment), c = corner(ring + 1, segment + 1),
									  d = corner(ring, segment + 1);
				triangle(positions, normals, m_radius * a, m_radius * b, m_radius * c, a, b, c);
				triangle(positions, normals, m_radius * a, m_radius * c, m_radius * d, a, c, d);
			}
	}

	std::optional<double> GlInPlaneTransformer::hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const
	{
		if (!(m_radius > 0))
			return std::nullopt;
		// Solves t² + 2bt + c = 0 for a unit direction. With radius 10 and an origin 50 away aimed
		// at the centre, b = -50, c = 2400 and the discriminant is 100, so t = 50 - 10 = 40.
		const double b = ray.origin().dot(ray.direction());
		const double c = ray.origin().squaredNorm() - m_radius * m_radius;
		const double discriminant = b * b - c;
		if (discriminant < 0)
			return std::nullopt;
		const double root = std::sqrt(discriminant);
		// The nearer crossing comes first. If it lies behind the origin, the ray starts inside the
		// ball and the far crossing counts; if that is behind too, the ball is missed.
		double t = -b - root;
		if (t < 0)
			t = -b + root;
		if (!(t >= 0))
			return std::nullopt;
		return t;
	}

	double GlInPlaneTransformer::extentLocked() const { return std::abs(m_radius); }
}
