// The 3-D view and its scene objects. Pictures need OpenGL: those tests run in a child on an
// X server of its own (Mesa's software renderer); the view without OpenGL runs in a child on
// the offscreen platform with no display; the rest needs no picture.
#include "HostGui/GuiTestSupport.h"
#include "HostGui/PictureTestSupport.h"

#include <Core/ThreadPool.h>
#include <GL/ContextManager.h>
#include <GL/GlCoordinateSystem.h>
#include <GL/GlMesh.h>
#include <GL/GlPoint.h>
#include <GL/Interactive.h>
#include <Gui/ImageView3D.h>
#include <Gui/ViewOverlay.h>
#include <Lib/Mesh.h>
#include <Lib/SharedImage.h>
#include <Support/CapturingLogSink.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtGui/QOpenGLContext>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using namespace Vantorel;
using Vantorel::Testing::centroid;
using Vantorel::Testing::countPixels;

namespace
{
	const double kNaN = std::numeric_limits<double>::quiet_NaN();

	/// A cube of `size` millimetres centred on the origin, triangles counter-clockwise seen from
	/// outside; with `colour` every vertex has it.
	std::unique_ptr<Mesh> cube(double size, const std::optional<Eigen::Vector3f>& colour = std::nullopt)
	{
		const double h = size / 2;
		std::vector<Eigen::Vector3d> vertices;
		for (int i = 0; i < 8; ++i)
			vertices.emplace_back(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
		const std::vector<Eigen::Vector3i> triangles = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
			{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
		std::vector<Eigen::Vector3f> colours;
		if (colour)
			colours.assign(8, *colour);
		auto mesh = std::make_unique<Mesh>("cube");
		EXPECT_TRUE(mesh->createFromArrays(vertices, {}, colours, {}, triangles, {}, colour ? triangles : std::vector<Eigen::Vector3i>{}, {}));
		return mesh;
	}

	bool isRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 80 && qBlue(p) < 80; }
	bool isGreen(QRgb p) { return qGreen(p) > 150 && qRed(p) < 80 && qBlue(p) < 80; }
	bool isBlue(QRgb p) { return qBlue(p) > 150 && qRed(p) < 80 && qGreen(p) < 80; }

	/// A shown 400 x 300 view, ready to draw.
	struct ShownView
	{
		ImageView3D view;
		ShownView()
		{
			view.resize(400, 300);
			view.show();
			EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
		}
		QImage picture() { return view.grabFramebuffer(); }
	};

	/// Takes every press whose ray passes within `radius` of the origin, and counts events.
	class CountingManipulator : public Manipulator
	{
	public:
		bool onMousePress(InteractiveObject&, const ManipulatorEvent& event) override
		{
			++presses;
			return event.ray.distance(Eigen::Vector3d::Zero()) < radius;
		}
		void onMouseMove(InteractiveObject&, const ManipulatorEvent&) override { ++moves; }
		void onMouseRelease(InteractiveObject&, const ManipulatorEvent&) override { ++releases; }
		double radius = 60;
		int presses = 0, moves = 0, releases = 0;
	};

	/// A white square over the view's top-left corner.
	class CornerOverlay : public GUI::ViewOverlay
	{
	public:
		QRect placement(const QRect& viewArea) const override { return QRect(viewArea.topLeft(), QSize(20, 20)); }
		void paint(QPainter& painter, const QRect& viewArea) const override { painter.fillRect(placement(viewArea), Qt::white); }
	};

	bool underXvfbChild() { return std::getenv(Testing::childVariable()) != nullptr; }
}

// ---- Pictures, in a child on an X server of its own ----

TEST(SceneUnderXvfb, DISABLED_CubeColourAlphaModesAndPlacement)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	ImageView3D& view = shown.view;
	ASSERT_TRUE(view.hasOpenGL());
	const QImage empty = shown.picture();

