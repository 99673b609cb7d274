#pragma once
// Robots and observers shared by the renderer's and the panels' tests.

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "Franka/FrankaModels.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"

#include <Core/Signal.h>
#include <Lib/Mesh.h>
#include <Support/TemporaryFolder.h>
#include <Support/TinyRobot.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace Vantorel::Testing
{
	/// The built-in Panda without hand; the built-in files become readable on the first call.
	inline std::shared_ptr<const Robotics::RobotModel> pandaModel()
	{
		// Another suite of this program may have registered them already; twice makes every
		// read warn about the conflict.
		static const bool registered = [] {
			if (!Robotics::IO::readFile("robres://Robots/franka/franka_description/urdf/panda_arm.srdf"))
				Robotics::IO::registerDefaultPathHandlers();
			return true;
		}();
		(void)registered;
		return Robotics::frankaPandaArmRobotModel();
	}

	/// The tiny robot with mesh visuals; its mesh files are written into `folder`.
	inline std::shared_ptr<const Robotics::RobotModel> tinyModelWithVisuals(const TemporaryFolder& folder)
	{
		TinyRobot::writeVisualMeshes(folder.path());
		return std::make_shared<const Robotics::RobotModel>(Robotics::RobotModel::loadFromBuffers(
			folder.path(), TinyRobot::urdfWithVisuals(folder.path()), TinyRobot::srdf(), "", Robotics::RobotModel::NotableFrames{}));
	}

	/// Counts the world-matrix changes of a set of meshes while alive.
	class MatrixChanges : public SignalReceiver
	{
	public:
		explicit MatrixChanges(const std::vector<std::shared_ptr<const Mesh>>& meshes)
		{
			for (const auto& mesh : meshes)
			{
				auto counter = std::make_shared<std::atomic<int>>(0);
				m_counts.push_back(counter);
				const_cast<Mesh&>(*mesh).signalTransformationChanged.connect(this, [counter](Data*) { ++*counter; });
			}
		}
		~MatrixChanges() override { disconnectAll(); }

		int total() const
		{
			int sum = 0;
			for (const auto& count : m_counts)
				sum += count->load();
			return sum;
		}
		int most() const
		{
			int best = 0;
			for (const auto& count : m_counts)
				best = std::max(best, count->load());
			return best;
		}
		/// How many meshes changed exactly `times` times.
		int meshesWith(int times) const
		{
			return static_cast<int>(std::count_if(m_counts.begin(), m_counts.end(), [times](const auto& count) { return count->load() == times; }));
		}

	private:
		std::vector<std::shared_ptr<std::atomic<int>>> m_counts;
	};

	/// The meshes' world matrices, sorted, so that two renderers (whose maps may order their
	/// links differently) can be compared.
	inline std::vector<Eigen::Matrix4d> sortedMatrices(const std::vector<std::shared_ptr<const Mesh>>& meshes)
	{
		std::vector<Eigen::Matrix4d> matrices;
		for (const auto& mesh : meshes)
			matrices.push_back(mesh->matrixToWorld());
		std::sort(matrices.begin(), matrices.end(), [](const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
			return std::lexicographical_compare(a.data(), a.data() + 16, b.data(), b.data() + 16);
		});
		return matrices;
	}
}
