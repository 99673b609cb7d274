#pragma once

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

namespace Vantorel::Robotics::MeshGen
{
	/// Collects closed, shaded primitives of one robot link and writes them as a PLY mesh.
	/// Shapes are given in the link's frame (metres); `toPly` moves them into the frame of the
	/// visual element that names the mesh. Every primitive is a closed surface whose triangles
	/// wind counter-clockwise seen from outside and whose vertex normals point outwards.
	class MeshBuilder
	{
	public:
		using Colour = std::array<std::uint8_t, 3>;

		/// Solid cylinder with flat caps between the centres of its two end faces.
		void addCylinder(const Eigen::Vector3d& from, const Eigen::Vector3d& to, double radius, Colour colour);
		/// Cylinder with hemispherical ends centred on `from` and `to`.
		void addCapsule(const Eigen::Vector3d& from, const Eigen::Vector3d& to, double radius, Colour colour);
		/// Box of full edge lengths `size`, its centre and axes given by `pose`.
		void addBox(const Eigen::Isometry3d& pose, const Eigen::Vector3d& size, Colour colour);

		/// PLY 1.0 binary_little_endian: float x y z, uchar red green blue, float nx ny nz per
		/// vertex, uchar count + int indices per (triangular) face. `link_T_visual` is the
		/// origin of the visual element in the link frame.
		std::vector<std::uint8_t> toPly(const Eigen::Isometry3d& link_T_visual) const;

	private:
		struct Vertex
		{
			Eigen::Vector3d position;
			Eigen::Vector3d normal;
			Colour colour;
		};

		int addVertex(const Eigen::Vector3d& position, const Eigen::Vector3d& normal, Colour colour);
		// Winds the triangle so that it faces the way its vertex normals point.
		void addTriangle(int a, int b, int c);
		void addQuad(int a, int b, int c, int d);

		std::vector<Vertex> m_vertices;
		std::vector<std::array<int, 3>> m_triangles;
	};

	/// URDF fixed-axis roll-pitch-yaw: Rz(yaw) * Ry(pitch) * Rx(roll).
	Eigen::Isometry3d urdfOrigin(const Eigen::Vector3d& xyz, const Eigen::Vector3d& rpy);
}