	auto mesh = cube(100);
	GlMesh red(mesh.get());
	red.setMaterialMode(0);
	red.setColor({1, 0, 0});
	view.volumeView()->addObject(&red);
	view.reset();
	const QImage opaque = shown.picture();
	const QRgb centre = opaque.pixel(200, 150);
	EXPECT_TRUE(isRed(centre)) << std::hex << centre;
	for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 299), QPoint(399, 299)})
		EXPECT_EQ(opaque.pixel(corner), empty.pixel(corner)) << corner.x() << "," << corner.y();

	red.setVisible(false);
	const QImage without = shown.picture();
	EXPECT_EQ(countPixels(without, isRed), 0);
	// What lies behind the cube's centre: the floor grid's lines through the origin.
	const double behind = qRed(without.pixel(200, 150));
	red.setVisible(true);
	ASSERT_GT(countPixels(shown.picture(), isRed), 100);
	view.volumeView()->removeObject(&red);
	EXPECT_EQ(countPixels(shown.picture(), isRed), 0);
	view.volumeView()->addObject(&red);

	red.setAlpha(0.5f);
	// Half the cube's red over what is behind it (one or both of its faces in front).
	const double blended = qRed(shown.picture().pixel(200, 150));
	EXPECT_GE(blended, 0.35 * qRed(centre) + 0.2 * behind);
	EXPECT_LE(blended, 0.8 * qRed(centre) + 0.55 * behind);
	EXPECT_LT(blended, qRed(centre)) << "not opaque";
	red.setAlpha(1.0f);

	// Overlays are painted over the scene.
	auto overlay = std::make_unique<CornerOverlay>();
	overlay->setVisible(true);
	view.addOverlay(std::move(overlay), false);
	const QImage withOverlay = shown.picture();
	EXPECT_EQ(withOverlay.pixel(5, 5), qRgb(255, 255, 255));
	EXPECT_TRUE(isRed(withOverlay.pixel(200, 150)));

	// Mode 1 shows the mesh's own colours.
	auto greenMesh = cube(100, Eigen::Vector3f(0, 1, 0));
	GlMesh green(greenMesh.get());
	green.setMaterialMode(1);
	view.volumeView()->removeObject(&red);
	view.volumeView()->addObject(&green);
	EXPECT_TRUE(isGreen(shown.picture().pixel(200, 150))) << std::hex << shown.picture().pixel(200, 150);
	view.volumeView()->removeObject(&green);

	// ... or its texture, when it has one and texture coordinates.
	auto texturedMesh = cube(100, Eigen::Vector3f(0, 1, 0));
	auto blueImage = std::make_shared<SharedImage>(2, 2, 3);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 2; ++x)
			blueImage->at(x, y, 2) = 255;
	{
		const std::vector<Eigen::Vector3d> corners = texturedMesh->vertices();
		std::vector<Eigen::Vector2f> uv(corners.size(), Eigen::Vector2f(0.5f, 0.5f));
		ASSERT_TRUE(texturedMesh->createFromArrays(corners, {}, {}, uv, texturedMesh->triangles(), {}, {}, texturedMesh->triangles()));
		texturedMesh->setTexture(blueImage);
	}
	GlMesh textured(texturedMesh.get());
	view.volumeView()->addObject(&textured);
	EXPECT_TRUE(isBlue(shown.picture().pixel(200, 150))) << std::hex << shown.picture().pixel(200, 150);
	view.volumeView()->removeObject(&textured);
	view.volumeView()->addObject(&red);

	// Moving the mesh's matrix moves the picture the way the camera says +x goes; the
	// vertices stay as they were.
	ImageView3D::Camera camera = view.camera();
	camera.distance *= 4;
	view.setCamera(camera);
	const std::vector<Eigen::Vector3d> before = mesh->vertices();
	const QPointF from = centroid(shown.picture(), isRed);
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 200;
	mesh->setMatrixToWorld(moved);
	const QPointF to = centroid(shown.picture(), isRed);
	const QPointF expected = *view.projectToWidget({200, 0, 0}) - *view.projectToWidget({0, 0, 0});
	const QPointF seen = to - from;
	ASSERT_TRUE(std::isfinite(seen.x()) && std::isfinite(seen.y()));
	const double cosine = QPointF::dotProduct(seen, expected) / std::hypot(seen.x(), seen.y()) / std::hypot(expected.x(), expected.y());
	EXPECT_GT(cosine, 0.95) << seen.x() << "," << seen.y() << " vs " << expected.x() << "," << expected.y();
	EXPECT_NEAR(std::hypot(seen.x(), seen.y()), std::hypot(expected.x(), expected.y()), 3.0);
	ASSERT_EQ(mesh->vertices().size(), before.size());
	for (std::size_t i = 0; i < before.size(); ++i)
		EXPECT_EQ(std::memcmp(mesh->vertices()[i].data(), before[i].data(), sizeof(double) * 3), 0);
}

