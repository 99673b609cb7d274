// The 3MF reader, through assimp: 3MF is a zip archive of XML parts, which assimp unpacks.

#include "Lib/MeshIO.h"
#include "Lib/MeshIOParsing.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <limits>

namespace Vantorel::MeshIO
{
	using namespace Detail;

	// The scene belongs to the local importer and is freed with it, so positions and indices are
	// copied into plain arrays, from which buildMesh makes the result. All triangle meshes of the
	// scene end up in the same two arrays.
	std::unique_ptr<Mesh> loadFrom3MF(std::istream& stream)
	{
		const char* kFormat = "3MF";
		const std::string bytes = readAll(stream);
		if (bytes.empty())
			return refuse(true, kFormat, "no bytes");
		Assimp::Importer importer;
		// Pre-transforming places every object by its build item; joining makes the soup that
		// assimp hands out indexed again.
		const unsigned int steps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
								   aiProcess_ValidateDataStructure | aiProcess_SortByPType;
		const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), steps, "3mf");
		if (!scene)
			return refuse(true, kFormat, std::string("assimp: ") + importer.GetErrorString());

		std::vector<Eigen::Vector3d> vertices;
		std::vector<Eigen::Vector3i> triangles;
		for (unsigned int m = 0; m < scene->mNumMeshes; ++m)
		{
			const aiMesh* mesh = scene->mMeshes[m];
			// SortByPType has split the meshes by primitive type, so one without the triangle flag
			// holds no triangles and can be skipped whole.
			if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
				continue;
			if (vertices.size() + mesh->mNumVertices > static_cast<std::size_t>(std::numeric_limits<int>::max()))
				return refuse(true, kFormat, "too many vertices");
			// Face indices count from 0 within their own mesh and must be shifted into the joined
			// array: after a first mesh of 8 vertices, index 2 of the second becomes 10. The limit
			// tested above lets the offset fit an int.
			const int offset = static_cast<int>(vertices.size());
			for (unsigned int i = 0; i < mesh->mNumVertices; ++i)
				vertices.emplace_back(mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z);
			for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
			{
				const aiFace& face = mesh->mFaces[f];
				if (face.mNumIndices != 3)
					continue;
				triangles.emplace_back(offset + static_cast<int>(face.mIndices[0]), offset + static_cast<int>(face.mIndices[1]),
					offset + static_cast<int>(face.mIndices[2]));
			}
		}
		if (triangles.empty())
			return refuse(true, kFormat, "no triangles");
		std::string reason;
		auto mesh = buildMesh(vertices, {}, {}, {}, triangles, reason);
		return mesh ? std::move(mesh) : refuse(true, kFormat, reason);
	}
}
