#pragma once
// Merges several meshes into one.

#include <Lib/Algorithm.h>

#include <memory>
#include <vector>

namespace Vantorel
{
	class Mesh;

	/// Joins the input meshes, in order, into one mesh: the vertices of each follow those of
	/// the previous ones and its triangles' indices are offset by the vertices before it.
	/// Positions are taken as they are (the inputs' world matrices are not applied). An
	/// attribute (normals, colours, texture coordinates) is kept only when every input has it.
	/// The result takes the first input's name, file name and texture.
	///
	/// The inputs are not owned and must live until `compute` returns. `compute` sets status 0
	/// and makes one mesh; without inputs (or with a null one) it sets status 1 and makes
	/// nothing. `takeOutput` hands over the mesh of the last `compute`, once.
	class CombineMeshesAlgorithm : public Algorithm
	{
	public:
		explicit CombineMeshesAlgorithm(std::vector<Mesh*> meshes);
		~CombineMeshesAlgorithm() override;

		void compute() override;
		OwningDataList takeOutput() override;

	private:
		std::vector<Mesh*> m_inputs;
		std::unique_ptr<Mesh> m_output;
	};
}