TEST(SceneUnderXvfb, DISABLED_BadMeshesDrawNothingAndLogNothing)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	const QImage empty = shown.picture();
	Mesh noTriangles("none");
	ASSERT_TRUE(noTriangles.createFromArrays({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, {}, {}, {}, {}, {}));
	auto withNaN = cube(100);
	for (auto& vertex : withNaN->vertices())
		vertex.x() = kNaN;
	Mesh nothing("nothing");
	GlMesh a(&noTriangles), b(withNaN.get()), c(&nothing), d(nullptr);
	for (GlMesh* mesh : {&a, &b, &c, &d})
	{
		mesh->setMaterialMode(0);
		mesh->setColor({1, 0, 0});
		shown.view.volumeView()->addObject(mesh);
		EXPECT_EQ(mesh->drawableTriangles(), 0u);
	}
	Testing::CapturingLogSink log;
	for (int frame = 0; frame < 5; ++frame)
		EXPECT_EQ(shown.picture(), empty);
	EXPECT_TRUE(log.messages().empty()) << log.texts().front();
}

TEST(SceneUnderXvfb, DISABLED_CoordinateSystemAndCrossHair)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	ImageView3D& view = shown.view;
	auto* axes = new GlCoordinateSystem();
	axes->setScaling(100);
	Interactive<GlCoordinateSystem> frame(axes);
	view.addInteractiveObject(&frame);
	view.reset();
	const QImage picture = shown.picture();
	EXPECT_GT(countPixels(picture, isRed), 10);
	EXPECT_GT(countPixels(picture, isGreen), 10);
	EXPECT_GT(countPixels(picture, isBlue), 10);

	frame.setVisible(false);
	GlPoint point;
	point.setShowAsCrossHair(true);
	point.setColor({1, 0, 1});
	point.setPoint(Eigen::Vector3d::Zero());
	view.volumeView()->addObject(&point);
	const QImage crossHair = shown.picture();
	const QPointF origin = *view.projectToWidget(Eigen::Vector3d::Zero());
	bool found = false;
	for (int dy = -1; dy <= 1; ++dy)
		for (int dx = -1; dx <= 1; ++dx)
		{
			const QRgb p = crossHair.pixel(static_cast<int>(origin.x()) + dx, static_cast<int>(origin.y()) + dy);
			found = found || (qRed(p) > 200 && qBlue(p) > 200 && qGreen(p) < 60);
		}
	EXPECT_TRUE(found) << "no magenta at " << origin.x() << "," << origin.y();
}

