/*
 * Builds triangle meshes out of cylinders, capsules and boxes and serialises them as binary PLY.
 * Each shape appends its vertices to the shared vertex list first and then adds triangles that
 * name them by index, so one builder can hold several shapes. Triangle winding is settled
 * centrally from the vertex normals, which is why the shape code need not order corners for
 * outward faces. Writing the PLY leaves the mesh unchanged and only re-expresses it in another
 * frame.
 */
#include "MeshBuilder.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Vantorel::Robotics::MeshGen
{
	namespace
	{
		// Enough facets for a smooth look at arm scale while keeping each file a few kB.
		constexpr int kSegments = 24;
		// Rings per hemisphere, the equator included and the pole not: 5 gives steps of 18
		// degrees.
		constexpr int kHemisphereRings = 5;
		constexpr double kPi = 3.141592653589793;

		// Two unit vectors that complete `axis` to a right-handed frame (u x v = axis).
		std::pair<Eigen::Vector3d, Eigen::Vector3d> orthonormalBasis(const Eigen::Vector3d& axis)
		{
			// The helper must not be near-parallel to the axis, or the cross product would vanish.
			// For a unit axis with |x| below 0.9 its length is at least about 0.43, otherwise at
			// least 0.9.
			const Eigen::Vector3d helper = std::abs(axis.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
			const Eigen::Vector3d u = axis.cross(helper).normalized();
			return {u, axis.cross(u)};
		}

		// Unit direction around the axis, starting at `u`: with 24 segments, segment 6 is `v`.
		// Callers wrap the index to close the circle.
		Eigen::Vector3d radial(const Eigen::Vector3d& u, const Eigen::Vector3d& v, int segment)
		{
			const double angle = 2.0 * kPi * segment / kSegments;
			return std::cos(angle) * u + std::sin(angle) * v;
		}

		// The deduced type of `value` sets how many bytes are written, so callers cast to the
		// exact type the header declares.
		template <typename T>
		void append(std::vector<std::uint8_t>& out, T value)
		{
			// The generator only runs on little-endian hosts, so the in-memory bytes are the file's.
			std::uint8_t bytes[sizeof(T)];
			std::memcpy(bytes, &value, sizeof(T));
			out.insert(out.end(), bytes, bytes + sizeof(T));
		}
	}

	int MeshBuilder::addVertex(const Eigen::Vector3d& position, const Eigen::Vector3d& normal, Colour colour)
	{
		m_vertices.push_back({position, normal.normalized(), colour});
		return static_cast<int>(m_vertices.size()) - 1;
	}

	// The three vertices must already exist. Corners may come in either order: with normals along
	// +Z, (0,0,0), (0,1,0), (1,0,0) has face normal -Z, so the last two are swapped.
	void MeshBuilder::addTriangle(int a, int b, int c)
	{
		const Eigen::Vector3d& pa = m_vertices[a].position;
		const Eigen::Vector3d faceNormal = (m_vertices[b].position - pa).cross(m_vertices[c].position - pa);
		const Eigen::Vector3d vertexNormals = m_vertices[a].normal + m_vertices[b].normal + m_vertices[c].normal;
		if (faceNormal.dot(vertexNormals) < 0.0)
		{
			std::swap(b, c);
		}
		m_triangles.push_back({a, b, c});
	}

	// Corners must follow the outline, since the quad is split along the diagonal a-c.
	void MeshBuilder::addQuad(int a, int b, int c, int d)
	{
		addTriangle(a, b, c);
		addTriangle(a, c, d);
	}

	void MeshBuilder::addCylinder(const Eigen::Vector3d& from, const Eigen::Vector3d& to, double radius, Colour colour)
	{
		// `from` and `to` must differ, as their difference gives the axis direction.
		const Eigen::Vector3d axis = (to - from).normalized();
		const auto [u, v] = orthonormalBasis(axis);
		// Sides and caps get their own vertices so that the rim stays a sharp edge when shaded.
		const int side = static_cast<int>(m_vertices.size());
		for (int i = 0; i < kSegments; ++i)
		{
			const Eigen::Vector3d r = radial(u, v, i);
			addVertex(from + radius * r, r, colour);
			addVertex(to + radius * r, r, colour);
		}
		for (int i = 0; i < kSegments; ++i)
		{
			const int j = (i + 1) % kSegments;
			// Even offsets lie at `from`, odd ones at `to`. For i = 23, j wraps to 0 and the
			// corners are side + 46, + 0, + 1 and + 47.
			addQuad(side + 2 * i, side + 2 * j, side + 2 * j + 1, side + 2 * i + 1);
		}
		for (const auto& [centre, normal] : {std::pair{from, Eigen::Vector3d(-axis)}, std::pair{to, axis}})
		{
			const int middle = addVertex(centre, normal, colour);
			for (int i = 0; i < kSegments; ++i)
			{
				addVertex(centre + radius * radial(u, v, i), normal, colour);
			}
			for (int i = 0; i < kSegments; ++i)
			{
				// Both caps use the same order although they face opposite ways; `addTriangle`
				// flips the one that needs it.
				addTriangle(middle, middle + 1 + i, middle + 1 + (i + 1) % kSegments);
			}
		}
	}

	void MeshBuilder::addCapsule(const Eigen::Vector3d& from, const Eigen::Vector3d& to, double radius, Colour colour)
	{
		const Eigen::Vector3d axis = (to - from).normalized();
		const auto [u, v] = orthonormalBasis(axis);
		// One smooth surface: pole, rings of the lower hemisphere up to its equator at `from`,
		// rings of the upper hemisphere from its equator at `to`, pole.
		const int bottomPole = addVertex(from - radius * axis, -axis, colour);
		std::vector<std::pair<Eigen::Vector3d, double>> rings; // centre, polar angle from -axis
		for (int k = 1; k <= kHemisphereRings; ++k)
		{
			rings.emplace_back(from, 0.5 * kPi * k / kHemisphereRings);
		}
		for (int k = kHemisphereRings; k >= 1; --k)
		{
			// Runs from 90 down to 18 degrees off the upper pole, so the equator appears twice,
			// once around each end, and the quads between the two form the straight wall.
			rings.emplace_back(to, kPi - 0.5 * kPi * k / kHemisphereRings);
		}
		const int firstRing = static_cast<int>(m_vertices.size());
		for (const auto& [centre, polar] : rings)
		{
			for (int i = 0; i < kSegments; ++i)
			{
				// Polar angle 0 gives -axis, 90 degrees the radial direction and 180 degrees
				// +axis.
				const Eigen::Vector3d n = std::sin(polar) * radial(u, v, i) - std::cos(polar) * axis;
				addVertex(centre + radius * n, n, colour);
			}
		}
		const int topPole = addVertex(to + radius * axis, axis, colour);
		const int lastRing = firstRing + (static_cast<int>(rings.size()) - 1) * kSegments;
		for (int i = 0; i < kSegments; ++i)
		{
			const int j = (i + 1) % kSegments;
			addTriangle(bottomPole, firstRing + i, firstRing + j);
			addTriangle(topPole, lastRing + i, lastRing + j);
			for (int ring = firstRing; ring < lastRing; ring += kSegments)
			{
				addQuad(ring + i, ring + j, ring + kSegments + j, ring + kSegments + i);
			}
		}
	}

	void MeshBuilder::addBox(const Eigen::Isometry3d& pose, const Eigen::Vector3d& size, Colour colour)
	{
		const Eigen::Vector3d half = 0.5 * size;
		for (int axis = 0; axis < 3; ++axis)
		{
			for (const double side : {-1.0, 1.0})
			{
				const Eigen::Vector3d normal = side * Eigen::Vector3d::Unit(axis);
				const Eigen::Vector3d e1 = Eigen::Vector3d::Unit((axis + 1) % 3);
				const Eigen::Vector3d e2 = Eigen::Vector3d::Unit((axis + 2) % 3);
				int corners[4];
				const double s1[4] = {-1, 1, 1, -1};
				const double s2[4] = {-1, -1, 1, 1};
				for (int c = 0; c < 4; ++c)
				{
					// For size (2, 4, 6), axis 0 and side +1, the first corner is (1, -2, -3).
					const Eigen::Vector3d local =
						(normal * half[axis]) + s1[c] * half.cwiseProduct(e1) + s2[c] * half.cwiseProduct(e2);
					corners[c] = addVertex(pose * local, pose.linear() * normal, colour);
				}
				addQuad(corners[0], corners[1], corners[2], corners[3]);
			}
		}
	}

	std::vector<std::uint8_t> MeshBuilder::toPly(const Eigen::Isometry3d& link_T_visual) const
	{
		// The property order and types here must match the bytes appended below: 27 per vertex and
		// 13 per face.
		const std::string header = "ply\n"
								   "format binary_little_endian 1.0\n"
								   "element vertex " + std::to_string(m_vertices.size()) + "\n"
								   "property float x\nproperty float y\nproperty float z\n"
								   "property uchar red\nproperty uchar green\nproperty uchar blue\n"
								   "property float nx\nproperty float ny\nproperty float nz\n"
								   "element face " + std::to_string(m_triangles.size()) + "\n"
								   "property list uchar int vertex_indices\n"
								   "end_header\n";
		std::vector<std::uint8_t> out(header.begin(), header.end());
		// Vertices are held in link coordinates; the inverse cancels the visual's pose when a
		// reader applies it.
		const Eigen::Isometry3d visual_T_link = link_T_visual.inverse();
		for (const Vertex& vertex : m_vertices)
		{
			const Eigen::Vector3d p = visual_T_link * vertex.position;
			const Eigen::Vector3d n = (visual_T_link.linear() * vertex.normal).normalized();
			for (int i = 0; i < 3; ++i)
			{
				append(out, static_cast<float>(p[i]));
			}
			out.insert(out.end(), vertex.colour.begin(), vertex.colour.end());
			for (int i = 0; i < 3; ++i)
			{
				append(out, static_cast<float>(n[i]));
			}
		}
		for (const auto& triangle : m_triangles)
		{
			append(out, std::uint8_t{3});
			for (const int index : triangle)
			{
				append(out, static_cast<std::int32_t>(index));
			}
		}
		return out;
	}

	// Rolls about the fixed X axis first, then pitches about Y, then yaws about Z. With roll and
	// yaw both 90 degrees, +Y goes to +Z and stays there; the reverse order would send it to -X.
	Eigen::Isometry3d urdfOrigin(const Eigen::Vector3d& xyz, const Eigen::Vector3d& rpy)
	{
		Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
		t.translation() = xyz;
		t.linear() = (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
					  Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX()))
						  .toRotationMatrix();
		return t;
	}
}
