// Cost of the robot renderer: construction with a cold mesh cache, and drawing a new state.
//
// `ColdConstruction/<robot>`: a `RobotVisualization` whose mesh paths the provider has never
// seen (each iteration reaches the same files under a fresh "benchcold://<n>/" prefix, so
// every mesh is read, parsed, scaled and wrapped in a GL mesh again): eight load workers, as
// the renderer runs. `ColdSequentialLoad/<robot>`: the same per-visual work (provider read,
// scale, pristine copy, GL mesh with face normals) done one link after the other on one
// thread, the renderer's load with one worker. Robots: the built-in Panda (8 meshes of a few
// hundred triangles) and a generated 8-link arm with one 100,000-triangle mesh per link (eight
// files of the same contents, so that no two links share a path).
// Without a Qt application no OpenGL context is made, as on a machine without a display.
//
// `SetRobotState/Panda`: one new Panda state (fresh, its forward kinematics not yet computed)
// handed to `setRobotState`, which computes the kinematics and places the 8 meshes.
// `SetRobotStateUnchanged/Panda`: the same joints again: the skip path.

#include "Files/PathHandler.h"
#include "Files/ReadFile.h"
#include "GUI/RobotMeshProvider.h"
#include "GUI/RobotVisualization.h"
#include "Model/RobotModel.h"
#include "RobotInstance.h"
#include "RobotState.h"

#include <Core/ByteBuffer.h>
#include <GL/GlMesh.h>
#include <Lib/Mesh.h>
#include <Lib/MeshProcessing.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Vantorel;
using namespace Vantorel::Robotics;

namespace
{
	constexpr const char* kColdScheme = "benchcold://";
	constexpr int kArmLinks = 8;
	constexpr int kArmTriangles = 100'000;