TEST(SceneUnderXvfb, DISABLED_WorkerContextsWhileTheGuiThreadWaits)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	auto mesh = cube(100, Eigen::Vector3f(0, 1, 0));
	std::vector<std::unique_ptr<GlMesh>> made(8);
	std::atomic<int> withContext{0};
	{
		Threading::ThreadPool pool(8);
		for (int i = 0; i < 8; ++i)
			pool.enqueue([&, i] {
				GL::ContextHandle context = GL::ContextManager::get().createContext();
				if (context && QOpenGLContext::currentContext() == context.context())
					withContext.fetch_add(1);
				made[i] = std::make_unique<GlMesh>(mesh.get());
			});
		ASSERT_TRUE(pool.waitUntilFinished(10000));
	}
	EXPECT_EQ(withContext.load(), 8);
	// Meshes made on the workers draw in the view; one freed on a worker with a context and
	// one freed on a thread without any leave no trouble behind.
	for (auto& gl : made)
		shown.view.volumeView()->addObject(gl.get());
	shown.view.reset();
	EXPECT_TRUE(isGreen(shown.picture().pixel(200, 150)));
	std::thread([&] {
		GL::ContextHandle context = GL::ContextManager::get().createContext();
		made[0].reset();
	}).join();
	std::thread([&] { made[1].reset(); }).join();
	EXPECT_TRUE(isGreen(shown.picture().pixel(200, 150)));
}

// Robot renderers give each of their eight loading workers a context of its own, renderer after
// renderer, and the view draws what the workers made. The program must then end cleanly, when
// the application frees the share group. With contexts made on several threads at once, Mesa's
// software driver crashed here in almost every run of this test, now and then in a window test.
TEST(SceneUnderXvfb, DISABLED_ManyRoundsOfWorkerContextsAndACleanEnd)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	auto mesh = cube(100, Eigen::Vector3f(0, 1, 0));
	std::vector<std::unique_ptr<GlMesh>> kept;
	// 200 rounds, where the crash came in almost every run; a sanitizer's build, many times
	// slower, does as many as fit in 90 s.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
	for (int round = 0; round < 200 && (round < 10 || std::chrono::steady_clock::now() < deadline); ++round)
	{
		std::vector<std::unique_ptr<GlMesh>> made(8);
		{
			Threading::ThreadPool pool(8);
			for (int i = 0; i < 8; ++i)
				pool.enqueue([&, i] {
					GL::ContextHandle context = GL::ContextManager::get().createContext();
					made[i] = std::make_unique<GlMesh>(mesh.get());
					// Loading a mesh file takes a while: lifetimes overlap in every order.
					std::this_thread::sleep_for(std::chrono::milliseconds((round * 7 + i * 5) % 13));
				});
			// Under the address sanitizer the software renderer takes a second or more to make
			// a context, and the eight are made one after another.
			ASSERT_TRUE(pool.waitUntilFinished(120000)) << "round " << round;
		}
		for (auto& gl : made)
			shown.view.volumeView()->addObject(gl.get());
		shown.view.reset();
		ASSERT_TRUE(isGreen(shown.picture().pixel(200, 150))) << "round " << round;
		// Half of them go at once, freed on the GUI thread; the rest stay to the end.
		for (int i = 0; i < 8; ++i)
		{
			shown.view.volumeView()->removeObject(made[i].get());
			if (i % 2 == 0)
				made[i].reset();
			else
				kept.push_back(std::move(made[i]));
		}
	}
}

TEST(SceneUnderXvfb, DISABLED_DrawsOnlyMatricesThatWereWritten)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child on Xvfb.";
	ShownView shown;
	auto mesh = cube(100);
	GlMesh gl(mesh.get());
	shown.view.volumeView()->addObject(&gl);
	shown.view.reset();
	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (int k = 0; k < 10000; ++k)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topRightCorner<3, 1>() = Eigen::Vector3d::Constant(k);
			mesh->setMatrixToWorld(m);
		}
		done = true;
	});
	int bad = 0;
	for (int frame = 0; frame < 200; ++frame)
	{
		shown.view.grabFramebuffer();
		const Eigen::Matrix4d drawn = gl.lastDrawnMatrix();
		const double k = drawn(0, 3);
		const bool written = drawn.topLeftCorner<3, 3>().isIdentity(0) && drawn.row(3) == Eigen::RowVector4d(0, 0, 0, 1) && k == std::floor(k) &&
							 k >= 0 && k < 10000 && drawn(1, 3) == k && drawn(2, 3) == k;
		bad += written ? 0 : 1;
	}
	writer.join();
	EXPECT_EQ(bad, 0);
	EXPECT_GE(gl.drawCount(), 200u);
}

