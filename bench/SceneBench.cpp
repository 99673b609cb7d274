// Frame time of the 3-D view at 1280 x 800 with 10,000 and 200,000 triangles, drawn by Mesa's
// software renderer on an X server of our own (started here when no DISPLAY is set). The bar
// is 30 frames per second, a common default of robot visualisers: 10,000 triangles well under
// 33 ms. A frame here includes reading the picture back (`grabFramebuffer`); the empty scene
// (0 triangles) shows what that and the backdrop cost alone.
#include <GL/GlMesh.h>
#include <Gui/ImageView3D.h>
#include <Lib/Mesh.h>
#include <Support/XvfbServer.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

using namespace Vantorel;

namespace
{
	/// A wavy sheet of `triangles` small triangles (100 quads a row), 1 m across.
	std::unique_ptr<Mesh> sheet(int triangles)
	{
		const int columns = 100;
		const int rows = std::max(triangles / (2 * columns), 1);
		std::vector<Eigen::Vector3d> vertices;
		for (int r = 0; r <= rows; ++r)
			for (int c = 0; c <= columns; ++c)
			{
				const double x = 1000.0 * c / columns - 500;
				const double y = 1000.0 * r / rows - 500;
				vertices.emplace_back(x, y, 40 * std::sin(x / 80) * std::cos(y / 90));
			}
		std::vector<Eigen::Vector3i> faces;
		for (int r = 0; r < rows; ++r)
			for (int c = 0; c < columns; ++c)
			{
				const int a = r * (columns + 1) + c;
				const int b = a + 1;
				const int d = a + columns + 1;
				faces.emplace_back(a, b, d + 1);
				faces.emplace_back(a, d + 1, d);
			}
		auto mesh = std::make_unique<Mesh>("sheet");
		mesh->createFromArrays(vertices, {}, {}, {}, faces, {}, {}, {});
		return mesh;
	}

	void BM_Frame(benchmark::State& state)
	{
		ImageView3D view;
		view.resize(1280, 800);
		view.show();
		if (!QTest::qWaitForWindowExposed(&view) || !view.hasOpenGL())
		{
			state.SkipWithError("no OpenGL view");
			return;
		}
		auto mesh = sheet(static_cast<int>(state.range(0)));
		GlMesh gl(mesh.get());
		gl.setFaceNormalsEnabled(true);
		gl.setMaterial({0.8f, 0.5f, 0.2f}, {0.8f, 0.5f, 0.2f}, {0.3f, 0.3f, 0.3f}, 20.0f);
		if (state.range(0) > 0)
			view.volumeView()->addObject(&gl);
		view.reset();
		view.grabFramebuffer();
		double azimuth = 0;
		for (auto _ : state)
		{
			// The camera turns a little every frame, as while a person orbits.
			ImageView3D::Camera camera = view.camera();
			camera.azimuthDeg = azimuth += 1;
			view.setCamera(camera);
			benchmark::DoNotOptimize(view.grabFramebuffer());
		}
		state.counters["triangles"] = state.range(0) > 0 ? static_cast<double>(gl.drawableTriangles()) : 0.0;
		state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_Frame)->Arg(0)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
	Testing::XvfbServer server;
	const char* display = std::getenv("DISPLAY");
	if (!display || !*display)
	{
		std::string error;
		if (!server.start(error))
		{
			std::cerr << "SceneBench needs an X display or Xvfb: " << error << "\n";
			return 1;
		}
		setenv("DISPLAY", server.display().c_str(), 1);
		setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
	}
	setenv("QT_QPA_PLATFORM", "xcb", 1);
	QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
	int qtArgc = 1;
	QApplication application(qtArgc, argv);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