	/// A binary STL of `triangles` triangles: a rippled sheet 100 mm across, in metres.
	std::string rippledSheetStl(int triangles)
	{
		const int columns = 250;
		const int rows = triangles / (2 * columns);
		std::string bytes(80, ' ');
		const std::uint32_t count = static_cast<std::uint32_t>(2 * columns * rows);
		bytes.append(reinterpret_cast<const char*>(&count), 4);
		const auto vertex = [&](int i, int j) {
			const float x = 0.1f * i / columns, y = 0.1f * j / rows;
			return std::array<float, 3>{x, y, 0.005f * std::sin(60.0f * x) * std::cos(40.0f * y)};
		};
		const auto facet = [&bytes](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
			const float normal[3] = {0, 0, 1};
			bytes.append(reinterpret_cast<const char*>(normal), 12);
			for (const auto* p : {&a, &b, &c})
				bytes.append(reinterpret_cast<const char*>(p->data()), 12);
			bytes.append(2, '\0');
		};
		for (int i = 0; i < columns; ++i)
			for (int j = 0; j < rows; ++j)
			{
				facet(vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1));
				facet(vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1));
			}
		return bytes;
	}

	/// "benchcold://<n>/<rest>" reads "generated/<file>" from memory or "robres://<rest>".
	std::map<std::string, std::string>& generatedFiles()
	{
		static std::map<std::string, std::string> files;
		return files;
	}

	void registerHandlers()
	{
		static const bool registered = [] {
			IO::registerDefaultPathHandlers();
			generatedFiles()["arm_link.stl"] = rippledSheetStl(kArmTriangles);
			IO::PathHandler cold;
			cold.name = "BenchCold";
			cold.accepts = [](const std::string& path) { return path.rfind(kColdScheme, 0) == 0; };
			cold.resolveToFilesystem = [](const std::string&) -> std::optional<Filesystem::Path> { return std::nullopt; };
			cold.read = [](const std::string& path) -> std::optional<ByteBuffer> {
				const std::string rest = path.substr(path.find('/', std::strlen(kColdScheme)) + 1);
				// Every generated link file ("generated/arm_link<i>.stl") holds the same sheet.
				if (rest.rfind("generated/", 0) == 0)
				{
					const std::string& bytes = generatedFiles().at("arm_link.stl");
					return ByteBuffer(bytes.data(), bytes.size());
				}
				return IO::readFile("robres://" + rest);
			};
			IO::registerPathHandler(cold);
			return true;
		}();
		(void)registered;
	}

	std::string replacedAll(std::string text, const std::string& what, const std::string& with)
	{
		for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
			text.replace(at, what.size(), with);
		return text;
	}

	/// A fresh prefix per call, so that the provider's cache never knows the paths.
	std::string freshPrefix()
	{
		static std::atomic<int> next{0};
		return std::string(kColdScheme) + std::to_string(next++) + "/";
	}

	std::shared_ptr<const RobotModel> pandaWithColdPaths()
	{
		const std::string root = "robres://Robots/franka/franka_description";
		const std::string urdf = IO::readFile(root + "/urdf/panda_arm.urdf")->toString();
		const std::string srdf = IO::readFile(root + "/urdf/panda_arm.srdf")->toString();
		return std::make_shared<const RobotModel>(
			RobotModel::loadFromBuffers(root, replacedAll(urdf, "robres://", freshPrefix()), srdf, "", RobotModel::NotableFrames{}));
	}

	std::shared_ptr<const RobotModel> armWithColdPaths()
	{
		const std::string prefix = freshPrefix();
		std::string urdf = "<?xml version=\"1.0\"?><robot name=\"bench_arm\">";
		for (int i = 0; i < kArmLinks; ++i)
			urdf += "<link name=\"l" + std::to_string(i) + "\"><visual><geometry><mesh filename=\"" + prefix + "generated/arm_link" + std::to_string(i) +
					".stl\"/></geometry></visual></link>";
		for (int i = 1; i < kArmLinks; ++i)
			urdf += "<joint name=\"j" + std::to_string(i) + "\" type=\"revolute\"><parent link=\"l" + std::to_string(i - 1) + "\"/><child link=\"l" +
					std::to_string(i) + "\"/><origin xyz=\"0 0 0.1\"/><axis xyz=\"0 1 0\"/><limit lower=\"-2\" upper=\"2\" effort=\"1\" velocity=\"1\"/></joint>";
		urdf += "</robot>";
		const std::string srdf = "<?xml version=\"1.0\"?><robot name=\"bench_arm\"><group name=\"arm\"><chain base_link=\"l0\" tip_link=\"l" +
								 std::to_string(kArmLinks - 1) + "\"/></group></robot>";
		return std::make_shared<const RobotModel>(RobotModel::loadFromBuffers("", urdf, srdf, "", RobotModel::NotableFrames{}));
	}

	using ModelMaker = std::shared_ptr<const RobotModel> (*)();

	void coldConstruction(benchmark::State& state, ModelMaker makeModel)
	{
		registerHandlers();
		std::size_t meshes = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			auto instance = std::make_shared<RobotInstance>(makeModel());
			state.ResumeTiming();
			RobotVisualization robot(instance, nullptr);
			meshes = robot.meshes().size();
			state.PauseTiming();
			instance.reset();
			state.ResumeTiming();
		}
		state.counters["meshes"] = static_cast<double>(meshes);
	}

	/// The renderer's per-visual load, one link after the other on this thread.
	void coldSequentialLoad(benchmark::State& state, ModelMaker makeModel)
	{
		registerHandlers();
		std::size_t meshes = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			const auto model = makeModel();
			state.ResumeTiming();
			std::vector<std::pair<std::shared_ptr<Mesh>, std::shared_ptr<GlMesh>>> loaded;
			for (const RobotLinkDescription& link : model->description()->links)
				for (const RobotVisualDescription& visual : link.visuals)
				{
					std::shared_ptr<Mesh> mesh = RobotMeshProvider::get().getMesh(*visual.meshFile, true);
					if (!mesh)
						continue;
					if (visual.scale && *visual.scale != Eigen::Vector3d::Ones())
						MeshProcessing::Misc::burnInTransformation(*mesh, Eigen::Vector4d(visual.scale->x(), visual.scale->y(), visual.scale->z(), 1.0).asDiagonal().toDenseMatrix());
					auto pristine = std::make_shared<Mesh>(*mesh);
					benchmark::DoNotOptimize(pristine);
					auto glMesh = std::make_shared<GlMesh>();
					glMesh->setFaceNormalsEnabled(true);
					glMesh->setMesh(mesh.get());
					loaded.emplace_back(mesh, glMesh);
				}
			meshes = loaded.size();
		}
		state.counters["meshes"] = static_cast<double>(meshes);
	}

	struct PandaFixture
	{
		PandaFixture()
		{
			registerHandlers();
			instance = std::make_shared<RobotInstance>(
				RobotModel::loadFromFiles("robres://Robots/franka/franka_description", "urdf/panda_arm.urdf", "urdf/panda_arm.srdf", "", {}));
			robot = std::make_unique<RobotVisualization>(instance, nullptr);
			robot->draw(false);
		}
		std::vector<RobotState> freshStates(std::size_t count, std::size_t offset) const
		{
			std::vector<RobotState> states;
			const Eigen::VectorXd mid = RobotState(instance).jointState().position.measured;
			for (std::size_t k = 0; k < count; ++k)
			{
				JointState joints;
				joints.position.measured = mid;
				joints.position.measured[0] = -1.0 + 1e-4 * double((k + offset) % 20000);
				states.emplace_back(instance, joints);
			}
			return states;
		}
		std::shared_ptr<RobotInstance> instance;
		std::unique_ptr<RobotVisualization> robot;
	};

	void BM_SetRobotState(benchmark::State& state)
	{
		PandaFixture panda;
		constexpr std::size_t kBatch = 4096;
		std::vector<RobotState> states;
		std::size_t next = kBatch;
		std::size_t offset = 0;
		for (auto _ : state)
		{
			if (next == kBatch)
			{
				state.PauseTiming();
				states = panda.freshStates(kBatch, offset);
				offset += kBatch;
				next = 0;
				state.ResumeTiming();
			}
			panda.robot->setRobotState(states[next++]);
		}
	}

	void BM_SetRobotStateUnchanged(benchmark::State& state)
	{
		PandaFixture panda;
		const RobotState same = panda.freshStates(1, 0).front();
		panda.robot->setRobotState(same);
		for (auto _ : state)
			panda.robot->setRobotState(same);
	}
}

// The provider never forgets a mesh, and every cold iteration adds its meshes under new paths
// (about 100 MB for the generated arm): the iterations are counted, not left to the library.
BENCHMARK_CAPTURE(coldConstruction, Panda, &pandaWithColdPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(coldSequentialLoad, Panda, &pandaWithColdPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(coldConstruction, Arm8x100kTriangles, &armWithColdPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(coldSequentialLoad, Arm8x100kTriangles, &armWithColdPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SetRobotState)->Name("SetRobotState/Panda")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetRobotStateUnchanged)->Name("SetRobotStateUnchanged/Panda")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