TEST(SceneView, PicturesUnderXvfb)
{
	VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_CubeColourAlphaModesAndPlacement");
}
TEST(SceneView, BadMeshesUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_BadMeshesDrawNothingAndLogNothing"); }
TEST(SceneView, GlyphsUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_CoordinateSystemAndCrossHair"); }
TEST(SceneView, WorkerContextsUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_WorkerContextsWhileTheGuiThreadWaits"); }
TEST(SceneView, ManyWorkerContextsUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_ManyRoundsOfWorkerContextsAndACleanEnd"); }
TEST(SceneView, MatrixRaceUnderXvfb) { VANTOREL_EXPECT_PASSES_UNDER_XVFB("SceneUnderXvfb.DISABLED_DrawsOnlyMatricesThatWereWritten"); }

// ---- Without OpenGL, in a child on the offscreen platform with no display ----

TEST(SceneWithoutOpenGL, DISABLED_ViewLogsOncePaintsTheBackdropAndKeepsItsState)
{
	if (!underXvfbChild())
		GTEST_SKIP() << "Only run as a child without a display.";
	Testing::CapturingLogSink log;
	ShownView first;
	ImageView3D second;
	EXPECT_FALSE(first.view.hasOpenGL());
	EXPECT_EQ(log.count("No OpenGL context: the 3-D view draws nothing"), 1);

	const QImage backdrop = first.view.grab().toImage();
	EXPECT_NE(backdrop.pixel(10, 290), backdrop.pixel(10, 10)) << "the backdrop's gradient is missing";

	auto mesh = cube(100);
	GlMesh gl(mesh.get());
	first.view.volumeView()->addObject(&gl);
	first.view.reset();
	EXPECT_LT(first.view.camera().distance, 1000);
	ASSERT_TRUE(first.view.projectToWidget(Eigen::Vector3d::Zero()));
	EXPECT_NEAR(first.view.projectToWidget(Eigen::Vector3d::Zero())->x(), 200, 1e-6);

	// 8 workers ask for contexts while the GUI thread waits: empty handles, and they finish.
	std::atomic<int> empty{0};
	Threading::ThreadPool pool(8);
	for (int i = 0; i < 8; ++i)
		pool.enqueue([&] {
			if (!GL::ContextManager::get().createContext())
				empty.fetch_add(1);
		});
	ASSERT_TRUE(pool.waitUntilFinished(10000));
	EXPECT_EQ(empty.load(), 8);
}

TEST(SceneView, WithoutOpenGL)
{
	const Testing::ChildTestRun run = Testing::runTestWithoutOpenGL("SceneWithoutOpenGL.DISABLED_ViewLogsOncePaintsTheBackdropAndKeepsItsState");
	EXPECT_TRUE(run.passed()) << run.child.output;
}

// ---- Camera, mouse and scene lists: the same with or without OpenGL ----

TEST(SceneView, InteractiveObjectsGetTheMouseFirstElseDraggingOrbitsAndTheWheelZooms)
{
	ImageView3D view;
	view.resize(400, 300);
	view.show();
	auto* axes = new GlCoordinateSystem();
	axes->setScaling(100);
	CountingManipulator manipulator;
	Interactive<GlCoordinateSystem, CountingManipulator> frame(axes, &manipulator);
	view.addInteractiveObject(&frame);
	view.addInteractiveObject(&frame);
	ASSERT_EQ(view.interactiveObjects().size(), 1u);
	view.reset();

	const QPoint origin = view.projectToWidget(Eigen::Vector3d::Zero())->toPoint();
	const ImageView3D::Camera before = view.camera();
	QTest::mousePress(&view, Qt::LeftButton, {}, origin);
	QMouseEvent drag(QEvent::MouseMove, origin + QPoint(30, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
	QCoreApplication::sendEvent(&view, &drag);
	QTest::mouseRelease(&view, Qt::LeftButton, {}, origin + QPoint(30, 10));
	EXPECT_EQ(manipulator.presses, 1);
	EXPECT_GE(manipulator.moves, 1);
	EXPECT_EQ(manipulator.releases, 1);
	EXPECT_EQ(view.camera().azimuthDeg, before.azimuthDeg);

	// Far from the object the press is refused, and the drag orbits the camera.
	QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5));
	QMouseEvent move(QEvent::MouseMove, QPointF(45, 25), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
	QCoreApplication::sendEvent(&view, &move);
	QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(45, 25));
	EXPECT_EQ(manipulator.presses, 2);
	EXPECT_EQ(manipulator.releases, 1);
	EXPECT_NEAR(view.camera().azimuthDeg, before.azimuthDeg - 20, 1e-9);
	EXPECT_NEAR(view.camera().elevationDeg, before.elevationDeg + 10, 1e-9);

	const double distance = view.camera().distance;
	QWheelEvent wheel(QPointF(200, 150), view.mapToGlobal(QPoint(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
		Qt::NoScrollPhase, false);
	QCoreApplication::sendEvent(&view, &wheel);
	EXPECT_LT(view.camera().distance, distance);

	// The ray through the projection of a point passes through that point.
	const Eigen::Vector3d point(30, -20, 40);
	const auto projected = view.projectToWidget(point);
	ASSERT_TRUE(projected);
	EXPECT_LT(view.rayAt(*projected).distance(point), 1e-6);
	EXPECT_FALSE(view.projectToWidget(view.rayAt(QPointF(200, 150)).pointAt(-10)));

	// Destroyed while added: gone from the list, and the view goes on.
	{
		Interactive<GlPoint> transient(new GlPoint());
		view.addInteractiveObject(&transient);
		EXPECT_EQ(view.interactiveObjects().size(), 2u);
	}
	EXPECT_EQ(view.interactiveObjects().size(), 1u);
	{
		// An interactive object of its own kind, destroyed while added, leaves as well.
		struct Glyph : InteractiveObject
		{
			GlPoint point;
			GlObject* glObject() const override { return const_cast<GlPoint*>(&point); }
		} glyph;
		view.addInteractiveObject(&glyph);
	}
	EXPECT_EQ(view.interactiveObjects().size(), 1u);
	view.removeInteractiveObject(&frame);
	view.removeInteractiveObject(&frame);
	EXPECT_TRUE(view.interactiveObjects().empty());
}

TEST(SceneView, MiddleOrShiftDragPansTheWheelZoomsToTheCursorAndDoubleClickOrFFrames)
{
	ImageView3D view;
	view.resize(400, 300);
	view.show();
	auto mesh = cube(200);
	GlMesh box(mesh.get());
	view.volumeView()->addObject(&box);
	view.reset();
	const ImageView3D::Camera framed = view.camera();
	EXPECT_FALSE(view.navigated());

	const auto drag = [&](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint to) {
		QTest::mousePress(&view, button, modifiers, from);
		QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
		QCoreApplication::sendEvent(&view, &move);
		QTest::mouseRelease(&view, button, modifiers, to);
	};
	struct Case
	{
		Qt::MouseButton button;
		Qt::KeyboardModifiers modifiers;
	};
	for (const Case& c : {Case{Qt::MiddleButton, Qt::NoModifier}, Case{Qt::LeftButton, Qt::ShiftModifier}})
	{
		// The point under the mouse follows it; the camera does not turn.
		view.setCamera(framed);
		const QPointF before = *view.projectToWidget(Eigen::Vector3d::Zero());
		drag(c.button, c.modifiers, QPoint(200, 150), QPoint(240, 130));
		const QPointF after = *view.projectToWidget(Eigen::Vector3d::Zero());
		EXPECT_NEAR(after.x() - before.x(), 40, 0.5);
		EXPECT_NEAR(after.y() - before.y(), -20, 0.5);
		EXPECT_EQ(view.camera().azimuthDeg, framed.azimuthDeg);
		EXPECT_EQ(view.camera().elevationDeg, framed.elevationDeg);
		EXPECT_EQ(view.camera().distance, framed.distance);
	}
	EXPECT_TRUE(view.navigated());

	// The wheel: the point of the centre's plane under the cursor stays under it.
	view.setCamera(framed);
	const QPoint cursor(80, 60);
	const auto ray = view.rayAt(cursor);
	const Eigen::Vector3d forward = (framed.centre - ray.origin()).normalized();
	const Eigen::Vector3d pointed = ray.pointAt(framed.distance / ray.direction().dot(forward));
	QWheelEvent wheel(QPointF(cursor), view.mapToGlobal(cursor), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
	QCoreApplication::sendEvent(&view, &wheel);
	EXPECT_NEAR(view.camera().distance, framed.distance * std::pow(0.998, 120), 1e-9);
	const QPointF stays = *view.projectToWidget(pointed);
	EXPECT_NEAR(stays.x(), cursor.x(), 1e-6);
	EXPECT_NEAR(stays.y(), cursor.y(), 1e-6);

	// Framing keeps the direction the user chose.
	ImageView3D::Camera turned = framed;
	turned.azimuthDeg = 120;
	turned.centre = Eigen::Vector3d(500, 500, 0);
	turned.distance = 9000;
	for (int way = 0; way < 2; ++way)
	{
		view.setCamera(turned);
		if (way == 0)
			QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
		else
			QTest::keyClick(&view, Qt::Key_F);
		EXPECT_NEAR(view.camera().azimuthDeg, 120, 1e-9);
		EXPECT_TRUE(view.camera().centre.isApprox(framed.centre, 1e-9)) << way;
		EXPECT_NEAR(view.camera().distance, framed.distance, 1e-9) << way;
	}

	// Once the user has moved the camera, a panel that frames "unless navigated" keeps it.
	view.setCamera(turned);
	view.frameUnlessNavigated();
	EXPECT_TRUE(view.camera().centre.isApprox(turned.centre));
	ImageView3D fresh;
	fresh.resize(400, 300);
	fresh.volumeView()->addObject(&box);
	fresh.frameUnlessNavigated();
	EXPECT_TRUE(fresh.camera().centre.isApprox(framed.centre, 1e-9)) << "a view nobody moved frames what it shows";
	fresh.volumeView()->removeObject(&box);
	view.volumeView()->removeObject(&box);
}

TEST(SceneView, RequestsFromAnyThreadMergeIntoFewRepaints)
{
	ImageView3D view;
	view.resize(200, 150);
	view.show();
	ASSERT_TRUE(Testing::processEventsUntil([&] { return view.framesPainted() > 0; }));
	Testing::flushEvents();
	const auto before = view.framesPainted();
	std::thread requester([&] {
		for (int i = 0; i < 1000; ++i)
			view.requestUpdate();
	});
	requester.join();
	ASSERT_TRUE(Testing::processEventsUntil([&] { return view.framesPainted() > before; }));
	Testing::flushEvents();
	EXPECT_LE(view.framesPainted() - before, 3u);
}

TEST(SceneView, WhateverLeavesTheSceneAsksForAFrameWithoutIt)
{
	ImageView3D view;
	view.resize(200, 150);
	view.show();
	ASSERT_TRUE(Testing::processEventsUntil([&] { return view.framesPainted() > 0; }));
	Mesh mesh("m");
	struct Case
	{
		const char* how;
		std::function<void(std::function<void()>&)> leave;
	};
	// Each case adds its object, lets the view settle, then takes the object out; the object
	// lives in `hold` until the case ends.
	const std::vector<Case> cases = {
		{"removed from the scene",
			[&](std::function<void()>& settle) {
				GlMesh object(&mesh);
				view.volumeView()->addObject(&object);
				settle();
				view.volumeView()->removeObject(&object);
			}},
		{"destroyed in the scene",
			[&](std::function<void()>& settle) {
				auto object = std::make_unique<GlPoint>();
				view.volumeView()->addObject(object.get());
				settle();
				object.reset();
			}},
		{"an interactive object removed",
			[&](std::function<void()>& settle) {
				Interactive<GlPoint> object(new GlPoint());
				view.addInteractiveObject(&object);
				settle();
				view.removeInteractiveObject(&object);
			}},
		{"an interactive object destroyed",
			[&](std::function<void()>& settle) {
				auto object = std::make_unique<Interactive<GlPoint>>(new GlPoint());
				view.addInteractiveObject(object.get());
				settle();
				object.reset();
			}},
		{"removed on another thread",
			[&](std::function<void()>& settle) {
				GlMesh object(&mesh);
				view.volumeView()->addObject(&object);
				settle();
				std::thread([&] { view.volumeView()->removeObject(&object); }).join();
			}},
	};
	for (const Case& c : cases)
	{
		std::uint64_t before = 0;
		std::function<void()> settle = [&] {
			view.requestUpdate();
			Testing::processEventsUntil([&] { return false; }, std::chrono::milliseconds(100));
			before = view.framesPainted();
		};
		c.leave(settle);
		EXPECT_TRUE(Testing::processEventsUntil([&] { return view.framesPainted() > before; }, std::chrono::seconds(5))) << c.how;
	}
	EXPECT_TRUE(view.volumeView()->objects().empty());
	EXPECT_TRUE(view.interactiveObjects().empty());
}

TEST(SceneView, ViewListsAreForgivingAndObjectsLeaveWhenDestroyed)
{
	GlVolumeView scene;
	Mesh mesh("m");
	GlMesh kept(&mesh);
	scene.removeObject(&kept);
	scene.addObject(&kept);
	scene.addObject(&kept);
	scene.addObject(nullptr);
	EXPECT_EQ(scene.objects().size(), 1u);
	{
		GlPoint transient;
		scene.addObject(&transient);
		EXPECT_EQ(scene.objects().size(), 2u);
	}
	EXPECT_EQ(scene.objects().size(), 1u);
	scene.removeObject(&kept);
	scene.removeObject(&kept);
	EXPECT_TRUE(scene.objects().empty());

	// A view that goes first leaves its objects usable.
	auto shortLived = std::make_unique<GlVolumeView>();
	shortLived->addObject(&kept);
	shortLived.reset();
	kept.setVisible(false);
	EXPECT_FALSE(kept.isVisible());
}

TEST(SceneView, MeshesKeepTheirFiniteTrianglesAndTheirBoundsFollowTheMatrix)
{
	auto mesh = cube(100);
	mesh->vertices()[7].z() = kNaN;
	GlMesh gl(mesh.get());
	// Vertex 7 is a corner of six triangles.
	EXPECT_EQ(gl.drawableTriangles(), 6u);
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 200;
	mesh->setMatrixToWorld(moved);
	const Eigen::AlignedBox3d box = gl.worldBounds();
	EXPECT_NEAR(box.min().x(), 150, 1e-9);
	EXPECT_NEAR(box.max().x(), 250, 1e-9);
	gl.setAlpha(2.0f);
	EXPECT_EQ(gl.alpha(), 1.0f);
	EXPECT_FALSE(gl.isTranslucent());
	gl.setAlpha(0.2f);
	EXPECT_TRUE(gl.isTranslucent());
	gl.setMesh(nullptr);
	EXPECT_EQ(gl.drawableTriangles(), 0u);
	EXPECT_TRUE(gl.worldBounds().isEmpty());
}
