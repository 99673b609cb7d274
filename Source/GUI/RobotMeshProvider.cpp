/*
 * Turns a mesh path into a host mesh and keeps the result in a cache, so that callers receive
 * copies while the cache keeps the originals. `getMesh` normalises the path, looks in the cache
 * and on a miss picks a reader: the data file loader for ".vnt:mesh" paths, `MeshIO` for native
 * formats on disk, `loadMeshFromMemory` for native formats that exist only as bytes, and assimp
 * for the rest. The assimp route reads a scene, converts its meshes, combines them into one and
 * corrects the up axis. The mutex is held for cache access and the copying out of it, not while
 * reading or parsing.
 */
#include "GUI/RobotMeshProvider.h"

#include "Files/ReadFile.h"

#include <Core/ByteBufferStream.h>
#include <Core/Filesystem.h>
#include <Core/Log.h>
#include <Gui/QtImageIO.h>
#include <Lib/CombineMeshesAlgorithm.h>
#include <Lib/MeshIO.h>
#include <Lib/MeshProcessing.h>
#include <Lib/VantorelFile.h>

#include <assimp/Importer.hpp>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace Vantorel
{
	namespace
	{
		namespace IO = Robotics::IO;

		// Lower case and without a dot, because `getMesh` compares them with a lower-cased
		// extension. An entry added here also needs a branch in `loadMeshFromMemory`; otherwise a
		// path that has bytes but no file yields null.
		const std::array<const char*, 8> kNativeExtensions{"stl", "off", "vtk", "ply", "obj", "surf", "grid", "3mf"};

		/// aiProcess_JoinIdenticalVertices | Triangulate | GenSmoothNormals | PreTransformVertices |
		/// ValidateDataStructure | FindInvalidData | OptimizeMeshes.
		constexpr unsigned int kAssimpSteps = 0x22054A;

		std::string lowerCase(std::string text)
		{
			// The lambda takes an unsigned char because std::tolower is undefined for negative
			// values, which a plain char above 127 can have.
			std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
			return text;
		}

		void scaleToMillimetres(Mesh& mesh)
		{
			// The last diagonal entry stays 1 so that the homogeneous coordinate is not scaled: a
			// point at (0.1, 0, 0.25) metres becomes (100, 0, 250) millimetres.
			MeshProcessing::Misc::burnInTransformation(mesh, Eigen::Vector4d(1000.0, 1000.0, 1000.0, 1.0).asDiagonal().toDenseMatrix());
		}

		// Chooses the parser by the extension of `path`, since the bytes alone carry no format
		// name here. `data` must stay valid for the whole call. The three named flags reach the
		// PLY reader alone; the other formats ignore them.
		std::unique_ptr<Mesh> loadMeshFromMemory(const void* data, std::uint64_t size, const std::string& path, Progress* progress, bool flag1,
			bool flag2, bool flag3, bool /*flag4*/)
		{
			const ByteBufferView view(data, static_cast<std::size_t>(size));
			ByteBufferStream stream(view);
			const std::size_t dot = path.rfind('.');
			if (dot == std::string::npos)
				return nullptr;
			const std::string extension = lowerCase(path.substr(dot + 1));
			std::unique_ptr<Mesh> mesh;
			std::string comments;
			if (extension == "obj")
				mesh = MeshIO::loadFromOBJ(stream, path, progress, false, true);
			else if (extension == "ply")
				mesh = MeshIO::loadFromPLY(stream, comments, nullptr, flag1, flag2, flag3, true);
			else if (extension == "stl")
				mesh = MeshIO::loadFromSTL(stream, true);
			else if (extension == "surf")
				mesh = MeshIO::loadFromSURF(stream);
			else if (extension == "off")
				mesh = MeshIO::loadFromOFF(stream, false);
			else if (extension == "grid")
				mesh = MeshIO::loadFromGRID(stream);
			else if (extension == "3mf")
				mesh = MeshIO::loadFrom3MF(stream);
			else if (extension == "vtk")
				mesh = MeshIO::loadFromVTK(stream);
			// An extension without a branch above leaves `mesh` null, which the caller treats like
			// a failed read.
			if (mesh)
				mesh->setFilename(path);
			return mesh;
		}

		/// The first readable diffuse texture of any material of the scene, materials in order.
		std::shared_ptr<const SharedImage> firstDiffuseTexture(const aiScene* scene, const std::string& textureDirectory)
		{
			for (unsigned int m = 0; m < scene->mNumMaterials; ++m)
			{
				const aiMaterial* material = scene->mMaterials[m];
				if (aiGetMaterialTextureCount(material, aiTextureType_DIFFUSE) == 0)
					continue;
				aiString texturePath;
				if (aiGetMaterialTexture(material, aiTextureType_DIFFUSE, 0, &texturePath) != AI_SUCCESS)
					continue;
				// The texture path is taken relative to the model's directory. An image that
				// cannot be read does not end the search; the next material gets its turn.
				if (auto image = QtImageIO::readImage((Filesystem::Path(textureDirectory) / Filesystem::Path(texturePath.C_Str())).string()))
					return std::shared_ptr<const SharedImage>(std::move(image));
			}
			return nullptr;
		}

		// Copies the scene's data into host meshes, so `out` does not depend on the importer's
		// lifetime. When it returns false, `out` may already hold some converted meshes; the
		// caller clears it.
		bool convertAssimpScene(const aiScene* scene, std::vector<std::unique_ptr<Mesh>>& out, const std::string& textureDirectory)
		{
			if (!scene->mRootNode)
				return false;
			// After pre-transforming, the meshes hang at the root and its direct children.
			std::vector<unsigned int> indices(scene->mRootNode->mMeshes, scene->mRootNode->mMeshes + scene->mRootNode->mNumMeshes);
			for (unsigned int c = 0; c < scene->mRootNode->mNumChildren; ++c)
			{
				const aiNode* child = scene->mRootNode->mChildren[c];
				indices.insert(indices.end(), child->mMeshes, child->mMeshes + child->mNumMeshes);
			}
			// Every mesh must be referenced exactly as often as the count implies: a scene of 3
			// meshes with 1 at the root and 2 on its children passes, one with a mesh on a deeper
			// node is refused rather than loaded incompletely.
			if (indices.size() != scene->mNumMeshes)
				return false;

			std::shared_ptr<const SharedImage> texture;
			bool textureSearched = false;
			out.clear();
			for (unsigned int index : indices)
			{
				if (index >= scene->mNumMeshes)
					return false;
				const aiMesh* source = scene->mMeshes[index];
				// Normals, colours and texture coordinates stay empty unless the source has them;
				// the emptiness decides below whether they get an index list.
				std::vector<Eigen::Vector3d> vertices(source->mNumVertices), normals;
				std::vector<Eigen::Vector3f> colors;
				std::vector<Eigen::Vector2f> texCoords;
				for (unsigned int i = 0; i < source->mNumVertices; ++i)
					vertices[i] = Eigen::Vector3d(source->mVertices[i].x, source->mVertices[i].y, source->mVertices[i].z);
				if (source->HasNormals())
					for (unsigned int i = 0; i < source->mNumVertices; ++i)
						normals.emplace_back(source->mNormals[i].x, source->mNormals[i].y, source->mNormals[i].z);
				if (source->HasTextureCoords(0))
					for (unsigned int i = 0; i < source->mNumVertices; ++i)
						texCoords.emplace_back(source->mTextureCoords[0][i].x, source->mTextureCoords[0][i].y);
				if (source->HasVertexColors(0))
					for (unsigned int i = 0; i < source->mNumVertices; ++i)
						colors.emplace_back(source->mColors[0][i].r, source->mColors[0][i].g, source->mColors[0][i].b);
				std::vector<Eigen::Vector3i> faces;
				faces.reserve(source->mNumFaces);
				for (unsigned int f = 0; f < source->mNumFaces; ++f)
				{
					const aiFace& face = source->mFaces[f];
					// Points and lines have no third corner; they are not part of a surface.
					if (face.mNumIndices >= 3)
						faces.emplace_back(static_cast<int>(face.mIndices[0]), static_cast<int>(face.mIndices[1]), static_cast<int>(face.mIndices[2]));
				}
				if (scene->mNumMaterials > 0 && source->mMaterialIndex < scene->mNumMaterials)
				{
					aiColor4D diffuse(0.0f, 0.0f, 0.0f, 1.0f);
					if (aiGetMaterialColor(scene->mMaterials[source->mMaterialIndex], "$clr.diffuse", 0, 0, &diffuse) != AI_SUCCESS)
						diffuse = aiColor4D(0.0f, 0.0f, 0.0f, 1.0f);
					// One colour for the whole mesh, repeated per vertex. It replaces vertex
					// colours read above, and is black when the material has no diffuse entry.
					colors.assign(vertices.size(), Eigen::Vector3f(diffuse.r, diffuse.g, diffuse.b));
				}
				auto mesh = std::make_unique<Mesh>(source->mName.C_Str());
				const std::vector<Eigen::Vector3i> none;
				// assimp stores all attributes per vertex, so the same corner indices serve
				// positions, normals, colours and texture coordinates. An absent attribute gets
				// the empty list, because its indices would point into an empty array.
				if (!mesh->createFromArrays(vertices, normals, colors, texCoords, faces, normals.empty() ? none : faces, colors.empty() ? none : faces,
						texCoords.empty() ? none : faces))
					return false;
				if (scene->mNumMaterials > 0 && !textureDirectory.empty())
				{
					// The search runs once per scene, even if it finds nothing, and all meshes of
					// the scene share the one image.
					if (!textureSearched)
						texture = firstDiffuseTexture(scene, textureDirectory);
					textureSearched = true;
					mesh->setTexture(texture);
				}
				out.push_back(std::move(mesh));
			}
			return true;
		}

		bool readMeshesWithAssimp(const std::string& path, std::vector<std::unique_ptr<Mesh>>& out, bool verbose)
		{
			out.clear();
			Assimp::Importer importer;
			aiLogStream logStream;
			if (verbose)
			{
				// assimp's log streams are process-wide, so each way out after this point detaches
				// them, including the one where the file cannot be read.
				logStream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
				aiAttachLogStream(&logStream);
			}
			const std::string textureDirectory = Filesystem::Path(path).parentPath().string();
			// In degrees, for the smooth normal step: faces meeting at a sharper angle than 80
			// keep a hard edge. It has to be set before the scene is read.
			importer.SetPropertyFloat("PP_GSN_MAX_SMOOTHING_ANGLE", 80.0f);
			const std::optional<ByteBuffer> bytes = IO::readFile(path);
			if (!bytes)
			{
				if (verbose)
					aiDetachAllLogStreams();
				return false;
			}
			// The importer owns the scene, which is why it is converted before this function
			// returns.
			const aiScene* scene = importer.ReadFileFromMemory(bytes->data(), bytes->size(), kAssimpSteps, "");
			if (verbose)
				aiDetachAllLogStreams();
			if (!scene)
			{
				VANTOREL_LOG(3, "", "Assimp mesh reading failed:" << importer.GetErrorString());
				return false;
			}
			if (!convertAssimpScene(scene, out, textureDirectory))
			{
				out.clear();
				return false;
			}
			// A scheme path that resolves to a real file is recorded as that file; otherwise the
			// path is kept as it was requested.
			const std::optional<Filesystem::Path> filesystemPath = IO::resolvePathToFilesystem(path);
			for (const std::unique_ptr<Mesh>& mesh : out)
				mesh->setFilename(filesystemPath ? filesystemPath->string() : path);
			return true;
		}

		std::unique_ptr<Mesh> combineMeshes(const std::vector<std::unique_ptr<Mesh>>& meshes)
		{
			// The pointers are borrowed: `meshes` keeps ownership and must outlive the
			// computation.
			std::vector<Mesh*> inputs;
			for (const std::unique_ptr<Mesh>& mesh : meshes)
				inputs.push_back(mesh.get());
			CombineMeshesAlgorithm algorithm(inputs);
			algorithm.compute();
			OwningDataList output = algorithm.takeOutput();
			return output.extractFirst<Mesh>();
		}

		std::unique_ptr<Mesh> loadMeshWithAssimp(const std::string& path, bool verbose)
		{
			std::vector<std::unique_ptr<Mesh>> meshes;
			if (!readMeshesWithAssimp(path, meshes, verbose))
			{
				VANTOREL_LOG(4, "", "Could not load file with assimp: " << path);
				return nullptr;
			}
			// A single mesh is moved out unchanged; any other number, zero included, goes through
			// the combining step.
			std::unique_ptr<Mesh> mesh = meshes.size() == 1 ? std::move(meshes.front()) : combineMeshes(meshes);
			if (!mesh)
				return nullptr;
			// assimp turns a Z-up COLLADA scene to y-up; this turns it back, whatever the format.
			if (const std::optional<ByteBuffer> bytes = IO::readFile(path))
			{
				const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
				// Looks for the exact text in the raw bytes, so a tag written with spaces around
				// the value does not trigger the rotation.
				if (text.find("<up_axis>Z_UP</up_axis>") != std::string_view::npos)
				{
					Eigen::Matrix4d rotation;
					// Filled row by row, this maps (x, y, z) to (x, -z, y): the y axis (0, 1, 0)
					// becomes (0, 0, 1), a quarter turn about x.
					rotation << 1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1;
					MeshProcessing::Misc::burnInTransformation(*mesh, rotation);
				}
			}
			// Comes after combining and rotating, so the normals fit the final vertex positions.
			mesh->computeVertexNormals(Mesh::AngleWeights);
			return mesh;
		}

		/// The index text of a ".vnt:mesh" path, read like std::stoi; nothing when it is not a
		/// number or beyond int (no such mesh rather than an exception on a loading thread).
		std::optional<int> parseMeshIndex(const std::string& text)
		{
			if (text.empty())
				return 0;
			try
			{
				// std::stoi skips leading blanks and ignores trailing text, so "2abc" gives 2. A
				// negative number passes here and is refused by the range check in `getMesh`.
				return std::stoi(text);
			}
			catch (const std::invalid_argument&)
			{
				return std::nullopt;
			}
			catch (const std::out_of_range&)
			{
				return std::nullopt;
			}
		}
	}

	RobotMeshProvider& RobotMeshProvider::get()
	{
		// C++ initialises a function-local static once even when several threads arrive together.
		static RobotMeshProvider instance;
		return instance;
	}

	RobotMeshProvider::RobotMeshProvider() = default;

	RobotMeshProvider::~RobotMeshProvider() = default;

	std::unique_ptr<Mesh> RobotMeshProvider::getMesh(std::string path, bool scaleToMm)
	{
		static const std::string kFileScheme = "file://";
		if (path.rfind(kFileScheme, 0) == 0)
			for (std::size_t at = path.find(kFileScheme); at != std::string::npos; at = path.find(kFileScheme, at))
				path.erase(at, kFileScheme.size());

		if (path.find(".vnt:mesh") != std::string::npos)
		{
			static const std::string kMeshMarker = ":mesh";
			// "arm.vnt:mesh2" splits into the file "arm.vnt" and the index text "2". The file part
			// is the cache key, so one read serves all indices of the file.
			const std::string filePath = path.substr(0, path.find(kMeshMarker));
			const std::string indexText = path.substr(path.rfind(kMeshMarker) + kMeshMarker.size());
			bool cached = false;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				cached = m_cache.count(filePath) > 0;
			}
			if (!cached)
			{
				std::vector<std::unique_ptr<Mesh>> meshes;
				const std::optional<ByteBuffer> bytes = Robotics::IO::readFile(filePath);
				std::vector<char> copy;
				if (bytes)
					copy.assign(reinterpret_cast<const char*>(bytes->data()), reinterpret_cast<const char*>(bytes->data()) + bytes->size());
				// Meshes are released from the list into `meshes`, which takes ownership; other
				// items are destroyed with the list and so do not shift the index.
				if (std::optional<OwningDataList> items = VantorelFile(std::move(copy)).load(-1))
					for (std::unique_ptr<Data>& item : items->extractAll())
						if (dynamic_cast<Mesh*>(item.get()))
							meshes.emplace_back(static_cast<Mesh*>(item.release()));
				if (scaleToMm)
					for (const std::unique_ptr<Mesh>& mesh : meshes)
						scaleToMillimetres(*mesh);
				std::lock_guard<std::mutex> lock(m_mutex);
				// Stored even when empty, so `count` finds the key next time and the file is not
				// read again.
				m_cache[filePath] = std::move(meshes);
			}
			const std::optional<int> index = parseMeshIndex(indexText);
			if (!index)
				return nullptr;
			std::lock_guard<std::mutex> lock(m_mutex);
			// The reference points into the cache, so the lock stays held through the copy:
			// another thread that missed the same file may still replace this list.
			const std::vector<std::unique_ptr<Mesh>>& entry = m_cache[filePath];
			if (*index < 0 || static_cast<std::size_t>(*index) >= entry.size() || !entry[static_cast<std::size_t>(*index)])
				return nullptr;
			return std::make_unique<Mesh>(*entry[static_cast<std::size_t>(*index)]);
		}

		{
			std::lock_guard<std::mutex> lock(m_mutex);
			const auto found = m_cache.find(path);
			// Data files share this map under their file part, so the list found can be empty and
			// has to be checked before `front`.
			if (found != m_cache.end())
				return found->second.empty() || !found->second.front() ? nullptr : std::make_unique<Mesh>(*found->second.front());
		}

		const std::string extension = lowerCase(Filesystem::Path(path).extension());
		std::unique_ptr<Mesh> mesh;
		if (std::find(kNativeExtensions.begin(), kNativeExtensions.end(), extension) == kNativeExtensions.end())
			mesh = loadMeshWithAssimp(path, false);
		else if (const std::optional<Filesystem::Path> filesystemPath = Robotics::IO::resolvePathToFilesystem(path))
			mesh = MeshIO::load(filesystemPath->string(), nullptr, false, false, false, false);
		else if (const std::optional<ByteBuffer> bytes = Robotics::IO::readFile(path))
			mesh = loadMeshFromMemory(bytes->data(), bytes->size(), path, nullptr, true, true, true, true);
		if (!mesh)
			return nullptr;
		if (scaleToMm)
			scaleToMillimetres(*mesh);

		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<std::unique_ptr<Mesh>>& entry = m_cache[path];
		// Another thread may have stored the same path in the meantime; its mesh is dropped, which
		// is harmless to callers because they hold copies.
		entry.clear();
		entry.push_back(std::move(mesh));
		return std::make_unique<Mesh>(*entry.front());
	}
}
